// A three-member cluster from tests/support: messages cross from one member
// to another, and a client given every member's URL keeps publishing when
// its member is killed; the member comes back on the same ports. With
// relayed routes, one member is cut off and frozen, and healed again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fabric/NatsTest.h"
#include "support/NatsCluster.h"

namespace zq::test {
namespace {

NatsConnectOutcome ConnectTo(const std::string& urls) {
    NatsClientSettings settings;
    settings.urls = urls;
    return NatsConnect(settings);
}

std::string ConnectedUrl(natsConnection* connection) {
    char url[256] = {};
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    return url;
}

// What `sub` receives, in order, until `last` comes or `timeout` passes.
std::vector<std::string> ReceiveUntil(natsSubscription* sub, const std::string& last,
                                      std::chrono::milliseconds timeout) {
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((texts.empty() || texts.back() != last) && std::chrono::steady_clock::now() < deadline)
        if (auto text = NextText(sub, 50)) texts.push_back(*text);
    return texts;
}

void Publish(natsConnection* connection, const std::string& subject, const std::string& text) {
    natsConnection_PublishString(connection, subject.c_str(), text.c_str());
    natsConnection_FlushTimeout(connection, 5000);
}

TEST(NatsCluster, CarriesMessagesAcrossMembersAndOutlivesAKilledOne) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsCluster cluster(3);
    ASSERT_TRUE(cluster.Ready()) << cluster.Log();
    const std::string subject = "zq.cluster.test";

    NatsConnectOutcome far = ConnectTo(cluster.Node(2).Url());
    ASSERT_EQ(far.status, NATS_OK) << far.error;
    NatsSubscriptionPtr sub = SubscribeSync(far.connection.get(), subject);
    ASSERT_TRUE(sub);
    // Every URL, the first member's first: the client starts there.
    NatsConnectOutcome near = ConnectTo(cluster.Urls());
    ASSERT_EQ(near.status, NATS_OK) << near.error;
    ASSERT_EQ(ConnectedUrl(near.connection.get()), cluster.Node(0).Url());
    EXPECT_TRUE(PublishUntilReceived(near.connection.get(), sub.get(), subject, "from the first member")) << cluster.Log();

    const uint16_t port = cluster.Node(0).Port();
    cluster.Node(0).Kill();
    EXPECT_TRUE(PublishUntilReceived(near.connection.get(), sub.get(), subject, "after the kill")) << cluster.Log();
    EXPECT_NE(ConnectedUrl(near.connection.get()), cluster.Node(0).Url());
    // A client that starts now passes over the dead member.
    NatsConnectOutcome late = ConnectTo(cluster.Urls());
    ASSERT_EQ(late.status, NATS_OK) << late.error;
    EXPECT_TRUE(PublishUntilReceived(late.connection.get(), sub.get(), subject, "from a late client")) << cluster.Log();

    ASSERT_TRUE(cluster.Node(0).Restart()) << cluster.Log();
    EXPECT_EQ(cluster.Node(0).Port(), port);
    ASSERT_TRUE(cluster.Routed()) << cluster.Log();
    NatsConnectOutcome back = ConnectTo(cluster.Node(0).Url());
    ASSERT_EQ(back.status, NATS_OK) << back.error;
    EXPECT_TRUE(PublishUntilReceived(back.connection.get(), sub.get(), subject, "from the member restarted")) << cluster.Log();
}

// Member 1 is partitioned while its client publishes to a subscriber on
// member 0; a client of member 2, whose routes stay, shows that the rest of
// the cluster still works.
TEST(NatsCluster, RelayedRoutesLetOneMemberBeCutOffAndFrozen) {
    using ::testing::Contains;
    using ::testing::ElementsAre;
    using ::testing::Not;
    using ::testing::StartsWith;
    using State = TcpRelay::State;
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsCluster cluster(3, NatsRoutes::Relayed);
    ASSERT_TRUE(cluster.Ready()) << cluster.Log();
    const std::string subject = "zq.partition.test";
    const auto quiet = std::chrono::seconds(1);  // long enough for a message that could cross
    const auto slow = std::chrono::seconds(30);

    NatsConnectOutcome receiver = ConnectTo(cluster.Node(0).Url());
    ASSERT_EQ(receiver.status, NATS_OK) << receiver.error;
    NatsSubscriptionPtr sub = SubscribeSync(receiver.connection.get(), subject);
    ASSERT_TRUE(sub);
    NatsConnectOutcome cutOff = ConnectTo(cluster.Node(1).Url());
    ASSERT_EQ(cutOff.status, NATS_OK) << cutOff.error;
    NatsConnectOutcome other = ConnectTo(cluster.Node(2).Url());
    ASSERT_EQ(other.status, NATS_OK) << other.error;
    natsConnection* const partitioned = cutOff.connection.get();
    EXPECT_TRUE(PublishUntilReceived(partitioned, sub.get(), subject, "before")) << cluster.Log();

    cluster.Partition(1, State::Cut);
    // Members 0 and 2 keep the route between them.
    const auto isolated = [&] {
        return cluster.RouteCount(1) == 0u && cluster.RouteCount(0) == 1u && cluster.RouteCount(2) == 1u;
    };
    EXPECT_TRUE(Eventually(isolated, slow, std::chrono::milliseconds(50))) << cluster.Log();
    EXPECT_TRUE(PublishUntilReceived(other.connection.get(), sub.get(), subject, "others while cut")) << cluster.Log();
    Publish(partitioned, subject, "while cut");
    EXPECT_THAT(ReceiveUntil(sub.get(), "while cut", quiet), Not(Contains("while cut"))) << cluster.Log();

    cluster.Heal(1);
    ASSERT_TRUE(cluster.Routed(slow)) << cluster.Log();
    EXPECT_TRUE(PublishUntilReceived(partitioned, sub.get(), subject, "after the cut")) << cluster.Log();

    // Observed with nats-server 2.9 and its default ping interval (two
    // minutes): a frozen route stays in /routez, and what was published
    // meanwhile waits in socket buffers and arrives, in order, on healing.
    // With pings every second (ping_interval: "1s", ping_max: 2 in
    // extraConfig) the members drop the frozen routes as stale within about
    // three seconds, dial again once healed, and those messages are lost.
    cluster.Partition(1, State::Blackhole);
    for (const char* text : {"frozen 1", "frozen 2", "frozen 3"}) Publish(partitioned, subject, text);
    EXPECT_THAT(ReceiveUntil(sub.get(), "frozen 3", quiet), Not(Contains(StartsWith("frozen")))) << cluster.Log();
    EXPECT_TRUE(PublishUntilReceived(other.connection.get(), sub.get(), subject, "others while frozen"))
        << cluster.Log();

    cluster.Heal(1);
    std::vector<std::string> frozen;
    for (const std::string& text : ReceiveUntil(sub.get(), "frozen 3", slow))
        if (text.starts_with("frozen")) frozen.push_back(text);
    EXPECT_THAT(frozen, ElementsAre("frozen 1", "frozen 2", "frozen 3")) << cluster.Log();
    EXPECT_TRUE(PublishUntilReceived(partitioned, sub.get(), subject, "after the freeze")) << cluster.Log();
}

}  // namespace
}  // namespace zq::test
