#include "fabric/SessionTable.h"

namespace zq::fabric {

void SessionTable::Learn(uint16_t local, uint16_t remote, const NodeId& node, Clock::time_point now) {
    m_sessions[Key(local, remote)] = {node, now};
}

std::optional<NodeId> SessionTable::Find(uint16_t local, uint16_t remote, Clock::time_point now) {
    auto it = m_sessions.find(Key(local, remote));
    if (it == m_sessions.end()) return std::nullopt;
    it->second.lastUsed = now;
    return it->second.node;
}

void SessionTable::Expire(Clock::time_point now, std::chrono::milliseconds idle) {
    std::erase_if(m_sessions, [&](const auto& entry) { return now - entry.second.lastUsed >= idle; });
}

}  // namespace zq::fabric
