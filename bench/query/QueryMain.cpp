// Query latency against zq-proxy: GET_MODULE_STATUS asked by the module
// registered as 17 of another library host (whose library answers by
// itself), and GET_PROXY_LINK_INFO answered by the proxy. Both wait for
// their reply by polling every 100 ms, so one poll is their floor.
//
//   zq_query_bench [--count 40] [--repeat 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/ChildRole.h"
#include "common/LibraryHost.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "support/ProxyProcess.h"

namespace zq::bench::query {
namespace {

constexpr uint16_t kAsker = 17;  // a module whose status requests other libraries answer
constexpr uint16_t kTarget = 7;
constexpr double kPollMs = 100;

// target PORT: a library host that only answers what its library answers.
int Target(int argc, char** argv) {
    if (argc < 3) return 2;
    return ServeAsLibraryHost(static_cast<uint16_t>(std::atoi(argv[2])), kTarget, nullptr);
}

// ask PORT COUNT: `count` queries of each kind, with a random pause of 0 to
// 99 ms before each so the calls meet every phase of the link's timer.
int Ask(int argc, char** argv) {
    if (argc < 4) return 2;
    LibraryHost host(static_cast<uint16_t>(std::atoi(argv[2])), kAsker, nullptr);
    if (!host.WaitRegistered()) return 3;
    const long count = std::atol(argv[3]);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 99);
    std::vector<double> status, link;
    long failed = 0;
    const auto timed = [&](std::vector<double>& into, auto call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const uint64_t start = NowNs();
        if (call() != ZQ_OK) ++failed;
        into.push_back(static_cast<double>(NowNs() - start) / 1e6);
    };
    for (long i = 0; i < count; ++i) {
        timed(status, [] {
            int32_t value = 0;
            return GET_MODULE_STATUS(kTarget, &value, 3000);
        });
        timed(link, [] {
            ZQLinkInfo info{};
            info.size = sizeof info;
            return GET_PROXY_LINK_INFO(&info, 3000);
        });
    }
    // Share of the calls that returned at their first poll.
    const auto firstPoll = [](const std::vector<double>& ms) {
        size_t n = 0;
        for (double v : ms) n += v < 1.5 * kPollMs ? 1 : 0;
        return ms.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(ms.size());
    };
    std::printf("RESULT failed=%ld status_first=%.3f link_first=%.3f status_p50=%.1f status_p99=%.1f status_min=%.1f status_max=%.1f link_p50=%.1f "
                "link_p99=%.1f link_min=%.1f link_max=%.1f\n",
                failed, firstPoll(status), firstPoll(link), Percentile(status, 0.5), Percentile(status, 0.99), Percentile(status, 0), Percentile(status, 1),
                Percentile(link, 0.5), Percentile(link, 0.99), Percentile(link, 0), Percentile(link, 1));
    return 0;
}

int Drive(const Args& args) {
    const long count = args.Int("count", 40);
    const long repeat = args.Int("repeat", 3);
    const std::unique_ptr<test::ProxyProcess> started = StartProxy();
    if (!started) return 1;
    test::ProxyProcess& proxy = *started;
    const std::string port = std::to_string(proxy.Port());
    std::printf("Query latency: %ld queries of each kind per run, %ld runs\n", count, repeat);
    test::TempDir dir;
    RoleProcess target(dir, "target", {"target", port});
    if (!target.WaitLine("READY", std::chrono::seconds(20))) {
        std::fprintf(stderr, "target host not ready: %s\n", target.Errors().c_str());
        return 1;
    }
    const char* keys[] = {"status_first", "link_first", "status_p50", "status_p99", "status_min", "status_max",
                          "link_p50",   "link_p99",   "link_min",   "link_max"};
    std::map<std::string, std::vector<double>> values;
    long failed = 0;
    for (long r = 0; r < repeat; ++r) {
        // One asker at a time: only one process may be module 17.
        RoleProcess asker(dir, "ask-" + std::to_string(r), {"ask", port, std::to_string(count)});
        const auto result = asker.WaitLine("RESULT ", std::chrono::seconds(30 + count));
        if (!result) {
            std::fprintf(stderr, "run %ld: no result (%s)\n", r + 1, asker.Errors().c_str());
            continue;
        }
        asker.WaitExit(std::chrono::seconds(10));
        std::printf("  run %ld: %s\n", r + 1, result->c_str());
        failed += static_cast<long>(Field(*result, "failed"));
        for (const char* key : keys) values[key].push_back(Field(*result, key));
    }
    target.Stop();

    const auto m = [&](const char* key) { return Median(values[key]); };
    std::printf("\nQuery latency in ms (median of %ld runs; one reply poll is %.0f ms)\n", repeat, kPollMs);
    std::printf("%-22s %8s %8s %8s %8s %10s %10s %16s\n", "query", "p50", "p99", "min", "max", "p50/poll", "p99/poll",
                "at first poll");
    std::printf("%-22s %8.1f %8.1f %8.1f %8.1f %10.2f %10.2f %15.0f%%\n", "GET_MODULE_STATUS", m("status_p50"),
                m("status_p99"), m("status_min"), m("status_max"), m("status_p50") / kPollMs, m("status_p99") / kPollMs,
                100 * m("status_first"));
    std::printf("%-22s %8.1f %8.1f %8.1f %8.1f %10.2f %10.2f %15.0f%%\n", "GET_PROXY_LINK_INFO", m("link_p50"),
                m("link_p99"), m("link_min"), m("link_max"), m("link_p50") / kPollMs, m("link_p99") / kPollMs,
                100 * m("link_first"));
    std::printf("failed calls: %ld\n", failed);
    std::printf("SUMMARY query status_p50=%.1f status_p99=%.1f link_p50=%.1f link_p99=%.1f first_poll=%.2f/%.2f "
                "failed=%ld\n",
                m("status_p50"), m("status_p99"), m("link_p50"), m("link_p99"), m("status_first"), m("link_first"), failed);
    return 0;
}

}  // namespace
}  // namespace zq::bench::query

int main(int argc, char** argv) {
    using namespace zq::bench::query;
    return zq::bench::RunRoleOrDrive(argc, argv, {{"target", Target}, {"ask", Ask}}, Drive);
}
