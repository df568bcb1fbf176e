#include "fabric/FabricChannel.h"

#include <algorithm>

#include "link/LinkErrorCode.h"

namespace zq::fabric {
namespace {

using std::chrono::milliseconds;

// Deadlines are looked at this often, and a packet is reported up to this
// much before its deadline rather than after it.
constexpr milliseconds kTickEvery{5};
// With nothing waiting, whether peers went down is looked at this often.
constexpr milliseconds kIdleTick{100};

}  // namespace

FabricChannel::FabricChannel(FabricTransport& transport, const NodeId& me, uint32_t epoch,
                             std::chrono::milliseconds deadline, Tuning tuning)
    : m_link(transport), m_me(me), m_tuning(tuning), m_deadline(deadline), m_epoch(epoch) {}

uint32_t FabricChannel::NowMs(Clock::time_point now) {
    return static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count());
}

milliseconds FabricChannel::PeerDeadline(const PeerTable::Peer& peer) const {
    return peer.deadlineMs != 0 ? milliseconds(peer.deadlineMs) : m_deadline;
}

bool FabricChannel::Reachable(const NodeId& node, Clock::time_point now) const {
    if (!m_link.Up()) return false;
    const PeerTable::Peer* peer = m_peers.Find(node);
    if (peer == nullptr || peer->epoch == 0) return false;
    // A device hears no announcements: a proxy that wrote to it is there.
    return Me().kind == NodeKind::Device || PeerTable::IsUp(*peer, now);
}

FabricChannel::Sent FabricChannel::Send(const NodeId& to, std::span<const uint8_t> packet, const CmdHead& head,
                                        std::optional<uint16_t> dst, Clock::time_point now) {
    if (!Reachable(to, now)) return Sent::Unreachable;
    PeerTable::Peer& peer = *m_peers.Find(to);
    if (peer.out.Size() >= m_tuning.maxPending) return Sent::Full;
    DataHeader d;
    d.fromEpoch = m_epoch;
    d.toEpoch = peer.epoch;
    d.seq = peer.out.NextSeq();
    d.sentMs = NowMs(now);
    d.floor = peer.out.Floor();
    // What we owe the peer rides along, when it needs no failure list.
    if (peer.in.Started() && peer.in.Epoch() == peer.epoch && peer.in.Unacknowledged() > 0) d.ack = peer.in.PlainAck();
    uint8_t bytes[kDataHeaderSize];
    d.Encode(bytes);
    switch (m_link.Send(to, bytes, packet, dst)) {
        case FabricTransport::Sent::Down: return Sent::Unreachable;
        case FabricTransport::Sent::Full: return Sent::Full;
        case FabricTransport::Sent::Queued: break;
    }
    if (peer.out.Empty()) Soon(now + m_deadline / 4);
    peer.out.Add(now, head);
    if (d.ack) peer.in.PlainAckSent(*d.ack);
    ++peer.sent;
    ++m_counts.sent;
    return Sent::Queued;
}

FabricChannel::Received FabricChannel::Receive(const NodeId& from, std::span<uint8_t> bytes, Clock::time_point now,
                                               Arrival& arrival, Verdict& verdict) {
    Message message;
    verdict = CheckMessage(Me(), from, bytes, message);
    if (verdict != Verdict::Accept) {
        ++m_counts.refused;
        if (verdict == Verdict::FromModuleZero) ++m_counts.forged;
        return Received::Dropped;
    }
    PeerTable::Peer* found = m_peers.Find(from);
    if (found == nullptr) {
        if (m_peers.Size() >= m_tuning.maxPeers) {
            ++m_counts.refused;
            verdict = Verdict::NotAMessage;
            return Received::Dropped;
        }
        found = &m_peers.Entry(from);
    }
    PeerTable::Peer& peer = *found;
    uint32_t fromEpoch = 0;
    uint32_t toEpoch = 0;
    switch (message.kind) {
        case MessageKind::Data: fromEpoch = message.data.fromEpoch, toEpoch = message.data.toEpoch; break;
        case MessageKind::Ack: fromEpoch = message.ack.fromEpoch, toEpoch = message.ack.toEpoch; break;
        case MessageKind::Probe: fromEpoch = message.probe.fromEpoch, toEpoch = message.probe.toEpoch; break;
    }
    // Meant for an earlier run of this node, or from a run of the peer
    // that is not its current one: nothing in it can be settled here. A
    // proxy learns a peer's run from its announcements; a device, which
    // hears none, from what the proxies send it.
    if (peer.epoch == 0 || (peer.epoch != fromEpoch && Me().kind == NodeKind::Device &&
                            message.kind == MessageKind::Data))
        NewEpoch(peer, fromEpoch);
    if (toEpoch != m_epoch || fromEpoch != peer.epoch) {
        ++m_counts.wrongEpoch;
        return Received::Dropped;
    }
    switch (message.kind) {
        case MessageKind::Data:
            return OnData(peer, message, bytes, now, arrival);
        case MessageKind::Ack:
            OnAck(peer, message.ack);
            return Received::Handled;
        case MessageKind::Probe:
            peer.in.Probed(fromEpoch, message.probe.floor);
            if (peer.in.Started()) SendAck(peer);
            return Received::Handled;
    }
    return Received::Handled;
}

