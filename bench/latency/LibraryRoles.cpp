// Ping-pong between two library hosts: A's host thread sends, B's callback
// (on B's link thread) sends the payload back, A's callback timestamps it.
// B may sit behind another proxy: A then sends with SEND_CMD_TO_PROXY, and
// B's answer to a local module id finds A through the proxies' session.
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
#include "link/Address.h"
#include "common/Stats.h"
#include "common/WakeCount.h"
#include "latency/Roles.h"

namespace zq::bench::latency {
namespace {

int32_t Echo(uint32_t src, const uint8_t* payload, uint32_t length) {
    SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(src), kCommand, static_cast<int32_t>(length), payload);
    return 0;
}

// The time of the latest answer, and a count of answers the asking thread
// sleeps on.
WakeCount g_answers;
std::atomic<uint64_t> g_answerNs{0};

int32_t Arrived(uint32_t, const uint8_t*, uint32_t) {
    g_answerNs.store(NowNs(), std::memory_order_relaxed);
    g_answers.Bump();
    return 0;
}

}  // namespace

int LibraryAnswer(int argc, char** argv) {
    if (argc < 4) return 2;
    return ServeAsLibraryHost(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), Echo);
}

int LibraryAsk(int argc, char** argv) {
    if (argc < 8) return 2;
    LibraryHost host(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), Arrived);
    if (!host.WaitRegistered()) return 3;
    const auto [dst, size, count, warmup] = AskPlan::Read(argv, 4, true);
    // PROXY, after WARMUP, names the answering side's proxy.
    const bool remote = argc > 8;
    uint32_t proxy = 0;
    if (remote && !ParseAddress(argv[8], proxy)) return 2;
    std::vector<uint8_t> payload(size, 0x5A);
    RoundTrips trips(count);
    uint64_t lost = 0;
    for (long i = 0; i < warmup + count; ++i) {
        const uint32_t seen = g_answers.Seen();
        const uint64_t sentNs = NowNs();
        if (remote)
            SEND_CMD_TO_PROXY(proxy, dst, kCommand, static_cast<int32_t>(size), payload.data());
        else
            SEND_CMD_TO_LOCALMODULE(dst, kCommand, static_cast<int32_t>(size), payload.data());
        if (!g_answers.WaitPast(seen, std::chrono::seconds(1))) {
            ++lost;
            continue;
        }
        if (i >= warmup) trips.Add(sentNs, g_answerNs.load(std::memory_order_relaxed));
    }
    std::fputs(trips.ResultLine(lost).c_str(), stdout);
    return 0;
}

}  // namespace zq::bench::latency
