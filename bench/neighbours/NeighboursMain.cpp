// zq-proxy against misbehaving modules, one attack at a time, each on a fresh
// proxy: what it costs the well-behaved modules beside it (delivery, waits)
// and the proxy itself (memory, CPU), and how long until things recover.
//
//   zq_neighbours_bench [--proxy PATH] [--seconds 3] [--only NAME]
//
// --proxy runs another zq-proxy binary (an older build, to compare); options
// it does not list in its --help are left out. --only runs one attack.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Args.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "link/LinkErrorCode.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"

namespace {

using namespace std::chrono_literals;
using zq::test::ProxyProcess;
using zq::test::RawModuleClient;

std::string g_proxy = ZQ_PROXY_BINARY;
long g_seconds = 3;

const std::vector<std::string> kManyDescriptors{"/usr/bin/prlimit", "--nofile=8192:8192", "--"};

// The proxy's --help, read once: an older build lacks some options, and a run
// against it leaves them out rather than fail to start.
bool Knows(const std::string& option) {
    static const std::string help = [] {
        std::string text;
        if (FILE* pipe = ::popen((g_proxy + " --help 2>&1").c_str(), "r")) {
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
            ::pclose(pipe);
        }
        return text;
    }();
    return help.find(option + " ") != std::string::npos;
}

// Option and value pairs; those this proxy does not know are left out.
using Options = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<ProxyProcess> Proxy(const Options& options = {},
                                    const std::vector<std::string>& launcher = kManyDescriptors) {
    std::vector<std::string> args;
    for (const auto& [option, value] : options)
        if (Knows(option)) {
            args.push_back(option);
            args.push_back(value);
        }
    auto proxy = std::make_unique<ProxyProcess>(launcher, g_proxy, args);
    if (proxy->Port() == 0) {
        std::fprintf(stderr, "zq-proxy did not start: %s\n", proxy->Log().c_str());
        std::exit(1);
    }
    return proxy;
}

// A small receive buffer: what a module leaves unread stays with the proxy.
void Window(const RawModuleClient& client, int bytes) {
    ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::unique_ptr<RawModuleClient> Module(uint16_t port, uint16_t id, bool stuck = false) {
    auto client = std::make_unique<RawModuleClient>();
    if (!client->Connect(port) || !client->RegisterAs(id)) return nullptr;
    if (stuck) Window(*client, 4096);
    return client;
}

double AnonMiB(const ProxyProcess& proxy) {
    return static_cast<double>(zq::bench::ResidentOf(const_cast<ProxyProcess&>(proxy).Process().Pid()).anonKiB) /
           1024.0;
}

double CpuSeconds(ProxyProcess& proxy) { return zq::bench::SampleProcess(proxy.Process().Pid()).cpuSeconds; }

// The monitor subscription (44016 to the proxy, answered with 44017, result
// u32 at offset 4): true when subscribed.
bool Subscribe(RawModuleClient& client) {
    if (!client.Send(client.Head(zq::MODULE_PROXY, 44016), std::vector<uint8_t>(4))) return false;
    const auto reply = client.ReceiveCommand(44017, 2000ms);
    return reply && reply->payload.size() >= 8 && zq::ReadU32(reply->payload.data() + 4) == 0;
}

// Counts the code-5 reports (receiver blocked) a sender gets until `stop`.
void CountRefusals(RawModuleClient& sender, std::atomic<uint64_t>& refused, const std::atomic<bool>& stop) {
    while (!stop) {
        const auto packet = sender.Receive(50ms);
        if (!packet || packet->head.command != zq::CMD_TRANSFER_FAILED || packet->payload.size() < zq::kCmdHeadSize)
            continue;
        if (zq::CmdHead::Decode(packet->payload.data()).errorCode == zq::TRANS_DATA_BY_SOCKET_BLOCK) ++refused;
    }
}

// Reads and drops everything a module is sent until `stop`; counts packets.
void Drain(RawModuleClient& client, std::atomic<uint64_t>& packets, const std::atomic<bool>& stop) {
    while (!stop)
        if (client.Receive(50ms)) ++packets;
}

double SecondsSince(uint64_t startNs) { return static_cast<double>(zq::bench::NowNs() - startNs) / 1e9; }

// Kernel memory of all TCP sockets of the machine, from /proc/net/sockstat
// ("TCP: ... mem N", in pages): others' sockets count too.
double TcpKernelMiB() {
    std::ifstream in("/proc/net/sockstat");
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" mem ");
        if (line.rfind("TCP:", 0) == 0 && at != std::string::npos)
            return std::strtod(line.c_str() + at + 5, nullptr) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
                   (1024.0 * 1024.0);
    }
    return -1;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The SIGUSR1 summary line, asked for now; empty if none came in 3 s.
std::string Summary(ProxyProcess& proxy) {
    const size_t before = Occurrences(proxy.Log(), "SIGUSR1:");
    proxy.Process().Signal(SIGUSR1);
    for (int i = 0; i < 300; ++i) {
        const std::string log = proxy.Log();
        if (Occurrences(log, "SIGUSR1:") > before) {
            const size_t start = log.rfind("SIGUSR1:");
            return log.substr(start, log.find('\n', start) - start);
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// The number a summary gives just before `label` (its first mention), or -1
// where this proxy does not say it.
long long Figure(const std::string& summary, const std::string& label) {
    const size_t at = summary.find(" " + label);
    if (at == std::string::npos) return -1;
    size_t start = at;
    while (start > 0 && summary[start - 1] >= '0' && summary[start - 1] <= '9') --start;
    return start == at ? -1 : std::strtoll(summary.c_str() + start, nullptr, 10);
}

// A sender writes to a stuck module and a healthy one in turns: what the
// healthy one gets per second, and how many packets were refused (code 5).
void HeadOfLine() {
    auto proxy = Proxy();
    auto stuck = Module(proxy->Port(), 11, true);
    auto healthy = Module(proxy->Port(), 12);
    auto sender = Module(proxy->Port(), 13);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> refused{0};
    std::thread reading([&] {
        while (!stop)
            if (healthy->Receive(50ms)) ++delivered;
    });
    std::thread reports([&] {
        while (!stop) {
            const auto p = sender->Receive(50ms);
            if (p && p->head.command == zq::CMD_TRANSFER_FAILED) ++refused;
        }
    });
    // Whole packets only: a send given up half-way would corrupt the stream.
    const std::vector<uint8_t> payload(1000, 1);
    uint64_t sent = 0;
    const auto sendFor = [&](uint64_t ns) {
        const uint64_t start = zq::bench::NowNs();
        while (zq::bench::NowNs() - start < ns) {
            sender->Send(sender->Head(11, 0x100), payload, 5s);
            sender->Send(sender->Head(12, 0x101), payload, 5s);
            ++sent;
        }
    };
    // The first grace time holds the sender back; measure after it.
    sendFor(1500000000u);
    std::this_thread::sleep_for(100ms);
    const uint64_t deliveredBefore = delivered;
    sent = 0;
    sendFor(static_cast<uint64_t>(g_seconds) * 1000000000u);
    std::this_thread::sleep_for(200ms);
    stop = true;
    reading.join();
    reports.join();
    const double got = static_cast<double>(delivered - deliveredBefore);
    std::printf("| stuck receiver beside a healthy one, same sender | after the first grace time the healthy one gets "
                "%.0f packets/s of the %.0f/s sent to it; %llu refused with a report |\n",
                got / static_cast<double>(g_seconds),
                static_cast<double>(sent) / static_cast<double>(g_seconds),
                static_cast<unsigned long long>(refused.load()));
}

// A sender held back by a stuck module dies: how long until its id is free.
void DeadHeldSender() {
    auto proxy = Proxy();
    auto stuck = Module(proxy->Port(), 21, true);
    auto sender = Module(proxy->Port(), 22);
    const std::vector<uint8_t> payload(8000, 2);
    for (int i = 0; i < 20000; ++i)
        if (!sender->Send(sender->Head(21, 0x200), payload, 300ms)) break;
    sender->Close();
    const uint64_t start = zq::bench::NowNs();
    double freedMs = -1;
    while (zq::bench::NowNs() - start < 15000000000ull) {
        if (Module(proxy->Port(), 22)) {
            freedMs = static_cast<double>(zq::bench::NowNs() - start) / 1e6;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (freedMs < 0)
        std::printf("| held-back sender killed | its id still taken after 15 s |\n");
    else
        std::printf("| held-back sender killed | its id is free after %.0f ms |\n", freedMs);
}

// Idle connections that never register: the proxy's memory, and whether a
// module can still register among them.
void IdleConnections() {
    auto proxy = Proxy();
    const double before = AnonMiB(*proxy);
    std::vector<std::unique_ptr<RawModuleClient>> idle;
    for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<RawModuleClient>();
        if (c->Connect(proxy->Port(), 1000ms)) idle.push_back(std::move(c));
    }
    std::this_thread::sleep_for(500ms);
    const double during = AnonMiB(*proxy);
    const bool registers = Module(proxy->Port(), 31) != nullptr;
    std::printf("| 2000 connections that never register | proxy memory +%.1f MiB; a module %s register |\n",
                during - before, registers ? "can" : "cannot");
}

// Many stuck modules, each sent far more than it takes.
void StuckReceivers() {
    auto proxy = Proxy();
    const double before = AnonMiB(*proxy);
    std::vector<std::unique_ptr<RawModuleClient>> stuck;
    for (uint16_t id = 100; id < 300; ++id) stuck.push_back(Module(proxy->Port(), id, true));
    auto sender = Module(proxy->Port(), 41);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop) sender->Receive(50ms);
    });
    const std::vector<uint8_t> payload(8000, 3);
    for (int round = 0; round < 130; ++round)
        for (uint16_t id = 100; id < 300; ++id) sender->Send(sender->Head(id, 0x300), payload, 200ms);
    std::this_thread::sleep_for(1500ms);
    const double during = AnonMiB(*proxy);
    stop = true;
    drain.join();
    std::printf("| 200 stuck modules, each sent 1 MB | proxy memory +%.1f MiB |\n", during - before);
}

// One client asks for the proxy-link record in a loop with module 65535
// registered; another's proxy-client queries wait behind it.
void LinkQueryLoop() {
    auto proxy = Proxy();
    auto top = Module(proxy->Port(), 65535);
    auto asker = Module(proxy->Port(), 51);
    auto other = Module(proxy->Port(), 52);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop) {
            for (int i = 0; i < 64; ++i) asker->Send(asker->Head(0, zq::CMD_PROXY_LINK_INFO), std::vector<uint8_t>(4));
            for (int i = 0; i < 64; ++i) asker->Receive(1000ms);
        }
    });
    std::vector<double> waits;
    const uint64_t start = zq::bench::NowNs();
    const double cpuBefore = CpuSeconds(*proxy);
    while (zq::bench::NowNs() - start < static_cast<uint64_t>(g_seconds) * 1000000000u) {
        const uint64_t t = zq::bench::NowNs();
        other->Send(other->Head(0, zq::CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4));
        if (other->ReceiveCommand(zq::CMD_PROXY_CLIENT_INFO_R, 2000ms))
            waits.push_back(static_cast<double>(zq::bench::NowNs() - t) / 1e6);
        std::this_thread::sleep_for(5ms);
    }
    const double cpu = CpuSeconds(*proxy) - cpuBefore;
    stop = true;
    flood.join();
    std::printf("| proxy-link queries in a loop, module 65535 registered | others' queries answered in %.2f ms "
                "(p50), %.2f ms (p99); proxy CPU %.0f%% |\n",
                zq::bench::Percentile(waits, 0.5), zq::bench::Percentile(waits, 0.99),
                100.0 * cpu / static_cast<double>(g_seconds));
}

