#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "fabric/FabricMessage.h"

namespace zq::fabric {

// What one node received from one peer, for its acknowledgements. Packets
// are taken in the order of their sequence numbers and at most once: one
// that comes again, or after a later one, is refused; numbers skipped over
// were lost on the way, and the sender hears so. Packets that were taken
// but not delivered (stale, no such module, blocked) are failures too.
//
// The sender learns all this from acknowledgements: the cumulative number
// and the failures above the sender's floor, which are kept and repeated
// until the sender's floor passes them, so a lost acknowledgement costs
// nothing but time.
class ReceiveWindow {
public:
    using Clock = std::chrono::steady_clock;

    enum class Admission {
        Take,       // the next packet: deliver it (or Fail it)
        Again,      // came before, or after a later one: drop it
    };
    // A data message from the sender in its `epoch` (a new epoch starts the
    // count again, from this packet). `skipped`: numbers passed over.
    Admission Admit(uint32_t epoch, uint32_t seq, uint32_t floor, Clock::time_point now, uint32_t& skipped);
    // The packet just taken was not delivered.
    void Fail(uint32_t seq, uint16_t code, Clock::time_point now);
    // A probe: the sender's floor, and an acknowledgement is wanted now.
    void Probed(uint32_t epoch, uint32_t floor);

    bool Started() const { return m_started; }
    uint32_t Epoch() const { return m_epoch; }
    // Packets taken since the last acknowledgement.
    uint32_t Unacknowledged() const { return m_unacked; }
    // An acknowledgement is due: `most` packets wait, or the oldest has
    // waited `delay`, or a probe asked.
    bool AckDue(Clock::time_point now, uint32_t most, std::chrono::milliseconds delay) const;
    // When the next acknowledgement falls due by time, if any waits.
    std::optional<Clock::time_point> AckDueAt(std::chrono::milliseconds delay) const;
    // The acknowledgement to send now (its epochs are the caller's).
    AckMessage TakeAck();
    // An acknowledgement that needs no failure list, to ride on a packet to
    // the sender: every packet up to it was delivered or is settled.
    std::optional<uint32_t> PlainAck() const;
    // The plain acknowledgement went out on a packet.
    void PlainAckSent(uint32_t ack);

    // Failures older than `before` are forgotten: their sender has given
    // up on them by then.
    void ForgetFailuresBefore(Clock::time_point before);
    size_t FailureRanges() const { return m_failures.size(); }

    // A gap larger than this is not a loss but a sender that started over
    // with the same epoch (or garbage): the count starts again.
    static constexpr uint32_t kMostSkipped = 1u << 20;
    // Failure ranges kept at most.
    static constexpr size_t kMostFailureRanges = 1 << 16;

private:
    struct Failure {
        FailureRange range;
        Clock::time_point at;
    };
    void AddFailure(uint32_t first, uint32_t count, uint16_t code, Clock::time_point now);
    void TrimTo(uint32_t floor);
    uint32_t Cumulative() const { return m_next - 1u; }

    bool m_started = false;
    uint32_t m_epoch = 0;
    uint32_t m_next = 0;         // the sequence number expected next
    uint32_t m_floor = 0;        // the sender's floor, as last heard
    std::deque<Failure> m_failures;
    uint32_t m_unacked = 0;
    std::optional<Clock::time_point> m_unackedSince;
    bool m_probed = false;
};

}  // namespace zq::fabric