FabricChannel::Received FabricChannel::OnData(PeerTable::Peer& peer, const Message& message, std::span<uint8_t> bytes,
                                              Clock::time_point now, Arrival& arrival) {
    const DataHeader& d = message.data;
    const uint32_t nowMs = NowMs(now);
    peer.clock.Sample(d.sentMs, nowMs, now);
    if (d.ack) {
        const size_t settled = peer.out.Acknowledge(*d.ack, {}, m_reports);
        m_counts.delivered += settled;
    }
    arrival.from = peer.id;
    arrival.seq = d.seq;
    arrival.head = message.head;
    arrival.packet = bytes.subspan(kDataHeaderSize);
    uint32_t skipped = 0;
    if (peer.in.Admit(d.fromEpoch, d.seq, d.floor, now, skipped) == ReceiveWindow::Admission::Again) {
        ++m_counts.again;
        return Received::Again;
    }
    m_counts.lostOnTheWay += skipped;
    const auto due = *peer.in.AckDueAt(m_tuning.ackDelay);
    Soon(due);
    // Stale: its sender may be about to give up on it. Dropped well before
    // that, so the acknowledgement can still reach the sender in time.
    const std::optional<int32_t> age = peer.clock.AgeMs(d.sentMs, nowMs);
    if (age && *age > PeerDeadline(peer).count() * 3 / 4) {
        peer.in.Fail(d.seq, DST_PROXY_UNREACHABLE, now);
        ++m_counts.stale;
        return Received::Stale;
    }
    ++m_counts.arrived;
    ++peer.received;
    // Due by count: sent by the next Tick, once the caller has delivered
    // this packet or said why not (an acknowledgement now would settle it
    // before its fate is known).
    if (peer.in.Unacknowledged() >= m_tuning.ackEvery) Soon(now);
    return Received::Deliver;
}

void FabricChannel::Undelivered(const Arrival& arrival, uint16_t code, Clock::time_point now) {
    if (PeerTable::Peer* peer = m_peers.Find(arrival.from)) {
        peer->in.Fail(arrival.seq, code, now);
        if (peer->in.Unacknowledged() >= m_tuning.ackEvery) Soon(now);
    }
}

void FabricChannel::OnAck(PeerTable::Peer& peer, const AckMessage& ack) {
    ++m_counts.acksReceived;
    const size_t before = m_reports.size();
    const size_t settled = peer.out.Acknowledge(ack.cumulative, ack.failures, m_reports);
    const size_t failed = m_reports.size() - before;
    m_counts.reported += failed;
    m_counts.delivered += settled - failed;
}

void FabricChannel::SendAck(PeerTable::Peer& peer) {
    AckMessage ack = peer.in.TakeAck();
    ack.fromEpoch = m_epoch;
    ack.toEpoch = peer.in.Epoch();
    const std::vector<uint8_t> bytes = ack.Encode();
    // Lost or not, its sender asks again if it must.
    if (m_link.Send(peer.id, bytes) == FabricTransport::Sent::Queued) ++m_counts.acksSent;
}