// The proxy at its descriptor limit, with more connections coming: its CPU,
// and whether a module still registers.
void DescriptorLimit() {
    auto proxy = Proxy({}, {"/usr/bin/prlimit", "--nofile=64:64", "--"});
    std::vector<std::unique_ptr<RawModuleClient>> idle;
    for (int i = 0; i < 300; ++i) {
        auto c = std::make_unique<RawModuleClient>();
        if (c->Connect(proxy->Port(), 200ms)) idle.push_back(std::move(c));
    }
    const double cpuBefore = CpuSeconds(*proxy);
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const double cpu = CpuSeconds(*proxy) - cpuBefore;
    const uint64_t t = zq::bench::NowNs();
    const bool registers = Module(proxy->Port(), 61) != nullptr;
    std::printf("| 300 connections against a limit of 64 descriptors | proxy CPU %.0f%% meanwhile; a module %s "
                "(%.0f ms) |\n",
                100.0 * cpu / static_cast<double>(g_seconds), registers ? "registers" : "cannot register",
                static_cast<double>(zq::bench::NowNs() - t) / 1e6);
}


// What a sender gets through to a healthy module per second at a fixed pace,
// from 2 s to 8 s after it starts; with `trickling`, every round also sends a
// packet to a receiver that reads nothing for 0.9 s (just under the default
// grace time), then about 520 KiB, again and again.
struct PacedRun {
    double rate = 0;
    uint64_t refused = 0;
};
PacedRun PacedToHealthy(bool trickling) {
    auto proxy = Proxy();
    auto slow = Module(proxy->Port(), 71);
    Window(*slow, 64 * 1024);
    auto healthy = Module(proxy->Port(), 72);
    auto sender = Module(proxy->Port(), 73);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> refused{0};
    std::thread trickle([&] {
        while (!stop) {
            for (int i = 0; i < 18 && !stop; ++i) std::this_thread::sleep_for(50ms);
            size_t taken = 0;
            while (!stop && taken < 520 * 1024)
                if (const auto got = slow->Receive(100ms)) taken += got->bytes.size();
        }
    });
    std::thread reading([&] { Drain(*healthy, delivered, stop); });
    std::thread reports([&] { CountRefusals(*sender, refused, stop); });
    const std::vector<uint8_t> large(4000, 7);
    const std::vector<uint8_t> small(1000, 7);
    // 2000 rounds a second. A late round is not made up for with a burst:
    // time the sender was held back is lost, as it would be for a real one.
    const uint64_t period = 500000;
    const uint64_t start = zq::bench::NowNs();
    uint64_t next = start;
    uint64_t counted = 0;
    for (uint64_t now = start; now - start < 8000000000ull; now = zq::bench::NowNs()) {
        if (trickling) sender->Send(sender->Head(71, 0x710), large, 10s);
        sender->Send(sender->Head(72, 0x711), small, 10s);
        if (now - start >= 2000000000ull) ++counted;
        next = std::max(next + period, zq::bench::NowNs());
        std::this_thread::sleep_for(std::chrono::nanoseconds(next - zq::bench::NowNs()));
    }
    stop = true;
    trickle.join();
    reading.join();
    reports.join();
    return {static_cast<double>(counted) / 6.0, refused.load()};
}

