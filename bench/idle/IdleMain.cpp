// Idle cost of an initialised, registered host: CPU time and wake-ups
// (voluntary context switches of all its threads) over a window of silence,
// and the resident memory that INIT_ZQ_CMDER adds. zq-proxy's own idle cost
// over the same window is reported beside it.
//
//   zq_idle_bench [--seconds 30] [--hosts 3]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/ChildRole.h"
#include "common/LibraryHost.h"
#include "common/ProcFigures.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "support/ProxyProcess.h"

namespace zq::bench::idle {
namespace {

// host PORT MODULE SECONDS: measures itself.
int Host(int argc, char** argv) {
    // Returns 2 when PORT, MODULE or SECONDS is missing, and 3 when the host does not register.
    if (argc < 5) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const long seconds = std::atol(argv[4]);
    LibraryHost host(port);
    // Sampled after the LibraryHost exists but before Init, so the difference covers only what
    // Init and registration add.
    const Resident memBefore = ResidentOf(getpid());
    host.Init(module, nullptr);
    if (!host.WaitRegistered()) return 3;
    // Let the start-up settle before the window opens.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Resident memAfter = ResidentOf(getpid());
    const ProcessUse before = SampleProcess(getpid());
    const uint64_t start = NowNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcessUse after = SampleProcess(getpid());
    // Measured rather than taken from seconds, so any oversleep is in the divisor.
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    // The main thread's one sleep counts as one wake-up; it is the host's, not the library's.
    const double wakeups = static_cast<double>(after.voluntarySwitches - before.voluntarySwitches) - 1;
    // cpu_share is CPU seconds per wall second. For example, 0.003 s over 30 s gives 0.0001, which
    // Drive prints as 0.0100%.
    std::printf("RESULT rss_before=%ld rss_after=%ld added_kib=%ld added_anon_kib=%ld added_file_kib=%ld "
                "cpu_share=%.6f wakeups_per_s=%.2f threads=%u seconds=%.1f\n",
                memBefore.totalKiB, memAfter.totalKiB, memAfter.totalKiB - memBefore.totalKiB, memAfter.anonKiB - memBefore.anonKiB,
                memAfter.fileKiB - memBefore.fileKiB, (after.cpuSeconds - before.cpuSeconds) / elapsed,
                wakeups / elapsed, after.threads, elapsed);
    std::fflush(stdout);
    return 0;
}

int Drive(const Args& args) {
    const long seconds = args.Int("seconds", 30);
    const long hosts = args.Int("hosts", 3);
    // Drive returns 1 when no proxy could be started.
    const std::unique_ptr<test::ProxyProcess> started = StartProxy();
    if (!started) return 1;
    test::ProxyProcess& proxy = *started;
    std::printf("Idle cost: %ld hosts at once, each its own process, %ld s of silence\n", hosts, seconds);
    test::TempDir dir;
    std::vector<std::unique_ptr<RoleProcess>> children;
    // Each host is a child process running the "host" role, with module ids 40, 41 and so on, all
    // on the one proxy.
    for (long i = 0; i < hosts; ++i)
        children.push_back(std::make_unique<RoleProcess>(
            dir, "host-" + std::to_string(i),
            std::vector<std::string>{"host", std::to_string(proxy.Port()), std::to_string(40 + i), std::to_string(seconds)}));
    // The proxy's window: from when the hosts have settled to when they report.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The window starts 3 s after the children are spawned. This leaves time for them to register
    // and for their 1 s settle, and the window ends once every RESULT line has been read.
    const ProcessUse proxyBefore = SampleProcess(proxy.Process().Pid());
    const uint64_t start = NowNs();

    std::map<std::string, std::vector<double>> values;
    const char* keys[] = {"added_kib", "added_anon_kib", "added_file_kib", "cpu_share", "wakeups_per_s", "threads"};
    for (size_t i = 0; i < children.size(); ++i) {
        // Each child gets its silence plus 60 s. A host with no result is reported and left out of
        // the medians.
        const auto result = children[i]->WaitLine("RESULT ", std::chrono::seconds(seconds + 60));
        if (!result) {
            std::fprintf(stderr, "host %zu: no result (%s)\n", i, children[i]->Errors().c_str());
            continue;
        }
        std::printf("  host %zu: %s\n", i, result->c_str());
        // Every key is read back as a number, threads included, so the medians can treat them
        // alike.
        for (const char* key : keys) values[key].push_back(Field(*result, key));
    }
    const ProcessUse proxyAfter = SampleProcess(proxy.Process().Pid());
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    // Waits up to 10 s for each child to exit before printing.
    for (auto& child : children) child->WaitExit(std::chrono::seconds(10));

    const auto m = [&](const char* key) { return Median(values[key]); };
    std::printf("\nIdle host (median of %ld hosts)\n", hosts);
    std::printf("  CPU: %.4f%% of one core\n", 100 * m("cpu_share"));
    std::printf("  wake-ups: %.1f per second (%.0f threads)\n", m("wakeups_per_s"), m("threads"));
    std::printf("  resident memory added by INIT_ZQ_CMDER: %.0f KiB: %.0f KiB anonymous (heap, thread stacks), %.0f KiB\n"
                "    file-backed (code pages of the library, libc and libstdc++ first run by it; shared with every\n"
                "    process that maps the same files)\n",
                m("added_kib"), m("added_anon_kib"), m("added_file_kib"));
    // Unlike the hosts, the proxy's voluntary switches are not reduced by one, since no sleep of
    // its own is inside the window.
    std::printf("zq-proxy with %ld idle modules over %.0f s: CPU %.4f%% of one core, %.1f wake-ups per second\n", hosts,
                elapsed, 100 * (proxyAfter.cpuSeconds - proxyBefore.cpuSeconds) / elapsed,
                static_cast<double>(proxyAfter.voluntarySwitches - proxyBefore.voluntarySwitches) / elapsed);
    std::printf("SUMMARY idle cpu_percent=%.4f wakeups_per_s=%.1f added_kib=%.0f added_anon_kib=%.0f\n",
                100 * m("cpu_share"), m("wakeups_per_s"), m("added_kib"), m("added_anon_kib"));
    return 0;
}

}  // namespace
}  // namespace zq::bench::idle

int main(int argc, char** argv) {
    using namespace zq::bench::idle;
    // Runs the "host" role when argv[1] names it, as the children are started. Otherwise it drives
    // the benchmark.
    return zq::bench::RunRoleOrDrive(argc, argv, {{"host", Host}}, Drive);
}
