// Round-trip latency: host A sends a command to host B, B's callback sends it
// back, A's callback timestamps it. Beside it a raw framed ping-pong through
// the same zq-proxy and ZeroMQ REQ/REP through a ROUTER/DEALER forwarder.
//
//   zq_latency_bench [--sizes 16] [--count 20000] [--warmup 1000] [--repeat 3]
//                    [--systems lib,raw,zmq]
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/ChildRole.h"
#include "common/RoundTrips.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "common/ZmqForwarder.h"
#include "latency/Roles.h"
#include "support/ProxyProcess.h"

namespace zq::bench::latency {
namespace {

using RunResult = RoundTripFigures;

// Runs one measurement point per call by launching child roles and reading back their figures. It
// starts an answering child, then an asking child, plus a forwarder child for the ZeroMQ path. It
// waits for the answering child's READY line and the asking child's RESULT line. All runs share
// one temporary directory and one proxy port.
class Driver {
public:
    Driver(uint16_t proxyPort, long count, long warmup) : m_port(proxyPort), m_count(count), m_warmup(warmup) {}

    // Returns a default-constructed RunResult on any failure: the forwarder did not start, the
    // answering side was not READY within 20 s, or no RESULT came within 120 s.
    RunResult Run(const std::string& system, long size) {
        // m_runs is bumped first, so each call gets its own tag and module ids. Run 1 uses ask 302
        // and answer 303; run 2 uses 304 and 305. No two runs of one Driver register the same id
        // with the proxy.
        ++m_runs;
        const std::string tag = system + "-" + std::to_string(size) + "-" + std::to_string(m_runs);
        const std::string port = std::to_string(m_port);
        const std::string askId = std::to_string(300 + 2 * m_runs);
        const std::string answerId = std::to_string(301 + 2 * m_runs);
        const std::string bytes = std::to_string(size);
        const std::string count = std::to_string(m_count);
        const std::string warmup = std::to_string(m_warmup);

        std::optional<RoleProcess> broker;
        std::vector<std::string> answerArgs, askArgs;
        // Both "lib" and "raw" go through the proxy at m_port with role names built as system +
        // "-pong"/"-ping". Any other system name takes the forwarder path, where StartZmqForwarder
        // fills in the front and back endpoints.
        if (system == "lib" || system == "raw") {
            answerArgs = {system + "-pong", port, answerId};
            askArgs = {system + "-ping", port, askId, answerId, bytes, count, warmup};
        } else {
            std::string front, back;
            if (!StartZmqForwarder(broker, m_dir, tag, "zmq-broker", front, back)) return {};
            answerArgs = {"zmq-rep", back};
            askArgs = {"zmq-req", front, bytes, count, warmup};
        }
        // The answering side must report READY before the asking side starts, so the first round
        // trip has something to answer it.
        RoleProcess answer(m_dir, tag + "-answer", answerArgs);
        if (!answer.WaitLine("READY", std::chrono::seconds(20))) {
            std::fprintf(stderr, "%s: answering side not ready: %s\n", tag.c_str(), answer.Errors().c_str());
            return {};
        }
        if (broker) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RoleProcess ask(m_dir, tag + "-ask", askArgs);
        const auto result = ask.WaitLine("RESULT ", std::chrono::seconds(120));
        // The answering side and any forwarder are stopped before the result is checked, so a
        // failed run does not leave them running.
        answer.Stop();
        if (broker) broker->Stop();
        if (!result) {
            std::fprintf(stderr, "%s: no result (%s)\n", tag.c_str(), ask.Errors().c_str());
            return {};
        }
        // Each run's figures are printed as they come, in microseconds, with the run counter that
        // also named its children.
        const RunResult r = RoundTripFigures::FromLine(*result);
        std::printf("  %-4s %5ld B  run %d: p50 %7.1f us  p99 %7.1f us  p99.9 %7.1f us  mean %7.1f us  lost %.0f\n",
                    system.c_str(), size, m_runs, r.p50, r.p99, r.p999, r.mean, r.lost);
        std::fflush(stdout);
        return r;
    }

private:
    // One directory for every run; the tag in each child's name keeps runs apart within it.
    test::TempDir m_dir;
    uint16_t m_port;
    long m_count;
    long m_warmup;
    // Counts calls across all systems and sizes, not per point.
    int m_runs = 0;
};

// Returns 1 when the proxy does not start; otherwise prints a per-run line for every point, then
// the tables. The payload sizes default to "16".
int Drive(const Args& args) {
    const PointPlan plan(args, "16");
    const long count = args.Int("count", 20000);
    const long warmup = args.Int("warmup", 1000);
    const std::unique_ptr<test::ProxyProcess> proxy = StartProxy();
    if (!proxy) return 1;
    std::printf("Round-trip latency: %ld round trips per run after %ld to warm up, %ld runs per point\n", count, warmup,
                plan.repeat);
    Driver driver(proxy->Port(), count, warmup);
    const PointRuns<RunResult> runs = RunInterleaved<RunResult>(
        plan, [&](const std::string& system, long size) { return driver.Run(system, size); });

    // Shorthand for MedianOf over the repeated runs of one system and size; the member pointer
    // picks which figure, such as p99.
    const auto median = [&](const std::string& system, long size, double RunResult::*field) {
        return MedianOf(runs, system, size, field);
    };
    std::printf("\nRound trip in microseconds (median of %ld runs)\n", plan.repeat);
    std::printf("%-8s %-8s %10s %10s %10s %10s\n", "payload", "system", "p50", "p99", "p99.9", "mean");
    for (long size : plan.sizes) {
        for (const std::string& system : plan.systems)
            std::printf("%5ld B  %-8s %10.1f %10.1f %10.1f %10.1f\n", size, system.c_str(),
                        median(system, size, &RunResult::p50), median(system, size, &RunResult::p99),
                        median(system, size, &RunResult::p999), median(system, size, &RunResult::mean));
        // The "lib", "raw" and "zmq" medians are read by name here whatever systems the plan
        // holds.
        const double libP99 = median("lib", size, &RunResult::p99), rawP99 = median("raw", size, &RunResult::p99);
        const double libP50 = median("lib", size, &RunResult::p50), rawP50 = median("raw", size, &RunResult::p50);
        const double zmqP99 = median("zmq", size, &RunResult::p99);
        // A ratio whose denominator median is 0 or below prints as 0 instead of being divided.
        std::printf("  library/raw: p50 %.2f, p99 %.2f; library/ZeroMQ p99 %.2f\n", rawP50 > 0 ? libP50 / rawP50 : 0,
                    rawP99 > 0 ? libP99 / rawP99 : 0, zmqP99 > 0 ? libP99 / zmqP99 : 0);
        // One SUMMARY line per payload size in key=value form, ending with the library/raw p99
        // ratio again.
        std::printf("SUMMARY latency payload=%ld lib_p50=%.1f lib_p99=%.1f raw_p50=%.1f raw_p99=%.1f zmq_p99=%.1f "
                    "lib/raw_p99=%.2f\n",
                    size, libP50, libP99, rawP50, rawP99, zmqP99, rawP99 > 0 ? libP99 / rawP99 : 0);
    }
    return 0;
}

}  // namespace
}  // namespace zq::bench::latency

// The role names here must match those Run passes as the first child argument: system +
// "-pong"/"-ping", "zmq-broker", "zmq-rep" and "zmq-req".
int main(int argc, char** argv) {
    using namespace zq::bench::latency;
    return zq::bench::RunRoleOrDrive(argc, argv,
                                     {{"lib-pong", LibraryAnswer},
                                      {"lib-ping", LibraryAsk},
                                      {"raw-pong", RawAnswer},
                                      {"raw-ping", RawAsk},
                                      {"zmq-broker", ZmqBroker},
                                      {"zmq-rep", ZmqAnswer},
                                      {"zmq-req", ZmqAsk}},
                                     Drive);
}