void Trickle() {
    const PacedRun alone = PacedToHealthy(false);
    const PacedRun beside = PacedToHealthy(true);
    std::printf("| trickling receiver (0.9 s silent, then 520 KiB) beside a healthy one, same sender, default "
                "--hold-grace | to the healthy one %.0f packets/s, %.0f/s without the trickling one: ratio %.2f; "
                "%llu packets to the trickling one refused |\n",
                beside.rate, alone.rate, beside.rate / alone.rate, static_cast<unsigned long long>(beside.refused));
}

// Packets per second a healthy receiver gets from a sender going as fast as
// it can, while `monitors` monitors read every event in threads of their own.
struct MonitoredRun {
    double rate = 0;
    double eventsEach = 0;  // events per second one monitor got
    size_t subscribed = 0;
};
MonitoredRun MonitoredStream(int monitors, const Options& options) {
    auto proxy = Proxy(options);
    std::vector<std::unique_ptr<RawModuleClient>> watching;
    for (int i = 0; i < monitors; ++i) {
        auto monitor = Module(proxy->Port(), static_cast<uint16_t>(2000 + i));
        if (monitor && Subscribe(*monitor)) watching.push_back(std::move(monitor));
    }
    auto receiver = Module(proxy->Port(), 81);
    auto sender = Module(proxy->Port(), 82);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> refused{0};
    std::vector<std::thread> readers;
    for (auto& monitor : watching) readers.emplace_back([&, m = monitor.get()] { Drain(*m, events, stop); });
    readers.emplace_back([&] { Drain(*receiver, delivered, stop); });
    readers.emplace_back([&] { CountRefusals(*sender, refused, stop); });
    const std::vector<uint8_t> payload(1000, 8);
    const auto sendFor = [&](uint64_t ns) {
        const uint64_t start = zq::bench::NowNs();
        while (zq::bench::NowNs() - start < ns) sender->Send(sender->Head(81, 0x810), payload, 10s);
    };
    sendFor(500000000u);  // connections warmed up, buffers grown
    const uint64_t before = delivered;
    const uint64_t eventsBefore = events;
    const uint64_t start = zq::bench::NowNs();
    sendFor(static_cast<uint64_t>(g_seconds) * 1000000000u);
    const double seconds = SecondsSince(start);
    const double rate = static_cast<double>(delivered - before) / seconds;
    const double eventsEach = watching.empty() ? 0
                                               : static_cast<double>(events - eventsBefore) / seconds /
                                                     static_cast<double>(watching.size());
    stop = true;
    for (auto& t : readers) t.join();
    return {rate, eventsEach, watching.size()};
}

