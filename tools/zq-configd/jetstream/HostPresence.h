#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zq::configd {

// The zq-configd hosts heard lately: each announces itself every heartbeat
// and says when it leaves; one unheard for `expiry` is taken for down.
class HostPresence {
public:
    using Clock = std::chrono::steady_clock;
    explicit HostPresence(std::chrono::milliseconds expiry) : m_expiry(expiry) {}

    void Heard(const std::string& host, bool up, Clock::time_point now);
    // The hosts up at `now`, sorted by name.
    std::vector<std::string> Up(Clock::time_point now) const;

private:
    const std::chrono::milliseconds m_expiry;
    mutable std::mutex m_lock;
    std::map<std::string, Clock::time_point> m_lastHeard;
};

}  // namespace zq::configd
