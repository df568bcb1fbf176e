#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "fabric/FabricLink.h"
#include "fabric/FabricMessage.h"
#include "fabric/PeerTable.h"
#include "fabric/SessionTable.h"

namespace zq::fabric {

// What a proxy knows of the fabric: its link, the peers it hears, the
// sessions of its modules with remote ones, and counts of what crossed.
// Event-loop thread only (the link's own thread stays inside the link).
class FabricState {
public:
    using Clock = std::chrono::steady_clock;

    FabricState(std::unique_ptr<FabricLink> link, std::chrono::milliseconds sessionIdle)
        : m_link(std::move(link)), m_sessionIdle(sessionIdle) {}

    FabricLink& Link() { return *m_link; }
    const NodeId& Me() const { return m_link->Me(); }
    PeerTable& Peers() { return m_peers; }
    const PeerTable& Peers() const { return m_peers; }
    SessionTable& Sessions() { return m_sessions; }

    // Whether a packet for `node` can go now: the link is up and the node
    // was heard lately.
    bool Reachable(const NodeId& node, Clock::time_point now) const {
        return m_link->Up() && m_peers.Up(node, now);
    }
    FabricLink::Sent Forward(const NodeId& to, std::span<const uint8_t> packet);

    // A packet message from the inbox; counts what is refused.
    Verdict Check(std::string_view subject, std::span<const uint8_t> data, NodeId& from, CmdHead& head);
    void Presence(std::string_view subject, std::span<const uint8_t> data, Clock::time_point now);

    void ExpireSessions(Clock::time_point now) { m_sessions.Expire(now, m_sessionIdle); }
    void SetSessionIdle(std::chrono::milliseconds idle) { m_sessionIdle = idle; }

    uint64_t Forwarded() const { return m_forwarded; }
    uint64_t Arrived() const { return m_arrived; }
    uint64_t Refused() const { return m_refused; }

private:
    std::unique_ptr<FabricLink> m_link;
    std::chrono::milliseconds m_sessionIdle;
    PeerTable m_peers;
    SessionTable m_sessions;
    uint64_t m_forwarded = 0;
    uint64_t m_arrived = 0;
    uint64_t m_refused = 0;
};

}  // namespace zq::fabric