void MonitorsReading() {
    // Others' load on a shared machine only slows a run down: the best of two
    // rounds, taken in turns, comes nearest what each setting allows.
    const auto best = [](const MonitoredRun& a, const MonitoredRun& b) { return a.rate >= b.rate ? a : b; };
    MonitoredRun none, eight, hundred;
    for (int round = 0; round < 2; ++round) {
        none = best(none, MonitoredStream(0, {}));
        eight = best(eight, MonitoredStream(8, {}));
        hundred = best(hundred, MonitoredStream(100, {{"--max-monitors", "100"}}));
    }
    // Events a monitor could not take in time are dropped, so each monitor's
    // own rate says how much of the stream it saw.
    std::printf("| monitors reading every event, beside a stream of 1000-byte packets (best of 2) | to the receiver: "
                "%s/s with no monitor; %s/s with 8 (%zu subscribed, %s events/s each), ratio %.2f; %s/s with 100 "
                "(%zu subscribed%s, %s events/s each), ratio %.2f |\n",
                zq::bench::Rate(none.rate).c_str(), zq::bench::Rate(eight.rate).c_str(), eight.subscribed,
                zq::bench::Rate(eight.eventsEach).c_str(), eight.rate / none.rate,
                zq::bench::Rate(hundred.rate).c_str(), hundred.subscribed,
                Knows("--max-monitors") ? ", --max-monitors 100" : "", zq::bench::Rate(hundred.eventsEach).c_str(),
                hundred.rate / none.rate);
}

