// Soak: eight host threads call every export at random, with sound and bad
// arguments, against a real zq-proxy that is killed and started again at
// random moments, while peer module hosts answer syncs and update-client
// queries and listen. Every result must come from its export's set; at the
// end nothing is lost once the link is back, the peers end cleanly, and the
// process holds the threads, descriptors and memory it held before.
//
// ZQ_SOAK_SECONDS sets the load phase (default 60); the long form runs hours.
// It is counted on the library clock, which here and in the peers runs at
// ZQ_SOAK_PACE times real time (default 16): the link's 10 s between attempts
// and every wait of the calls shrink alike, and the faults come as the seed
// plans them, the same ones at any pace. The calls keep up with the plan
// as they do at real pace: the next fault waits for them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <set>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "platform/Seams.h"
#include "reliability/ProcessStats.h"
#include "reliability/RandomCalls.h"
#include "reliability/SoakSupport.h"
#include "support/Eventually.h"
#include "support/HeldClock.h"
#include "support/ProxySettings.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSelf = 17;  // status requests to the peers are answered by their libraries
// Calls of all threads a second of load: what a run at real pace makes,
// where the library's own sleeps, not its clock, bound them.
constexpr uint64_t kCallsPerSecond = 48;

// What reached this host's callback.
struct Inbox {
    std::atomic<uint64_t> received{0};
    std::mutex lock;
    std::set<uint32_t> marks;
};
Inbox g_inbox;

int32_t OnHostPacket(uint32_t, const uint8_t* payload, uint32_t length) {
    ++g_inbox.received;
    if (length >= 8 && std::memcmp(payload, "MARK", 4) == 0) {
        uint32_t mark = 0;
        std::memcpy(&mark, payload + 4, 4);
        std::lock_guard<std::mutex> guard(g_inbox.lock);
        g_inbox.marks.insert(mark);
    }
    return 0;
}

std::vector<uint8_t> Mark(uint32_t n) {
    std::vector<uint8_t> payload(8);
    std::memcpy(payload.data(), "MARK", 4);
    std::memcpy(payload.data() + 4, &n, 4);
    return payload;
}

