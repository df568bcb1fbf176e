#pragma once
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// The proxies and devices this node has heard of, from their presence
// announcements, with the packets exchanged with each. A peer is up while
// it was heard within three announcement periods.
class PeerTable {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr int kMissedPeriods = 3;

    struct Peer {
        NodeId id;
        Clock::time_point lastHeard{};
        uint64_t sent = 0;
        uint64_t received = 0;
    };

    void Heard(const NodeId& node, Clock::time_point now);
    bool Up(const NodeId& node, Clock::time_point now) const;
    const Peer* Find(const NodeId& node) const;
    void NoteSent(const NodeId& node);
    void NoteReceived(const NodeId& node);
    // Forgets everyone: the fabric was lost, so nobody is known to be up.
    void ForgetAll() { m_peers.clear(); }

    size_t CountUp(NodeKind kind, Clock::time_point now) const;
    // Peers of one kind, ordered by address.
    std::vector<Peer> List(NodeKind kind) const;

    static bool IsUp(const Peer& peer, Clock::time_point now) {
        return now - peer.lastHeard < kPeriod * kMissedPeriods;
    }

private:
    Peer& Entry(const NodeId& node);
    std::unordered_map<NodeId, Peer> m_peers;
};

}  // namespace zq::fabric
