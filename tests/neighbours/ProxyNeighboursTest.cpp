// Misbehaving modules on a real zq-proxy: each must hurt no one but itself.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <csignal>
#include <memory>
#include <thread>

#include "link/LinkErrorCode.h"
#include "support/Eventually.h"
#include "support/PacketBytes.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ProxyProcess> StartProxy(const std::vector<std::string>& args,
                                         const std::vector<std::string>& launcher = {}) {
    auto proxy = std::make_unique<ProxyProcess>(launcher, ZQ_PROXY_BINARY, args);
    EXPECT_NE(proxy->Port(), 0) << proxy->Log();
    return proxy;
}

std::unique_ptr<RawModuleClient> Connected(uint16_t port) {
    auto client = std::make_unique<RawModuleClient>();
    EXPECT_TRUE(client->Connect(port));
    return client;
}

std::unique_ptr<RawModuleClient> Registered(uint16_t port, uint16_t module) {
    auto client = Connected(port);
    EXPECT_TRUE(client->RegisterAs(module)) << "module " << module;
    return client;
}

// A module that registers and then never reads: its socket takes little.
std::unique_ptr<RawModuleClient> Stuck(uint16_t port, uint16_t module) {
    auto client = Registered(port, module);
    const int window = 4096;
    ::setsockopt(client->Fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    return client;
}

bool CanRegister(uint16_t port, uint16_t module) {
    RawModuleClient probe;
    return probe.Connect(port) && probe.RegisterAs(module, 1000ms);
}

std::vector<uint8_t> Payload(size_t size) { return std::vector<uint8_t>(size, 0x5A); }

// Transfer-failure reports a sender got, by the code they carry.
struct Reports {
    std::atomic<int> blocked{0};  // code 5
    std::atomic<int> other{0};
    std::atomic<uint16_t> lastBlockedDst{0};
};

void CollectReports(RawModuleClient& sender, Reports& reports, const std::atomic<bool>& stop) {
    while (!stop) {
        const auto packet = sender.Receive(50ms);
        if (!packet || packet->head.command != CMD_TRANSFER_FAILED || packet->payload.size() < kCmdHeadSize) continue;
        const CmdHead undelivered = CmdHead::Decode(packet->payload.data());
        if (undelivered.errorCode == TRANS_DATA_BY_SOCKET_BLOCK) {
            ++reports.blocked;
            reports.lastBlockedDst = undelivered.dstModule;
        } else {
            ++reports.other;
        }
    }
}

// A sender writes to a receiver that stopped reading and to a healthy one,
// in turns. The healthy one gets everything, in order; the stuck one is
// refused with code 5 once the grace time is over, and later disconnected.
TEST(ProxyNeighbours, StuckReceiverCostsItsSendersNothingElse) {
    // The default grace: a healthy receiver that a loaded machine leaves
    // without a core for a moment is not taken for a stuck one.
    auto proxy = StartProxy({"--hold-grace", "1s", "--stall-timeout", "8s"});
    auto stuck = Stuck(proxy->Port(), 301);
    auto healthy = Registered(proxy->Port(), 302);
    auto sender = Registered(proxy->Port(), 303);

    constexpr uint32_t kRounds = 1500;  // 6 MB for the stuck one: far beyond every buffer on the way
    std::atomic<uint32_t> received{0};
    std::atomic<bool> inOrder{true};
    std::thread reading([&] {
        for (uint32_t i = 0; i < kRounds; ++i) {
            const auto got = healthy->Receive(10s);
            if (!got) return;
            if (got->head.sequence != i) inOrder = false;
            ++received;
        }
    });
    Reports reports;
    std::atomic<bool> stop{false};
    std::thread reporting([&] { CollectReports(*sender, reports, stop); });

    const std::vector<uint8_t> payload = Payload(4000);
    for (uint32_t i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(sender->Send(sender->Head(301, 0x7001), payload, 10s)) << "round " << i;
        CmdHead toHealthy = sender->Head(302, 0x7002);
        toHealthy.sequence = i;
        ASSERT_TRUE(sender->Send(toHealthy, payload, 10s)) << "round " << i;
        // The healthy one keeps up: at most 64 packets (258 KB, half the
        // proxy's high water) behind, however the two cores are shared. One
        // that falls behind for long is treated as stuck too.
        Eventually([&] { return received + 64 > i; }, 10s, 1ms);
    }
    reading.join();
    EXPECT_EQ(received.load(), kRounds) << proxy->Log();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(Eventually([&] { return reports.blocked > 0; }, 5s)) << proxy->Log();
    stop = true;
    reporting.join();
    EXPECT_EQ(reports.lastBlockedDst.load(), 301) << "only packets for the stuck module are refused";
    EXPECT_EQ(reports.other.load(), 0);

    // It took no byte for the stall time: gone, and its id is free.
    EXPECT_TRUE(Eventually([&] { return CanRegister(proxy->Port(), 301); }, 10s)) << proxy->Log();
    EXPECT_NE(proxy->Log().find("blocked"), std::string::npos);
}

// A sender held back by a stuck receiver dies: its id is free at once,
// though the proxy was not reading it.
TEST(ProxyNeighbours, HeldBackSenderThatDiesFreesItsId) {
    // A grace and a stall time far beyond the test: only seeing the close helps.
    auto proxy = StartProxy({"--hold-grace", "60s", "--stall-timeout", "120s"});
    auto stuck = Stuck(proxy->Port(), 311);
    auto sender = Registered(proxy->Port(), 312);
    const std::vector<uint8_t> payload = Payload(8000);
    // Sends until its own socket is full: the proxy has stopped reading it.
    bool held = false;
    for (int i = 0; i < 5000 && !held; ++i) held = !sender->Send(sender->Head(311, 0x7003), payload, 300ms);
    ASSERT_TRUE(held) << "the sender was never held back";
    ASSERT_FALSE(CanRegister(proxy->Port(), 312)) << "the id is taken while its holder lives";

    sender->Close();
    EXPECT_TRUE(Eventually([&] { return CanRegister(proxy->Port(), 312); }, 5s)) << proxy->Log();
}

// Connections that never register, never finish a packet, or fall silent
// are closed on time; a module that keeps talking stays.
TEST(ProxyNeighbours, IdleAndDribblingConnectionsAreClosedOnTime) {
    auto proxy = StartProxy({"--register-timeout", "300ms", "--packet-timeout", "300ms", "--silence-timeout", "500ms"});
    const uint16_t port = proxy->Port();

    struct Case {
        const char* what;
        uint16_t module;  // 0: stays unregistered
        std::vector<uint8_t> start;
        bool dribble;     // one more byte every 50 ms
    };
    CmdHead bigHead = MakeCmdHead(kAddressNone, kAddressNone, 322, 999, 0, 7, 0x7004, 1000);
    const std::vector<uint8_t> header = PacketBytes(bigHead);
    const Case cases[] = {
        {"never registers", 0, {}, false},
        {"half a header", 321, std::vector<uint8_t>(header.begin(), header.begin() + 20), false},
        {"a packet a byte at a time", 322, header, true},
        {"registered, then silent", 323, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = c.module == 0 ? Connected(port) : Registered(port, c.module);
        if (!c.start.empty()) {
            ASSERT_TRUE(client->SendRaw(c.start));
        }
        bool closed = false;
        for (int i = 0; i < 200 && !closed; ++i) {
            if (c.dribble) client->SendRaw(std::vector<uint8_t>{0x11}, 100ms);
            closed = client->WaitClosed(50ms);
        }
        EXPECT_TRUE(closed) << proxy->Log();
        if (c.module != 0) {
            EXPECT_TRUE(CanRegister(port, c.module)) << "its id is free again";
        }
    }

    // Echoes keep a module alive well past every time-out above.
    auto talker = Registered(port, 324);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(talker->Send(talker->Head(MODULE_PROXY, CMD_ECHO), std::vector<uint8_t>(8)));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(talker->Send(talker->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
    EXPECT_TRUE(talker->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R)) << proxy->Log();
}

// Idle connections by the hundred, whether against the cap on unregistered
// connections or against the descriptor limit: modules still register.
TEST(ProxyNeighbours, FloodOfIdleConnectionsLocksNoModuleOut) {
    struct Case {
        const char* what;
        std::vector<std::string> launcher;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"cap on unregistered connections", {}, {"--max-unregistered", "8"}},
        {"descriptor limit", {"/usr/bin/prlimit", "--nofile=48:48", "--"}, {"--max-unregistered", "1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto proxy = StartProxy(c.args, c.launcher);
        std::vector<std::unique_ptr<RawModuleClient>> idle;
        for (int i = 0; i < 120; ++i) {
            auto client = std::make_unique<RawModuleClient>();
            if (client->Connect(proxy->Port(), 1000ms)) idle.push_back(std::move(client));
        }
        for (uint16_t module = 331; module < 336; ++module) {
            EXPECT_TRUE(CanRegister(proxy->Port(), module)) << "module " << module << "\n" << proxy->Log();
        }
        // The oldest idle ones made room.
        EXPECT_TRUE(idle.front()->WaitClosed(5s));
        idle.clear();
        auto after = Registered(proxy->Port(), 340);
        ASSERT_TRUE(after->Send(after->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
        EXPECT_TRUE(after->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R)) << proxy->Log();
        EXPECT_TRUE(proxy->Process().Running());
    }
}

// Past the output budget the fullest receivers are refused at once, long
// before their grace time is over.
TEST(ProxyNeighbours, OutputBudgetRefusesTheFullestReceivers) {
    auto proxy = StartProxy({"--output-budget", "1M", "--hold-grace", "60s", "--stall-timeout", "120s"});
    std::vector<std::unique_ptr<RawModuleClient>> stuck;
    for (uint16_t module = 351; module <= 354; ++module) stuck.push_back(Stuck(proxy->Port(), module));
    auto sender = Registered(proxy->Port(), 359);
    Reports reports;
    std::atomic<bool> stop{false};
    std::thread reporting([&] { CollectReports(*sender, reports, stop); });

    const std::vector<uint8_t> payload = Payload(8000);
    bool held = false;
    for (int i = 0; i < 400 && !held; ++i)
        for (uint16_t module = 351; module <= 354 && !held; ++module)
            held = !sender->Send(sender->Head(module, 0x7005), payload, 5s);
    EXPECT_FALSE(held) << "a sender waited for a receiver past the budget\n" << proxy->Log();
    EXPECT_TRUE(Eventually([&] { return reports.blocked > 0; }, 5s)) << proxy->Log();
    stop = true;
    reporting.join();
}

uint32_t OtherUid() { return ::getuid() == 0 ? 65534 : 0; }

// Who may register which id: the access list, read again on SIGHUP.
TEST(ProxyNeighbours, AccessListDecidesWhoRegistersWhichId) {
    TempDir dir;
    const std::string me = std::to_string(::getuid());
    dir.Write("access", "# test list\n360-369 " + me + "\n370 " + std::to_string(OtherUid()) + "\n");
    auto proxy = StartProxy({"--access", dir.File("access")});

    EXPECT_TRUE(CanRegister(proxy->Port(), 365));
    RawModuleClient refused;
    ASSERT_TRUE(refused.Connect(proxy->Port()));
    const auto reply = refused.Register(370);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReadU16(reply->payload.data() + 6), 1) << "refused like an id in use";
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("may not register module 370") != std::string::npos; }, 2s))
        << proxy->Log();
    EXPECT_FALSE(CanRegister(proxy->Port(), 371)) << "an id no rule names is refused";

    dir.Write("access", "370-371 " + me + "\n");
    ASSERT_TRUE(proxy->Process().Signal(SIGHUP));
    EXPECT_TRUE(Eventually([&] { return CanRegister(proxy->Port(), 370); }, 3s)) << proxy->Log();

    // A list that does not read leaves the last good one in force.
    dir.Write("access", "370 no-such-user-here\n");
    ASSERT_TRUE(proxy->Process().Signal(SIGHUP));
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("reload failed") != std::string::npos; }, 3s));
    EXPECT_TRUE(CanRegister(proxy->Port(), 371));
}