double MiB(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

TEST(ReliabilitySoak, EveryExportFromEightThreadsWhileTheProxyDiesAndReturns) {
    const long seconds = EnvNumber("ZQ_SOAK_SECONDS", 60);
    const auto pace = static_cast<uint32_t>(EnvNumber("ZQ_SOAK_PACE", 16));
    // ThreadSanitizer starts a thread of its own with the first thread the
    // process makes: it is there before the count starts.
    std::thread([] {}).join();
    const ProcessStats before = ProcessStats::Now();
    ProcessStats loaded, drained;
    {
        HeldClock clock(pace);
        TempDir dir;
        platform::SetLogDirectory(dir.Path().string());
        platform::SetTraceFilePath(dir.File("trace.log"));
        ProxyKeeper proxy(ZQ_PROXY, dir);
        ASSERT_NE(proxy.Port(), 0) << dir.Read("proxy-1.log");
        UseProxyPort(dir, proxy.Port());

        std::vector<std::unique_ptr<PeerHost>> peers;
        for (auto [module, role] : std::vector<std::pair<uint16_t, std::string>>{{5, "config"}, {10, "update"}, {8, "listen"}, {41, "listen"}})
            peers.push_back(std::make_unique<PeerHost>(SOAK_PEER, dir, proxy.Port(), module, role, pace));

        // The library keeps the log client after END_ZQ_CMDER: it outlives the test.
        static CountingLog log;
        ASSERT_EQ(INIT_ZQ_CMDER(kSelf, &log, &OnHostPacket), 0);
        ASSERT_TRUE(Eventually([] { return Instance()->Status() == REGISTERED; }, 20s));

        CallTally tally;
        CallGate gate;
        std::atomic<bool> stop{false};
        std::atomic<int> current[8];
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i) {
            current[i] = -1;
            workers.emplace_back([&, i] {
                RandomCaller::Options options;
                // 42 is never registered: its packets come back as failure reports.
                options.modules = {0, 5, 8, 10, kSelf, 41, 42};
                options.timeouts = {0, 10, 100, 300, 1000};
                // Two threads mostly send, so the link also carries steady traffic.
                if (i < 2) options.sendShare = 9;
                RandomCaller caller(0x50A4 + static_cast<uint64_t>(i), options, tally);
                while (!stop) {
                    auto pass = gate.Pass();
                    const ExportId id = caller.Pick();
                    current[i] = id;
                    caller.Call(id);
                    current[i] = -1;
                }
                ++finished;
            });
        }

        // Faults at random moments: the proxy killed hard or asked to stop,
        // down for a while, started again on its port; now and then the
        // library itself ended and started again while no call runs.
        int hardKills = 0, softKills = 0, restarts = 0, lifecycles = 0, proxyDiedAlone = 0;
        bool restartFailed = false;
        std::mt19937_64 random(0xC4A05);
        // The plan in library milliseconds from the start; the time the
        // proxy takes to start again comes on top of it.
        const uint64_t loadMs = static_cast<uint64_t>(seconds) * 1000;
        uint64_t plannedMs = 0;
        const uint32_t start = HeldClock::Now();
        bool sampled = false;
        const auto callsBy = [&](uint64_t ms) { return tally.Calls() >= ms * kCallsPerSecond / 1000; };
        // Until the clock is at the plan; before a fault, until the calls
        // have kept up too (the proxy is up then).
        const auto waitUntilPlanned = [&](bool andCalls) {
            while (HeldClock::Since(start) < plannedMs || (andCalls && !callsBy(plannedMs))) {
                std::this_thread::sleep_for(10ms);
                if (!sampled && HeldClock::Since(start) >= loadMs / 4 && callsBy(loadMs / 4)) {
                    loaded = ProcessStats::Now();
                    sampled = true;
                }
            }
        };
        for (;;) {
            plannedMs = std::min(loadMs, plannedMs + 2000 + random() % 8000);
            waitUntilPlanned(true);
            if (plannedMs >= loadMs) break;
            if (!proxy.Running()) ++proxyDiedAlone;
            if (random() % 4 == 0) {
                gate.Close();
                EXPECT_EQ(END_ZQ_CMDER(), 0);
                EXPECT_EQ(INIT_ZQ_CMDER(kSelf, &log, &OnHostPacket), 0);
                gate.Open();
                ++lifecycles;
            }
            const bool hard = random() % 2 == 0;
            proxy.Kill(hard);
            (hard ? hardKills : softKills)++;
            plannedMs += random() % 3000;
            waitUntilPlanned(false);
            if (!proxy.Restart()) {
                restartFailed = true;
                break;
            }
            ++restarts;
        }
        if (!sampled) loaded = ProcessStats::Now();
        stop = true;
        ASSERT_FALSE(restartFailed) << "zq-proxy did not start again on its port";
        // Calls still waiting for the link end once it is back (10 s apart
        // at most); one that does not has hung.
        if (!Eventually([&] { return finished == 8; }, 90s)) {
            for (int i = 0; i < 8; ++i)
                if (current[i] >= 0) std::cerr << "thread " << i << " hangs in " << ExportName(static_cast<ExportId>(current[i].load())) << "\n";
            std::abort();
        }
        for (auto& worker : workers) worker.join();
        drained = ProcessStats::Now();

        const auto problems = tally.Problems();
        EXPECT_TRUE(problems.empty()) << problems.size() << " calls broke their rules, first: " << problems.front();
        EXPECT_EQ(proxyDiedAlone, 0) << "zq-proxy ended by itself under the load";

        // Once the link is back nothing is lost: numbered commands to a peer
        // and to this host all arrive, and the answering peers answer.
        ASSERT_TRUE(Eventually([] { return Instance()->Status() == REGISTERED; }, 30s));
        PeerHost& listener = *peers[3];
        ASSERT_TRUE(Eventually(
            [] {
                int32_t status = -9;
                return GET_MODULE_STATUS(41, &status, 1000) == ZQ_OK && status != 3;
            },
            40s))
            << "the listening peer is not reachable again";
        constexpr uint32_t kMarks = 50;
        for (uint32_t n = 0; n < kMarks; ++n) {
            const auto payload = Mark(n);
            EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(41, 0x7001, 8, payload.data()), 0);
            EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(kSelf, 0x7002, 8, payload.data()), 0);
        }
        EXPECT_TRUE(Eventually(
            [&] {
                const std::string out = listener.Output();
                for (uint32_t n = 0; n < kMarks; ++n)
                    if (out.find("MARK " + std::to_string(n) + "\n") == std::string::npos) return false;
                return true;
            },
            15s))
            << listener.Output();
        EXPECT_TRUE(Eventually(
            [] {
                std::lock_guard<std::mutex> guard(g_inbox.lock);
                for (uint32_t n = 0; n < kMarks; ++n)
                    if (!g_inbox.marks.count(n)) return false;
                return true;
            },
            15s))
            << "a second INIT_ZQ_CMDER must not have replaced the callback";

        const uint16_t ids[] = {7, 9, 11};
        uint16_t count = 0;
        ZQSyncResult* results = nullptr;
        EXPECT_TRUE(Eventually([&] { return SYN_MODULE_CONFIG(1, 2, 3, ids, &count, &results, 1000) == ZQ_OK; }, 40s));
        ASSERT_EQ(count, 3);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(results[0].moduleId, 7);
        EXPECT_EQ(results[0].result, ZQ_ERR_NORMAL);
        EXPECT_EQ(results[1].result, ZQ_ERR_NO_DISK_SPACE);
        EXPECT_EQ(results[2].moduleId, 11);
        std::free(results);
        ZQUpdateClientInfo info{};
        info.size = sizeof info;
        EXPECT_TRUE(Eventually([&] { return GET_UPDATE_CLIENT_INFO(&info, 1000) == ZQ_OK; }, 40s));
        EXPECT_EQ(info.status, 1u);
        EXPECT_EQ(info.data[100], static_cast<uint8_t>(120));

        EXPECT_EQ(END_ZQ_CMDER(), 0);
        uint64_t peerReceived = 0;
        for (auto& peer : peers) {
            peer->Process().Signal(SIGTERM);
            const auto status = peer->Process().Wait(20s);
            ASSERT_TRUE(status.has_value()) << "a peer did not end";
            EXPECT_TRUE(status->exited && status->code == 0) << "peer ended with " << status->code << " signal "
                                                             << status->signal << "\n" << peer->Output();
            const std::string out = peer->Output();
            const size_t at = out.find("received=");
            if (at != std::string::npos) peerReceived += std::stoull(out.substr(at + 9));
        }
        proxy.Kill(false);

        std::cout << "soak: " << seconds << " s of load on a clock at " << pace << " times real time, " << tally.Calls()
                  << " calls (" << tally.BadArgumentCalls() << " with bad arguments) from 8 threads\n"
                  << "faults: " << hardKills << " proxy SIGKILLs, " << softKills << " SIGTERMs, " << restarts
                  << " restarts, " << lifecycles << " END/INIT cycles under load\n"
                  << "delivered: " << g_inbox.received.load() << " packets to this host, " << peerReceived
                  << " to the peers; log lines by level " << log.Lines(0) << "/" << log.Lines(1) << "/" << log.Lines(2)
                  << "/" << log.Lines(3) << "\n"
                  << "results per export:\n" << tally.Table()
                  << "resident: " << MiB(static_cast<int64_t>(loaded.rssBytes)) << " MiB at a quarter, "
                  << MiB(static_cast<int64_t>(drained.rssBytes)) << " MiB at the end of the load\n";
        platform::ResetSeams();
    }
    const ProcessStats after = ProcessStats::Now();
    std::cout << "threads " << before.threads << " -> " << after.threads << ", descriptors " << before.descriptors
              << " -> " << after.descriptors << "\n";
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors) << DescribeDescriptors();
    if (kPlainBuild) {
        EXPECT_LE(static_cast<int64_t>(drained.rssBytes) - static_cast<int64_t>(loaded.rssBytes), 16 << 20)
            << "resident memory kept growing under the load";
    }
}

}  // namespace
}  // namespace zq::test
