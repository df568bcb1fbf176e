// The fabric on a three-node NATS cluster, with credentials, permissions
// and TLS.
#include "fabric/FabricFixture.h"
#include "support/NatsCluster.h"
#include "support/PacketBytes.h"
#include "support/TestCertificates.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// Sends from a to module 23 behind proxy B until it arrives (or time is up).
bool GetsThrough(RawModuleClient& a, RawModuleClient& b, std::chrono::milliseconds timeout) {
    // Retries the whole send-and-receive pair, since the route to B may not be ready yet. Each try
    // waits 200 ms for B.
    return Eventually(
        [&] {
            if (!a.Send(ToProxy(a, kAddressB, 23, 0x1234), std::vector<uint8_t>{1})) return false;
            const auto got = b.Receive(200ms);
            // The command must match, so an unrelated packet does not count as getting through.
            return got && got->head.command == 0x1234u;
        },
        timeout);
}

TEST(FabricCluster, TrafficResumesWhenTheNodeOfAProxyDies) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsCluster cluster(3);
    ASSERT_TRUE(cluster.Ready()) << cluster.Log();
    auto proxyA = FabricProxy(cluster.Urls(), "10.0.0.1");
    auto proxyB = FabricProxy(cluster.Urls(), "10.0.0.2");
    auto a = Module(proxyA->Port(), 17);
    auto b = Module(proxyB->Port(), 23);
    // Waits until proxy A knows of proxy B, so the first send has a route.
    ASSERT_TRUE(SeesProxy(*a, kAddressB, 10s)) << proxyA->Log();
    ASSERT_TRUE(GetsThrough(*a, *b, 10s)) << proxyA->Log() << proxyB->Log();
    // Whichever node each proxy is on, one node going leaves two.
    for (size_t node = 0; node < cluster.Size(); ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        // Kills each node in turn and checks that traffic still flows over the two that are left.
        cluster.Node(node).Kill();
        EXPECT_TRUE(GetsThrough(*a, *b, 15s)) << proxyA->Log() << proxyB->Log();
        // The node must be back and routed before the next one is killed, otherwise only one node
        // would remain.
        ASSERT_TRUE(cluster.Node(node).Restart()) << cluster.Log();
        ASSERT_TRUE(cluster.Routed()) << cluster.Log();
    }
    // Every node went once, so each proxy lost its own and found another.
    for (ProxyProcess* proxy : {proxyA.get(), proxyB.get()}) {
        EXPECT_TRUE(Eventually(
            [&] {
                const std::string log = proxy->Log();
                // Either line counts: the proxy moved to another node, or its fabric came back.
                return log.find("moved to") != std::string::npos || log.find("fabric back") != std::string::npos;
            },
            5s))
            << proxy->Log();
    }
}

TEST(FabricCluster, WrongCredentialsAreSaidInOneLineAndLocalRoutingGoesOn) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsServerOptions options;
    // The server knows only the user proxy-a, whose password is "right".
    options.users = {{"proxy-a", "right", {}, {}}};
    NatsServer nats(options);
    ASSERT_TRUE(nats.Ready()) << nats.Log();
    TempDir dir;
    // The proxy is given that user with a different password, so it is refused at login.
    dir.Write("fabric.conf", "user = proxy-a\npassword = wrong\n");
    auto proxy = FabricProxy(nats.Url(), "10.0.0.1", {"--fabric-config", dir.File("fabric.conf")});
    ASSERT_NE(proxy->Port(), 0) << proxy->Log();
    EXPECT_TRUE(Eventually([&] { return proxy->Log().find("fabric: cannot join") != std::string::npos; }, 10s))
        << proxy->Log();
    // "uthorization" matches both "Authorization" and "authorization".
    EXPECT_NE(proxy->Log().find("uthorization"), std::string::npos) << "says why: " << proxy->Log();
    // The password from the config file must never appear in the log.
    EXPECT_EQ(proxy->Log().find("wrong"), std::string::npos) << "never shows the password";
    auto a = Module(proxy->Port(), 17);
    auto local = Module(proxy->Port(), 18);
    // Routing between two modules on the same proxy still works while the fabric is down.
    ASSERT_TRUE(a->Send(a->Head(18, 0x7777), std::vector<uint8_t>{1}));
    EXPECT_TRUE(local->Receive());
    const CmdHead head = ToProxy(*a, kAddressB, 23, 0x1234);
    ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1}));
    // The packet for proxy B is reported back to its sender, looked up by its sequence number.
    EXPECT_EQ(FailureCode(*a, head.sequence), DST_PROXY_UNREACHABLE);
}

