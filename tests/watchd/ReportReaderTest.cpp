// The report reader on the library's own text and on what a broken or
// hostile sender might put in a packet; the store's bounds.
#include <gtest/gtest.h>

#include <string>

#include "MetricsText.h"
#include "ReportReader.h"
#include "WatchStore.h"
#include "support/RealWatchText.h"

namespace zq::watchd {
namespace {

// Wraps records in a RealWatchUnit root under the XML declaration. The default attributes give
// module 7 and the magic code the reader accepts; tests pass other attribute text to break them.
std::string Unit(const std::string& records, const std::string& unitAttrs = "ModuleID=\"7\" MagicCode=\"840320\"") {
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<RealWatchUnit " + unitAttrs + ">\n" + records +
           "</RealWatchUnit>";
}

// KeyPro 1 and KeyValueType 0 are fixed. `extra` goes inside the start tag as it stands, so it
// must begin with its own space.
std::string Record(const std::string& id, const std::string& value, const std::string& extra = "") {
    return "<RealWatchRecord KeyID=\"" + id + "\" KeyValue=\"" + value + "\" KeyPro=\"1\" KeyValueType=\"0\"" + extra +
           "></RealWatchRecord>\n";
}

TEST(ReportReader, ReadsTheLibrarysTextInTheSendersOrder) {
    WatchReport report;
    // The checks below show that the text holds module 7 with keys 1 and 5, and that Read gives
    // them in the sender's order, not the text's.
    const ReadOutcome outcome = ReportReader().Read(test::kRealWatchText, report);
    ASSERT_FALSE(outcome.rejected) << outcome.detail;
    EXPECT_EQ(report.module, 7);
    ASSERT_EQ(report.records.size(), 2u);
    // The text lists the last record first; the sender passed key 1 first.
    EXPECT_EQ(report.records[0].key, 1u);
    EXPECT_EQ(report.records[0].value, 100u);
    EXPECT_EQ(report.records[0].pro, 2);
    EXPECT_EQ(report.records[1].key, 5u);
    // 4294967295 is the largest 32-bit value and 65535 the largest 16-bit one, so both fields
    // reach their limits unchanged.
    EXPECT_EQ(report.records[1].value, 4294967295u);
    EXPECT_EQ(report.records[1].pro, 65535);
    EXPECT_EQ(report.records[1].type, 1);
}

// Each case names the reason it must give; a refusal rejects the whole report, never part of it.
TEST(ReportReader, RefusesWholeReportsForEachKindOfFault) {
    struct Case {
        const char* what;
        std::string text;
        RejectReason reason;
    };
    const Case cases[] = {
        {"empty", "", RejectReason::MalformedXml},
        {"cut short", Unit(Record("1", "2")).substr(0, 80), RejectReason::MalformedXml},
        {"not XML", "KeyID=1 KeyValue=2", RejectReason::MalformedXml},
        {"another root", "<RealWatchUnits ModuleID=\"7\" MagicCode=\"840320\"/>", RejectReason::WrongRoot},
        {"no ModuleID", Unit(Record("1", "2"), "MagicCode=\"840320\""), RejectReason::BadAttribute},
        {"wrong magic", Unit(Record("1", "2"), "ModuleID=\"7\" MagicCode=\"840321\""), RejectReason::BadAttribute},
        {"ModuleID twice", Unit("", "ModuleID=\"7\" ModuleID=\"8\" MagicCode=\"840320\""), RejectReason::BadAttribute},
        {"ModuleID over 16 bits", Unit("", "ModuleID=\"65536\" MagicCode=\"840320\""), RejectReason::BadValue},
        {"value not a number", Unit(Record("1", "12a")), RejectReason::BadValue},
        {"negative value", Unit(Record("1", "-1")), RejectReason::BadValue},
        {"value over 32 bits", Unit(Record("1", "4294967296")), RejectReason::BadValue},
        {"blank in value", Unit(Record("1", " 5")), RejectReason::BadValue},
        {"empty key", Unit(Record("", "5")), RejectReason::BadValue},
        {"record without KeyPro", Unit("<RealWatchRecord KeyID=\"1\" KeyValue=\"2\" KeyValueType=\"0\"/>"),
         RejectReason::BadAttribute},
        {"a stranger element", Unit(Record("1", "2") + "<Other/>"), RejectReason::BadAttribute},
        {"good then bad record", Unit(Record("1", "2") + Record("2", "x")), RejectReason::BadValue},
    };
    // A fresh report for each case. The empty-records check matters most for "good then bad
    // record", whose first record was valid.
    for (const Case& c : cases) {
        WatchReport report;
        const ReadOutcome outcome = ReportReader().Read(c.text, report);
        ASSERT_TRUE(outcome.rejected) << c.what;
        EXPECT_EQ(*outcome.rejected, c.reason) << c.what << ": " << outcome.detail;
        EXPECT_TRUE(report.records.empty()) << c.what;
    }
}

TEST(ReportReader, BoundsBytesAndRecordsAndCountsUnknownAttributes) {
    std::string many;
    // 257 small records, enough for the default reader to refuse the report as too large.
    for (int i = 0; i < 257; ++i) many += Record(std::to_string(i), "1");
    WatchReport report;
    EXPECT_EQ(ReportReader().Read(Unit(many), report).rejected, RejectReason::TooLarge);
    // A reader built with smaller bounds refuses the same library text that the default reader
    // takes.
    EXPECT_EQ(ReportReader({100, 256}).Read(test::kRealWatchText, report).rejected, RejectReason::TooLarge);

    // Unit and Note on the record and Host on the unit make three unknown attributes; they are
    // counted, not refused, and the record is still read.
    const ReadOutcome outcome =
        ReportReader().Read(Unit(Record("1", "2", " Unit=\"C\" Note=\"x\""), "ModuleID=\"7\" MagicCode=\"840320\" Host=\"a\""), report);
    EXPECT_FALSE(outcome.rejected);
    EXPECT_EQ(outcome.unknownAttributes, 3u);
    EXPECT_EQ(report.records.size(), 1u);
}

TEST(WatchStore, KeepsLatestValuesBoundedHistoriesAndBoundedKeys) {
    // The checks below bear out room for two keys and three history points a key.
    WatchStore store(2, 3);
    // Five reports of key 1 in module 7, with values 1 to 5 at 1000 to 5000 ms.
    for (uint32_t v = 1; v <= 5; ++v) store.Apply({7, {{1, v, 2, 0}}}, 1000 * v);
    const auto history = store.History(7, 1);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->latest.value, 5u);
    ASSERT_EQ(history->points.size(), 3u);  // the oldest two dropped
    EXPECT_EQ(history->points.front().value, 3u);
    // Points 3, 4 and 5 remain; the newest was stamped at 5000 ms.
    EXPECT_EQ(history->points.back().timeMs, 5000);

