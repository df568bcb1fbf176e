/*
 * Keeps the least offset seen in this period and in the one before; Best picks the lesser, and
 * AgeMs subtracts it from a message's own offset.
 */
#include "fabric/ClockOffset.h"

namespace zq::fabric {
namespace {
// Offsets are differences of wrapping millisecond counts: compared as the
// signed distance between them.
bool Less(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
}  // namespace

void ClockOffset::Sample(uint32_t theirMs, uint32_t ourMs, Clock::time_point now) {
    // Rolling over drops the older minimum and starts a fresh one.
    if (now - m_periodStart >= kPeriod) {
        m_previous = m_current;
        m_current.reset();
        m_periodStart = now;
    }
    const uint32_t offset = ourMs - theirMs;
    if (!m_current || Less(offset, *m_current)) m_current = offset;
}

std::optional<uint32_t> ClockOffset::Best() const {
    if (!m_current) return m_previous;
    if (!m_previous) return m_current;
    return Less(*m_previous, *m_current) ? m_previous : m_current;
}

std::optional<int32_t> ClockOffset::AgeMs(uint32_t theirMs, uint32_t ourMs) const {
    const std::optional<uint32_t> best = Best();
    if (!best) return std::nullopt;
    // Example: best 100, stamp 1000 arriving at 1150 gives age 50.
    return static_cast<int32_t>(ourMs - theirMs - *best);
}

}  // namespace zq::fabric
