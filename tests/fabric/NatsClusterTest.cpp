// A three-member cluster from tests/support: messages cross from one member
// to another, and a client given every member's URL keeps publishing when
// its member is killed; the member comes back on the same ports.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zq::test