    // Module 7 key 1 already holds one of the two slots. 9/1 takes the last one, so 9/2 is
    // refused; the second 9/1 record only updates a key already held and counts as taken.
    const WatchStore::Applied applied = store.Apply({9, {{1, 1, 0, 0}, {2, 2, 0, 0}, {1, 3, 0, 0}}}, 6000);
    EXPECT_EQ(applied.taken, 2u);  // 9/1 twice; 9/2 found the store full
    EXPECT_EQ(applied.refused, 1u);
    EXPECT_EQ(store.Size(), 2u);
    EXPECT_EQ(store.Values(9).at(0).value, 3u);  // the later of two records of one key wins
    EXPECT_FALSE(store.History(9, 2));
}

TEST(MetricsText, RendersFamiliesWithHelpTypeAndAgeInSeconds) {
    WatchCounters counters;
    counters.reports = 3;
    counters.Reject(RejectReason::BadValue);
    // The value was stamped at 1000 ms and "now" is 3500 ms, so the age is (3500 - 1000) / 1000 =
    // 2.5 s, printed with three decimals as 2.500.
    const std::string text = RenderMetrics({{7, 1, 100, 2, 0, 1000}}, counters, 10, 3500);
    EXPECT_NE(text.find("# TYPE zq_watch_value gauge\nzq_watch_value{module=\"7\",key=\"1\",pro=\"2\",type=\"0\"} 100\n"),
              std::string::npos);
    EXPECT_NE(text.find("zq_watch_age_seconds{module=\"7\",key=\"1\",pro=\"2\",type=\"0\"} 2.500\n"), std::string::npos);
    EXPECT_NE(text.find("# HELP zq_watch_rejected_total "), std::string::npos);
    EXPECT_NE(text.find("zq_watch_rejected_total{reason=\"bad_value\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("zq_watch_reports_total 3\n"), std::string::npos);
}

}  // namespace
}  // namespace zq::watchd
