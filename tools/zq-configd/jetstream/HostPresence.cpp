/*
 * Tracks when each host was last heard, under one mutex. Heard wakes any Answered call, which
 * waits for every known host to be heard since a roll call and then forgets the rest.
 */
#include "jetstream/HostPresence.h"

namespace zq::configd {

bool HostPresence::Heard(const std::string& host, Clock::time_point now) {
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto [it, added] = m_lastHeard.try_emplace(host, now);
        // A timestamp only moves forward, so a late call carrying an older time does not make a
        // host look silent.
        if (!added && it->second < now) it->second = now;
        known = !added;
    }
    m_heard.notify_all();
    return !known;
}

bool HostPresence::Left(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastHeard.erase(host) > 0;
}

std::vector<std::string> HostPresence::Up() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> up;
    for (const auto& [host, heard] : m_lastHeard) up.push_back(host);
    return up;
}

std::vector<std::string> HostPresence::Answered(Clock::time_point since, Clock::time_point until,
                                                std::vector<std::string>& gone) {
    std::unique_lock<std::mutex> guard(m_lock);
    // A host added during the wait joins the check. With no hosts known, the predicate holds at
    // once.
    m_heard.wait_until(guard, until, [&] {
        for (const auto& [host, heard] : m_lastHeard)
            if (heard < since) return false;
        return true;
    });
    std::vector<std::string> answered;
    for (auto it = m_lastHeard.begin(); it != m_lastHeard.end();) {
        if (it->second >= since) {
            answered.push_back(it->first);
            ++it;
        } else {
            gone.push_back(it->first);
            it = m_lastHeard.erase(it);
        }
    }
    return answered;
}

}  // namespace zq::configd
