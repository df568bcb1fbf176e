// Who speaks as whom across hosts: a module id names a module only on its
// own host, so answers reach the host that asked however many hosts use the
// id; only a host's own proxy speaks as module 0; sessions are made only by
// their origin; a proxy the cluster does not let use its subjects says so
// and is never seen up; and a presence nobody stands behind costs reports,
// not silent losses.
#include <map>
#include <set>
#include <thread>

#include "fabric/FabricFixture.h"
#include "fabric/FabricMessage.h"
#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAddressC = 0x0A000003;  // 10.0.0.3
constexpr uint32_t kRequest = 0x5100;
constexpr uint32_t kAnswer = 0x5101;

// The epoch a node announces, read off its presence.
std::optional<uint32_t> EpochOf(natsConnection* conn, const fabric::NodeId& node) {
    const fabric::FabricSubjects subjects("zq");
    natsSubscription* raw = nullptr;
    if (natsConnection_SubscribeSync(&raw, conn, subjects.Presence(node).c_str()) != NATS_OK) return std::nullopt;
    NatsSubscriptionPtr sub(raw);
    natsMsg* msg = nullptr;
    if (natsSubscription_NextMsg(&msg, sub.get(), 5000) != NATS_OK) return std::nullopt;
    NatsMsgPtr owned(msg);
    const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
    const auto presence =
        fabric::CheckPresence(node, std::span<const uint8_t>(data, static_cast<size_t>(natsMsg_GetDataLength(msg))));
    if (!presence) return std::nullopt;
    return presence->epoch;
}

// A data message of the fabric around `packet`, as node `fromEpoch` would
// send it to `toEpoch`.
std::vector<uint8_t> DataMessage(uint32_t fromEpoch, uint32_t toEpoch, uint32_t seq, const std::vector<uint8_t>& packet) {
    fabric::DataHeader d{fromEpoch, toEpoch, seq, 0, seq - 1, std::nullopt};
    uint8_t head[fabric::kDataHeaderSize];
    d.Encode(head);
    std::vector<uint8_t> out(fabric::kDataHeaderSize + packet.size());
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(packet.begin(), packet.end(), out.begin() + fabric::kDataHeaderSize);
    return out;
}

// Three hosts on one server, each proxy bound by the cluster to its own
// subjects (the configuration docs/fabric.md gives).
class FabricTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NATS_SERVER();
        NatsServerOptions options;
        options.users = {ProxyUser(kAddressA), ProxyUser(kAddressB), ProxyUser(kAddressC)};
        m_nats = std::make_unique<NatsServer>(options);
        ASSERT_TRUE(m_nats->Ready()) << m_nats->Log();
        for (uint32_t address : {kAddressA, kAddressB, kAddressC})
            m_proxies[address] = FabricProxy(m_nats->Url(), AddressText(address),
                                             {"--fabric-config", WriteProxyCredentials(m_dir, address)});
        for (auto& [address, proxy] : m_proxies) ASSERT_NE(proxy->Port(), 0) << proxy->Log();
        auto ask = Module(Port(kAddressC), 900);
        ASSERT_TRUE(SeesProxy(*ask, kAddressA, 15s) && SeesProxy(*ask, kAddressB, 15s)) << Logs();
        auto askA = Module(Port(kAddressA), 900);
        auto askB = Module(Port(kAddressB), 900);
        ASSERT_TRUE(SeesProxy(*askA, kAddressC, 15s) && SeesProxy(*askB, kAddressC, 15s)) << Logs();
    }

    uint16_t Port(uint32_t address) { return m_proxies.at(address)->Port(); }
    std::string Logs() const {
        std::string logs;
        for (const auto& [address, proxy] : m_proxies) logs += "--- " + AddressText(address) + "\n" + proxy->Log();
        return logs;
    }

    TempDir m_dir;
    std::unique_ptr<NatsServer> m_nats;
    std::map<uint32_t, std::unique_ptr<ProxyProcess>> m_proxies;
};

