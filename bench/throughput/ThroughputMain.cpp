// Command throughput: a sender host calls SEND_CMD_TO_LOCALMODULE as fast as
// it can, through zq-proxy, to a receiver host whose callback counts. Beside
// it, in the same run, the raw limit (the same framing over the same proxy
// from a batching client) and ZeroMQ PUSH to PULL through a forwarder.
//
//   zq_throughput_bench [--sizes 16,256,4096] [--duration-ms 2000] [--repeat 3]
//                       [--systems lib,raw,zmq]
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Args.h"
#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/ProcFigures.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "common/ZmqForwarder.h"
#include "support/ProxyProcess.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {
namespace {

// One run's figures: the FloodFigures read from the receiver's RESULT and the sender's SENT lines,
// plus the CPU time the middle process spent per delivered message. A default-built RunResult is
// what Run returns when a run fails.
struct RunResult : FloodFigures {
    double proxyCpuPerMsgNs = 0;  // zq-proxy or the ZeroMQ forwarder
};

// Runs one point at a time against the one proxy started in Drive. m_runs counts the runs, so each
// gets its own tag for its files in m_dir and its own module ids.
class Driver {
public:
    Driver(uint16_t proxyPort, pid_t proxyPid, long durationMs)
        : m_port(proxyPort), m_proxyPid(proxyPid), m_durationMs(durationMs) {}

