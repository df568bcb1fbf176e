// Ping-pong between two library hosts: A's host thread sends, B's callback
// (on B's link thread) sends the payload back, A's callback timestamps it.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/LibraryHost.h"
#include "common/RoundTrips.h"
#include "common/Stats.h"
#include "latency/Roles.h"

namespace zq::bench::latency {
namespace {

int32_t Echo(uint32_t src, const uint8_t* payload, uint32_t length) {
    SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(src), kCommand, static_cast<int32_t>(length), payload);
    return 0;
}

// The answer count and the time of the latest answer; the asking thread
// sleeps on the count (a futex), it never spins.
std::atomic<uint32_t> g_answers{0};
std::atomic<uint64_t> g_answerNs{0};

int32_t Arrived(uint32_t, const uint8_t*, uint32_t) {
    g_answerNs.store(NowNs(), std::memory_order_relaxed);
    g_answers.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_answers), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    return 0;
}

// Waits until the count passes `seen`; false after a second without answer.
bool WaitAnswer(uint32_t seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_answers.load(std::memory_order_acquire) == seen) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        timespec wait{0, 100 * 1000 * 1000};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_answers), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
    }
    return true;
}

}  // namespace

int LibraryAnswer(int argc, char** argv) {
    if (argc < 4) return 2;
    return ServeAsLibraryHost(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), Echo);
}

int LibraryAsk(int argc, char** argv) {
    if (argc < 8) return 2;
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    LibraryHost host(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), Arrived);
    if (!host.WaitRegistered()) return 3;
    const auto [dst, size, count, warmup] = AskPlan::Read(argv, 4, true);
    std::vector<uint8_t> payload(size, 0x5A);
    RoundTrips trips(count);
    uint64_t lost = 0;
    for (long i = 0; i < warmup + count; ++i) {
        const uint32_t seen = g_answers.load(std::memory_order_acquire);
        const uint64_t sentNs = NowNs();
        SEND_CMD_TO_LOCALMODULE(dst, kCommand, static_cast<int32_t>(size), payload.data());
        if (!WaitAnswer(seen)) {
            ++lost;
            continue;
        }
        if (i >= warmup) trips.Add(sentNs, g_answerNs.load(std::memory_order_relaxed));
    }
    std::fputs(trips.ResultLine(lost).c_str(), stdout);
    return 0;
}

}  // namespace zq::bench::latency
