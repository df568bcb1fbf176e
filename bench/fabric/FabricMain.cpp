// Messaging between two hosts over NATS on this machine: throughput (a
// sender sends for a while, a receiver counts) and round trips, over one
// nats-server that the benchmark starts on free ports of 127.0.0.1. The
// systems (Systems.cpp): raw NATS, what a user might write instead of ours;
// the fabric, library hosts behind two zq-proxies joined through the
// server; and the local route, library hosts on one zq-proxy.
//
// NATS has no flow control end to end, so the throughput runs keep a window
// (common/AckWindow.h): at most --window-kib of packets (header and payload)
// unanswered by the receiver; --window-kib 0 floods. The default, 512 KiB,
// is what zq-proxy queues for one receiver before it refuses: within it the
// fabric never has to refuse, whichever stage is the slowest.
//
//   zq_fabric_bench [--systems raw,fabric,local] [--sizes 16,256,4096]
//                   [--duration-ms 2000] [--window-kib 512] [--count 20000]
//                   [--warmup 1000] [--rt-size 16] [--repeat 3]
//                   [--parts throughput,latency]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Args.h"
#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/ProcFigures.h"
#include "common/RoundTrips.h"
#include "common/Stats.h"
#include "fabric/Systems.h"
#include "support/NatsServer.h"
#include "support/TempDir.h"

namespace zq::bench::fabric {
namespace {

// One throughput run's figures: FloodFigures' fields (filled by Read) plus those taken from the
// role lines and the CPU samples here.
struct FloodRun : FloodFigures {
    double dropped = 0;  // of those lost, dropped by the receiving client itself (slow consumer)
    double stalls = 0;   // times the sender gave up waiting for an ack
    double serverCpuNs = 0, ownCpuNs = 0;  // CPU per message
};

using RoundTripRun = RoundTripFigures;

// Starts the role processes for each run of one system and size, reads their result lines and adds
// the CPU of nats-server and of the deployment's middle processes. Each run gets a new number from
// m_runs.
class Driver {
public:
    Driver(pid_t serverPid, long durationMs, long windowKiB, long count, long warmup)
        : m_serverPid(serverPid), m_durationMs(durationMs), m_windowKiB(windowKiB), m_count(count), m_warmup(warmup) {}

    // The window in packets of `size` payload bytes.
    long Window(long size) const { return m_windowKiB > 0 ? std::max(1L, m_windowKiB * 1024 / (size + 36)) : 0; }

    FloodRun Flood(const System& system, const Deployment& deployment, long size) {
        // The number is shared by floods and round trips, so no two runs of a session reuse a RUN;
        // the roles derive subjects and module ids from it.
        const std::string run = std::to_string(++m_runs);
        const std::string tag = system.name + "-flood-" + std::to_string(size) + "-" + run;
        // Window(size) counts 36 bytes on top of each payload: with 512 KiB, 524288/(16+36) =
        // 10082 packets of 16 B, and 524288/(4096+36) = 126 packets of 4096 B. It is at least 1
        // with a window, and 0 when --window-kib is 0.
        const std::string window = std::to_string(Window(size));
        // The receiver starts first and is given the run time plus 60 s. Waiting for READY means
        // its subscription exists before the first packet is sent.
        RoleProcess receiver(m_dir, tag + "-recv",
                             {system.receiver, deployment.ReceiverEndpoint(), run, std::to_string(m_durationMs + 60000),
                              window});
        if (!receiver.WaitLine("READY", std::chrono::seconds(20))) {
            std::fprintf(stderr, "%s: receiver not ready: %s%s\n", tag.c_str(), receiver.Errors().c_str(),
                         deployment.Log().c_str());
            return {};
        }
        // CPU is sampled before the sender starts and again once the result is in, so setup of the
        // receiver falls outside the window.
        const double serverBefore = ServerCpu();
        const double ownBefore = OwnCpu(deployment);
        RoleProcess sender(m_dir, tag + "-send",
                           {system.sender, deployment.SenderEndpoint(), run, std::to_string(size),
                            std::to_string(m_durationMs), window});
        // The sender may take the whole run time plus a minute to report. The receiver then has 3
        // s, since the end message follows the last packet.
        const auto sent = sender.WaitLine("SENT ", std::chrono::milliseconds(m_durationMs + 60000));
        auto result = receiver.WaitLine("RESULT ", std::chrono::seconds(3));
        if (!result) {
            // The end message was lost with others: the receiver reports what
            // it has once nothing more comes.
            receiver.Process().Signal(SIGTERM);
            // After SIGTERM the receiver reports once no message has come for a while, so 15 s
            // leaves room for that quiet period.
            result = receiver.WaitLine("RESULT ", std::chrono::seconds(15));
        }
        const double serverCpu = ServerCpu() - serverBefore;
        const double ownCpu = OwnCpu(deployment) - ownBefore;
        // Both roles are stopped only after the CPU deltas are taken.
        sender.Stop();
        receiver.Stop();
        if (!sent || !result) {
            std::fprintf(stderr, "%s: no result (sender: %s; receiver: %s)%s\n", tag.c_str(), sender.Errors().c_str(),
                         receiver.Errors().c_str(), deployment.Log().c_str());
            // An empty run is returned; the medians below count only runs whose ok is set.
            return {};
        }
        FloodRun r;
        // The sender's line provides how many were sent and when sending started, against which
        // the receiver's counts are judged.
        r.Read(*result, *sent, Field(*sent, "sent"), Field(*sent, "start"));
        const double received = Field(*result, "received");
        r.dropped = Field(*result, "dropped");
        r.stalls = Field(*sent, "stalls");
        // CPU per delivered message: 0.5 s of server CPU for 1,000,000 received gives 500 ns. With
        // nothing received the figure is 0 rather than a division by zero.
        r.serverCpuNs = received > 0 ? serverCpu * 1e9 / received : 0;
        r.ownCpuNs = received > 0 ? ownCpu * 1e9 / received : 0;
        std::printf("  %-8s %5ld B  run %s: %10.0f msg/s  lost %.4f%% (dropped by the receiver %.0f, gaps %.0f, "
                    "stalls %.0f)  CPU per message: sender %.0f ns, receiver %.0f ns, nats-server %.0f ns, "
                    "zq-proxies %.0f ns\n",
                    system.name.c_str(), size, run.c_str(), r.rate, 100 * r.lostShare, r.dropped, r.gaps, r.stalls,
                    r.sendCpuNs, r.recvCpuNs, r.serverCpuNs, r.ownCpuNs);
        std::fflush(stdout);
        return r;
    }

