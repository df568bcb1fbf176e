#include "fabric/ReceiveWindow.h"

#include <algorithm>

#include "link/LinkErrorCode.h"

namespace zq::fabric {
namespace {
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(b - a) > 0; }
}  // namespace

ReceiveWindow::Admission ReceiveWindow::Admit(uint32_t epoch, uint32_t seq, uint32_t floor, Clock::time_point now,
                                              uint32_t& skipped) {
    skipped = 0;
    const uint32_t gap = seq - m_next;
    if (!m_started || epoch != m_epoch || (!Before(seq, m_next) && gap > kMostSkipped)) {
        // Everything the sender has not settled (above its floor) and that
        // came before this one was lost on the way: counting starts there.
        m_started = true;
        m_epoch = epoch;
        m_next = Before(floor, seq) && seq - floor <= kMostSkipped ? floor + 1u : seq;
        m_floor = m_next - 1u;
        m_failures.clear();
        m_unacked = 0;
        m_unackedSince.reset();
    }
    if (Before(seq, m_next)) return Admission::Again;
    if (Before(m_floor, floor) && Before(floor, seq)) TrimTo(floor);
    // Failures the sender has not heard of yet are bounded: past that, what
    // comes is not taken (its sender reports it at its deadline).
    if (m_failures.size() >= kMostFailureRanges) return Admission::Again;
    if (seq != m_next) {
        skipped = seq - m_next;
        AddFailure(m_next, skipped, DST_PROXY_UNREACHABLE, now);
    }
    m_next = seq + 1u;
    if (m_unacked++ == 0) m_unackedSince = now;
    return Admission::Take;
}

void ReceiveWindow::Fail(uint32_t seq, uint16_t code, Clock::time_point now) { AddFailure(seq, 1, code, now); }

void ReceiveWindow::Probed(uint32_t epoch, uint32_t floor) {
    if (!m_started || epoch != m_epoch) return;
    if (Before(m_floor, floor) && !Before(Cumulative(), floor)) TrimTo(floor);
    m_probed = true;
}

void ReceiveWindow::AddFailure(uint32_t first, uint32_t count, uint16_t code, Clock::time_point now) {
    while (count > 0) {
        if (!m_failures.empty()) {
            Failure& last = m_failures.back();
            if (last.range.code == code && last.range.first + last.range.count == first && last.range.count < 0xFFFF) {
                const uint32_t add = std::min<uint32_t>(count, 0xFFFFu - last.range.count);
                last.range.count = static_cast<uint16_t>(last.range.count + add);
                last.at = now;
                first += add;
                count -= add;
                continue;
            }
        }
        const uint32_t take = std::min<uint32_t>(count, 0xFFFF);
        m_failures.push_back({{first, static_cast<uint16_t>(take), code}, now});
        first += take;
        count -= take;
    }
    // Failures count as packets to acknowledge: the sender is waiting.
    if (m_unacked++ == 0) m_unackedSince = now;
}

void ReceiveWindow::TrimTo(uint32_t floor) {
    m_floor = floor;
    while (!m_failures.empty()) {
        FailureRange& r = m_failures.front().range;
        const uint32_t last = r.first + r.count - 1u;
        if (!Before(floor, last)) {
            m_failures.pop_front();
        } else if (!Before(floor, r.first)) {
            const uint32_t drop = floor - r.first + 1u;
            r.first += drop;
            r.count = static_cast<uint16_t>(r.count - drop);
            break;
        } else {
            break;
        }
    }
}

bool ReceiveWindow::AckDue(Clock::time_point now, uint32_t most, std::chrono::milliseconds delay) const {
    if (!m_started) return false;
    if (m_probed || m_unacked >= most) return true;
    return m_unackedSince && now - *m_unackedSince >= delay;
}

std::optional<ReceiveWindow::Clock::time_point> ReceiveWindow::AckDueAt(std::chrono::milliseconds delay) const {
    if (!m_started) return std::nullopt;
    if (m_probed) return Clock::time_point{};
    if (!m_unackedSince) return std::nullopt;
    return *m_unackedSince + delay;
}

AckMessage ReceiveWindow::TakeAck() {
    AckMessage ack;
    ack.cumulative = Cumulative();
    const size_t listed = std::min(m_failures.size(), kMaxFailureRanges);
    for (size_t i = 0; i < listed; ++i) ack.failures.push_back(m_failures[i].range);
    // Those that do not fit wait for the next one, and so does what lies
    // beyond them.
    if (listed < m_failures.size()) ack.cumulative = m_failures[listed].range.first - 1u;
    m_unacked = 0;
    m_unackedSince.reset();
    m_probed = false;
    return ack;
}

std::optional<uint32_t> ReceiveWindow::PlainAck() const {
    if (!m_started) return std::nullopt;
    // Up to the first failure the sender may not know of yet.
    return m_failures.empty() ? Cumulative() : m_failures.front().range.first - 1u;
}

void ReceiveWindow::PlainAckSent(uint32_t ack) {
    if (ack == Cumulative() && m_failures.empty()) {
        m_unacked = 0;
        m_unackedSince.reset();
    }
}

void ReceiveWindow::ForgetFailuresBefore(Clock::time_point before) {
    while (!m_failures.empty() && m_failures.front().at < before) m_failures.pop_front();
}

}  // namespace zq::fabric
