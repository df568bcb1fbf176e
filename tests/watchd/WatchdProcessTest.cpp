// zq-watchd as it runs: a real zq-proxy, zq-watchd registered as module 8,
// reports sent through the library (zqctl report) or by a raw module, and
// what comes out over HTTP read as a scraper, a script or a browser would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "WatchdProcess.h"
#include "PrometheusText.h"
#include "support/Eventually.h"
#include "support/LoopbackPorts.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// The command number placed in a raw packet's head when it is sent to module 8 as a report.
constexpr uint32_t kReportCommand = 4;

// Builds a series exactly as the metrics text prints it, labels in module, key, pro, type order,
// so it can be used as a PrometheusText key.
std::string Series(const std::string& family, int module, int key, int pro, int type) {
    return family + "{module=\"" + std::to_string(module) + "\",key=\"" + std::to_string(key) + "\",pro=\"" +
           std::to_string(pro) + "\",type=\"" + std::to_string(type) + "\"}";
}

std::string Rejected(const std::string& reason) { return "zq_watch_rejected_total{reason=\"" + reason + "\"}"; }

class WatchdTest : public ::testing::Test {
protected:
    // A proxy port of 0 means the proxy never came up.
    void SetUp() override { ASSERT_NE(m_proxy.Port(), 0) << m_proxy.Log(); }

    void StartWatchd(const std::vector<std::string>& extra = {}) {
        // The new process starts before the previous helper, if any, is destroyed; the restart
        // test depends on the first one having already stopped.
        m_watchd = std::make_unique<WatchdProcess>(ZQ_WATCHD_BINARY, m_proxy.Port(), extra);
        ASSERT_NE(m_watchd->HttpPort(), 0) << m_watchd->Log();
    }

    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    Run Zqctl(const std::vector<std::string>& args) {
        // Numbered names keep each run's output files apart in the fixture's folder.
        const std::string name = "zqctl" + std::to_string(++m_runs);
        ChildProcess child(ZQCTL_BINARY, args, {m_dir.File(name + ".out"), m_dir.File(name + ".err")});
        const auto status = child.Wait(15s);
        // -1 when the run timed out or did not exit normally.
        return {status && status->exited ? status->code : -1, m_dir.Read(name + ".out"), m_dir.Read(name + ".err")};
    }

    // zqctl report through the library; tried again while zq-watchd has not
    // registered module 8 yet (20: no such module).
    void Report(const std::vector<std::string>& records) {
        std::vector<std::string> args{"--port", std::to_string(m_proxy.Port()), "report"};
        args.insert(args.end(), records.begin(), records.end());
        Run run;
        // Retries every 100 ms for up to 10 s while zqctl exits with 20; the assignment inside the
        // lambda keeps the last run for the check that follows.
        ASSERT_TRUE(Eventually([&] { return (run = Zqctl(args)).status != 20; }, 10s, 100ms)) << m_watchd->Log();
        ASSERT_EQ(run.status, 0) << run.err;
    }

    PrometheusText Metrics() {
        const WatchdProcess::Answer answer = m_watchd->Get("/metrics");
        // EXPECT rather than ASSERT because gtest's ASSERT cannot return a value; a failure here
        // marks the test and still hands back the parse.
        EXPECT_EQ(answer.status, 200);
        PrometheusText text = PrometheusText::Parse(answer.body);
        EXPECT_EQ(text.error, "");
        return text;
    }

    bool MetricsReach(const std::string& series, double value) {
        // Polls every 20 ms for up to 10 s. An absent series reads as -1, so it never matches the
        // nonnegative targets used here.
        return Eventually([&] { return Metrics().Get(series) == value; }, 10s, 20ms);
    }

    TempDir m_dir;
    ProxyProcess m_proxy{ZQ_PROXY_BINARY};
    std::unique_ptr<WatchdProcess> m_watchd;
    int m_runs = 0;
};

