// Bad neighbours, as the library meets them: a real zq-proxy, misbehaving
// modules written as raw sockets, and the library in this process as
// module 40. A neighbour may forge answers, send malformed requests or make
// the link stall; the library must keep its answers true and its calls
// bounded, and never report as sent what it dropped.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "link/LinkHarness.h"
#include "support/HeldClock.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "zq_cmder_helper.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kHost = 40;        // the library in this process
constexpr uint16_t kListener = 41;    // takes notices and filler packets
constexpr uint16_t kAbsent = 99;      // never registered
constexpr uint32_t kFiller = 0x46494C4C;

// What reached the host's callback.
class Deliveries {
public:
    static int32_t Callback(uint32_t src, const uint8_t* payload, uint32_t length) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_items.push_back({src, std::string(reinterpret_cast<const char*>(payload), length)});
        return 0;
    }
    static size_t CountFrom(uint32_t src) {
        std::lock_guard<std::mutex> guard(s_lock);
        size_t n = 0;
        for (const auto& [from, payload] : s_items) n += from == src ? 1 : 0;
        return n;
    }
    static bool WaitFor(uint32_t src, const std::string& payload, std::chrono::milliseconds timeout) {
        return Eventually(
            [&] {
                std::lock_guard<std::mutex> guard(s_lock);
                for (const auto& item : s_items)
                    if (item.first == src && item.second == payload) return true;
                return false;
            },
            timeout);
    }

private:
    static inline std::mutex s_lock;
    static inline std::vector<std::pair<uint32_t, std::string>> s_items;
};

std::string Text(const RawPacket& p) { return std::string(p.payload.begin(), p.payload.end()); }

// Runs an export on a thread of its own; a call that does not end within
// `limit` is a hang. Its result, or -1000 for a hang (the call is then still
// waited for, so the test does not leave it behind).
int32_t Bounded(const std::function<int32_t()>& call, std::chrono::seconds limit = 30s) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not end within " << limit.count() << " s";
        done.wait();
        return -1000;
    }
    return done.get();
}

const ZQWatchRecord kRecord{1, 100, 2, 0};

ZQFileEntry File(const char* name) {
    ZQFileEntry file{};
    std::strncpy(file.name, name, sizeof file.name - 1);
    return file;
}

class LibraryNeighbours : public ::testing::Test {
protected:
    void SetUp() override {
        proxy = std::make_unique<ProxyProcess>(ZQ_PROXY_BINARY);
        ASSERT_NE(proxy->Port(), 0) << proxy->Log();
        env = std::make_unique<LinkEnvironment>(proxy->Port());
        platform::SetTraceFilePath(env->dir.File("trace.log"));
        ASSERT_EQ(INIT_ZQ_CMDER(kHost, &env->log, &Deliveries::Callback), 0);
        ASSERT_TRUE(Registered(10s));
    }
    void TearDown() override { END_ZQ_CMDER(); }

    static bool Registered(std::chrono::milliseconds timeout) {
        return Eventually([] { return Instance()->Status() == REGISTERED; }, timeout);
    }

    std::unique_ptr<RawModuleClient> Module(uint16_t id, uint16_t port = 0) {
        auto client = std::make_unique<RawModuleClient>();
        EXPECT_TRUE(client->Connect(port != 0 ? port : proxy->Port()));
        EXPECT_TRUE(client->RegisterAs(id)) << "module " << id;
        return client;
    }

    // Held by the tests that wait out the link; it outlives the library.
    std::optional<HeldClock> clock;
    std::unique_ptr<ProxyProcess> proxy;
    std::unique_ptr<LinkEnvironment> env;
};

