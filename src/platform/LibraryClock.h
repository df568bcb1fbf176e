#pragma once
#include <cstdint>

namespace zq {

// The library's millisecond clock: the system tick as last stored. The clock
// thread refreshes it every 100 ms, so every interval measured on it has a
// grain of 100 ms. Compare readings by unsigned difference only.
uint32_t LibraryClockNow();

// Stores the current system tick into the clock.
void LibraryClockRefresh();

}  // namespace zq
