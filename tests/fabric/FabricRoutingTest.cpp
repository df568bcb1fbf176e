// Two hosts, each a zq-proxy, on one nats-server; modules through the
// library (zqctl) and as raw sockets; a control device (zq-device).
#include <csignal>

#include "fabric/FabricFixture.h"
#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

using FabricRoutingTest = TwoHostsTest;

// A host on A calls a module on B through SEND_CMD_TO_PROXY; B's host
// answers as to a local module, and the session takes the answer back.
TEST_F(FabricRoutingTest, CommandToARemoteProxyAndItsReplyThroughTheSession) {
    TempDir dir;
    ChildProcess listener(ZQCTL_BINARY,
                          {"--port", std::to_string(m_b->Port()), "--module", "23", "listen", "--echo", "--count", "1"},
                          {.stdoutPath = dir.File("listen.out"), .stderrPath = dir.File("listen.err")});
    ASSERT_TRUE(Eventually([&] { return dir.Read("listen.err").find("listening as module 23") != std::string::npos; },
                           10s))
        << dir.Read("listen.err");
    const ProgramRun call = RunProgram(ZQCTL_BINARY, {"--port", std::to_string(m_a->Port()), "call", "23", "0x1234",
                                                       "--proxy", "10.0.0.2", "--text", "ping"});
    EXPECT_EQ(call.code, 0) << call.err << Logs();
    EXPECT_NE(call.out.find("from 23"), std::string::npos) << call.out;
    EXPECT_NE(call.out.find("ping"), std::string::npos) << call.out;
    EXPECT_TRUE(listener.Wait(5s)) << "the listener saw its one packet";
}

// What cannot be delivered is reported to the sender, with the code that
// says where it stopped.
TEST_F(FabricRoutingTest, UndeliverablePacketsAreReportedWithTheirCode) {
    auto a = Module(m_a->Port(), 17);
    const struct {
        const char* what;
        uint32_t proxy;
        uint16_t module;
        uint32_t code;
    } cases[] = {
        {"unknown proxy", 0x0A000009, 23, DST_PROXY_UNREACHABLE},
        {"module not registered at the remote proxy", kAddressB, 99, DST_MOUDLE_UNREACHABLE},
        {"module 0 of the remote proxy", kAddressB, MODULE_PROXY, DST_MOUDLE_UNREACHABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CmdHead head = ToProxy(*a, c.proxy, c.module, 0x1234);
        ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(FailureCode(*a, head.sequence), c.code) << Logs();
    }
    // A packet for this proxy's own address is delivered here.
    auto local = Module(m_a->Port(), 24);
    ASSERT_TRUE(a->Send(ToProxy(*a, kAddressA, 24, 0x5555), std::vector<uint8_t>{9}));
    const auto got = local->Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->head.command, 0x5555u);
}

// Packets from one module to one remote module arrive in order, each once.
TEST_F(FabricRoutingTest, ManyPacketsArriveInOrderAndOnce) {
    auto a = Module(m_a->Port(), 17);
    auto b = Module(m_b->Port(), 23);
    constexpr uint32_t kCount = 3000;
    std::vector<uint8_t> burst;
    for (uint32_t i = 0; i < kCount; ++i) {
        CmdHead head = ToProxy(*a, kAddressB, 23, 0x6000);
        head.sequence = i;
        const auto packet = RawModuleClient::Build(head, std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    ASSERT_TRUE(a->SendRaw(burst));
    for (uint32_t i = 0; i < kCount; ++i) {
        const auto got = b->Receive();
        ASSERT_TRUE(got) << "packet " << i << "\n" << Logs();
        ASSERT_EQ(got->head.sequence, i);
        ASSERT_EQ(got->head.srcModule, 17) << "the remote sender's id, unchanged";
    }
    EXPECT_FALSE(b->Receive(300ms)) << "nothing twice";
}

// A control device: its echo comes back to the module that asked, and the
// device-link record follows it as it comes and goes.
TEST_F(FabricRoutingTest, DeviceEchoAndItsLinkRecord) {
    TempDir dir;
    auto device = std::make_unique<ChildProcess>(
        ZQ_DEVICE_BINARY, std::vector<std::string>{"--address", "0.0.0.7", "--fabric", m_nats->Url(), "--echo"},
        ChildProcess::Options{.stdoutPath = dir.File("out"), .stderrPath = dir.File("err")});
    ASSERT_TRUE(Eventually([&] { const auto v = AskDevice(*m_askA, kDevice); return v && v->state == 1; }, 10s))
        << dir.Read("err") << Logs();

    auto a = Module(m_a->Port(), 17);
    CmdHead head = a->Head(5, 0x4444);
    head.proxyAddress = 0;
    head.deviceAddress = kDevice;
    ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{'a', 'b', 'c'}));
    const auto echo = a->Receive();
    ASSERT_TRUE(echo) << dir.Read("err") << Logs();
    EXPECT_EQ(echo->head.command, 0x4444u);
    EXPECT_EQ(echo->head.srcModule, 5);
    EXPECT_EQ(echo->head.deviceAddress, kDevice);
    EXPECT_EQ(echo->payload, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(Eventually([&] { return dir.Read("out").find("command 0x4444, 3 bytes: 616263") != std::string::npos; },
                           3s))
        << dir.Read("out");
    const auto view = AskDevice(*m_askA, kDevice);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sent, 1u);
    EXPECT_EQ(view->received, 1u);

    // Gone: down after three missed announcements, and refused with code 1.
    device.reset();
    EXPECT_TRUE(Eventually([&] { const auto v = AskDevice(*m_askA, kDevice); return v && v->state == 2; }, 10s));
    head.sequence = 4242;
    ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1}));
    EXPECT_EQ(FailureCode(*a, 4242), DST_PROXY_UNREACHABLE);
    EXPECT_TRUE(Eventually([&] { const auto v = AskDevice(*m_askA, 8); return v && v->state == 0; }, 1s))
        << "a device never heard of";
}

