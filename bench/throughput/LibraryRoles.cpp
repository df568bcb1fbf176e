// Sender and receiver hosts of the library: each its own process with its
// own library instance, talking through zq-proxy.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/LibraryHost.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "throughput/Message.h"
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

void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int LibraryReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto timeout = std::chrono::milliseconds(std::atol(argv[4]));
    LibraryHost host(port, module, CountPacket);
    if (!host.WaitRegistered()) return 3;
    Print("READY\n");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!g_ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!g_ended.load(std::memory_order_acquire)) {
        Print("RESULT timeout\n");
        return 4;
    }
    Print(g_tally.ResultLine(SelfCpuSeconds()).c_str());
    return 0;
}

int LibrarySender(int argc, char** argv) {
    if (argc < 7) return 2;
    WatchStopSignals();
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto dst = static_cast<uint16_t>(std::atoi(argv[4]));
    const auto size = static_cast<uint32_t>(std::atoi(argv[5]));
    const uint64_t durationNs = static_cast<uint64_t>(std::atol(argv[6])) * 1000000u;
    LibraryHost host(port, module, nullptr);
    if (!host.WaitRegistered()) return 3;

    std::vector<uint8_t> data(size, 0x5A);
    data[0] = kDataTag;
    const double cpuBefore = SelfCpuSeconds();
    const uint64_t start = NowNs();
    uint64_t sent = 0;
    do {
        for (int i = 0; i < 64; ++i) {
            PutU64(data.data() + 8, sent++);
            SEND_CMD_TO_LOCALMODULE(dst, kCommand, static_cast<int32_t>(size), data.data());
        }
    } while (NowNs() - start < durationNs);
    const double cpu = SelfCpuSeconds() - cpuBefore;

    uint8_t end[kEndSize];
    FillEnd(end, sent, start);
    std::printf("SENT sent=%llu cpu=%.4f\n", static_cast<unsigned long long>(sent), cpu);
    std::fflush(stdout);
    // Repeated until stopped, in case the first found the queue full.
    while (!StopRequested()) {
        SEND_CMD_TO_LOCALMODULE(dst, kCommand, kEndSize, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace zq::bench::throughput