// Module 17 on two hosts asks service 5 on a third, which has a module 17
// of its own; the service answers each as a local module, 40 ms later.
TEST_F(FabricTrustTest, AnswersReachTheHostThatAskedWhateverIdsAreInUse) {
    auto service = Module(Port(kAddressC), 5);
    auto local17 = Module(Port(kAddressC), 17);
    auto a17 = Module(Port(kAddressA), 17);
    auto b17 = Module(Port(kAddressB), 17);
    constexpr uint32_t kEach = 100;
    std::thread answering([&] {
        for (uint32_t n = 0; n < 2 * kEach; ++n) {
            const auto request = service->ReceiveCommand(kRequest, 10s);
            if (!request) return;
            std::this_thread::sleep_for(2ms);
            // As to a local module: back to the id it came from.
            service->Send(service->Head(request->head.srcModule, kAnswer), request->payload);
        }
    });
    std::thread asking([&] {
        for (uint32_t n = 0; n < kEach; ++n) {
            for (const auto& [client, tag] : {std::pair{a17.get(), 0xA0000000u}, std::pair{b17.get(), 0xB0000000u}}) {
                std::vector<uint8_t> payload(4);
                WriteU32(payload.data(), tag | n);
                client->Send(ToProxy(*client, kAddressC, 5, kRequest), payload);
            }
        }
    });
    const auto collect = [](RawModuleClient& client, uint32_t expectTag, std::set<uint32_t>& got, size_t& wrong) {
        while (got.size() + wrong < kEach) {
            const auto answer = client.ReceiveCommand(kAnswer, 10s);
            if (!answer || answer->payload.size() < 4) return;
            const uint32_t tag = ReadU32(answer->payload.data());
            if ((tag & 0xF0000000u) == expectTag) got.insert(tag); else ++wrong;
        }
    };
    std::set<uint32_t> gotA, gotB;
    size_t wrongA = 0, wrongB = 0;
    std::thread readA([&] { collect(*a17, 0xA0000000u, gotA, wrongA); });
    collect(*b17, 0xB0000000u, gotB, wrongB);
    readA.join();
    asking.join();
    answering.join();
    EXPECT_EQ(gotA.size(), kEach) << Logs();
    EXPECT_EQ(gotB.size(), kEach);
    EXPECT_EQ(wrongA + wrongB, 0u) << "answers that went to the wrong host";
    EXPECT_FALSE(local17->Receive(300ms)) << "the local module 17 got none of them";

    // The proxy shows who is who: 17 is taken here, so both are aliases.
    const ProgramRun modules = RunProgram(ZQCTL_BINARY, {"--port", std::to_string(Port(kAddressC)), "modules"});
    EXPECT_EQ(modules.code, 0) << modules.err;
    EXPECT_NE(modules.out.find("= module 17 at 10.0.0.1"), std::string::npos) << modules.out;
    EXPECT_NE(modules.out.find("= module 17 at 10.0.0.2"), std::string::npos) << modules.out;
    EXPECT_NE(modules.out.find("alias 6144"), std::string::npos) << modules.out;
}

// A module-status request from a remote module 17, where a module 17 lives
// too: the receiving library answers it by itself, as it does only for 17
// and 18, and the answer goes back to the asking host by its token.
TEST_F(FabricTrustTest, TheLibrarysOwnAnswersGoBackByTheirToken) {
    auto local17 = Module(Port(kAddressC), 17);
    TempDir dir;
    ChildProcess module7(ZQCTL_BINARY, {"--port", std::to_string(Port(kAddressC)), "--module", "7", "listen"},
                         {.stdoutPath = dir.File("out"), .stderrPath = dir.File("err")});
    ASSERT_TRUE(Eventually([&] { return dir.Read("err").find("listening as module 7") != std::string::npos; }, 10s))
        << dir.Read("err");
    auto a17 = Module(Port(kAddressA), 17);
    std::vector<uint8_t> token(4);
    WriteU32(token.data(), 0x70C3E7);
    ASSERT_TRUE(a17->Send(ToProxy(*a17, kAddressC, 7, CMD_MODULE_STATUS), token));
    const auto answer = a17->ReceiveCommand(CMD_MODULE_STATUS_R, 5s);
    ASSERT_TRUE(answer) << Logs();
    ASSERT_GE(answer->payload.size(), 4u);
    EXPECT_EQ(ReadU32(answer->payload.data()), 0x70C3E7u);
    EXPECT_FALSE(local17->Receive(300ms)) << "not to the local module 17";
}

