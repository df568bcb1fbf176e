#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ConfigVersion.h"

namespace zq::configd {

// How a new version reaches every host, this one included: on one host it
// is applied here and now; across hosts it travels through the cluster.
class VersionChannel {
public:
    // Makes this host's copy of the module equal to the version, records it
    // in the history (numbering it if its number is 0) and tells the local
    // module: kSyncDone, kSyncNoSpace or kSyncNotConfirmed.
    using Apply = std::function<uint32_t(const ConfigVersion&)>;

    virtual ~VersionChannel() = default;

    // Begins handing versions made anywhere to `apply`, first those this host
    // missed while it was down. False with a one-line reason.
    virtual bool Start(Apply apply, std::string& error) = 0;

    // Hands the version to every host and waits until `deadline` for every
    // host that was up to confirm: the module's code in the sync reply.
    virtual uint32_t Distribute(const ConfigVersion& version, std::chrono::steady_clock::time_point deadline) = 0;

    virtual void Stop() = 0;
};

}  // namespace zq::configd
