// zq-configd on three hosts of one three-server JetStream cluster: a module
// of 100 files of 10 KiB synced from one host (SYN_MODULE_CONFIG through the
// library) until every host confirmed, all files new, then one file changed;
// then each zq-configd's CPU over a window of silence.
//
//   zq_configd_bench [--rounds 10] [--files 100] [--kib 10] [--seconds 20]
//
// ZQ_BENCH_LOGS=1 prints the zq-configd logs at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/LibraryHost.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/NatsCluster.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"

namespace zq::bench::configd {
namespace {

using namespace std::chrono_literals;
// The module whose directory under root/ each round writes to and whose sync is asked for.
constexpr uint16_t kModule = 12;

// One zq-configd with its own zq-proxy and files. Members are destroyed in reverse order: configd,
// then proxy, then dir.
struct Host {
    test::TempDir dir;
    std::unique_ptr<test::ProxyProcess> proxy;
    test::ChildProcess configd;
    // The log is configd's stderr (see the ChildProcess below), which is where the readiness and
    // "host is up" lines are looked for.
    std::string Log() const { return dir.Read("configd.log"); }
};

// A file body of exactly `bytes` bytes that differs per round and file. For round 3, file 2, the
// header "round 3 file 2\n" is 15 bytes; the next letter is 'a' + (15*7+3) % 26 = 'e', and so on.
// If the header is longer than `bytes`, resize cuts it.
std::string Content(long round, long file, long bytes) {
    std::string text = "round " + std::to_string(round) + " file " + std::to_string(file) + "\n";
    while (static_cast<long>(text.size()) < bytes) text += static_cast<char>('a' + (text.size() * 7 + round) % 26);
    text.resize(bytes);
    return text;
}

int Run(const Args& args) {
    const long rounds = args.Int("rounds", 10);
    const long files = args.Int("files", 100);
    const long bytes = args.Int("kib", 10) * 1024;
    const long seconds = args.Int("seconds", 20);

    test::NatsServerOptions options;
    options.jetstream = true;
    test::NatsCluster cluster(3, options);
    if (!cluster.Ready()) {
        std::fprintf(stderr, "the cluster did not come up\n%s", cluster.Log().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Host>> hosts;
    // Three hosts on the cluster, and a fourth alone (no --fabric) for the
    // idle cost of zq-configd without it.
    for (size_t i = 0; i < 4; ++i) {
        auto h = std::make_unique<Host>();
        h->proxy = std::make_unique<test::ProxyProcess>(ZQ_PROXY_BINARY);
        // Tells this host's install where its own proxy listens: module_auth_port is set to this
        // host's proxy port.
        h->dir.Write("install/config/client_sys_set.kvd",
                     "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n      <proxy "
                     "module_auth_port=\"" + std::to_string(h->proxy->Port()) + "\"/>\n   </filecontent>\n</ClientSysSet>");
        // Points the install path at this host's directory; configd finds this file through
        // ZQ_SETTINGS, which /usr/bin/env sets for it below.
        h->dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + h->dir.File("install") + "\n");
        // Each host's own server first, the others to fail over to.
        std::vector<std::string> args = {"ZQ_SETTINGS=" + h->dir.File("registry.ini"), ZQ_CONFIGD_BINARY, "--root",
                                         h->dir.File("root"), "--db", h->dir.File("versions.db")};
        if (i < 3) {
            // The host's own server comes first, then the other two in index order. For i = 1 this
            // gives node 1, node 0, node 2.
            std::string urls = cluster.Node(i).Url();
            for (size_t j = 0; j < 3; ++j)
                if (j != i) urls += "," + cluster.Node(j).Url();
            for (const std::string& a : {std::string("--fabric"), urls, std::string("--host-name"), "h" + std::to_string(i)})
                args.push_back(a);
        }
        h->configd = test::ChildProcess("/usr/bin/env", args,
                                        {.stdoutPath = h->dir.File("configd.out"), .stderrPath = h->dir.File("configd.log")});
        hosts.push_back(std::move(h));
    }
    // Ready when every configd, the alone one included, logs "ready: module 5" and h0 has seen h1
    // and h2 come up. Checking is repeated every 50 ms for up to 60 s.
    const bool up = test::Eventually(
        [&] {
            for (const auto& h : hosts)
                if (h->Log().find("ready: module 5") == std::string::npos) return false;
            const std::string first = hosts[0]->Log();
            return first.find("host h1 is up") != std::string::npos && first.find("host h2 is up") != std::string::npos;
        },
        60s, 50ms);
    if (!up) {
        for (const auto& h : hosts) std::fprintf(stderr, "%s\n", h->Log().c_str());
        return 1;
    }

    // The library attaches to h0's proxy only, so every sync starts at h0.
    LibraryHost library(hosts[0]->proxy->Port(), 40, nullptr);
    if (!library.WaitRegistered()) return 1;
    // One round: writes the files on h0, times the sync call, then checks that each fabric host
    // holds the round's first file. It fails on any mismatch, a nonzero return or a result other
    // than normal.
    const auto syncOnce = [&](long round, bool allNew, double& ms) {
        for (long f = 0; f < files; ++f)
            if (allNew || f == 0)
                hosts[0]->dir.Write("root/" + std::to_string(kModule) + "/f" + std::to_string(1000 + f) + ".ini",
                                    Content(round, f, bytes));
        const uint16_t ids[] = {kModule};
        uint16_t count = 0;
        ZQSyncResult* results = nullptr;
        // Only the SYN_MODULE_CONFIG call is timed; writing the files comes before the clock
        // starts.
        const uint64_t start = NowNs();
        const int32_t r = SYN_MODULE_CONFIG(static_cast<uint32_t>(round), 0, 1, ids, &count, &results, 5000);
        ms = static_cast<double>(NowNs() - start) / 1e6;
        // A missing result array or a count other than one counts as -99, which never equals
        // ZQ_ERR_NORMAL. free also accepts null.
        const int code = results != nullptr && count == 1 ? results[0].result : -99;
        std::free(results);
        // Every host has the round's first file by now.
        const std::string want = Content(round, 0, bytes);
        // Only h0 to h2 are checked; the fourth host has no fabric and never receives the module.
        for (size_t i = 0; i < 3; ++i)
            if (hosts[i]->dir.Read("root/" + std::to_string(kModule) + "/f1000.ini") != want) return false;
        return r == 0 && code == ZQ_ERR_NORMAL;  // the library's word for code 0
    };
    std::printf("zq-configd sync of module %u (%ld files of %ld KiB) from h0, confirmed by 3 hosts on a 3-server "
                "cluster, load %s\n", kModule, files, bytes / 1024, LoadAverage().c_str());
    // The all-new phase runs first and leaves every file in place. The one-file phase then
    // rewrites only f1000.ini, using rounds offset by 1000 so each body differs from every earlier
    // one.
    for (const bool allNew : {true, false}) {
        std::vector<double> times;
        long failed = 0;
        for (long round = 0; round < rounds; ++round) {
            double ms = 0;
            if (!syncOnce(round + (allNew ? 0 : 1000), allNew, ms)) ++failed;
            times.push_back(ms);
        }
        std::printf("  %-22s median %.1f ms  p90 %.1f ms  max %.1f ms  (%ld rounds, %ld not 0 everywhere)\n",
                    allNew ? "all files new:" : "one file changed:", Median(times), Percentile(times, 0.9),
                    Percentile(times, 1.0), rounds, failed);
    }

    // Two seconds let the last sync's work settle before the idle window's first sample.
    std::this_thread::sleep_for(2s);
    std::vector<ProcessUse> before;
    for (const auto& h : hosts) before.push_back(SampleProcess(h->configd.Pid()));
    const uint64_t start = NowNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const ProcessUse after = SampleProcess(hosts[i]->configd.Pid());
        // CPU share is the CPU seconds used over the wall seconds slept: 0.01 s over 20 s gives
        // 100*0.01/20 = 0.05 %. Wake-ups are voluntary context switches per second over the same
        // window.
        std::printf("  idle %s: %.4f %% of a core, %.1f wake-ups/s, %u threads (%.0f s)\n",
                    i < 3 ? ("h" + std::to_string(i)).c_str() : "alone (no --fabric)",
                    100 * (after.cpuSeconds - before[i].cpuSeconds) / elapsed,
                    static_cast<double>(after.voluntarySwitches - before[i].voluntarySwitches) / elapsed, after.threads,
                    elapsed);
    }
    // Any value of ZQ_BENCH_LOGS, even an empty one, prints the logs, since only its presence is
    // checked.
    if (std::getenv("ZQ_BENCH_LOGS"))
        for (const auto& h : hosts) std::fprintf(stderr, "%s\n", h->Log().c_str());
    return 0;
}

}  // namespace
}  // namespace zq::bench::configd

int main(int argc, char** argv) { return zq::bench::configd::Run(zq::bench::Args(argc, argv)); }