// A neighbour answers status queries it was never asked, every 10 ms: the
// module asked is absent, so the answer is "unreachable", never the forgery.
// An honest answer from the module asked is still taken.
TEST_F(LibraryNeighbours, ForgedStatusRepliesAreNeverTakenForTheAnswer) {
    auto forger = Module(30);
    std::atomic<bool> stop{false};
    std::thread forging([&] {
        uint8_t forged[8] = {};
        WriteU32(forged + 4, 2);
        while (!stop) {
            forger->Send(forger->Head(kHost, CMD_MODULE_STATUS_R), forged);
            std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        int32_t status = 99;
        EXPECT_EQ(GET_MODULE_STATUS(kAbsent, &status, 3000), ZQ_OK) << "query " << i;
        EXPECT_EQ(status, 3) << "query " << i << ": an absent module is unreachable";
    }

    auto honest = Module(31);
    std::thread answering([&] {
        const auto request = honest->ReceiveCommand(CMD_MODULE_STATUS);
        ASSERT_TRUE(request);
        std::vector<uint8_t> reply(8, 0);
        std::copy_n(request->payload.begin(), 4, reply.begin());
        WriteU32(reply.data() + 4, 1);
        honest->Send(honest->Head(kHost, CMD_MODULE_STATUS_R), reply);
    });
    int32_t status = 99;
    EXPECT_EQ(GET_MODULE_STATUS(31, &status, 3000), ZQ_OK);
    EXPECT_EQ(status, 1);
    answering.join();
    stop = true;
    forging.join();
    const size_t forged = Deliveries::CountFrom(30);
    EXPECT_GT(forged, 10u) << "the forged packets still reach the host";
    std::cout << forged << " forged answers reached the host, none was taken for one\n";
}

// A status request without its token, from either module whose requests the
// library answers itself: logged and dropped; the link stays, and what the
// module sends right after arrives and is answered.
TEST_F(LibraryNeighbours, MalformedStatusRequestLeavesTheLinkUp) {
    int logged = 0;
    for (const uint16_t asker : {MODULE_STATUS_ANSWERED_17, MODULE_STATUS_ANSWERED_18}) {
        auto peer = Module(asker);
        const uint8_t shortPayload[2] = {1, 2};
        ASSERT_TRUE(peer->Send(peer->Head(kHost, CMD_MODULE_STATUS), shortPayload));
        const std::string after = "after " + std::to_string(asker);
        ASSERT_TRUE(peer->Send(peer->Head(kHost, 0x5151),
                               std::span(reinterpret_cast<const uint8_t*>(after.data()), after.size())));
        EXPECT_TRUE(Deliveries::WaitFor(asker, after, 3s)) << "module " << asker;
        const uint8_t token[4] = {9, 0, 0, 0};
        ASSERT_TRUE(peer->Send(peer->Head(kHost, CMD_MODULE_STATUS), token));
        const auto reply = peer->ReceiveCommand(CMD_MODULE_STATUS_R, 3s);
        ASSERT_TRUE(reply) << "module " << asker << ": the library answers again at once";
        EXPECT_EQ(ReadU32(reply->payload.data()), 9u);
        EXPECT_EQ(env->log.Count("[ZQModule] OnCmdGetModuleStatus_C but find cmd size is error!"), ++logged);
    }
    EXPECT_EQ(env->log.Count("[ZQModule] OnCommClose"), 0);
    EXPECT_EQ(Instance()->Status(), REGISTERED);
}

// The proxy stops reading (stopped with SIGSTOP) and the host's packets
// fill the send path: a report and a notice that find no room fail with
// "Send command failed", and neither goes out when the proxy reads again;
// what was queued before them all arrives.
TEST_F(LibraryNeighbours, ReportsAndNoticesThatFindTheSendQueueFullFailAndNeverGoOutLater) {
    auto watcher = Module(MODULE_REALWATCH);
    auto listener = Module(kListener);
    ASSERT_TRUE(proxy->Process().Signal(SIGSTOP));
    // Filled to the last bytes: largest packets first, then smaller ones.
    std::vector<uint8_t> filler(kMaxPayloadSize, 0x46);
    size_t queued = 0;
    size_t bytes = 0;
    for (const uint32_t size : {kMaxPayloadSize, 1000u, 100u, 0u}) {
        while (Instance()->SendToModule(kListener, kFiller, static_cast<int32_t>(size), filler.data(), 0) !=
               ZQCmder::kNoSequence) {
            bytes += kCmdHeadSize + size;
            ASSERT_LT(++queued, 100000u) << "the send path never filled";
        }
    }
    std::cout << queued << " packets, " << bytes << " bytes, filled the send path\n";
    const ZQFileEntry file = File("/opt/zq/config/full.kvd");
    EXPECT_EQ(Bounded([] { return REPORT_REALWATCH_INFO(7, 1, &kRecord); }), ZQ_SEND_FAILED);
    EXPECT_EQ(Bounded([&] { return SEND_FILES_CHANGED_NOTIFY(kListener, "full", &file, 1); }), ZQ_SEND_FAILED);
    ASSERT_TRUE(proxy->Process().Signal(SIGCONT));

    // Once the proxy reads again: every filler, then the next notice; the
    // watcher's first report is the one made after the resume.
    EXPECT_EQ(Bounded([&] { return SEND_FILES_CHANGED_NOTIFY(kListener, "resumed", &file, 1); }), ZQ_OK);
    EXPECT_EQ(Bounded([] { return REPORT_REALWATCH_INFO(9, 1, &kRecord); }), ZQ_OK);
    size_t fillers = 0;
    for (;;) {
        const auto p = listener->Receive(10s);
        ASSERT_TRUE(p) << "after " << fillers << " of " << queued << " fillers";
        if (p->head.command == kFiller) {
            ++fillers;
            continue;
        }
        ASSERT_EQ(p->head.command, CMD_FILES_CHANGED);
        EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 8), "resumed") << "the failed notice went out";
        break;
    }
    EXPECT_EQ(fillers, queued);
    const auto report = watcher->Receive(5s);
    ASSERT_TRUE(report);
    EXPECT_NE(Text(*report).find("ModuleID=\"9\""), std::string::npos) << "the failed report went out";
    EXPECT_FALSE(watcher->Receive(500ms));
}