// A live module's access is taken away: the reload disconnects it, as its
// registration would be refused now.
TEST(ProxyNeighbours, ReloadDisconnectsAModuleTheListNoLongerAllows) {
    TempDir dir;
    const std::string me = std::to_string(::getuid());
    dir.Write("access", "380-381 " + me + "\n");
    auto proxy = StartProxy({"--access", dir.File("access")});
    auto revoked = Registered(proxy->Port(), 380);
    auto kept = Registered(proxy->Port(), 381);
    dir.Write("access", "381 " + me + "\n");
    ASSERT_TRUE(proxy->Process().Signal(SIGHUP));
    EXPECT_TRUE(revoked->WaitClosed(3s)) << proxy->Log();
    EXPECT_NE(proxy->Log().find("may no longer register module 380; disconnected"), std::string::npos) << proxy->Log();
    ASSERT_TRUE(kept->Send(kept->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
    EXPECT_TRUE(kept->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R)) << "the one still allowed stays";
}

// The proxy stopped (SIGSTOP) for longer than every time-out: on resume it
// reads what its modules sent meanwhile before it judges them, so no live
// module is closed, and a registration that came meanwhile counts.
TEST(ProxyNeighbours, APausedProxyKeepsItsLiveModules) {
    auto proxy = StartProxy({"--silence-timeout", "1s", "--register-timeout", "1s", "--packet-timeout", "1s"});
    std::vector<std::unique_ptr<RawModuleClient>> modules;
    for (uint16_t id = 390; id < 400; ++id) modules.push_back(Registered(proxy->Port(), id));
    auto late = Connected(proxy->Port());
    std::atomic<bool> talking{true};
    std::thread keepAlive([&] {
        // Each module says something every 200 ms, as a library's echo would.
        while (talking) {
            for (auto& m : modules) m->Send(m->Head(MODULE_PROXY, CMD_ECHO), std::vector<uint8_t>(8), 100ms);
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(proxy->Process().Signal(SIGSTOP));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(late->Send(MakeCmdHead(kAddressNone, kAddressNone, 400, MODULE_PROXY, 0, 1, CMD_MODULE_REG, 8),
                           std::vector<uint8_t>{1, 0, 0, 0, 0x90, 0x01, 0, 0}));
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(proxy->Process().Signal(SIGCONT));
    std::this_thread::sleep_for(500ms);
    talking = false;
    keepAlive.join();
    EXPECT_EQ(proxy->Log().find("silent for"), std::string::npos) << proxy->Log();
    EXPECT_EQ(proxy->Log().find("did not register"), std::string::npos) << proxy->Log();
    for (auto& m : modules) {
        ASSERT_TRUE(m->Send(m->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
        EXPECT_TRUE(m->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R)) << "module " << m->Module() << "\n" << proxy->Log();
    }
    const auto reply = late->ReceiveCommand(CMD_MODULE_REG_R);
    ASSERT_TRUE(reply) << proxy->Log();
    EXPECT_EQ(ReadU16(reply->payload.data() + 6), 0) << "registered";
}

// A receiver that reads nothing for most of the grace time, then all it
// was sent, again and again: its holds add up, so it is blocked after the
// first grace time's worth and its sender is not held back again and again.
TEST(ProxyNeighbours, ATricklingReceiverHoldsItsSenderOnlyOnce) {
    auto proxy = StartProxy({"--hold-grace", "300ms", "--stall-timeout", "30s"});
    auto trickling = Registered(proxy->Port(), 331);
    const int window = 64 * 1024;  // a window of its own: what it leaves unread, the proxy holds
    ::setsockopt(trickling->Fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    auto healthy = Registered(proxy->Port(), 332);
    auto sender = Registered(proxy->Port(), 333);
    std::atomic<bool> running{true};
    std::thread reader([&] {
        // Nothing for most of the grace time, then 520 KiB, enough for the
        // proxy's queue to drain below its low water mark: never full for
        // the grace time in one go.
        while (running) {
            std::this_thread::sleep_for(240ms);
            size_t taken = 0;
            while (running && taken < 520 * 1024) {
                const auto got = trickling->Receive(100ms);
                if (got) taken += got->bytes.size();
            }
        }
    });
    std::thread draining([&] {
        while (running) healthy->Receive(50ms);
    });
    Reports reports;
    std::atomic<bool> stopReports{false};
    std::thread reporting([&] { CollectReports(*sender, reports, stopReports); });
    // Large packets for the trickling one, small ones for the healthy one:
    // the trickling one is what holds the sender back.
    const std::vector<uint8_t> large = Payload(8000);
    const std::vector<uint8_t> small = Payload(16);
    const auto start = std::chrono::steady_clock::now();
    int refusedEarly = -1;
    while (std::chrono::steady_clock::now() < start + 4s) {
        ASSERT_TRUE(sender->Send(sender->Head(331, 0x7005), large, 10s));
        ASSERT_TRUE(sender->Send(sender->Head(332, 0x7006), small, 10s));
        if (refusedEarly < 0 && std::chrono::steady_clock::now() >= start + 2s) refusedEarly = reports.blocked.load();
    }
    running = false;
    stopReports = true;
    reader.join();
    draining.join();
    reporting.join();
    const std::string log = proxy->Log();
    size_t blocks = 0;
    for (size_t at = log.find("blocked:"); at != std::string::npos; at = log.find("blocked:", at + 1)) ++blocks;
    // Still refused at once, not waited for, long after it first was.
    EXPECT_GT(reports.blocked.load(), refusedEarly) << "refused while blocked, not waited for\n" << log;
    EXPECT_GT(blocks, 1u) << log;
}

// A sender that reads nothing, not even its own reports: once its output is
// blocked, the reports it cannot be given are counted and said.
TEST(ProxyNeighbours, ReportsASenderCannotTakeAreCountedAndSaid) {
    auto proxy = StartProxy({"--hold-grace", "200ms", "--stall-timeout", "30s"});
    auto sender = Stuck(proxy->Port(), 341);
    // Packets to a module nobody holds: each is answered with a report.
    std::vector<uint8_t> burst;
    for (int i = 0; i < 2000; ++i) {
        const auto packet = RawModuleClient::Build(sender->Head(342, 0x7007), Payload(16));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    bool blocked = false;
    for (int round = 0; round < 200 && !blocked; ++round) {
        sender->SendRaw(burst, 200ms);
        blocked = proxy->Log().find("could not be queued") != std::string::npos;
    }
    EXPECT_TRUE(blocked) << proxy->Log();
    ASSERT_TRUE(proxy->Process().Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("reports lost with a blocked or gone sender") != std::string::npos; },
                           3s));
}

// One local user holds as many connections as it may: its next one is
// closed at once, and another user still gets in.
TEST(ProxyNeighbours, OneUserCannotTakeEveryConnection) {
    auto proxy = StartProxy({"--max-connections-per-user", "5"});
    std::vector<std::unique_ptr<RawModuleClient>> mine;
    for (uint16_t id = 420; id < 425; ++id) mine.push_back(Registered(proxy->Port(), id));
    auto sixth = Connected(proxy->Port());
    EXPECT_TRUE(sixth->WaitClosed(3s)) << proxy->Log();
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("that user holds 5 connections already") != std::string::npos; },
                           2s))
        << proxy->Log();
    if (::getuid() != 0) GTEST_SKIP() << "another user needs root to become";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody: its own quota, whatever root holds.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        RawModuleClient other;
        ::_exit(other.Connect(proxy->Port()) && other.RegisterAs(430) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << proxy->Log();
}

// A flood of connections that come and go: the lines about single
// connections are said at the 1st, 10th, 100th... of their kind, so the log
// stays small.
TEST(ProxyNeighbours, AConnectionFloodDoesNotFloodTheLog) {
    auto proxy = StartProxy({});
    for (int i = 0; i < 2000; ++i) {
        RawModuleClient client;
        client.Connect(proxy->Port(), 1000ms);
    }
    auto module = Registered(proxy->Port(), 440);
    ASSERT_TRUE(module->Send(module->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
    ASSERT_TRUE(module->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R));
    const std::string log = proxy->Log();
    size_t accepted = 0;
    for (size_t at = log.find("connected from"); at != std::string::npos; at = log.find("connected from", at + 1))
        ++accepted;
    EXPECT_LE(accepted, 4u) << "the 1st, 10th, 100th and 1000th of 2001";
    EXPECT_LT(log.size(), 4096u) << log;
}

// The monitor's answer to a subscription: 0 subscribed, 1 refused.
std::optional<uint32_t> Subscribe(RawModuleClient& client) {
    if (!client.Send(client.Head(MODULE_PROXY, 44016), std::vector<uint8_t>(4))) return std::nullopt;
    const auto reply = client.ReceiveCommand(44017);
    if (!reply || reply->payload.size() < 8) return std::nullopt;
    return ReadU32(reply->payload.data() + 4);
}

// Watching every packet is for root, the proxy's own user and those the
// access list names on a monitor line; and for at most --max-monitors.
TEST(ProxyNeighbours, OnlyThoseAllowedMayMonitor) {
    TempDir dir;
    const std::string me = std::to_string(::getuid());
    dir.Write("access", "450-470 " + me + ", 65534\n");
    auto proxy = StartProxy({"--access", dir.File("access"), "--max-monitors", "3"});
    std::vector<std::unique_ptr<RawModuleClient>> monitors;
    for (uint16_t id = 451; id < 455; ++id) {
        monitors.push_back(Registered(proxy->Port(), id));
        EXPECT_EQ(Subscribe(*monitors.back()), id < 454 ? 0u : 1u) << "monitor " << id;
    }
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("as many monitors as allowed") != std::string::npos; }, 2s))
        << proxy->Log();
    if (::getuid() != 0) GTEST_SKIP() << "another user needs root to become";
    monitors.clear();
    // A user the list lets register, but not watch; then a monitor line.
    const auto subscribeAsNobody = [&](uint16_t id) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            RawModuleClient client;
            if (!client.Connect(proxy->Port()) || !client.RegisterAs(id)) ::_exit(3);
            const auto result = Subscribe(client);
            ::_exit(result ? static_cast<int>(*result) : 4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(subscribeAsNobody(460), 1) << proxy->Log();
    ASSERT_TRUE(proxy->Process().Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("2 subscriptions refused") != std::string::npos; }, 2s))
        << proxy->Log();
    dir.Write("access", "450-470 " + me + ", 65534\nmonitor 65534\n");
    ASSERT_TRUE(proxy->Process().Signal(SIGHUP));
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("reloaded") != std::string::npos; }, 3s));
    EXPECT_EQ(subscribeAsNobody(461), 0) << proxy->Log();
}

