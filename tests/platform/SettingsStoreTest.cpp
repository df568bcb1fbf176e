/*
 * Checks ReadSettingsValue against INI-style files written into a temporary folder. A value is
 * found only under the section named by kKey, with surrounding spaces and a trailing CR stripped.
 * A missing file, a folder or a missing section give KeyMissing, and a section without the name
 * gives ValueMissing. A long value is cut to 259 bytes. Each test owns its own TempDir, so no file
 * is shared between tests.
 */
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace zq::platform {
namespace {

// The section name as it appears between brackets in the files below; the doubled backslashes are
// C++ escapes for single ones.
const char* kKey = "SOFTWARE\\Korvel\\ZQ";

TEST(SettingsStore, ReadsValueOfItsSectionOnly) {
    test::TempDir dir;
    // The [Other] section also has a path, so reading /wrong would mean the section was ignored;
    // the CRLF ending and the spaces around both key and value must go to give exactly /opt/zq.
    dir.Write("registry.ini",
              "; machine settings\n[Other]\npath=/wrong\n\n[SOFTWARE\\Korvel\\ZQ]\r\n  path = /opt/zq \r\nother=1\n");
    std::string value;
    EXPECT_EQ(ReadSettingsValue(dir.File("registry.ini"), kKey, "path", value), SettingsStatus::Ok);
    EXPECT_EQ(value, "/opt/zq");
}

TEST(SettingsStore, ReportsMissingFileSectionAndValue) {
    test::TempDir dir;
    std::string value = "stale";
    // The stale text is cleared even when nothing is found, so a caller never sees an earlier
    // value after a failure.
    EXPECT_EQ(ReadSettingsValue(dir.File("none.ini"), kKey, "path", value), SettingsStatus::KeyMissing);
    EXPECT_TRUE(value.empty());
    // A folder opens but cannot be read: missing, not an exception.
    EXPECT_EQ(ReadSettingsValue(dir.Path().string(), kKey, "path", value), SettingsStatus::KeyMissing);

    dir.Write("a.ini", "[Other]\npath=/x\n");
    EXPECT_EQ(ReadSettingsValue(dir.File("a.ini"), kKey, "path", value), SettingsStatus::KeyMissing);

    // Keys match exactly: Path differs in case and pathx only begins with path, so the section is
    // found but the value is not.
    dir.Write("b.ini", "[SOFTWARE\\Korvel\\ZQ]\nPath=/x\npathx=/y\n");
    EXPECT_EQ(ReadSettingsValue(dir.File("b.ini"), kKey, "path", value), SettingsStatus::ValueMissing);
}

TEST(SettingsStore, CutsValueAt259Bytes) {
    test::TempDir dir;
    dir.Write("r.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + std::string(400, 'd') + "\n");
    std::string value;
    ASSERT_EQ(ReadSettingsValue(dir.File("r.ini"), kKey, "path", value), SettingsStatus::Ok);
    // 400 bytes are written and 259 come back.
    EXPECT_EQ(value.size(), 259u);
}

}  // namespace
}  // namespace zq::platform