void FabricChannel::SendProbe(PeerTable::Peer& peer, Clock::time_point now) {
    peer.out.lastProbe = now;
    ProbeMessage probe{m_epoch, peer.epoch, peer.out.Floor()};
    uint8_t bytes[kProbeSize];
    probe.Encode(bytes);
    if (m_link.Send(peer.id, bytes) == FabricTransport::Sent::Queued) ++m_counts.probesSent;
}

void FabricChannel::NewEpoch(PeerTable::Peer& peer, uint32_t epoch) {
    if (peer.epoch != 0 && peer.epoch != epoch) {
        const size_t n = peer.out.ReportAll(DST_PROXY_UNREACHABLE, m_reports);
        m_counts.reported += n;
        m_counts.deadlineReports += n;
        peer.clock.Reset();
    }
    peer.epoch = epoch;
}

void FabricChannel::Presence(const fabric::Presence& presence, Clock::time_point now) {
    if (presence.node == Me()) return;
    PeerTable::Peer* peer = m_peers.Find(presence.node);
    if (peer == nullptr) {
        if (m_peers.Size() >= m_tuning.maxPeers) return;
        peer = &m_peers.Entry(presence.node);
    }
    if (presence.epoch != peer->epoch) NewEpoch(*peer, presence.epoch);
    peer->deadlineMs = presence.deadlineMs;
    const uint32_t nowMs = NowMs(now);
    peer->clock.Sample(presence.clockMs, nowMs, now);
    // An announcement held up on the way (a stopped server let go of it)
    // says nothing of now.
    const std::optional<int32_t> age = peer->clock.AgeMs(presence.clockMs, nowMs);
    if (!age || *age < PeerTable::kPeriod.count() * PeerTable::kMissedPeriods) peer->lastHeard = now;
}

void FabricChannel::Tick(Clock::time_point now) {
    Clock::time_point next = now + kIdleTick;
    const bool proxy = Me().kind == NodeKind::Proxy;
    m_peers.ForEach([&](PeerTable::Peer& peer) {
        const milliseconds deadline = PeerDeadline(peer);
        if (proxy) {
            // A peer that stopped announcing itself is gone. When this node
            // lost the fabric itself, it is not: what was sent to the peer
            // may yet be acknowledged once the link is back.
            const bool up = PeerTable::IsUp(peer, now);
            if (peer.wasUp && !up && m_link.Up()) {
                const size_t n = peer.out.ReportAll(DST_PROXY_UNREACHABLE, m_reports);
                m_counts.reported += n;
                m_counts.deadlineReports += n;
            }
            peer.wasUp = up;
        }
        if (!peer.out.Empty()) {
            const size_t n = peer.out.ExpireBefore(now + kTickEvery - m_deadline, DST_PROXY_UNREACHABLE, m_reports);
            m_counts.reported += n;
            m_counts.deadlineReports += n;
        }
        if (!peer.out.Empty()) {
            // No acknowledgement for a quarter of the deadline (they come
            // within milliseconds): it was lost, or is held up; ask again,
            // often, until the deadline.
            const auto oldest = peer.out.OldestSentAt();
            const milliseconds every = std::max(m_deadline / 20, milliseconds(20));
            if (now - oldest >= m_deadline / 4 && now - peer.out.lastProbe >= every) SendProbe(peer, now);
            next = std::min(next, std::max(oldest + m_deadline / 4, peer.out.lastProbe + every));
            next = std::min(next, oldest + m_deadline - kTickEvery);
        }
        if (peer.in.AckDue(now, m_tuning.ackEvery, m_tuning.ackDelay)) SendAck(peer);
        if (const auto due = peer.in.AckDueAt(m_tuning.ackDelay)) next = std::min(next, *due);
        if (peer.in.FailureRanges() > 0) peer.in.ForgetFailuresBefore(now - 2 * deadline);
    });
    m_nextTick = std::max(next, now + milliseconds(1));
}

void FabricChannel::TakeReports(std::vector<Report>& out) {
    out.clear();
    out.swap(m_reports);
}

}  // namespace zq::fabric
