// zq-watchd as it runs: a raw module sends reports of 32 records through
// zq-proxy as fast as zq-watchd takes them (at most --window reports ahead
// of what it has counted). Records kept per second, from its /metrics, and
// zq-watchd's CPU time per record, all its threads.
//
//   zq_watchd_intake_bench [--duration-ms 3000] [--repeat 3] [--window 32]
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/ProcFigures.h"
#include "common/RawStream.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace zq;
using Clock = std::chrono::steady_clock;
// The number of records per report. The send loop divides records kept by it to count whole
// reports taken.
constexpr int kRecords = 32;
// The command under which reports are appended for module 8.
constexpr uint32_t kReportCommand = 4;

// Key ids 0 to 31 are written from the highest down. Callers give modules 100 to 163, so the 64
// reports carry the same keys under different modules, with values that change with the seed.
std::string ReportText(uint16_t module, uint32_t seed) {
    std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<RealWatchUnit ModuleID=\"" + std::to_string(module) +
                       "\" MagicCode=\"840320\">\n";
    for (int i = kRecords - 1; i >= 0; --i)
        text += "   <RealWatchRecord KeyID=\"" + std::to_string(i) + "\" KeyValue=\"" +
                std::to_string(seed * 7919u + static_cast<uint32_t>(i) * 104729u) + "\" KeyPro=\"" +
                std::to_string(i % 4) + "\" KeyValueType=\"" + std::to_string(i % 3) + "\">\n   </RealWatchRecord>\n";
    return text + "</RealWatchUnit>";
}

// zq_watch_records_total, or -1 when zq-watchd did not answer.
long long RecordsKept(httplib::Client& http) {
    const auto r = http.Get("/metrics");
    if (!r || r->status != 200) return -1;
    const size_t at = r->body.find("\nzq_watch_records_total ");
    // The match starts with a newline, so only the sample line is found, not a comment line naming
    // the metric. The offset of 24 skips the newline, the 22-character name and the space; stoll
    // then reads the digits.
    return at == std::string::npos ? -1 : std::stoll(r->body.substr(at + 24));
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Args args(argc, argv);
    const long durationMs = args.Int("duration-ms", 3000);
    const long repeat = args.Int("repeat", 3);
    const long window = args.Int("window", 32);

    auto proxy = bench::StartProxy();
    if (!proxy) return 1;
    test::TempDir dir;
    dir.Write("zq/config/client_sys_set.kvd",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n      <proxy module_auth_port=\"" +
                  std::to_string(proxy->Port()) + "\"/>\n   </filecontent>\n</ClientSysSet>\n");
    dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + dir.File("zq") + "\n");
    // zq-watchd binds its HTTP port to 0 and writes the port it got to the port file. The loop
    // below waits up to 10 s for that file.
    test::ChildProcess watchd(ZQ_WATCHD_BINARY,
                              {"--http", "127.0.0.1:0", "--port-file", dir.File("port"), "--settings", dir.File("registry.ini")},
                              {"", dir.File("stderr.log")});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (dir.Read("port").empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (dir.Read("port").empty()) {
        std::fprintf(stderr, "zq-watchd did not start: %s\n", dir.Read("stderr.log").c_str());
        return 1;
    }
    httplib::Client http("127.0.0.1", std::stoi(dir.Read("port")));

    bench::RawStream sender;
    // The raw sender registers as module 600.
    if (!sender.Open(proxy->Port(), 600, true)) return 1;
    std::vector<std::string> reports;
    for (uint32_t i = 0; i < 64; ++i) reports.push_back(ReportText(static_cast<uint16_t>(100 + i), i));
    // send only appends report i mod 64; callers must Flush before anything reaches the proxy.
    const auto send = [&](size_t i) {
        const std::string& t = reports[i % reports.size()];
        sender.Append(8, kReportCommand, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()));
    };
    // Until module 8 is there: a report every 100 ms until one is counted.
    for (size_t i = 0; RecordsKept(http) < kRecords; ++i) {
        // The warm-up ends once a whole report of 32 records is counted. A -1 from a failed
        // request keeps it going, until 20 s after zq-watchd was started.
        if (Clock::now() > until + std::chrono::seconds(10)) {
            std::fprintf(stderr, "zq-watchd took no report: %s\n", dir.Read("stderr.log").c_str());
            return 1;
        }
        send(i);
        sender.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::printf("zq-watchd intake: reports of %d records (%zu bytes) from one raw module through zq-proxy, "
                "at most %ld reports ahead; load %s\n",
                kRecords, reports[0].size(), window, bench::LoadAverage().c_str());
    std::vector<double> rates;
    std::vector<double> cpuPerRecord;
    for (long run = 0; run < repeat; ++run) {
        // The baseline includes the warm-up records, so each run counts only its own.
        const long long start = RecordsKept(http);
        const double cpu0 = bench::SampleProcess(watchd.Pid()).cpuSeconds;
        const auto t0 = Clock::now();
        long long sent = 0;
        long long kept = 0;
        while (Clock::now() - t0 < std::chrono::milliseconds(durationMs)) {
            kept = RecordsKept(http) - start;
            // kept / kRecords is the number of whole reports counted. With a window of 32, 100
            // sent and 2176 records kept (68 reports), nothing more is sent until zq-watchd counts
            // more. Each pass also waits on one /metrics request.
            for (; sent - kept / kRecords < window; ++sent) send(static_cast<size_t>(sent));
            if (!sender.Flush()) return 1;
        }
        while ((kept = RecordsKept(http) - start) < sent * kRecords) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The CPU figure covers the whole zq-watchd process, all of its threads.
        const double cpu = bench::SampleProcess(watchd.Pid()).cpuSeconds - cpu0;
        rates.push_back(static_cast<double>(kept) / seconds);
        // For example, 1.5 CPU s over 1,000,000 records gives 1.5 us per record.
        cpuPerRecord.push_back(cpu / static_cast<double>(kept) * 1e6);
        std::printf("run %ld: %lld records in %.2f s: %.0f records/s; zq-watchd %.2f CPU s, %.2f us per record\n", run + 1,
                    kept, seconds, rates.back(), cpu, cpuPerRecord.back());
    }
    std::printf("SUMMARY zq-watchd intake: %.0f records/s, %.2f us of zq-watchd CPU per record (median of %ld runs)\n",
                bench::Median(rates), bench::Median(cpuPerRecord), repeat);
    return 0;
}