    // One latency run: an answering role, then an asking role that sends `m_count` requests after
    // `m_warmup` unmeasured ones. The asker's RESULT line is parsed as it stands.
    RoundTripRun RoundTrips(const System& system, const Deployment& deployment, long size) {
        const std::string run = std::to_string(++m_runs);
        const std::string tag = system.name + "-rt-" + std::to_string(size) + "-" + run;
        RoleProcess answer(m_dir, tag + "-answer", {system.answerer, deployment.ReceiverEndpoint(), run});
        if (!answer.WaitLine("READY", std::chrono::seconds(20))) {
            std::fprintf(stderr, "%s: answering side not ready: %s%s\n", tag.c_str(), answer.Errors().c_str(),
                         deployment.Log().c_str());
            return {};
        }
        RoleProcess ask(m_dir, tag + "-ask",
                        {system.asker, deployment.SenderEndpoint(), run, std::to_string(size), std::to_string(m_count),
                         std::to_string(m_warmup)});
        // 300 s covers the whole request sequence of a run, warm-up included.
        const auto result = ask.WaitLine("RESULT ", std::chrono::seconds(300));
        answer.Stop();
        ask.Stop();
        if (!result) {
            std::fprintf(stderr, "%s: no result (%s)%s\n", tag.c_str(), ask.Errors().c_str(), deployment.Log().c_str());
            return {};
        }
        // All percentiles and the mean come from the asker's line; the driver adds only the
        // printing.
        const RoundTripRun r = RoundTripRun::FromLine(*result);
        std::printf("  %-8s %5ld B  run %s: p50 %7.1f us  p99 %7.1f us  p99.9 %7.1f us  mean %7.1f us  lost %.0f\n",
                    system.name.c_str(), size, run.c_str(), r.p50, r.p99, r.p999, r.mean, r.lost);
        std::fflush(stdout);
        return r;
    }

private:
    // Cumulative CPU seconds of nats-server; only differences between two samples are used.
    double ServerCpu() const { return SampleProcess(m_serverPid).cpuSeconds; }
    // Sums the CPU of every process in the deployment's middle (the zq-proxies in the printed
    // tables). With an empty middle it stays 0.
    static double OwnCpu(const Deployment& deployment) {
        double cpu = 0;
        for (pid_t pid : deployment.Middle()) cpu += SampleProcess(pid).cpuSeconds;
        return cpu;
    }

