#include "fabric/SendWindow.h"

namespace zq::fabric {
namespace {
// Sequence numbers wrap: a is at or before b when b - a, as a signed
// number, is not negative.
bool AtOrBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a) >= 0; }
}  // namespace

void SendWindow::Add(Clock::time_point sentAt, const CmdHead& head) {
    m_pending.push_back({m_next, sentAt, head});
    ++m_next;
}

size_t SendWindow::Acknowledge(uint32_t cumulative, std::span<const FailureRange> failures, std::vector<Report>& out) {
    // Nothing past what was sent: an acknowledgement of more is not ours.
    if (!AtOrBefore(cumulative, m_next - 1u)) return 0;
    size_t settled = 0;
    size_t f = 0;
    while (!m_pending.empty() && AtOrBefore(m_pending.front().seq, cumulative)) {
        const Pending& p = m_pending.front();
        // Ranges are ascending; skip those wholly before this packet.
        while (f < failures.size() && !AtOrBefore(p.seq, failures[f].first + failures[f].count - 1u)) ++f;
        if (f < failures.size() && AtOrBefore(failures[f].first, p.seq)) out.push_back({p.head, failures[f].code});
        m_pending.pop_front();
        ++settled;
    }
    return settled;
}

size_t SendWindow::ExpireBefore(Clock::time_point before, uint16_t code, std::vector<Report>& out) {
    size_t n = 0;
    while (!m_pending.empty() && m_pending.front().sentAt < before) {
        out.push_back({m_pending.front().head, code});
        m_pending.pop_front();
        ++n;
    }
    return n;
}

size_t SendWindow::ReportAll(uint16_t code, std::vector<Report>& out) {
    const size_t n = m_pending.size();
    for (const Pending& p : m_pending) out.push_back({p.head, code});
    m_pending.clear();
    return n;
}

}  // namespace zq::fabric
