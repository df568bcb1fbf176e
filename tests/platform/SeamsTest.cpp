#include "platform/Seams.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zq::platform {
namespace {

// The settings store path: set by code, else ZQ_SETTINGS when not empty,
// else the built-in default. Only strings here; no file is touched.
TEST(Seams, SettingsStoreFollowsEnvironmentUnlessSetByCode) {
    ::unsetenv("ZQ_SETTINGS");
    ResetSeams();
    const std::string builtIn = SettingsStorePath();
    ASSERT_FALSE(builtIn.empty());

    ::setenv("ZQ_SETTINGS", "/srv/a/registry.ini", 1);
    EXPECT_EQ(SettingsStorePath(), "/srv/a/registry.ini");

    ::setenv("ZQ_SETTINGS", "", 1);
    EXPECT_EQ(SettingsStorePath(), builtIn) << "an empty value counts as unset";

    ::setenv("ZQ_SETTINGS", "/srv/a/registry.ini", 1);
    SetSettingsStorePath("/srv/code/registry.ini");
    EXPECT_EQ(SettingsStorePath(), "/srv/code/registry.ini") << "a path set by code wins";

    ResetSeams();
    EXPECT_EQ(SettingsStorePath(), "/srv/a/registry.ini");

    ::unsetenv("ZQ_SETTINGS");
    EXPECT_EQ(SettingsStorePath(), builtIn);
}

}  // namespace
}  // namespace zq::platform
