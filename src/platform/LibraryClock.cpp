#include "platform/LibraryClock.h"

#include <atomic>

#include "platform/Clock.h"

namespace zq {

namespace {
std::atomic<uint32_t> g_clock{0};
}

uint32_t LibraryClockNow() { return g_clock.load(std::memory_order_relaxed); }

void LibraryClockRefresh() { g_clock.store(platform::SystemTickMs(), std::memory_order_relaxed); }

}  // namespace zq
