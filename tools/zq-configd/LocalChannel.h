#pragma once
#include <mutex>

#include "VersionChannel.h"

namespace zq::configd {

// One host: a version is applied here and now, and its code is the answer.
class LocalChannel final : public VersionChannel {
public:
    bool Start(Apply apply, std::string& error) override;
    uint32_t Distribute(const ConfigVersion& version, std::chrono::steady_clock::time_point deadline) override;
    void Stop() override;

private:
    std::mutex m_lock;
    Apply m_apply;
};

}  // namespace zq::configd
