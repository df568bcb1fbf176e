/*
 * Keeps peers keyed by node id. An entry is made on first use, and only its last-heard time
 * decides whether the peer counts as up.
 */
#include "fabric/PeerTable.h"

#include <algorithm>

namespace zq::fabric {

PeerTable::Peer& PeerTable::Entry(const NodeId& node) {
    auto [it, added] = m_peers.try_emplace(node);
    // try_emplace default-constructs a new peer, so its id is filled in only when it was just
    // added.
    if (added) it->second.id = node;
    return it->second;
}

PeerTable::Peer* PeerTable::Find(const NodeId& node) {
    auto it = m_peers.find(node);
    return it == m_peers.end() ? nullptr : &it->second;
}

const PeerTable::Peer* PeerTable::Find(const NodeId& node) const {
    auto it = m_peers.find(node);
    return it == m_peers.end() ? nullptr : &it->second;
}

bool PeerTable::Up(const NodeId& node, Clock::time_point now) const {
    const Peer* peer = Find(node);
    return peer != nullptr && IsUp(*peer, now);
}

void PeerTable::ForgetHeard() {
    // The default time point is what IsUp treats as never heard, so every peer reads as down at
    // once.
    for (auto& [id, peer] : m_peers) peer.lastHeard = Clock::time_point{};
}

size_t PeerTable::CountUp(NodeKind kind, Clock::time_point now) const {
    return static_cast<size_t>(std::count_if(m_peers.begin(), m_peers.end(), [&](const auto& entry) {
        return entry.first.kind == kind && IsUp(entry.second, now);
    }));
}

std::vector<const PeerTable::Peer*> PeerTable::List(NodeKind kind) const {
    std::vector<const Peer*> peers;
    for (const auto& [id, peer] : m_peers)
        if (id.kind == kind) peers.push_back(&peer);
    // The map's order is unspecified, so the list is sorted to give an address-ordered result.
    std::sort(peers.begin(), peers.end(), [](const Peer* a, const Peer* b) { return a->id.address < b->id.address; });
    return peers;
}

}  // namespace zq::fabric