TEST_F(WatchdTest, ReportedValuesReachMetricsHistoryAndZqctlWatch) {
    StartWatchd();
    // Records are key=value:pro:type; key 5 tests the 32-bit and 16-bit limits through the whole
    // path.
    Report({"7", "1=100:2:0", "5=4294967295:65535:1"});
    Report({"7", "1=101:2:0"});
    // Only the second report sets 101, so reaching it means both reports were applied.
    ASSERT_TRUE(MetricsReach(Series("zq_watch_value", 7, 1, 2, 0), 101)) << m_watchd->Log();

    const PrometheusText metrics = Metrics();
    EXPECT_EQ(metrics.Get(Series("zq_watch_value", 7, 5, 65535, 1)), 4294967295.0);
    const double age = metrics.Get(Series("zq_watch_age_seconds", 7, 1, 2, 0));
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 60);
    // Two reports carrying three records in all.
    EXPECT_EQ(metrics.Get("zq_watch_reports_total"), 2);
    EXPECT_EQ(metrics.Get("zq_watch_records_total"), 3);
    EXPECT_EQ(metrics.Get(Rejected("malformed_xml")), 0);

    const auto history = m_watchd->Get("/api/history?module=7&key=1");
    EXPECT_EQ(history.status, 200);
    // History entries end in ",value]"; finding 101 after 100 shows that the points come out in
    // time order.
    const size_t first = history.body.find(",100]");
    ASSERT_NE(first, std::string::npos) << history.body;
    EXPECT_NE(history.body.find(",101]", first), std::string::npos) << history.body;
    // An unknown key gives 404 and an unparseable module gives 400.
    EXPECT_EQ(m_watchd->Get("/api/history?module=7&key=2").status, 404);
    EXPECT_EQ(m_watchd->Get("/api/history?module=x&key=1").status, 400);
    EXPECT_NE(m_watchd->Get("/api/values?module=9").body.find("\"values\":[]"), std::string::npos);
    EXPECT_NE(m_watchd->Get("/api/values").body.find("\"module\":7,\"key\":5,\"value\":4294967295"), std::string::npos);

    const std::string http = "127.0.0.1:" + std::to_string(m_watchd->HttpPort());
    const Run watch = Zqctl({"watch", "--once", "--json", "--module", "7", "--http", http});
    EXPECT_EQ(watch.status, 0) << watch.err;
    EXPECT_EQ(watch.out.rfind("{\"module\":7,\"key\":1,\"value\":101,\"pro\":2,\"type\":0,\"age\":", 0), 0u) << watch.out;
    EXPECT_NE(watch.out.find("\n{\"module\":7,\"key\":5,\"value\":4294967295,"), std::string::npos) << watch.out;
    const Run table = Zqctl({"watch", "--once", "--http", http});
    EXPECT_NE(table.out.find("      7          1        101     0     2"), std::string::npos) << table.out;

    // A loopback port found free and left unlistened, so zqctl watch meets a closed port; zqctl
    // exits with 20 in that case too.
    const std::vector<uint16_t> closed = FreeLoopbackPorts(1);
    ASSERT_EQ(closed.size(), 1u);
    const Run nobody = Zqctl({"watch", "--once", "--http", "127.0.0.1:" + std::to_string(closed[0])});
    EXPECT_EQ(nobody.status, 20) << nobody.err;
}