// 300 monitors that never read, beside a receiver that reads everything a
// sender sends as fast as it can for 4 s: how often that receiver is refused,
// and what the monitors' copies cost the proxy.
std::string IdleMonitorsRun(const Options& options) {
    auto proxy = Proxy(options);
    const double before = AnonMiB(*proxy);
    std::vector<std::unique_ptr<RawModuleClient>> monitors;
    size_t subscribed = 0;
    for (int i = 0; i < 300; ++i) {
        monitors.push_back(Module(proxy->Port(), static_cast<uint16_t>(2000 + i), true));
        if (monitors.back() && Subscribe(*monitors.back())) ++subscribed;
    }
    auto receiver = Module(proxy->Port(), 91);
    auto sender = Module(proxy->Port(), 92);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> refused{0};
    std::thread reading([&] { Drain(*receiver, delivered, stop); });
    std::thread reports([&] { CountRefusals(*sender, refused, stop); });
    const std::vector<uint8_t> payload(1000, 9);
    uint64_t sent = 0;
    const uint64_t start = zq::bench::NowNs();
    while (zq::bench::NowNs() - start < 4000000000ull)
        if (sender->Send(sender->Head(91, 0x910), payload, 10s)) ++sent;
    std::this_thread::sleep_for(300ms);
    const double during = AnonMiB(*proxy);
    stop = true;
    reading.join();
    reports.join();
    char row[256];
    std::snprintf(row, sizeof row,
                  "%zu subscribed: %llu of %llu delivered, %llu refused (code 5), proxy memory +%.1f MiB", subscribed,
                  static_cast<unsigned long long>(delivered.load()), static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(refused.load()), during - before);
    return row;
}

void MonitorsIdle() {
    std::string figures = IdleMonitorsRun({{"--max-monitors", "300"}});
    if (Knows("--max-monitors"))
        figures = "--max-monitors 300, " + figures + "; default --max-monitors, " + IdleMonitorsRun({});
    std::printf("| 300 monitors that never read, beside a fast receiver, 4 s | %s |\n", figures.c_str());
}