// Monitors that never read fill their own budget, not routing's: a fast
// receiver beside them is never refused, and their copies are dropped.
TEST(ProxyNeighbours, MonitorsThatDoNotReadCostRoutingNothing) {
    auto proxy = StartProxy({"--output-budget", "1M", "--monitor-budget", "1M", "--hold-grace", "60s"});
    std::vector<std::unique_ptr<RawModuleClient>> monitors;
    for (uint16_t id = 471; id < 479; ++id) {
        monitors.push_back(Stuck(proxy->Port(), id));
        ASSERT_EQ(Subscribe(*monitors.back()), 0u);
    }
    auto receiver = Registered(proxy->Port(), 480);
    auto sender = Registered(proxy->Port(), 481);
    constexpr uint32_t kCount = 20000;
    std::atomic<uint32_t> received{0};
    std::thread reading([&] {
        while (received < kCount && receiver->Receive(10s)) ++received;
    });
    Reports reports;
    std::atomic<bool> stop{false};
    std::thread reporting([&] { CollectReports(*sender, reports, stop); });
    const std::vector<uint8_t> payload = Payload(1000);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(sender->Send(sender->Head(480, 0x7008), payload, 10s));
    reading.join();
    stop = true;
    reporting.join();
    EXPECT_EQ(received.load(), kCount) << proxy->Log();
    EXPECT_EQ(reports.blocked.load(), 0) << "the receiver was never refused for the monitors' sake";
    ASSERT_TRUE(proxy->Process().Signal(SIGUSR1));
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("copies dropped") != std::string::npos; }, 3s));
    EXPECT_EQ(proxy->Log().find(" 0 copies dropped"), std::string::npos) << "copies were dropped\n" << proxy->Log();
}