// Another host's packet from module 0 (a registration reply, a transfer-
// failure report) would make a library drop its link or fail its waiting
// requests: it is dropped and counted, even on the sender's own subject.
TEST_F(FabricTrustTest, OnlyTheLocalProxySpeaksAsModuleZero) {
    auto b23 = Module(Port(kAddressB), 23);
    NatsClientSettings settings;
    settings.urls = m_nats->Url();
    settings.user = "proxy-0a000001";
    settings.password = ProxyPassword(kAddressA);
    NatsConnectOutcome forger = NatsConnect(settings);
    ASSERT_EQ(forger.status, NATS_OK) << forger.error;
    const auto epochA = EpochOf(forger.connection.get(), {fabric::NodeKind::Proxy, kAddressA});
    const auto epochB = EpochOf(forger.connection.get(), {fabric::NodeKind::Proxy, kAddressB});
    ASSERT_TRUE(epochA && epochB);
    std::vector<uint8_t> registration(16);  // accepted: a 0 at offset 6
    std::vector<uint8_t> report(kCmdHeadSize);
    const std::vector<std::vector<uint8_t>> packets = {
        PacketBytes(MakeCmdHead(kAddressNone, kAddressNone, 0, 23, 0, 1, CMD_MODULE_REG_R, 16), registration),
        PacketBytes(MakeCmdHead(kAddressNone, kAddressNone, 0, 23, 0, 2, CMD_TRANSFER_FAILED, kCmdHeadSize), report),
    };
    uint32_t seq = 1000000;
    for (const auto& packet : packets) {
        const std::vector<uint8_t> message = DataMessage(*epochA, *epochB, seq++, packet);
        natsConnection_Publish(forger.connection.get(), "zq.p.0a000002.p.0a000001", message.data(),
                               static_cast<int>(message.size()));
    }
    natsConnection_FlushTimeout(forger.connection.get(), 2000);
    EXPECT_FALSE(b23->Receive(500ms)) << "nothing reached the module";
    EXPECT_TRUE(Eventually([&] { return m_proxies[kAddressB]->Log().find("from module 0") != std::string::npos; }, 3s))
        << m_proxies[kAddressB]->Log();
    const auto record = AskFabric(*b23);
    ASSERT_TRUE(record);
    EXPECT_GE(record->forged, 2u);
}

// A session is made only by its origin: host A's module 100 writing to a
// module that talks with host C's module 100 gets an alias of its own, and
// the answers to 100 keep going to C.
TEST_F(FabricTrustTest, AnotherHostCannotTakeOverASession) {
    auto b50 = Module(Port(kAddressB), 50);
    auto c100 = Module(Port(kAddressC), 100);
    auto a100 = Module(Port(kAddressA), 100);
    ASSERT_TRUE(c100->Send(ToProxy(*c100, kAddressB, 50, kRequest), std::vector<uint8_t>{'c'}));
    const auto fromC = b50->ReceiveCommand(kRequest);
    ASSERT_TRUE(fromC);
    EXPECT_EQ(fromC->head.srcModule, 100) << "C's module keeps its id: it is free here";
    ASSERT_TRUE(a100->Send(ToProxy(*a100, kAddressB, 50, kRequest), std::vector<uint8_t>{'a'}));
    const auto fromA = b50->ReceiveCommand(kRequest);
    ASSERT_TRUE(fromA);
    EXPECT_NE(fromA->head.srcModule, 100) << "A's module 100 is seen under an alias";
    ASSERT_TRUE(b50->Send(b50->Head(100, kAnswer), std::vector<uint8_t>{'1'}));
    ASSERT_TRUE(b50->Send(b50->Head(fromA->head.srcModule, kAnswer), std::vector<uint8_t>{'2'}));
    const auto atC = c100->ReceiveCommand(kAnswer);
    ASSERT_TRUE(atC) << Logs();
    EXPECT_EQ(atC->payload, std::vector<uint8_t>{'1'});
    const auto atA = a100->ReceiveCommand(kAnswer);
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->payload, std::vector<uint8_t>{'2'});
    EXPECT_FALSE(c100->Receive(300ms));
}

