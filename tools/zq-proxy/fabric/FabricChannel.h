#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fabric/FabricMessage.h"
#include "fabric/FabricTransport.h"
#include "fabric/PeerTable.h"

namespace zq::fabric {

// Counts of what the channel did, for the records and the log.
struct ChannelCounts {
    uint64_t sent = 0;            // packets handed to the link
    uint64_t delivered = 0;       // packets acknowledged as delivered
    uint64_t reported = 0;        // reports made for local senders, all causes
    uint64_t deadlineReports = 0; // ... because no acknowledgement came in time, or the peer went
    uint64_t arrived = 0;         // packets taken for delivery here
    uint64_t stale = 0;           // arrived older than their sender's deadline allows
    uint64_t again = 0;           // arrived twice, or after a later one
    uint64_t wrongEpoch = 0;      // meant for another run of either end
    uint64_t refused = 0;         // not a message, or not one its sender may send
    uint64_t forged = 0;          // ... among them, a packet from module 0
    uint64_t lostOnTheWay = 0;    // sequence numbers skipped
    uint64_t acksSent = 0;
    uint64_t acksReceived = 0;
    uint64_t probesSent = 0;
};

// How eagerly a channel acknowledges, and what it holds at most.
struct ChannelTuning {
    std::chrono::milliseconds ackDelay{20};  // longest an acknowledgement waits
    uint32_t ackEvery = 256;                 // ... or this many packets
    size_t maxPending = 1 << 18;             // unsettled packets per peer
    size_t maxPeers = 4096;                  // nodes remembered at all
};

// The reliable side of a node's fabric, shared by proxies and devices: per
// peer, sequence numbers and cumulative acknowledgements, the deadline,
// the peers' epochs and clocks. A packet handed over is delivered, in order
// and at most once, within the deadline, or reported to its sender; nothing
// is sent twice. Event-loop thread only.
class FabricChannel {
public:
    using Clock = std::chrono::steady_clock;

    using Tuning = ChannelTuning;

    // `me` in its run `epoch`, reporting what is not settled by `deadline`.
    FabricChannel(FabricTransport& transport, const NodeId& me, uint32_t epoch, std::chrono::milliseconds deadline,
                  Tuning tuning = {});

    const NodeId& Me() const { return m_me; }
    uint32_t Epoch() const { return m_epoch; }
    std::chrono::milliseconds Deadline() const { return m_deadline; }

    // Whether a packet for `node` can go now.
    bool Reachable(const NodeId& node, Clock::time_point now) const;

    enum class Sent { Queued, Unreachable, Full };
    // Sends `packet` to `to`, its dstModule set to `dst` when given; `head`
    // is the packet as its sender wrote it, for a report.
    Sent Send(const NodeId& to, std::span<const uint8_t> packet, const CmdHead& head, std::optional<uint16_t> dst,
              Clock::time_point now);

    // A packet that arrived for delivery here.
    struct Arrival {
        NodeId from;
        uint32_t seq = 0;
        CmdHead head;
        std::span<uint8_t> packet;  // may be changed before it is delivered
    };
    enum class Received {
        Deliver,  // `arrival` is to be delivered, or Undelivered
        Stale,    // older than its deadline allows: dropped and reported back (`arrival` says what)
        Again,    // came before, or after a later one: dropped (`arrival` says what)
        Dropped,  // not to be taken at all (`verdict` says why, unless it was for another run)
        Handled,  // an acknowledgement or a probe
    };
    Received Receive(const NodeId& from, std::span<uint8_t> bytes, Clock::time_point now, Arrival& arrival,
                     Verdict& verdict);
    // An arrival that was not delivered: its sender hears `code`.
    void Undelivered(const Arrival& arrival, uint16_t code, Clock::time_point now);
    // A presence announcement (already checked against its subject).
    void Presence(const fabric::Presence& presence, Clock::time_point now);
    // The link was lost: nobody is known to be up.
    void LinkDown() { m_peers.ForgetHeard(); }

    // Sends acknowledgements and probes that are due, and reports packets
    // past the deadline and those to peers that went down or started again.
    // Call it after the arrivals taken so far were delivered or refused.
    void Tick(Clock::time_point now);
    // When Tick has something to do next.
    Clock::time_point NextTick() const { return m_nextTick; }

    // Reports for local senders, made since the last call.
    void TakeReports(std::vector<Report>& out);

    const PeerTable& Peers() const { return m_peers; }
    const ChannelCounts& Counts() const { return m_counts; }

private:
    Received OnData(PeerTable::Peer& peer, const Message& message, std::span<uint8_t> bytes, Clock::time_point now,
                    Arrival& arrival);
    void OnAck(PeerTable::Peer& peer, const AckMessage& ack);
    void SendAck(PeerTable::Peer& peer);
    void SendProbe(PeerTable::Peer& peer, Clock::time_point now);
    // The peer started again: what was sent to its earlier run is reported.
    void NewEpoch(PeerTable::Peer& peer, uint32_t epoch);
    // The peer's deadline, as it announced it, or ours.
    std::chrono::milliseconds PeerDeadline(const PeerTable::Peer& peer) const;
    static uint32_t NowMs(Clock::time_point now);
    void Soon(Clock::time_point when) { m_nextTick = std::min(m_nextTick, when); }

    FabricTransport& m_link;
    NodeId m_me;
    Tuning m_tuning;
    std::chrono::milliseconds m_deadline;
    uint32_t m_epoch;
    PeerTable m_peers;
    std::vector<Report> m_reports;
    ChannelCounts m_counts;
    Clock::time_point m_nextTick{};
};

}  // namespace zq::fabric
