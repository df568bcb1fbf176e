/*
 * Grants or holds a line per kind under one mutex: a kind wraps modulo kKinds, and each granted
 * line resets its held count.
 */
#include "LogThrottle.h"

namespace zq::watchd {

bool LogThrottle::Allow(size_t kind, int64_t nowMs, uint64_t& held) {
    const std::lock_guard lock(m_mutex);
    State& s = m_states[kind % kKinds];
    if (s.said && nowMs - s.lastMs < m_intervalMs) {
        ++s.held;
        return false;
    }
    held = s.held;
    s = {true, nowMs, 0};
    return true;
}

}  // namespace zq::watchd