// Denied by the cluster: a proxy that may not publish its packets, or hear
// its inbox, says so and is never announced; the others never see it up.
TEST(FabricPermissions, ADeniedProxySaysSoAndIsNeverSeenUp) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    const struct {
        const char* what;
        NatsUser user;
    } cases[] = {
        {"publish denied", {"proxy-0a000003", "secret", {"zq.presence.p.0a000003"}, {"zq.p.0a000003.>", "zq.presence.>"}}},
        {"inbox denied", {"proxy-0a000003", "secret", {"zq.*.*.p.0a000003", "zq.presence.p.0a000003"}, {"zq.presence.>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NatsServerOptions options;
        options.users = {ProxyUser(kAddressA), c.user};
        NatsServer nats(options);
        ASSERT_TRUE(nats.Ready()) << nats.Log();
        TempDir dir;
        dir.Write("c.conf", "user = proxy-0a000003\npassword = secret\n");
        auto good = FabricProxy(nats.Url(), "10.0.0.1", {"--fabric-config", WriteProxyCredentials(dir, kAddressA)});
        auto denied = FabricProxy(nats.Url(), "10.0.0.3", {"--fabric-config", dir.File("c.conf")});
        ASSERT_NE(denied->Port(), 0) << denied->Log();
        EXPECT_TRUE(Eventually([&] { return denied->Log().find("does not let this node use its subjects") != std::string::npos; },
                               10s))
            << denied->Log();
        EXPECT_NE(denied->Log().find("Permissions Violation"), std::string::npos) << denied->Log();
        auto ask = Module(good->Port(), 900);
        EXPECT_FALSE(SeesProxy(*ask, kAddressC, 3s)) << "announced although denied";
        auto local = Module(denied->Port(), 17);
        const auto record = AskFabric(*local);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->flags & 4u, 0u) << "its record says it is not announced";
        EXPECT_NE(record->lastError.find("Permissions Violation"), std::string::npos) << record->lastError;
    }
}

// Without credentials anyone may announce an address: a packet to it is
// reported by the deadline, never lost silently; and the proxy said at start
// what running without credentials means.
TEST(FabricPresence, APresenceNobodyStandsBehindCostsReportsNotLosses) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsServer nats;
    ASSERT_TRUE(nats.Ready()) << nats.Log();
    auto proxy = FabricProxy(nats.Url(), "10.0.0.1");
    ASSERT_NE(proxy->Port(), 0) << proxy->Log();
    EXPECT_NE(proxy->Log().find("anyone who reaches the NATS servers can speak as any host"), std::string::npos)
        << proxy->Log();
    NatsClientSettings settings;
    settings.urls = nats.Url();
    NatsConnectOutcome spoof = NatsConnect(settings);
    ASSERT_EQ(spoof.status, NATS_OK) << spoof.error;
    std::atomic<bool> announcing{true};
    std::thread announcer([&] {
        while (announcing) {
            uint8_t presence[fabric::kPresenceSize];
            fabric::EncodePresence({{fabric::NodeKind::Proxy, 0x0A000009}, 0x5900F, 1, 2000}, presence);
            natsConnection_Publish(spoof.connection.get(), "zq.presence.p.0a000009", presence, sizeof presence);
            natsConnection_Flush(spoof.connection.get());
            std::this_thread::sleep_for(300ms);
        }
    });
    auto a = Module(proxy->Port(), 17);
    EXPECT_TRUE(SeesProxy(*a, 0x0A000009, 10s));
    std::set<uint32_t> sent;
    for (int i = 0; i < 20; ++i) {
        const CmdHead head = ToProxy(*a, 0x0A000009, 23, kRequest);
        ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1}));
        sent.insert(head.sequence);
    }
    std::set<uint32_t> reported;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (reported.size() < sent.size() && std::chrono::steady_clock::now() < until) {
        const auto report = a->ReceiveCommand(CMD_TRANSFER_FAILED, 500ms);
        if (!report || report->payload.size() < kCmdHeadSize) continue;
        const CmdHead undelivered = CmdHead::Decode(report->payload.data());
        EXPECT_EQ(undelivered.errorCode, DST_PROXY_UNREACHABLE);
        reported.insert(undelivered.sequence);
    }
    announcing = false;
    announcer.join();
    EXPECT_EQ(reported, sent) << proxy->Log();
}

}  // namespace
}  // namespace zq::test