    RunResult Run(const std::string& system, long size) {
        // m_runs is read and then incremented here, so the fourth run of lib at 256 bytes is
        // tagged "lib-256-3", while the ids below already use the new count.
        const std::string tag = system + "-" + std::to_string(size) + "-" + std::to_string(m_runs++);
        // The receiver's own timeout is the duration plus 30 s; the driver waits for RESULT up to
        // the duration plus 40 s, so a receiver that gives up still gets to print its line.
        const std::string timeout = std::to_string(m_durationMs + 30000);
        const std::string duration = std::to_string(m_durationMs);
        // Fresh module ids each run: the proxy may not yet have seen the last
        // run's connections go.
        const std::string recvId = std::to_string(100 + 2 * m_runs);
        // Run n (counting from 1) uses 100+2n for the receiver and 101+2n for the sender: the
        // first run uses 102 and 103, so no id repeats within one benchmark.
        const std::string sendId = std::to_string(101 + 2 * m_runs);
        const std::string port = std::to_string(m_port);
        const std::string bytes = std::to_string(size);

        std::optional<RoleProcess> forwarder;
        std::vector<std::string> recvArgs, sendArgs;
        if (system == "lib" || system == "raw") {
            recvArgs = {system + "-recv", port, recvId, timeout};
            // The sender's DST is the receiver's module id. Without WINDOW or PROXY, the library
            // sender floods a local module with no window.
            sendArgs = {system + "-send", port, sendId, recvId, bytes, duration};
        } else {
            std::string front, back;
            // Each zmq run gets a fresh forwarder. StartZmqForwarder fills in its two ports: the
            // sender pushes into front and the receiver pulls from back.
            if (!StartZmqForwarder(forwarder, m_dir, tag, "zmq-fwd", front, back)) return {};
            recvArgs = {"zmq-recv", back, timeout};
            sendArgs = {"zmq-send", front, bytes, duration};
        }
        RoleProcess receiver(m_dir, tag + "-recv", recvArgs);
        // The sender starts only after READY, so nothing is sent before the receiver can take it.
        if (!receiver.WaitLine("READY", std::chrono::seconds(20))) {
            std::fprintf(stderr, "%s: receiver not ready: %s\n", tag.c_str(), receiver.Errors().c_str());
            return {};
        }
        // ZeroMQ connects in the background; give it a moment.
        if (forwarder) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The middle process's CPU is sampled just before the sender starts and again once RESULT
        // arrives. For lib and raw this is the shared proxy.
        const pid_t middle = forwarder ? forwarder->Pid() : m_proxyPid;
        const double middleCpuBefore = SampleProcess(middle).cpuSeconds;
        RoleProcess sender(m_dir, tag + "-send", sendArgs);
        const auto result = receiver.WaitLine("RESULT ", std::chrono::milliseconds(m_durationMs + 40000));
        const double middleCpu = SampleProcess(middle).cpuSeconds - middleCpuBefore;
        const auto sent = sender.WaitLine("SENT ", std::chrono::seconds(5));
        // Senders stay until stopped (the library sender keeps repeating its end message), so each
        // must be stopped here.
        sender.Stop();
        receiver.Stop();
        if (forwarder) forwarder->Stop();
        // A receiver that timed out prints "RESULT timeout", which matches the wait but has no
        // received= field, so it is counted as a failed run.
        if (!result || !sent || result->find("received=") == std::string::npos) {
            std::fprintf(stderr, "%s: no result (%s)\n", tag.c_str(), receiver.Errors().c_str());
            return {};
        }
        RunResult r;
        r.Read(*result, *sent, Field(*result, "sent"), Field(*result, "start"));
        const double received = Field(*result, "received");
        // For example, 0.5 s of middle CPU over 1,000,000 received messages gives 500 ns per
        // message.
        r.proxyCpuPerMsgNs = received > 0 ? middleCpu * 1e9 / received : 0;
        std::printf("  %-4s %5ld B  run %d: %10.0f msg/s  lost %.4f%%  gaps %llu  CPU per message: sender %.0f ns, "
                    "receiver %.0f ns, %s %.0f ns\n",
                    system.c_str(), size, m_runs, r.rate, 100 * r.lostShare, static_cast<unsigned long long>(r.gaps),
                    r.sendCpuNs, r.recvCpuNs, forwarder ? "forwarder" : "proxy", r.proxyCpuPerMsgNs);
        std::fflush(stdout);
        return r;
    }

private:
    test::TempDir m_dir;
    uint16_t m_port;
    pid_t m_proxyPid;
    long m_durationMs;
    int m_runs = 0;
};

int Drive(const Args& args) {
    const PointPlan plan(args, "16,256,4096");
    const long durationMs = args.Int("duration-ms", 2000);
    // One proxy serves every run of every system; a zmq run only uses its own forwarder.
    const std::unique_ptr<test::ProxyProcess> proxy = StartProxy();
    if (!proxy) return 1;
    std::printf("Command throughput: %ld ms per run, %ld runs per point\n", durationMs, plan.repeat);
    Driver driver(proxy->Port(), proxy->Process().Pid(), durationMs);
    const PointRuns<RunResult> runs = RunInterleaved<RunResult>(
        plan, [&](const std::string& system, long size) { return driver.Run(system, size); });

    const auto median = [&](const std::string& system, long size, auto field) {
        return MedianOf(runs, system, size, field);
    };
    const auto rate = [](const RunResult& r) { return r.rate; };
    const auto lost = [](const RunResult& r) { return r.lostShare; };
    std::printf("\nDelivered messages per second (median of %ld runs)\n", plan.repeat);
    std::printf("%-8s %12s %12s %12s %9s %11s   %s\n", "payload", "library", "raw limit", "ZeroMQ", "lib/raw", "lib/ZeroMQ",
                "lost: library / raw / ZeroMQ");
    for (long size : plan.sizes) {
        const double lib = median("lib", size, rate), raw = median("raw", size, rate), zmq = median("zmq", size, rate);
        const double libLost = median("lib", size, lost), rawLost = median("raw", size, lost),
                     zmqLost = median("zmq", size, lost);
        // A ratio prints as 0 when raw or ZeroMQ delivered nothing, rather than dividing by zero.
        std::printf("%5ld B  %12s %12s %12s %9.2f %11.2f   %.4f%% / %.4f%% / %.4f%%\n", size, Rate(lib).c_str(),
                    Rate(raw).c_str(), Rate(zmq).c_str(), raw > 0 ? lib / raw : 0, zmq > 0 ? lib / zmq : 0, 100 * libLost,
                    100 * rawLost, 100 * zmqLost);
        // The same figures on one line per payload size, in key=value form.
        std::printf("SUMMARY throughput payload=%ld lib=%.0f raw=%.0f zmq=%.0f lib/raw=%.2f lib/zmq=%.2f lib_lost=%.6f\n", size,
                    lib, raw, zmq, raw > 0 ? lib / raw : 0, zmq > 0 ? lib / zmq : 0, libLost);
    }
    return 0;
}

}  // namespace
}  // namespace zq::bench::throughput

// The table maps each child role's name, given as argv[1], to its function. A program started
// without a role name runs Drive.
int main(int argc, char** argv) {
    using namespace zq::bench::throughput;
    return zq::bench::RunRoleOrDrive(argc, argv,
                                     {{"lib-recv", LibraryReceiver},
                                      {"lib-send", LibrarySender},
                                      {"raw-recv", RawReceiver},
                                      {"raw-send", RawSender},
                                      {"zmq-fwd", ZmqForwarder},
                                      {"zmq-recv", ZmqReceiver},
                                      {"zmq-send", ZmqSender}},
                                     Drive);
}
