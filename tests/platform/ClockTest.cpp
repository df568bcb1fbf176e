#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/LibraryClock.h"
#include "platform/PseudoRandom.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <utility>

namespace zq::platform {
namespace {

TEST(Clock, LibraryClockTakesTheSystemTickWhenRefreshed) {
    const uint32_t before = SystemTickMs();
    LibraryClockRefresh();
    const uint32_t stored = LibraryClockNow();
    EXPECT_LE(static_cast<uint32_t>(stored - before), 1000u);
    SleepMs(20);
    EXPECT_EQ(LibraryClockNow(), stored) << "moves only when refreshed";
    EXPECT_GE(static_cast<uint32_t>(SystemTickMs() - stored), 20u);
}

// A held clock moves only when the test moves it, wraps like the tick, and
// goes back to the tick when released.
TEST(Clock, HeldLibraryClockIgnoresRefreshesUntilReleased) {
    HoldLibraryClock(0xFFFFFF00u);
    LibraryClockRefresh();
    EXPECT_EQ(LibraryClockNow(), 0xFFFFFF00u);
    AdvanceLibraryClock(0x100);
    EXPECT_EQ(LibraryClockNow(), 0u);
    AdvanceLibraryClock(10000);
    LibraryClockRefresh();
    EXPECT_EQ(LibraryClockNow(), 10000u) << "still held after the wrap";

    ReleaseLibraryClock();
    EXPECT_LE(static_cast<uint32_t>(SystemTickMs() - LibraryClockNow()), 1000u) << "the tick again";
    const uint32_t released = LibraryClockNow();
    AdvanceLibraryClock(5000);
    EXPECT_EQ(LibraryClockNow(), released) << "only a held clock is moved";
}

// What is left of a limit is 0 once the clock has passed it, also when it
// passed between a caller's test and its subtraction: never the wrapped
// difference of about 2^32 ms. Across the wrap of the clock as well.
TEST(Clock, TimeLeftOfALimitStopsAtZero) {
    HoldLibraryClock(0xFFFFFF00u);
    const uint32_t since = LibraryClockNow();
    const std::pair<uint32_t, uint32_t> steps[] = {{0, 300}, {0x80, 172}, {171, 1}, {1, 0}, {1, 0}, {5000, 0}};
    for (const auto& [advance, left] : steps) {
        AdvanceLibraryClock(advance);
        EXPECT_EQ(LibraryClockLeft(since, 300), left) << "at " << LibraryClockNow() - since << " ms";
    }
    EXPECT_EQ(LibraryClockLeft(LibraryClockNow(), 0), 0u);
    ReleaseLibraryClock();
}

TEST(PseudoRandom, StaysInFifteenBitsAndDependsOnSeed) {
    PseudoRandom a(1), b(1), c(2);
    for (int i = 0; i < 1000; ++i) {
        const uint32_t v = a.Next();
        EXPECT_LE(v, 32767u);
        EXPECT_EQ(v, b.Next());
    }
    EXPECT_NE(PseudoRandom(1).Next(), c.Next());
}

TEST(SystemError, GivesTextWithoutLineEnd) {
    const std::string text = SystemErrorText(ECONNREFUSED);
    EXPECT_EQ(text, "Connection refused");
    EXPECT_FALSE(SystemErrorText(99999).empty());
}

}  // namespace
}  // namespace zq::platform
