// The fabric at scale on this machine: P zq-proxies joined through one
// nats-server, M module connections on each, all to all. Every message goes
// to a module behind another proxy, and each module sends what it receives
// on to the next such module in its turn, so a fixed number of messages
// stays in flight (as bench/scaling does through one proxy). Reports the
// messages delivered per second, and the CPU time per message of each proxy
// and of the server.
//
//   zq_fabric_scale_bench [--proxies 2,4,8] [--modules 8] [--in-flight 32]
//                         [--payload 16] [--warmup-ms 500] [--duration-ms 3000]
//                         [--repeat 3]
//
// --in-flight counts the messages of one module, so the total grows with the
// number of modules, as it would with more hosts.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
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
#include "common/ProcFigures.h"
#include "common/RawStream.h"
#include "common/Stats.h"
#include "fabric/ProxyPeers.h"
#include "link/Address.h"
#include "support/NatsServer.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"

namespace zq::bench::fabric {
namespace {

constexpr uint32_t kCommand = 0x5A55;
constexpr uint16_t kFirstModule = 100;
constexpr uint16_t kAskingModule = 900;
constexpr uint32_t kFirstAddress = 0x0A000001;  // 10.0.0.1, then 10.0.0.2, ...

void SleepUntil(uint64_t ns) {
    const uint64_t now = NowNs();
    if (ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
}

// The modules of one proxy, in one process:
//   load PORT INDEX PROXIES MODULES IN_FLIGHT PAYLOAD START_NS WARMUP_MS DURATION_MS
// prints READY once registered, starts at START_NS (the machine's monotonic
// clock), counts from the end of the warm-up for the duration, and prints
// RESULT with what it received and sent meanwhile.
int Load(int argc, char** argv) {
    if (argc < 11) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const long index = std::atol(argv[3]);
    const long proxies = std::atol(argv[4]);
    const long modules = std::atol(argv[5]);
    const long inFlight = std::atol(argv[6]);
    const auto payloadSize = static_cast<uint32_t>(std::atoi(argv[7]));
    const uint64_t startNs = std::strtoull(argv[8], nullptr, 10);
    const uint64_t countFromNs = startNs + std::strtoull(argv[9], nullptr, 10) * 1000000u;
    const uint64_t endNs = countFromNs + std::strtoull(argv[10], nullptr, 10) * 1000000u;

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<std::unique_ptr<RawStream>> streams;
    for (long i = 0; i < modules; ++i) {
        auto stream = std::make_unique<RawStream>();
        if (!stream->Open(port, static_cast<uint16_t>(kFirstModule + i), false)) return 3;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint64_t>(i);
        epoll_ctl(epoll, EPOLL_CTL_ADD, stream->Fd(), &ev);
        streams.push_back(std::move(stream));
    }
    // Every module behind every other proxy; each of ours starts at a
    // different place in the list, so the load spreads from the start.
    struct Destination {
        uint32_t proxy;
        uint16_t module;
    };
    std::vector<Destination> destinations;
    for (long q = 0; q < proxies; ++q)
        for (long m = 0; m < modules; ++m)
            if (q != index)
                destinations.push_back({kFirstAddress + static_cast<uint32_t>(q), static_cast<uint16_t>(kFirstModule + m)});
    if (destinations.empty()) return 2;
    std::vector<size_t> cursor(streams.size());
    for (size_t i = 0; i < cursor.size(); ++i) cursor[i] = (i * destinations.size()) / cursor.size();
    const std::vector<uint8_t> payload(payloadSize, 0x5A);
    const auto sendOn = [&](size_t i) {
        const Destination& to = destinations[cursor[i]++ % destinations.size()];
        streams[i]->Append(to.module, kCommand, payload.data(), payloadSize, to.proxy, kDeviceAddressProxy);
    };
    std::printf("READY\n");
    std::fflush(stdout);

    SleepUntil(startNs);
    for (size_t i = 0; i < streams.size(); ++i) {
        for (long k = 0; k < inFlight; ++k) sendOn(i);
        streams[i]->Flush();
    }
    uint64_t received = 0, sent = 0, refused = 0;
    uint64_t refusedBy[16] = {};  // by the code of the transfer-failure report
    std::vector<epoll_event> events(streams.size());
    for (;;) {
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
        // Nothing after the end counts: the other proxies' modules are going
        // away then, and what is sent to them is refused.
        const uint64_t now = NowNs();
        if (now >= endNs) break;
        const bool counting = now >= countFromNs;
        for (int e = 0; e < n; ++e) {
            const auto i = static_cast<size_t>(events[static_cast<size_t>(e)].data.u64);
            streams[i]->Receive([&](const uint8_t* packet, uint32_t size) {
                // A refusal (a transfer-failure report from the proxy) takes
                // its message out of the loop; its code is in the header it
                // carries.
                if (ReadU32(packet + 24) != kCommand) {
                    ++refused;
                    if (size >= 2 * kCmdHeadSize) ++refusedBy[ReadU32(packet + kCmdHeadSize + 28) & 15];
                    return;
                }
                sendOn(i);
                if (counting) {
                    ++received;
                    ++sent;
                }
            });
        }
        // Another module's send may have filled a socket: what is left goes
        // on a later round.
        for (auto& stream : streams)
            if (stream->Pending() > 0) stream->Flush();
    }
    std::printf("RESULT received=%llu sent=%llu refused=%llu", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(refused));
    for (int code = 0; code < 16; ++code)
        if (refusedBy[code] > 0) std::printf(" code%d=%llu", code, static_cast<unsigned long long>(refusedBy[code]));
    std::printf("\n");
    std::fflush(stdout);
    ::close(epoll);
    return 0;
}

struct RunResult {
    bool ok = false;
    double rate = 0;               // messages delivered per second, all proxies
    double proxyCpuPerMsgNs = 0;   // a proxy's CPU per message it handled (sent by or to its modules), mean
    double proxyCpuSpreadNs = 0;   // the highest of the proxies less the lowest
    double proxyCores = 0;         // cores used per proxy, mean
    double serverCpuPerMsgNs = 0;  // nats-server, per message delivered
    double serverCores = 0;
    double loadCores = 0;  // the module processes, all together
    double refused = 0;
    std::string refusedCodes;  // "code 1: 3, code 5: 6"
};

RunResult RunOnce(const test::TempDir& dir, long proxies, long modules, long inFlight, long payload, long warmupMs,
                  long durationMs, int run) {
    test::NatsServer server;
    if (!server.Ready()) {
        std::fprintf(stderr, "nats-server did not start:\n%s\n", server.Log().c_str());
        return {};
    }
    std::vector<std::unique_ptr<test::ProxyProcess>> hosts;
    for (long p = 0; p < proxies; ++p)
        hosts.push_back(std::make_unique<test::ProxyProcess>(
            ZQ_PROXY_BINARY, std::vector<std::string>{"--address", AddressText(kFirstAddress + static_cast<uint32_t>(p)),
                                                      "--fabric", server.Url(), "--instance", std::to_string(p)}));
    for (auto& host : hosts)
        if (host->Port() == 0 ||
            !WaitPeers(host->Port(), static_cast<uint32_t>(proxies - 1), kAskingModule, std::chrono::seconds(15))) {
            std::fprintf(stderr, "run %d: a proxy did not start or did not see the others:\n%s\n", run,
                         host->Log().c_str());
            return {};
        }
    const uint64_t startNs = NowNs() + 2'000'000'000u;
    std::vector<std::unique_ptr<RoleProcess>> loads;
    for (long p = 0; p < proxies; ++p)
        loads.push_back(std::make_unique<RoleProcess>(
            dir, std::string("load-").append(std::to_string(run)).append("-").append(std::to_string(p)),
            std::vector<std::string>{"load", std::to_string(hosts[static_cast<size_t>(p)]->Port()), std::to_string(p),
                                     std::to_string(proxies), std::to_string(modules), std::to_string(inFlight),
                                     std::to_string(payload), std::to_string(startNs), std::to_string(warmupMs),
                                     std::to_string(durationMs)}));
    for (auto& load : loads)
        if (!load->WaitLine("READY", std::chrono::seconds(10)) || NowNs() >= startNs) {
            std::fprintf(stderr, "run %d: module processes not ready in time: %s\n", run, load->Errors().c_str());
            return {};
        }

    // CPU over the counted window, sampled at its ends.
    const auto sample = [&] {
        std::vector<double> cpu;
        for (auto& host : hosts) cpu.push_back(SampleProcess(host->Process().Pid()).cpuSeconds);
        cpu.push_back(SampleProcess(server.Pid()).cpuSeconds);
        double loadCpu = 0;
        for (auto& load : loads) loadCpu += SampleProcess(load->Pid()).cpuSeconds;
        cpu.push_back(loadCpu);
        return cpu;
    };
    const uint64_t countFromNs = startNs + static_cast<uint64_t>(warmupMs) * 1000000u;
    SleepUntil(countFromNs);
    const std::vector<double> before = sample();
    SleepUntil(countFromNs + static_cast<uint64_t>(durationMs) * 1000000u);
    const std::vector<double> after = sample();

    RunResult r;
    const double seconds = static_cast<double>(durationMs) / 1000;
    double delivered = 0, perMessage = 0, lowest = 1e18, highest = 0, cores = 0;
    for (size_t p = 0; p < loads.size(); ++p) {
        const auto result = loads[p]->WaitLine("RESULT ", std::chrono::seconds(10));
        if (!result) {
            std::fprintf(stderr, "run %d: no result from the modules of proxy %zu: %s\n", run, p,
                         loads[p]->Errors().c_str());
            return {};
        }
        const double handled = Field(*result, "received") + Field(*result, "sent");
        const double cpu = after[p] - before[p];
        const double ns = handled > 0 ? cpu * 1e9 / handled : 0;
        delivered += Field(*result, "received");
        r.refused += Field(*result, "refused");
        for (int code = 0; code < 16; ++code)
            if (const double n = Field(*result, "code" + std::to_string(code)); n > 0)
                r.refusedCodes += (r.refusedCodes.empty() ? "" : ", ") + std::string("code ") + std::to_string(code) +
                                  ": " + std::to_string(static_cast<long>(n));
        perMessage += ns;
        lowest = std::min(lowest, ns);
        highest = std::max(highest, ns);
        cores += cpu / seconds;
    }
    const double serverCpu = after[hosts.size()] - before[hosts.size()];
    r.ok = delivered > 0;
    r.rate = delivered / seconds;
    r.proxyCpuPerMsgNs = perMessage / static_cast<double>(proxies);
    r.proxyCpuSpreadNs = highest - lowest;
    r.proxyCores = cores / static_cast<double>(proxies);
    r.serverCpuPerMsgNs = delivered > 0 ? serverCpu * 1e9 / delivered : 0;
    r.serverCores = serverCpu / seconds;
    r.loadCores = (after.back() - before.back()) / seconds;
    return r;
}

int Drive(const Args& args) {
    const std::vector<long> counts = args.Ints("proxies", "2,4,8");
    const long modules = args.Int("modules", 8);
    const long inFlight = args.Int("in-flight", 32);
    const long payload = args.Int("payload", 16);
    const long warmupMs = args.Int("warmup-ms", 500);
    const long durationMs = args.Int("duration-ms", 3000);
    const long repeat = args.Int("repeat", 3);
    if (test::NatsServer::Binary().empty()) {
        std::fprintf(stderr, "nats-server is not installed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    std::printf("Fabric scale: N proxies on one nats-server, %ld modules each, all to all across proxies, %ld messages "
                "of %ld payload bytes in flight per module, %ld ms per run after %ld ms to warm up, %ld runs per "
                "point; load average %s\n",
                modules, inFlight, payload, durationMs, warmupMs, repeat, LoadAverage().c_str());
    test::TempDir dir;
    std::map<long, std::vector<RunResult>> runs;
    int run = 0;
    // Runs interleaved, so a change of machine load touches every size alike.
    for (long r = 0; r < repeat; ++r)
        for (long n : counts) {
            const RunResult result = RunOnce(dir, n, modules, inFlight, payload, warmupMs, durationMs, ++run);
            std::printf("  %ld proxies run %ld: %10.0f msg/s  per proxy: %.0f ns CPU per message (spread %.0f), %.2f "
                        "cores  nats-server: %.0f ns per message, %.2f cores  modules: %.2f cores  refused %.0f%s%s%s  "
                        "(load %s)\n",
                        n, r + 1, result.rate, result.proxyCpuPerMsgNs, result.proxyCpuSpreadNs, result.proxyCores,
                        result.serverCpuPerMsgNs, result.serverCores, result.loadCores, result.refused,
                        result.refusedCodes.empty() ? "" : " (", result.refusedCodes.c_str(),
                        result.refusedCodes.empty() ? "" : ")", LoadAverage().c_str());
            std::fflush(stdout);
            runs[n].push_back(result);
        }
    const auto median = [&](long n, double RunResult::*field) {
        std::vector<double> values;
        for (const RunResult& r : runs[n])
            if (r.ok) values.push_back(r.*field);
        return Median(values);
    };
    std::printf("\nMedian of %ld runs. A proxy handles each message it sends out for its modules and each it delivers "
                "to them.\n%-8s %12s %16s %12s %16s %12s %14s %8s\n",
                repeat, "proxies", "delivered/s", "proxy CPU/msg", "proxy cores", "server CPU/msg", "server cores",
                "module cores", "refused");
    for (long n : counts) {
        std::printf("%-8ld %12s %13.0f ns %12.2f %13.0f ns %12.2f %14.2f %8.0f\n", n,
                    Rate(median(n, &RunResult::rate)).c_str(), median(n, &RunResult::proxyCpuPerMsgNs),
                    median(n, &RunResult::proxyCores), median(n, &RunResult::serverCpuPerMsgNs),
                    median(n, &RunResult::serverCores), median(n, &RunResult::loadCores), median(n, &RunResult::refused));
        std::printf("SUMMARY fabric_scale proxies=%ld modules=%ld rate=%.0f proxy_ns_per_msg=%.0f proxy_cores=%.2f "
                    "server_ns_per_msg=%.0f refused=%.0f\n",
                    n, modules, median(n, &RunResult::rate), median(n, &RunResult::proxyCpuPerMsgNs),
                    median(n, &RunResult::proxyCores), median(n, &RunResult::serverCpuPerMsgNs),
                    median(n, &RunResult::refused));
    }
    std::printf("Load average after the runs: %s\n", LoadAverage().c_str());
    return 0;
}

}  // namespace
}  // namespace zq::bench::fabric

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "load") return zq::bench::fabric::Load(argc, argv);
    return zq::bench::fabric::Drive(zq::bench::Args(argc, argv));
}