TEST_F(WatchdTest, RefusedReportsAreCountedLoggedSparinglyAndTheRestGoesOn) {
    // Room for three keys; 7/1 from the next report takes the first.
    StartWatchd({"--max-keys", "3"});
    Report({"7", "1=1"});
    RawModuleClient sender;
    ASSERT_TRUE(sender.Connect(m_proxy.Port()));
    // A raw client registered as module 700 sends text straight to module 8 with the report
    // command, so it can send text the library would not form.
    ASSERT_TRUE(sender.RegisterAs(700));
    const auto send = [&](const std::string& text) {
        ASSERT_TRUE(sender.Send(sender.Head(8, kReportCommand),
                                {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
    const std::string unit = "<RealWatchUnit ModuleID=\"7\" MagicCode=\"840320\">";
    const auto record = [](const char* key, const char* value, const char* extra = "") {
        return std::string("<RealWatchRecord KeyID=\"") + key + "\" KeyValue=\"" + value +
               "\" KeyPro=\"0\" KeyValueType=\"0\"" + extra + "></RealWatchRecord>";
    };
    // Forty reports of one fault in a burst, which also feeds the log check below.
    for (int i = 0; i < 40; ++i) send(head + unit + record("1", "2"));  // cut short: no end tag
    send(head + "<RealWatchUnitX ModuleID=\"7\" MagicCode=\"840320\"></RealWatchUnitX>");
    send(head + unit + record("1", "twelve") + "</RealWatchUnit>");
    // Accepted, with Unit counted as one unknown attribute; this key 2 is the second key held.
    send(head + unit + record("2", "22", " Unit=\"ms\"") + "</RealWatchUnit>");
    // The text lists the sender's last record first: 3 comes in, 4 finds no room.
    send(head + unit + record("4", "44") + record("3", "33") + "</RealWatchUnit>");

    // 45 = the zqctl report + 40 cut short + 4 more, so refused reports are counted in this total
    // too.
    ASSERT_TRUE(MetricsReach("zq_watch_reports_total", 45)) << m_watchd->Log();
    const PrometheusText metrics = Metrics();
    EXPECT_EQ(metrics.Get(Rejected("malformed_xml")), 40);
    EXPECT_EQ(metrics.Get(Rejected("wrong_root")), 1);
    EXPECT_EQ(metrics.Get(Rejected("bad_value")), 1);
    EXPECT_EQ(metrics.Get(Rejected("too_many_keys")), 1);
    EXPECT_EQ(metrics.Get("zq_watch_unknown_attributes_total"), 1);
    // Keys 1, 2 and 3 of module 7 fill the three slots; key 4 was refused as too_many_keys.
    EXPECT_EQ(metrics.Get("zq_watch_keys"), 3);
    EXPECT_EQ(metrics.Get(Series("zq_watch_value", 7, 1, 0, 0)), 1);  // the bad value left it alone
    EXPECT_EQ(metrics.Get(Series("zq_watch_value", 7, 3, 0, 0)), 33);

    // Forty faults of one kind in a moment: one line, the rest held back.
    const std::string log = m_watchd->Log();
    size_t lines = 0;
    // Counts each occurrence by resuming the search one character past the last find.
    for (size_t at = 0; (at = log.find("refused (malformed_xml)", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("refused (too_many_keys)"), std::string::npos) << log;
    EXPECT_TRUE(m_watchd->Process().Running());
}

TEST_F(WatchdTest, LongUrlsAndCrowdsOfIdleConnectionsDoNotHangIt) {
    // Two threads and a queue of four, so a hundred idle connections far overrun what it can serve
    // at once.
    StartWatchd({"--http-threads", "2", "--http-queue", "4", "--http-timeout", "1000"});
    // A 20000-byte path is answered with 414 URI Too Long, not left to hang.
    EXPECT_EQ(m_watchd->Get("/" + std::string(20000, 'a')).status, 414);

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_watchd->HttpPort());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connected sockets stay open and never send anything; sockets that fail to connect are
        // closed at once.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) idle.push_back(fd);
        else ::close(fd);
    }
    // More than half must connect for the crowd to outweigh the small pool and queue.
    EXPECT_GT(idle.size(), 50u);
    // Answered while the crowd stays: at once with 503 or, after the
    // crowd's deadline, for real.
    const int during = m_watchd->Get("/metrics").status;
    EXPECT_TRUE(during == 200 || during == 503) << during;
    // Within 10 s the idle crowd must have been cleared, so a request is served for real.
    EXPECT_TRUE(Eventually([&] { return m_watchd->Get("/metrics").status == 200; }, 10s, 100ms));
    for (const int fd : idle) ::close(fd);
    // A positive shed count shows connections were turned away rather than left to pile up.
    EXPECT_GT(Metrics().Get("zq_watch_http_shed_total"), 0);
    EXPECT_TRUE(m_watchd->Process().Running());
}

TEST_F(WatchdTest, TheLivePageShowsAValueAReportJustSet) {
    const std::string chromium = "/usr/bin/chromium";
    // Skipped where no chromium binary can be run at that path.
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << chromium;
    StartWatchd();
    Report({"7", "1=123457:2:3"});
    ASSERT_TRUE(MetricsReach(Series("zq_watch_value", 7, 1, 2, 3), 123457));

    ChildProcess browser(chromium,
                         {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + m_dir.File("chromium"),
                          "--virtual-time-budget=3000", "--dump-dom", m_watchd->Url() + "/"},
                         {m_dir.File("dom.html"), m_dir.File("chromium.err")});
    const auto status = browser.Wait(20s);
    ASSERT_TRUE(status && status->exited && status->code == 0) << m_dir.Read("chromium.err");
    const std::string dom = m_dir.Read("dom.html");
    const size_t row = dom.find("<tr id=\"key-7-1\"");
    ASSERT_NE(row, std::string::npos) << dom;
    // Only this row's cells, from its start up to its closing tag.
    const std::string cells = dom.substr(row, dom.find("</tr>", row) - row);
    EXPECT_NE(cells.find("<td class=\"value\">123457</td>"), std::string::npos) << cells;
    EXPECT_NE(cells.find("<td class=\"type\">3</td>"), std::string::npos) << cells;
    EXPECT_NE(cells.find("<polyline points=\""), std::string::npos) << cells;  // its history, drawn
}

TEST_F(WatchdTest, HistoryInTheDatabaseOutlivesARestart) {
    const std::string db = m_dir.File("watch.db");
    StartWatchd({"--db", db, "--retain", "1h"});
    Report({"7", "1=5"});
    Report({"7", "1=6"});
    ASSERT_TRUE(MetricsReach(Series("zq_watch_value", 7, 1, 0, 0), 6));
    // A clean exit with code 0 shows shutdown finished its writes.
    const ExitStatus stopped = m_watchd->Process().Kill();  // SIGTERM: what waits is written
    EXPECT_TRUE(stopped.exited && stopped.code == 0) << m_watchd->Log();

    // Same database, no retention flag; the history below must come from the file, since this new
    // process received no reports.
    StartWatchd({"--db", db});
    const auto history = m_watchd->Get("/api/history?module=7&key=1");
    EXPECT_EQ(history.status, 200);
    const size_t five = history.body.find(",5]");
    EXPECT_NE(five, std::string::npos) << history.body;
    EXPECT_NE(history.body.find(",6]", five), std::string::npos) << history.body;
    EXPECT_EQ(Metrics().Get(Series("zq_watch_value", 7, 1, 0, 0)), 6);
}

}  // namespace
}  // namespace zq::test