// A thousand modules that never read, each sent 1 MB in 8 KB packets: what
// waits for them in the proxy and in the kernel's socket buffers.
void StuckThousand() {
    constexpr int kStuck = 1000;
    auto proxy = Proxy();
    const double anonBefore = AnonMiB(*proxy);
    const double kernelBefore = TcpKernelMiB();
    std::vector<std::unique_ptr<RawModuleClient>> stuck;
    for (int i = 0; i < kStuck; ++i) stuck.push_back(Module(proxy->Port(), static_cast<uint16_t>(3000 + i), true));
    auto sender = Module(proxy->Port(), 4100);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> refused{0};
    std::thread reports([&] { CountRefusals(*sender, refused, stop); });
    // Bounded in time: a proxy that holds the sender back for each stuck
    // module in turn would take many minutes for the whole gigabyte.
    const std::vector<uint8_t> payload(8000, 4);
    uint64_t sent = 0;
    const uint64_t start = zq::bench::NowNs();
    for (int round = 0; round < 125 && SecondsSince(start) < 15; ++round)
        for (int i = 0; i < kStuck && SecondsSince(start) < 15; ++i)
            if (sender->Send(sender->Head(static_cast<uint16_t>(3000 + i), 0x400), payload, 10s)) ++sent;
    const double sending = SecondsSince(start);
    std::this_thread::sleep_for(1000ms);
    const double anon = AnonMiB(*proxy) - anonBefore;
    const double kernel = TcpKernelMiB() - kernelBefore;
    const std::string summary = Summary(*proxy);
    stop = true;
    reports.join();
    const double waitingMiB = static_cast<double>(Figure(summary, "bytes waiting")) / (1024.0 * 1024.0);
    // The bound the proxy keeps to: the budget, and past it 16 KiB and a
    // packet for each receiver.
    const double bound = 64.0 + kStuck * (16.0 + 8.0) / 1024.0;
    std::printf("| 1000 stuck modules, each sent 1 MB in 8 KB packets, default --output-budget (64 MiB) | %.0f MB "
                "sent in %.1f s, %llu refused (code 5); proxy memory +%.1f MiB (it counts %.1f MiB waiting; budget + "
                "1000 x 24 KiB = %.1f MiB); kernel TCP memory +%.1f MiB (machine-wide) |\n",
                static_cast<double>(sent) * 8000 / 1e6, sending, static_cast<unsigned long long>(refused.load()), anon,
                waitingMiB, bound, kernel);
}

