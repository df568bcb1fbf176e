// Sender and receiver hosts of the library: each its own process with its
// own library instance, talking through zq-proxy.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/LibraryHost.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {
namespace {

// Written by the callback on the link thread; read by the main thread once
// g_ended is set.
Tally g_tally;
std::atomic<bool> g_ended{false};

int32_t CountPacket(uint32_t, const uint8_t* payload, uint32_t length) {
    g_tally.OnPayload(payload, length);
    if (g_tally.ended && !g_ended.load(std::memory_order_relaxed)) g_ended.store(true, std::memory_order_release);
    return 0;
}

}  // namespace

int LibraryReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto timeout = std::chrono::milliseconds(std::atol(argv[4]));
    LibraryHost host(port, module, CountPacket);
    if (!host.WaitRegistered()) return 3;
    SayLine("READY\n");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!g_ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!g_ended.load(std::memory_order_acquire)) {
        SayLine("RESULT timeout\n");
        return 4;
    }
    SayLine(g_tally.ResultLine(SelfCpuSeconds()));
    return 0;
}

int LibrarySender(int argc, char** argv) {
    if (argc < 7) return 2;
    WatchStopSignals();
    const SendPlan plan = SendPlan::Read(argv);
    LibraryHost host(plan.port, plan.module, nullptr);
    if (!host.WaitRegistered()) return 3;

    // A full queue refuses a message; the receiver's count shows it as lost.
    const FloodTotals t = Flood(
        plan.size, plan.durationNs, 64,
        [&](const uint8_t* data, uint32_t n) {
            SEND_CMD_TO_LOCALMODULE(plan.dst, kCommand, static_cast<int32_t>(n), data);
            return true;
        },
        [] { return true; });

    uint8_t end[kEndSize];
    FillEnd(end, t.sent, t.startNs);
    SayLine(t.SentLine());
    // Repeated until stopped, in case the first found the queue full.
    while (!StopRequested()) {
        SEND_CMD_TO_LOCALMODULE(plan.dst, kCommand, kEndSize, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace zq::bench::throughput
