#pragma once
#include <cstdint>

namespace zq {

// The library's millisecond clock: the system tick as last stored. The clock
// thread refreshes it every 100 ms, so every interval measured on it has a
// grain of 100 ms. Compare readings by unsigned difference only.
uint32_t LibraryClockNow();

// What is left of `limitMs` counted from the reading `since`: 0 once the
// limit has passed, never the wrapped difference of an overrun.
uint32_t LibraryClockLeft(uint32_t since, uint32_t limitMs);

// Stores the current system tick into the clock, unless the clock is held.
void LibraryClockRefresh();

// Test seam, like the paths in Seams.h: code that links the library's code
// (tests, tools) may take the clock over, so that waits of seconds pass in
// moments. While held, the clock reads what was set and moves only by
// AdvanceLibraryClock; refreshes, the clock thread's among them, store
// nothing. The shared library offers no way to reach this.
void HoldLibraryClock(uint32_t nowMs);
// Moves a held clock forward; a clock that is not held is left alone.
void AdvanceLibraryClock(uint32_t byMs);
// Gives the clock back to the system tick, stored at once.
void ReleaseLibraryClock();

}  // namespace zq