// zq-proxy that starts on a given port, as a restarted proxy does.
ChildProcess StartProxyOn(uint16_t port, const TempDir& dir) {
    ChildProcess process(ZQ_PROXY_BINARY, {"--port", std::to_string(port), "--port-file", dir.File("port")},
                         {.stdoutPath = "", .stderrPath = dir.File("stderr.log")});
    Eventually([&] { return !dir.Read("port").empty() || !process.Running(); }, 10s);
    return process;
}

// The proxy dies while reports and notices go out, and stays away for a
// while: every call ends (those that could not hand their packet over with
// "Proxy unlink"), and when a proxy comes back none of them is sent after
// all. (Killed at a random point of the calls' 100 ms rhythm, the proxy
// mostly catches one of them between queueing and sending.)
TEST_F(LibraryNeighbours, ReportsAndNoticesWithoutAProxyEndWithUnlinkAndNothingGoesOutWhenItComes) {
    clock.emplace();
    const uint16_t port = proxy->Port();
    auto watcher = Module(MODULE_REALWATCH);
    auto oldListener = Module(kListener);
    const ZQFileEntry file = File("/opt/zq/config/down.kvd");
    std::atomic<bool> stop{false};
    // Each call's result and when it ended.
    using Results = std::vector<std::pair<int32_t, Clock::time_point>>;
    const auto loop = [&stop](const std::function<int32_t()>& call) {
        return std::async(std::launch::async, [&stop, call] {
            Results results;
            while (!stop) {
                const int32_t r = call();
                results.emplace_back(r, Clock::now());
            }
            return results;
        });
    };
    std::future<Results> calls[] = {
        loop([] { return REPORT_REALWATCH_INFO(7, 1, &kRecord); }),
        loop([&] { return SEND_FILES_CHANGED_NOTIFY(kListener, "in flight", &file, 1); }),
    };
    // At any point of the calls' 100 ms rhythm.
    std::this_thread::sleep_for(600ms + std::chrono::milliseconds(std::random_device()() % 100));
    const auto killed = Clock::now();
    proxy->Process().Kill(0ms);
    stop = true;
    // The waits for the link (3 s) and to hand over (10 s) pass in moments.
    clock->SetPace(20);
    // A call that does not end holds its family's lock: the proxy comes
    // back at once then, and the call is waited for after all.
    bool ended = true;
    for (auto& c : calls) ended = c.wait_for(30s) == std::future_status::ready && ended;
    EXPECT_TRUE(ended) << "a report or notice in flight did not end";

    // No proxy at all now.
    if (ended) {
        EXPECT_EQ(Bounded([] { return REPORT_REALWATCH_INFO(7, 1, &kRecord); }), ZQ_PROXY_UNLINK);
        EXPECT_EQ(Bounded([&] { return SEND_FILES_CHANGED_NOTIFY(kListener, "down", &file, 1); }), ZQ_PROXY_UNLINK);
    }

    clock->SetPace(1);
    TempDir restartDir;
    ChildProcess restarted = StartProxyOn(port, restartDir);
    ASSERT_FALSE(restartDir.Read("port").empty()) << restartDir.Read("stderr.log");
    auto newWatcher = Module(MODULE_REALWATCH, port);
    auto listener = Module(kListener, port);
    for (auto& c : calls) {
        const Results results = c.get();
        for (const auto& [r, at] : results) EXPECT_TRUE(r == ZQ_OK || r == ZQ_PROXY_UNLINK || r == ZQ_SEND_FAILED) << r;
        if (!results.empty()) {
            const auto last = std::chrono::duration_cast<std::chrono::milliseconds>(results.back().second - killed);
            std::cout << results.size() << " calls, the last one ended " << last.count() << " ms after the kill with "
                      << results.back().first << "\n";
        }
    }
    ZQLinkInfo link{};
    link.size = sizeof link;
    clock->Advance(10s);  // the next attempt is due
    ASSERT_EQ(Bounded([&] { return GET_PROXY_LINK_INFO(&link, 15000); }), ZQ_OK) << "the library is back";
    EXPECT_FALSE(newWatcher->Receive(1s)) << "a report made while the proxy was away went out after all";
    EXPECT_FALSE(listener->Receive(100ms)) << "a notice made while the proxy was away went out after all";
    EXPECT_EQ(Bounded([] { return REPORT_REALWATCH_INFO(9, 1, &kRecord); }), ZQ_OK);
    const auto report = newWatcher->Receive(5s);
    ASSERT_TRUE(report);
    EXPECT_NE(Text(*report).find("ModuleID=\"9\""), std::string::npos);
}

}  // namespace
}  // namespace zq::test
