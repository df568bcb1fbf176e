#pragma once
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fabric/ClockOffset.h"
#include "fabric/FabricNode.h"
#include "fabric/ReceiveWindow.h"
#include "fabric/SendWindow.h"

namespace zq::fabric {

// The proxies and devices this node has heard of, from their presence
// announcements, with what was exchanged with each: packets not yet settled
// each way, the peer's epoch, clock and deadline. A peer is up while it was
// heard within three announcement periods.
class PeerTable {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr int kMissedPeriods = 3;

    struct Peer {
        NodeId id;
        Clock::time_point lastHeard{};
        uint32_t epoch = 0;        // 0 until heard
        uint32_t deadlineMs = 0;   // as it announces it; 0 until heard
        bool wasUp = false;        // up at the last look, to notice it going
        uint64_t sent = 0;
        uint64_t received = 0;
        ClockOffset clock;
        SendWindow out;
        ReceiveWindow in;
    };

    // The peer's entry, made on first use.
    Peer& Entry(const NodeId& node);
    Peer* Find(const NodeId& node);
    const Peer* Find(const NodeId& node) const;
    bool Up(const NodeId& node, Clock::time_point now) const;
    size_t Size() const { return m_peers.size(); }
    // Forgets when everyone was heard: the fabric was lost, so nobody is
    // known to be up. What is unsettled stays until its deadline.
    void ForgetHeard();

    size_t CountUp(NodeKind kind, Clock::time_point now) const;
    // Peers of one kind, ordered by address.
    std::vector<const Peer*> List(NodeKind kind) const;

    static bool IsUp(const Peer& peer, Clock::time_point now) {
        return peer.lastHeard != Clock::time_point{} && now - peer.lastHeard < kPeriod * kMissedPeriods;
    }

    template <class Fn>
    void ForEach(Fn fn) {
        for (auto& [id, peer] : m_peers) fn(peer);
    }

private:
    std::unordered_map<NodeId, Peer> m_peers;
};

}  // namespace zq::fabric
