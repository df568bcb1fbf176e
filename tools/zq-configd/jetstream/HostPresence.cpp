#include "jetstream/HostPresence.h"

namespace zq::configd {

void HostPresence::Heard(const std::string& host, bool up, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (up)
        m_lastHeard[host] = now;
    else
        m_lastHeard.erase(host);
}

std::vector<std::string> HostPresence::Up(Clock::time_point now) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> up;
    for (const auto& [host, heard] : m_lastHeard)
        if (now - heard < m_expiry) up.push_back(host);
    return up;
}

}  // namespace zq::configd