    // One temporary directory holds the files of all role processes that this driver starts.
    test::TempDir m_dir;
    pid_t m_serverPid;
    long m_durationMs;
    long m_windowKiB;
    long m_count;
    long m_warmup;
    int m_runs = 0;
};

// Owner is separate from Run because a field declared in a base, like &FloodRun::rate from
// FloodFigures, has type double FloodFigures::*. Runs whose ok is not set are left out of the
// median.
template <typename Run, typename Owner>
double MedianOf(const std::vector<Run>& runs, double Owner::*field) {
    std::vector<double> values;
    for (const Run& r : runs)
        if (r.ok) values.push_back(r.*field);
    return Median(values);
}

// Checks the arguments, starts one nats-server and a deployment per system, and runs every part
// asked for. It then prints the tables and SUMMARY lines. It returns 2 for an unknown system and 1
// when a server or deployment does not come up.
int Drive(const Args& args) {
    std::string known;
    // Builds "raw,fabric,local" from the table in its order; it serves as both the default for
    // --systems and the list in the error message.
    for (const System& s : Systems()) known += (known.empty() ? "" : ",") + s.name;
    std::vector<const System*> systems;
    for (const std::string& name : args.Words("systems", known)) {
        const System* found = nullptr;
        // Scans the whole table, so with two entries of one name the last is taken. A name given
        // twice on the command line is run twice.
        for (const System& s : Systems())
            if (s.name == name) found = &s;
        if (!found) {
            std::fprintf(stderr, "unknown system '%s' (known: %s)\n", name.c_str(), known.c_str());
            return 2;
        }
        systems.push_back(found);
    }
    const std::vector<long> sizes = args.Ints("sizes", "16,256,4096");
    const long durationMs = args.Int("duration-ms", 2000);
    const long windowKiB = args.Int("window-kib", 512);
    const long count = args.Int("count", 20000);
    const long warmup = args.Int("warmup", 1000);
    const long rtSize = args.Int("rt-size", 16);
    const long repeat = args.Int("repeat", 3);
    const std::vector<std::string> parts = args.Words("parts", "throughput,latency");
    const auto wanted = [&](const std::string& part) {
        for (const std::string& p : parts)
            if (p == part) return true;
        return false;
    };

    if (test::NatsServer::Binary().empty()) {
        std::fprintf(stderr, "nats-server is not installed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    test::NatsServer server;
    if (!server.Ready()) {
        std::fprintf(stderr, "nats-server did not start:\n%s\n", server.Log().c_str());
        return 1;
    }
    std::map<std::string, std::unique_ptr<Deployment>> deployments;
    for (const System* s : systems) {
        // Every system is deployed before any run starts; the first failure ends the benchmark
        // with its deployment's log.
        deployments[s->name] = s->deploy(server);
        if (!deployments[s->name] || !deployments[s->name]->Ok()) {
            std::fprintf(stderr, "%s could not be set up\n%s", s->title.c_str(),
                         deployments[s->name] ? deployments[s->name]->Log().c_str() : "");
            return 1;
        }
    }
    std::printf("Messaging over one nats-server (%s), load average %s\n", server.Url().c_str(), LoadAverage().c_str());
    Driver driver(server.Pid(), durationMs, windowKiB, count, warmup);

    // Runs interleaved, so a change of machine load touches every system alike.
    std::map<std::pair<std::string, long>, std::vector<FloodRun>> floods;
    std::map<std::string, std::vector<RoundTripRun>> trips;
    if (wanted("throughput")) {
        std::printf("Throughput: %ld ms per run, %ld runs per point, ", durationMs, repeat);
        if (windowKiB > 0) {
            std::printf("a window of %ld KiB:", windowKiB);
            for (long size : sizes) std::printf(" %ld packets of %ld B", driver.Window(size), size);
            std::printf("\n");
        } else {
            std::printf("no window (the sender floods)\n");
        }
        // Repeat is the outermost loop and system the innermost, so the runs of one point are
        // spread over the session instead of following one another.
        for (long r = 0; r < repeat; ++r)
            for (long size : sizes)
                for (const System* s : systems)
                    floods[{s->name, size}].push_back(driver.Flood(*s, *deployments[s->name], size));
    }
    if (wanted("latency")) {
        std::printf("Request/reply round trips: %ld B, %ld per run after %ld to warm up, %ld runs\n", rtSize, count, warmup,
                    repeat);
        for (long r = 0; r < repeat; ++r)
            for (const System* s : systems) trips[s->name].push_back(driver.RoundTrips(*s, *deployments[s->name], rtSize));
    }

    // The first system named is the base of every ratio column and of each /base field in the
    // SUMMARY lines.
    const System& base = *systems.front();
    if (wanted("throughput")) {
        std::printf("\nDelivered messages per second and share lost (median of %ld runs)\n%-8s", repeat, "payload");
        for (const System* s : systems) std::printf(" %14s %9s", s->title.c_str(), "lost");
        // A ratio column exists for each system after the base, headed "name/base".
        for (size_t i = 1; i < systems.size(); ++i) std::printf(" %12s", (systems[i]->name + "/" + base.name).c_str());
        std::printf("\n");
        for (long size : sizes) {
            std::printf("%5ld B ", size);
            for (const System* s : systems)
                std::printf(" %14s %8.4f%%", Rate(MedianOf(floods[{s->name, size}], &FloodRun::rate)).c_str(),
                            100 * MedianOf(floods[{s->name, size}], &FloodRun::lostShare));
            const double baseRate = MedianOf(floods[{base.name, size}], &FloodRun::rate);
            for (size_t i = 1; i < systems.size(); ++i) {
                const double rate = MedianOf(floods[{systems[i]->name, size}], &FloodRun::rate);
                // A base rate of 0 (for instance, when no run of it succeeded) prints a ratio of 0
                // instead of dividing by zero.
                std::printf(" %12.2f", baseRate > 0 ? rate / baseRate : 0);
            }
            std::printf("\n");
        }
        std::printf("CPU per delivered message, median: sender, receiver, nats-server, zq-proxies (all of them)\n");
        for (long size : sizes)
            for (const System* s : systems) {
                const auto& runs = floods[{s->name, size}];
                std::printf("%5ld B  %-14s %8.0f %8.0f %8.0f %8.0f ns\n", size, s->title.c_str(),
                            MedianOf(runs, &FloodRun::sendCpuNs), MedianOf(runs, &FloodRun::recvCpuNs),
                            MedianOf(runs, &FloodRun::serverCpuNs), MedianOf(runs, &FloodRun::ownCpuNs));
            }
        // SUMMARY lines are single key=value lines per payload size, easy to pick out of the
        // output by their prefix.
        for (long size : sizes) {
            std::printf("SUMMARY fabric_throughput payload=%ld", size);
            const double baseRate = MedianOf(floods[{base.name, size}], &FloodRun::rate);
            for (const System* s : systems) {
                const double rate = MedianOf(floods[{s->name, size}], &FloodRun::rate);
                std::printf(" %s=%.0f %s_lost=%.6f", s->name.c_str(), rate, s->name.c_str(),
                            MedianOf(floods[{s->name, size}], &FloodRun::lostShare));
                if (s != &base) std::printf(" %s/%s=%.2f", s->name.c_str(), base.name.c_str(), baseRate > 0 ? rate / baseRate : 0);
            }
            std::printf("\n");
        }
    }
    if (wanted("latency")) {
        std::printf("\nRound trip of %ld B in microseconds (median of %ld runs)\n%-14s %10s %10s %10s %10s %8s\n", rtSize,
                    repeat, "system", "p50", "p99", "p99.9", "mean", "lost");
        for (const System* s : systems) {
            const auto& runs = trips[s->name];
            std::printf("%-14s %10.1f %10.1f %10.1f %10.1f %8.0f\n", s->title.c_str(), MedianOf(runs, &RoundTripRun::p50),
                        MedianOf(runs, &RoundTripRun::p99), MedianOf(runs, &RoundTripRun::p999),
                        MedianOf(runs, &RoundTripRun::mean), MedianOf(runs, &RoundTripRun::lost));
        }
        std::printf("SUMMARY fabric_latency payload=%ld", rtSize);
        // The base's median p50 is the divisor of each system's p50 ratio; 0 again prints a ratio
        // of 0.
        const double baseP50 = MedianOf(trips[base.name], &RoundTripRun::p50);
        for (const System* s : systems) {
            const auto& runs = trips[s->name];
            const double p50 = MedianOf(runs, &RoundTripRun::p50);
            std::printf(" %s_p50=%.1f %s_p99=%.1f %s_p999=%.1f %s_mean=%.1f", s->name.c_str(), p50, s->name.c_str(),
                        MedianOf(runs, &RoundTripRun::p99), s->name.c_str(), MedianOf(runs, &RoundTripRun::p999),
                        s->name.c_str(), MedianOf(runs, &RoundTripRun::mean));
            if (s != &base) std::printf(" %s/%s_p50=%.2f", s->name.c_str(), base.name.c_str(), baseP50 > 0 ? p50 / baseP50 : 0);
        }
        std::printf("\n");
    }
    // Printed again after the runs, to compare with the load average shown at the start.
    std::printf("Load average after the runs: %s\n", LoadAverage().c_str());
    return 0;
}

}  // namespace
}  // namespace zq::bench::fabric

int main(int argc, char** argv) {
    using namespace zq::bench::fabric;
    // One executable holds both the roles of RoleTable and the driver; RunRoleOrDrive receives
    // argc and argv together with both.
    return zq::bench::RunRoleOrDrive(argc, argv, RoleTable(), Drive);
}
