#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zq::configd {

// The zq-configd hosts known to be up. Nothing is sent while nothing
// happens: a host says it is up when it starts and that it leaves when it
// stops; a sync asks every host that is up to say so (a roll call), and a
// known host that does not answer in time is taken for down.
class HostPresence {
public:
    using Clock = std::chrono::steady_clock;

    // The host said it is up; true when it was not known.
    bool Heard(const std::string& host, Clock::time_point now);
    // The host said it leaves; true when it was known.
    bool Left(const std::string& host);
    // The hosts known, sorted by name.
    std::vector<std::string> Up() const;

    // Waits until every known host was heard at or after `since`, or until
    // `until`: those heard (sorted); the others are forgotten and put in `gone`.
    std::vector<std::string> Answered(Clock::time_point since, Clock::time_point until, std::vector<std::string>& gone);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_heard;
    std::map<std::string, Clock::time_point> m_lastHeard;
};

}  // namespace zq::configd