// Many receivers that never read: what waits for them stays within the
// budget and a small allowance each, whatever their senders send.
TEST(ProxyNeighbours, StuckReceiversHoldTheBudgetAndAFixedAllowanceEach) {
    constexpr int kStuck = 100;
    auto proxy = StartProxy({"--output-budget", "4M", "--hold-grace", "60s", "--stall-timeout", "120s"});
    std::vector<std::unique_ptr<RawModuleClient>> stuck;
    for (int i = 0; i < kStuck; ++i) stuck.push_back(Stuck(proxy->Port(), static_cast<uint16_t>(1000 + i)));
    auto sender = Registered(proxy->Port(), 999);
    std::atomic<bool> stop{false};
    Reports reports;
    std::thread reporting([&] { CollectReports(*sender, reports, stop); });
    // 640 KB for each, far beyond its kernel buffers, in 8 KB packets.
    const std::vector<uint8_t> payload = Payload(8000);
    for (int round = 0; round < 80; ++round)
        for (int i = 0; i < kStuck; ++i)
            ASSERT_TRUE(sender->Send(sender->Head(static_cast<uint16_t>(1000 + i), 0x7009), payload, 10s));
    ASSERT_TRUE(proxy->Process().Signal(SIGUSR1));
    ASSERT_TRUE(Eventually([&] { return proxy->Log().find("SIGUSR1:") != std::string::npos; }, 3s));
    stop = true;
    reporting.join();
    const std::string log = proxy->Log();
    const size_t at = log.find("receivers blocked; ");
    ASSERT_NE(at, std::string::npos) << log;
    const unsigned long long waiting = std::strtoull(log.c_str() + at + std::strlen("receivers blocked; "), nullptr, 10);
    // The budget, and past it 16 KiB and a packet each at most.
    EXPECT_LE(waiting, (4u << 20) + kStuck * (16u * 1024 + 8192)) << log;
    EXPECT_GT(reports.blocked.load(), 0) << "the rest was refused with code 5";
}

}  // namespace
}  // namespace zq::test
