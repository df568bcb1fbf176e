#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace zq::fabric {

// How far a peer's clock is from ours, learnt from the times it stamps on
// what it sends: each stamp, set against our clock when it arrives, gives
// the offset plus that message's delay, so the smallest over a while is the
// offset plus the shortest delay. A message's age is then how much longer
// it took than the quickest one. Recent stamps only (two periods), so the
// slow drift of two clocks does not add up.
class ClockOffset {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{10};

    // A message stamped `theirMs` on the peer's clock arrived at `ourMs`
    // (both the low 32 bits of milliseconds), at `now`.
    void Sample(uint32_t theirMs, uint32_t ourMs, Clock::time_point now);
    // How much longer than the quickest message one stamped `theirMs`
    // and arriving at `ourMs` took; nothing before the first sample.
    std::optional<int32_t> AgeMs(uint32_t theirMs, uint32_t ourMs) const;
    // Forgets everything (the peer started again: a new clock).
    void Reset() { *this = ClockOffset(); }

private:
    std::optional<uint32_t> Best() const;

    std::optional<uint32_t> m_current;   // least offset of this period
    std::optional<uint32_t> m_previous;  // ... and of the one before
    Clock::time_point m_periodStart{};
};

}  // namespace zq::fabric
