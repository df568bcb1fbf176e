/*
 * Converts local calendar fields to 32-bit Unix seconds through mktime, and reads the current time
 * from time().
 */
#include "platform/CalendarTime.h"

#include <ctime>

namespace zq::platform {

uint32_t LocalTimeToUnix(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide daylight saving. Out-of-range fields are normalised, so
    // month 13 becomes January of the next year. A failing mktime gives -1, which the cast turns
    // into 0xFFFFFFFF.
    tm.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&tm));
}

uint32_t UnixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace zq::platform
