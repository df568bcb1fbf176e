#pragma once
#include <cstdint>

namespace zq::platform {

// A local calendar date and time as seconds since 1970-01-01 00:00 UTC (cut
// to 32 bits); the system decides on daylight saving.
uint32_t LocalTimeToUnix(int year, int month, int day, int hour, int minute, int second);

// The current time as seconds since 1970-01-01 00:00 UTC (cut to 32 bits).
uint32_t UnixNow();

}  // namespace zq::platform