// The proxy stopped (SIGSTOP) for longer than its silence time-out while a
// hundred live modules go on with their keep-alive: how many are still
// served once it runs again.
void Pause() {
    constexpr int kModules = 100;
    auto proxy = Proxy({{"--silence-timeout", "3s"}});
    std::vector<std::unique_ptr<RawModuleClient>> modules;
    for (int i = 0; i < kModules; ++i)
        if (auto m = Module(proxy->Port(), static_cast<uint16_t>(5000 + i))) modules.push_back(std::move(m));
    std::atomic<bool> talking{true};
    std::thread keepAlive([&] {
        // The library's keep-alive: an echo to the proxy carrying the module id.
        while (talking) {
            for (auto& m : modules) {
                std::vector<uint8_t> echo(8);
                echo[0] = static_cast<uint8_t>(m->Module());
                echo[1] = static_cast<uint8_t>(m->Module() >> 8);
                m->Send(m->Head(zq::MODULE_PROXY, zq::CMD_ECHO), echo, 100ms);
            }
            for (int i = 0; i < 20 && talking; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1000ms);
    proxy->Process().Signal(SIGSTOP);
    std::this_thread::sleep_for(5000ms);
    proxy->Process().Signal(SIGCONT);
    std::this_thread::sleep_for(2000ms);
    talking = false;
    keepAlive.join();
    int served = 0;
    for (auto& m : modules) {
        if (m->Send(m->Head(zq::MODULE_PROXY, zq::CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4), 500ms) &&
            m->ReceiveCommand(zq::CMD_PROXY_CLIENT_INFO_R, 1000ms))
            ++served;
    }
    std::printf("| proxy stopped 5 s with --silence-timeout 3s, 100 modules sending a keep-alive every 2 s | %d of %d "
                "still answered 2 s after it resumes; %zu closed as silent in its log |\n",
                served, static_cast<int>(modules.size()), Occurrences(proxy->Log(), "silent for"));
}

// Connections that come and go as fast as one process can make them: the
// proxy's log at the default level.
void FloodLog() {
    auto proxy = Proxy({{"--log-level", "info"}});
    uint64_t connections = 0;
    const uint64_t start = zq::bench::NowNs();
    while (zq::bench::NowNs() - start < 5000000000ull) {
        RawModuleClient client;
        if (client.Connect(proxy->Port(), 1000ms)) ++connections;
    }
    std::this_thread::sleep_for(300ms);
    const std::string log = proxy->Log();
    std::printf("| connect and close for 5 s, --log-level info | %llu connections; log %zu bytes, %zu lines |\n",
                static_cast<unsigned long long>(connections), log.size(), Occurrences(log, "\n"));
}

// A sender that reads nothing, not even its reports, sends to a module that
// reads nothing either: once that module is blocked each packet is refused
// with a report the sender cannot take.
void BlockedReports() {
    auto proxy = Proxy();
    const double before = AnonMiB(*proxy);
    auto stuck = Module(proxy->Port(), 6001, true);
    auto sender = Module(proxy->Port(), 6002, true);
    const std::vector<uint8_t> payload(1000, 6);
    uint64_t sent = 0;
    const uint64_t start = zq::bench::NowNs();
    for (int i = 0; i < 30000 && SecondsSince(start) < 10; ++i)
        if (sender->Send(sender->Head(6001, 0x600), payload, 5s)) ++sent;
    const double sending = SecondsSince(start);
    std::this_thread::sleep_for(1500ms);  // past the grace time of the sender's own output
    const double during = AnonMiB(*proxy);
    const std::string summary = Summary(*proxy);
    const long long refused = Figure(summary, "refused as blocked");
    const long long reported = Figure(summary, "reported undeliverable");
    const long long lost = Figure(summary, "reports lost with a blocked or gone sender");
    const std::string lostText = lost < 0 ? "no count of lost reports" : std::to_string(lost) + " reports lost";
    // Refused packets whose report never reached the sender's queue: counted
    // or not, refused minus reported says how many.
    std::printf("| a sender that never reads sends 30000 packets to a stuck module | %llu sent in %.1f s; summary: "
                "%lld refused as blocked, %lld reported undeliverable (%lld without a report), %s; proxy memory "
                "+%.1f MiB |\n",
                static_cast<unsigned long long>(sent), sending, refused, reported, refused - reported,
                lostText.c_str(), during - before);
}

}  // namespace

int main(int argc, char** argv) {
    const zq::bench::Args args(argc, argv);
    g_proxy = args.Text("proxy", g_proxy);
    g_seconds = args.Int("seconds", 3);
    // The idle-connection attack needs thousands of sockets on this side too.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    struct Attack {
        const char* name;
        void (*run)();
    };
    const Attack attacks[] = {
        {"head-of-line", HeadOfLine},         {"dead-sender", DeadHeldSender},
        {"idle-connections", IdleConnections}, {"stuck-receivers", StuckReceivers},
        {"link-queries", LinkQueryLoop},       {"descriptor-limit", DescriptorLimit},
        {"trickle", Trickle},                 {"monitors-reading", MonitorsReading},
        {"monitors-idle", MonitorsIdle},       {"stuck-1000", StuckThousand},
        {"pause", Pause},                     {"flood-log", FloodLog},
        {"blocked-reports", BlockedReports},
    };
    const std::string only = args.Text("only", "");
    bool known = only.empty();
    for (const Attack& attack : attacks) known = known || only == attack.name;
    if (!known) {
        std::fprintf(stderr, "no attack named %s; one of:", only.c_str());
        for (const Attack& attack : attacks) std::fprintf(stderr, " %s", attack.name);
        std::fprintf(stderr, "\n");
        return 64;
    }
    std::printf("proxy: %s\n\n| attack | what it costs the others |\n|---|---|\n", g_proxy.c_str());
    std::fflush(stdout);
    for (const Attack& attack : attacks) {
        if (!only.empty() && only != attack.name) continue;
        attack.run();
        std::fflush(stdout);
    }
    return 0;
}
