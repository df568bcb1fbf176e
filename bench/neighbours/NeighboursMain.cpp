// zq-proxy against misbehaving modules, one attack at a time, each on a fresh
// proxy: what it costs the well-behaved modules beside it (delivery, waits)
// and the proxy itself (memory, CPU), and how long until things recover.
//
//   zq_neighbours_bench [--proxy PATH] [--seconds 3]
//
// --proxy runs another zq-proxy binary (an older build, to compare).
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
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

std::unique_ptr<ProxyProcess> Proxy(const std::vector<std::string>& launcher = kManyDescriptors) {
    auto proxy = std::make_unique<ProxyProcess>(launcher, g_proxy, std::vector<std::string>{});
    if (proxy->Port() == 0) {
        std::fprintf(stderr, "zq-proxy did not start: %s\n", proxy->Log().c_str());
        std::exit(1);
    }
    return proxy;
}

std::unique_ptr<RawModuleClient> Module(uint16_t port, uint16_t id, bool stuck = false) {
    auto client = std::make_unique<RawModuleClient>();
    if (!client->Connect(port) || !client->RegisterAs(id)) return nullptr;
    if (stuck) {
        const int window = 4096;
        ::setsockopt(client->Fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    }
    return client;
}

double AnonMiB(const ProxyProcess& proxy) {
    return static_cast<double>(zq::bench::ResidentOf(const_cast<ProxyProcess&>(proxy).Process().Pid()).anonKiB) /
           1024.0;
}

double CpuSeconds(ProxyProcess& proxy) { return zq::bench::SampleProcess(proxy.Process().Pid()).cpuSeconds; }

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
    auto proxy = Proxy({"/usr/bin/prlimit", "--nofile=64:64", "--"});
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
    std::printf("proxy: %s\n\n| attack | what it costs the others |\n|---|---|\n", g_proxy.c_str());
    std::fflush(stdout);
    for (void (*attack)() : {HeadOfLine, DeadHeldSender, IdleConnections, StuckReceivers, LinkQueryLoop,
                             DescriptorLimit}) {
        attack();
        std::fflush(stdout);
    }
    return 0;
}
