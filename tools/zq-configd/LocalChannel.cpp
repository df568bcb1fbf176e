#include "LocalChannel.h"

namespace zq::configd {

bool LocalChannel::Start(Apply apply, std::string& error) {
    if (!apply) {
        error = "no apply function";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_apply = std::move(apply);
    return true;
}

uint32_t LocalChannel::Distribute(const ConfigVersion& version, std::chrono::steady_clock::time_point /*deadline*/) {
    Apply apply;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        apply = m_apply;
    }
    // Nothing to wait for but this host: the apply is the confirmation.
    return apply ? apply(version) : kSyncNotConfirmed;
}

void LocalChannel::Stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_apply = nullptr;
}

}  // namespace zq::configd
