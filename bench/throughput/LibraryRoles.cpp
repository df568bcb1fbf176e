// Sender and receiver hosts of the library: each its own process with its
// own library instance, talking through zq-proxy. The receiver may sit
// behind another proxy (the fabric benchmark): the sender then calls
// SEND_CMD_TO_PROXY, and the receiver's acks, sent to a local module id,
// find it through the proxies' session.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "common/AckWindow.h"
#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/LibraryHost.h"
#include "link/Address.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {
namespace {

// Written by the callback on the link thread; read by the main thread once
// g_ended is set, or once it is stopped.
Tally g_tally;
std::atomic<bool> g_ended{false};
std::atomic<uint64_t> g_received{0};
std::optional<AckWindow> g_window;  // set before the library starts

int32_t CountPacket(uint32_t src, const uint8_t* payload, uint32_t length) {
    const uint64_t before = g_tally.received;
    g_tally.OnPayload(payload, length);
    g_received.store(g_tally.received, std::memory_order_relaxed);
    if (g_tally.received != before && g_window && g_window->Answers(g_tally.received)) {
        uint8_t ack[kAckSize];
        FillAck(ack, g_tally.received);
        SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(src), kAckCommand, kAckSize, ack);
    }
    if (g_tally.ended && !g_ended.load(std::memory_order_relaxed)) g_ended.store(true, std::memory_order_release);
    return 0;
}

int32_t TakeAck(uint32_t, const uint8_t* payload, uint32_t length) {
    uint64_t received = 0;
    if (g_window && ReadAck(payload, length, received)) g_window->Acked(received);
    return 0;
}

}  // namespace

int LibraryReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    WatchStopSignals();
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto timeout = std::chrono::milliseconds(std::atol(argv[4]));
    g_window.emplace(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0);
    std::optional<LibraryHost> host;
    host.emplace(port, module, CountPacket);
    if (!host->WaitRegistered()) return 3;
    SayLine("READY\n");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Once stopped, it reports what it has when nothing more came for a
    // while: the end message may have been lost.
    uint64_t lastCount = 0;
    uint64_t lastChangeNs = NowNs();
    while (!g_ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t count = g_received.load(std::memory_order_relaxed);
        if (count != lastCount) {
            lastCount = count;
            lastChangeNs = NowNs();
        } else if (StopRequested() && NowNs() - lastChangeNs > 500'000'000u) {
            break;
        }
    }
    const bool ended = g_ended.load(std::memory_order_acquire);
    if (!ended && !StopRequested()) {
        SayLine("RESULT timeout\n");
        return 4;
    }
    const double cpu = SelfCpuSeconds();
    // The tally is the link thread's until the library has stopped.
    host.reset();
    // Without the end message, the last arrival is known to the poll's grain.
    if (!ended) g_tally.lastNs = lastChangeNs;
    SayLine(g_tally.ResultLine(cpu));
    return 0;
}

int LibrarySender(int argc, char** argv) {
    if (argc < 7) return 2;
    WatchStopSignals();
    const auto [port, module, dst, size, durationNs] = SendPlan::Read(argv);
    AckWindow& window = g_window.emplace(argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 0);
    // PROXY, after WINDOW, names the receiver's proxy.
    const bool remote = argc > 8;
    uint32_t proxy = 0;
    if (remote && !ParseAddress(argv[8], proxy)) return 2;
    const auto send = [&](uint32_t command, uint32_t length, const uint8_t* data) {
        return remote ? SEND_CMD_TO_PROXY(proxy, dst, command, static_cast<int32_t>(length), data)
                      : SEND_CMD_TO_LOCALMODULE(dst, command, static_cast<int32_t>(length), data);
    };
    LibraryHost host(port, module, TakeAck);
    if (!host.WaitRegistered()) return 3;

    const WindowedTotals t = WindowedFlood(size, durationNs, window, [&](const uint8_t* data, uint32_t n) {
        return send(kCommand, n, data) == ZQ_OK;
    });

    uint8_t end[kEndSize];
    FillEnd(end, t.sent, t.startNs);
    std::printf("SENT sent=%llu start=%llu refused=%llu stalls=%llu cpu=%.4f\n", static_cast<unsigned long long>(t.sent),
                static_cast<unsigned long long>(t.startNs), static_cast<unsigned long long>(t.refused),
                static_cast<unsigned long long>(window.Stalls()), t.cpuSeconds);
    std::fflush(stdout);
    // Repeated until stopped, in case the first found the queue full.
    while (!StopRequested()) {
        send(kCommand, kEndSize, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace zq::bench::throughput
