#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/LibraryClock.h"
#include "platform/PseudoRandom.h"
#include "platform/SystemError.h"

#include <cerrno>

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
