#include "platform/LibraryClock.h"

#include <atomic>

#include "platform/Clock.h"

namespace zq {

namespace {
// The reading in the low 32 bits, and whether a test holds the clock above
// them: one word, so a refresh can never overwrite a hold that came between
// its check and its store.
constexpr uint64_t kHeld = uint64_t{1} << 32;
std::atomic<uint64_t> g_clock{0};
}  // namespace

uint32_t LibraryClockNow() { return static_cast<uint32_t>(g_clock.load(std::memory_order_relaxed)); }

uint32_t LibraryClockLeft(uint32_t since, uint32_t limitMs) {
    const uint32_t elapsed = LibraryClockNow() - since;
    return elapsed >= limitMs ? 0 : limitMs - elapsed;
}

void LibraryClockRefresh() {
    uint64_t seen = g_clock.load(std::memory_order_relaxed);
    while ((seen & kHeld) == 0 &&
           !g_clock.compare_exchange_weak(seen, platform::SystemTickMs(), std::memory_order_relaxed)) {
    }
}

void HoldLibraryClock(uint32_t nowMs) { g_clock.store(kHeld | nowMs, std::memory_order_relaxed); }

void AdvanceLibraryClock(uint32_t byMs) {
    uint64_t seen = g_clock.load(std::memory_order_relaxed);
    // The reading wraps at 2^32 like the system tick; the flag stays.
    while ((seen & kHeld) != 0 &&
           !g_clock.compare_exchange_weak(seen, kHeld | static_cast<uint32_t>(seen + byMs), std::memory_order_relaxed)) {
    }
}

void ReleaseLibraryClock() { g_clock.store(platform::SystemTickMs(), std::memory_order_relaxed); }

}  // namespace zq