// Peers come and go in the proxy-link record.
TEST_F(FabricRoutingTest, PeerProxyComesAndGoes) {
    m_askB.reset();
    m_b.reset();
    EXPECT_TRUE(Eventually(
        [&] {
            const auto v = AskPeers(*m_askA);
            return v && v->proxiesUp == 0 && v->proxies.size() == 1 && v->proxies[0].second == 0;
        },
        10s));
    m_b = FabricProxy(m_nats->Url(), "10.0.0.2");
    ASSERT_NE(m_b->Port(), 0);
    EXPECT_TRUE(SeesProxy(*m_askA, kAddressB, 10s)) << Logs();
}

// Losing the fabric never affects local routing; packets for other hosts
// are refused at once meanwhile, and flow again when it is back.
TEST_F(FabricRoutingTest, LosingTheFabricKeepsLocalRouting) {
    auto a = Module(m_a->Port(), 17);
    auto local = Module(m_a->Port(), 18);
    m_nats->Kill();
    EXPECT_TRUE(Eventually([&] { return m_a->Log().find("lost the fabric") != std::string::npos; }, 10s)) << Logs();
    ASSERT_TRUE(a->Send(a->Head(18, 0x7777), std::vector<uint8_t>{1}));
    EXPECT_TRUE(local->Receive()) << "local routing goes on";
    const CmdHead head = ToProxy(*a, kAddressB, 23, 0x1234);
    ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1}));
    EXPECT_EQ(FailureCode(*a, head.sequence), DST_PROXY_UNREACHABLE);

    ASSERT_TRUE(m_nats->Restart()) << m_nats->Log();
    EXPECT_TRUE(SeesProxy(*m_askA, kAddressB, 15s)) << Logs();
}

// Whatever arrives on a proxy's subjects that is not one packet of a
// sender its subject allows is dropped and counted; the proxy stays.
TEST_F(FabricRoutingTest, ForgedAndMalformedMessagesAreDropped) {
    NatsClientSettings settings;
    settings.urls = m_nats->Url();
    NatsConnectOutcome raw = NatsConnect(settings);
    ASSERT_EQ(raw.status, NATS_OK) << raw.error;
    auto b = Module(m_b->Port(), 23);
    CmdHead claimsDevice = MakeCmdHead(0, 9, 5, 23, 0, 1, 0x9999, 0);
    const std::vector<uint8_t> wrongOrigin = PacketBytes(claimsDevice);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> messages = {
        {"zq.p.0a000002.p.0a000001", {1, 2, 3}},
        {"zq.p.0a000002.p.0a000001", std::vector<uint8_t>(9000, 0xEE)},
        {"zq.p.0a000002.d.00000008", wrongOrigin},
        {"zq.p.0a000002.x.junk", wrongOrigin},
        {"zq.presence.p.0a000005", {0, 1}},
    };
    for (const auto& [subject, data] : messages)
        ASSERT_EQ(natsConnection_Publish(raw.connection.get(), subject.c_str(), data.data(), static_cast<int>(data.size())),
                  NATS_OK);
    natsConnection_FlushTimeout(raw.connection.get(), 2000);
    EXPECT_TRUE(Eventually([&] { return m_b->Log().find("fabric: dropped a message") != std::string::npos; }, 5s))
        << m_b->Log();
    EXPECT_FALSE(b->Receive(300ms)) << "nothing was delivered";
    EXPECT_TRUE(m_b->Process().Running());
    EXPECT_TRUE(SeesProxy(*m_askB, kAddressA, 3s));
}

}  // namespace
}  // namespace zq::test
