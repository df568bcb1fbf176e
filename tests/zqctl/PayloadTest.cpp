/*
 * Checks how zqctl builds a packet payload from a hex, text or file source, and the size limits
 * that payloads share with notice and watch-report layouts. Source and its three wrappers build a
 * PayloadSource with chosen fields set. The Limits cases check that kMaxPayloadBytes bounds both
 * files and text, that kMaxNoticeFiles is the largest count of notice entries that fits one
 * payload, and that RealWatchTextSize matches the length of a reference report and the layout's
 * per-record bounds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Limits.h"
#include "Parse.h"
#include "Payload.h"
#include "support/RealWatchText.h"
#include "support/TempDir.h"

namespace zqctl {
namespace {

// Sets any combination of the three optional sources, so a test can also build the conflicting
// cases.
PayloadSource Source(std::optional<std::string> hex, std::optional<std::string> text, std::optional<std::string> file) {
    PayloadSource s;
    s.hex = std::move(hex);
    s.text = std::move(text);
    s.file = std::move(file);
    return s;
}
PayloadSource Hex(const std::string& v) { return Source(v, {}, {}); }
PayloadSource Txt(const std::string& v) { return Source({}, v, {}); }
PayloadSource File(const std::string& v) { return Source({}, {}, v); }

TEST(Payload, ComesFromExactlyOneSource) {
    // With no source at all the payload is empty rather than an error.
    EXPECT_TRUE(BuildPayload({}).empty());
    EXPECT_EQ(BuildPayload(Hex("01 02")), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(BuildPayload(Txt("hi")), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_TRUE(BuildPayload(Txt("")).empty());
    // Two sources set at once are refused, whatever their contents.
    EXPECT_THROW(BuildPayload(Source("01", "x", {})), BadInput);
    EXPECT_THROW(BuildPayload(Source({}, "x", "/dev/null")), BadInput);
}

TEST(Payload, FileIsTakenByteForByteUpToWhatAPacketCarries) {
    zq::test::TempDir dir;
    // A file of exactly kMaxPayloadBytes is accepted and one byte more is refused, and text longer
    // than the limit is refused too.
    const std::string fits(kMaxPayloadBytes, '\0');
    dir.Write("fits", fits);
    dir.Write("too-big", fits + "x");
    dir.Write("binary", std::string("a\0b\xff", 4));
    EXPECT_EQ(BuildPayload(File(dir.File("fits"))).size(), kMaxPayloadBytes);
    // File bytes are taken as they are, including NUL and 0xff.
    EXPECT_EQ(BuildPayload(File(dir.File("binary"))), (std::vector<uint8_t>{'a', 0, 'b', 0xff}));
    EXPECT_THROW(BuildPayload(File(dir.File("too-big"))), BadInput);
    // A file that cannot be read is refused with BadInput, like the other bad inputs.
    EXPECT_THROW(BuildPayload(File(dir.File("missing"))), BadInput);
    EXPECT_THROW(BuildPayload(Txt(std::string(kMaxPayloadBytes + 1, 'x'))), BadInput);
}

TEST(Limits, NoticeFilesThatFitOnePacket) {
    EXPECT_EQ(kMaxNoticeFiles, 30u);
    // Together with the next check, this makes kMaxNoticeFiles the largest count whose head plus
    // per-file bytes still fits one payload.
    EXPECT_LE(kNoticeHeadBytes + kNoticeFileBytes * kMaxNoticeFiles, kMaxPayloadBytes);
    EXPECT_GT(kNoticeHeadBytes + kNoticeFileBytes * (kMaxNoticeFiles + 1), kMaxPayloadBytes);
}

TEST(Limits, RealWatchTextSizeMatchesTheReportLayout) {
    // The report of module 7 with (1, 100, 2, 0) and (5, 4294967295, 65535, 1),
    // written out as the library lays it out.
    const std::string_view text = zq::test::kRealWatchText;
    const std::vector<ZQWatchRecord> records = {{1, 100, 2, 0}, {5, 4294967295u, 65535, 1}};
    // The computed size must equal the byte length of the reference text for the same module and
    // records.
    EXPECT_EQ(RealWatchTextSize(7, records), text.size());

    // The bounds of the layout: 94 to 120 bytes a record, 48 to 52 for the unit.
    const std::vector<ZQWatchRecord> shortest = {{0, 0, 0, 0}};
    const std::vector<ZQWatchRecord> longest = {{4294967295u, 4294967295u, 65535, 65535}};
    // Each total is a fixed 39 and 17 plus the unit and record lengths. Module 0 with all-zero
    // fields gives the shortest layout, and maximal fields give the longest.
    EXPECT_EQ(RealWatchTextSize(0, shortest), 39u + 48 + 17 + 94);
    EXPECT_EQ(RealWatchTextSize(65535, longest), 39u + 52 + 17 + 120);
}

TEST(Limits, LongestRecordsOverflowAPacketFrom68AndShortestFrom86) {
    const std::vector<ZQWatchRecord> longest(68, ZQWatchRecord{4294967295u, 4294967295u, 65535, 65535});
    const std::vector<ZQWatchRecord> shortest(86, ZQWatchRecord{0, 0, 0, 0});
    const auto fits = [](uint16_t module, const std::vector<ZQWatchRecord>& r) {
        return RealWatchTextSize(module, r) <= kMaxPayloadBytes;
    };
    // 68 longest records overflow a payload while 67 fit, and below, 86 shortest records overflow
    // while 85 fit.
    EXPECT_FALSE(fits(65535, longest));
    EXPECT_TRUE(fits(65535, std::vector<ZQWatchRecord>(longest.begin(), longest.end() - 1)));
    EXPECT_FALSE(fits(0, shortest));
    EXPECT_TRUE(fits(0, std::vector<ZQWatchRecord>(shortest.begin(), shortest.end() - 1)));
}

}  // namespace
}  // namespace zqctl
