#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "fabric/FabricMessage.h"
#include "link/CmdHead.h"

namespace zq::fabric {

// A packet its sender must hear about: not delivered, with the code of the
// transfer-failure report, and the header as its sender sent it.
struct Report {
    CmdHead head;
    uint16_t code = 0;
};

// What one node sent to one peer and has not yet heard the fate of. Each
// packet gets the next sequence number; the peer's acknowledgements settle
// them in order. Nothing is sent again: a packet not acknowledged by the
// deadline is reported instead.
class SendWindow {
public:
    using Clock = std::chrono::steady_clock;

    // The number the next packet will carry.
    uint32_t NextSeq() const { return m_next; }
    // Records the packet just sent with NextSeq(); `head` is what its
    // sender wrote, for the report.
    void Add(Clock::time_point sentAt, const CmdHead& head);

    // The peer's acknowledgement: everything up to `cumulative` is settled,
    // delivered unless named in `failures`. Reports go to `out`; returns
    // how many packets it settled.
    size_t Acknowledge(uint32_t cumulative, std::span<const FailureRange> failures, std::vector<Report>& out);

    // Reports, with `code`, every packet sent before `before`.
    size_t ExpireBefore(Clock::time_point before, uint16_t code, std::vector<Report>& out);
    // Reports everything (the peer went down or started again).
    size_t ReportAll(uint16_t code, std::vector<Report>& out);

    // Every sequence number up to this one is settled.
    uint32_t Floor() const { return m_pending.empty() ? m_next - 1u : m_pending.front().seq - 1u; }
    bool Empty() const { return m_pending.empty(); }
    size_t Size() const { return m_pending.size(); }
    // When the oldest unsettled packet was sent.
    Clock::time_point OldestSentAt() const { return m_pending.front().sentAt; }

    // Probes: when the last one went, so they are spaced.
    Clock::time_point lastProbe{};

private:
    struct Pending {
        uint32_t seq;
        Clock::time_point sentAt;
        CmdHead head;
    };
    // Starts at 1, so a floor of 0 means nothing was settled yet.
    uint32_t m_next = 1;
    std::deque<Pending> m_pending;
};

}  // namespace zq::fabric
