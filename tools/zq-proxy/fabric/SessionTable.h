#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// Where remote modules live, as far as local modules talk to them: when a
// packet from remote module R at node N is delivered to local module L, the
// pair (L, R) leads to N, so that L can answer R as it would a local
// module. A pair not used for the idle time is forgotten.
class SessionTable {
public:
    using Clock = std::chrono::steady_clock;

    void Learn(uint16_t local, uint16_t remote, const NodeId& node, Clock::time_point now);
    // The node of (local, remote), if known; using it keeps it alive.
    std::optional<NodeId> Find(uint16_t local, uint16_t remote, Clock::time_point now);
    void Expire(Clock::time_point now, std::chrono::milliseconds idle);
    size_t Size() const { return m_sessions.size(); }

private:
    struct Session {
        NodeId node;
        Clock::time_point lastUsed;
    };
    static uint32_t Key(uint16_t local, uint16_t remote) { return (static_cast<uint32_t>(local) << 16) | remote; }
    std::unordered_map<uint32_t, Session> m_sessions;
};

}  // namespace zq::fabric