// Each proxy may publish only as itself and hear only its own subjects; with
// those permissions the fabric works, and a forger is stopped by the server.
TEST(FabricCluster, PermissionsBindEachProxyToItsOwnSubjects) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsServerOptions options;
    options.users = {ProxyUser(kAddressA), ProxyUser(kAddressB)};
    NatsServer nats(options);
    ASSERT_TRUE(nats.Ready()) << nats.Log();
    TempDir dir;
    auto proxyA = FabricProxy(nats.Url(), "10.0.0.1", {"--fabric-config", WriteProxyCredentials(dir, kAddressA)});
    auto proxyB = FabricProxy(nats.Url(), "10.0.0.2", {"--fabric-config", WriteProxyCredentials(dir, kAddressB)});
    auto a = Module(proxyA->Port(), 17);
    auto b = Module(proxyB->Port(), 23);
    ASSERT_TRUE(SeesProxy(*a, kAddressB, 10s)) << proxyA->Log() << proxyB->Log();
    EXPECT_TRUE(GetsThrough(*a, *b, 10s)) << proxyA->Log() << proxyB->Log();

    // Proxy a's credentials cannot speak for b, nor listen to b's subjects.
    NatsClientSettings settings;
    settings.urls = nats.Url();
    // The forger logs in with A's real credentials, so any refusal comes from permissions and not
    // from authentication.
    settings.user = "proxy-0a000001";
    settings.password = ProxyPassword(kAddressA);
    NatsConnectOutcome forger = NatsConnect(settings);
    ASSERT_EQ(forger.status, NATS_OK) << forger.error;
    natsSubscription* raw = nullptr;
    // Tries to listen on B's subjects, which the server is expected to log as a Subscription
    // Violation.
    natsConnection_SubscribeSync(&raw, forger.connection.get(), "zq.p.0a000002.>");
    NatsSubscriptionPtr sub(raw);
    const std::vector<uint8_t> packet = PacketBytes(MakeCmdHead(kAddressNone, kAddressNone, 99, 23, 0, 1, 0x6666, 0));
    // Publishes on a subject that belongs to B, which is expected to be logged as a Publish
    // Violation.
    natsConnection_Publish(forger.connection.get(), "zq.p.0a000002.p.0a000003", packet.data(),
                           static_cast<int>(packet.size()));
    // Flushes so the server has handled the publish before the test checks whether B received it.
    natsConnection_FlushTimeout(forger.connection.get(), 2000);
    EXPECT_FALSE(b->Receive(500ms)) << "the server did not pass the forged packet on";
    EXPECT_TRUE(Eventually([&] { return nats.Log().find("Publish Violation") != std::string::npos && nats.Log().find("Subscription Violation") != std::string::npos; }, 3s))
        << nats.Log();
}

TEST(FabricCluster, TlsWithAnAuthorityMadeForTheTest) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    // The test certificates are made with openssl, so the test is skipped when it is missing.
    if (TestCertificates::Binary().empty()) GTEST_SKIP() << "openssl is not installed";
    TestCertificates certs;
    ASSERT_TRUE(certs.Made()) << certs.Log();
    NatsServerOptions options;
    options.tls = certs.ServerTls(true);
    NatsServer nats(options);
    ASSERT_TRUE(nats.Ready()) << nats.Log();
    TempDir dir;
    dir.Write("tls.conf", "tls-ca = " + certs.CaFile() + "\ntls-cert = " + certs.ClientCert() +
                              "\ntls-key = " + certs.ClientKey() + "\ntls-hostname = localhost\n");
    // This config has no tls-ca, so the proxy cannot verify the server against the test authority.
    dir.Write("untrusting.conf", "tls-cert = " + certs.ClientCert() + "\ntls-key = " + certs.ClientKey() + "\n");
    auto proxyA = FabricProxy(nats.Url(), "10.0.0.1", {"--fabric-config", dir.File("tls.conf")});
    auto proxyB = FabricProxy(nats.Url(), "10.0.0.2", {"--fabric-config", dir.File("tls.conf")});
    auto a = Module(proxyA->Port(), 17);
    auto b = Module(proxyB->Port(), 23);
    ASSERT_TRUE(SeesProxy(*a, kAddressB, 10s)) << proxyA->Log() << proxyB->Log();
    EXPECT_TRUE(GetsThrough(*a, *b, 10s));

    // A proxy that does not trust the authority stays out, and says so.
    auto stranger = FabricProxy(nats.Url(), "10.0.0.3", {"--fabric-config", dir.File("untrusting.conf")});
    // The stranger must report that it cannot join rather than fail silently.
    EXPECT_TRUE(Eventually([&] { return stranger->Log().find("fabric: cannot join") != std::string::npos; }, 10s))
        << stranger->Log();
}

}  // namespace
}  // namespace zq::test
