#pragma once
#include <cstdint>

#include "log/StderrLogClient.h"

// The library's log client for zqctl, which with --verbose prints every line
// on stderr; and what became of the link, which the C interface does not
// tell: zqctl, linked with the library, asks the library's link itself.
namespace zqctl {

class LinkWatch final : public zq::log::StderrLogClient {
public:
    explicit LinkWatch(bool verbose) : StderrLogClient("zqctl: library log", !verbose) {}

    // The proxy refused the registration since the last Reset.
    bool Refused() const;
    // The proxy closed the link since the last Reset.
    bool Closed() const;
    void Reset();

private:
    // The library's counts at the last Reset.
    uint32_t m_refusedBefore = 0;
    uint32_t m_closedBefore = 0;
};

}  // namespace zqctl
