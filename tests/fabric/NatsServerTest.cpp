// A single nats-server from tests/support: it takes clients and carries
// messages, admits only the credentials it was given, and holds each user to
// its permissions.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fabric/NatsTest.h"
#include "support/Eventually.h"

namespace zq::test {
namespace {

// Starts a server on its own, connects with the client library's raw call, and checks that one
// message makes the round trip on a single connection; NextText waits up to its default five
// seconds.
TEST(NatsServer, TakesAClientAndCarriesAMessage) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsServer server;
    ASSERT_TRUE(server.Ready()) << server.Log();
    // The URL is built from loopback and the port the server reports, so the test can compare it
    // as an exact string.
    EXPECT_EQ(server.Url(), "nats://127.0.0.1:" + std::to_string(server.Port()));

    natsConnection* raw = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&raw, server.Url().c_str()), NATS_OK) << server.Log();
    NatsConnectionPtr client(raw);
    NatsSubscriptionPtr sub = SubscribeSync(client.get(), "zq.test.one");
    ASSERT_TRUE(sub);
    ASSERT_EQ(natsConnection_PublishString(client.get(), "zq.test.one", "hello"), NATS_OK);
    EXPECT_EQ(NextText(sub.get()), "hello");

    // The server's output is kept for failure messages, and so is its
    // monitoring endpoint's view of the client.
    EXPECT_NE(server.Log().find("Server is ready"), std::string::npos) << server.Log();
    // A plain substring search, so it depends on the exact spacing of "\"num_connections\": 1" in
    // the endpoint's JSON, and it counts only this one client.
    EXPECT_NE(server.Monitor("/connz").find("\"num_connections\": 1"), std::string::npos) << server.Monitor("/connz");
}

// Each case starts a fresh server from one of two option sets, so a refused login in one case
// cannot affect the next.
TEST(NatsServer, AdmitsOnlyTheCredentialsItWasGiven) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    NatsServerOptions byUser;
    byUser.users.push_back({"proxy", "s3cret", {}, {}});
    NatsServerOptions byToken;
    byToken.token = "t0ken";
    // A reference to one of the two option sets above, which outlive the loop.
    struct Case {
        const char* what;
        const NatsServerOptions& server;
        std::string user, password, token;
        bool admitted;
    };
    const Case cases[] = {
        {"right user and password", byUser, "proxy", "s3cret", "", true},
        {"wrong password", byUser, "proxy", "guess", "", false},
        {"unknown user", byUser, "stranger", "s3cret", "", false},
        {"no credentials for a user list", byUser, "", "", "", false},
        {"right token", byToken, "", "", "t0ken", true},
        {"wrong token", byToken, "", "", "guess", false},
        {"no token", byToken, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NatsServer server(c.server);
        ASSERT_TRUE(server.Ready()) << server.Log();
        NatsClientSettings settings;
        settings.urls = server.Url();
        settings.user = c.user;
        settings.password = c.password;
        settings.token = c.token;
        const NatsConnectOutcome outcome = NatsConnect(settings);
        // Compares admission only, so any status other than NATS_OK counts as refused.
        EXPECT_EQ(outcome.status == NATS_OK, c.admitted) << outcome.error;
        // A refused case must also name "Authorization Violation" in the error text, so a
        // connection that fails for some other reason still fails the test.
        if (!c.admitted) {
            EXPECT_NE(outcome.error.find("Authorization Violation"), std::string::npos) << outcome.error;
        }
    }
}

// What the client's error handler heard, from its own thread.
struct HeardErrors {
    std::mutex mutex;
    std::vector<std::string> texts;

    // Runs on the client library's thread with the closure passed as onErrorClosure; the mutex
    // keeps Heard and All on the test thread from reading texts while this appends. Each entry is
    // the status text, a colon, and the connection's last error, or nothing after the colon when
    // there is none.
    static void OnError(natsConnection* connection, natsSubscription*, natsStatus status, void* closure) {
        auto* heard = static_cast<HeardErrors*>(closure);
        const char* text = nullptr;
        natsConnection_GetLastError(connection, &text);
        std::lock_guard lock(heard->mutex);
        heard->texts.push_back(std::string(natsStatus_GetText(status)) + ": " + (text ? text : ""));
    }
    // A substring match over everything heard so far; nothing is ever cleared, so an error once
    // heard stays heard.
    bool Heard(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const std::string& t : texts) all += t + "\n";
        return all;
    }
};

TEST(NatsServer, HoldsAUserToItsAllowLists) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    // A proxy may take only its own subjects and publish under the prefix;
    // the operator's user may do anything.
    NatsServerOptions options;
    // By the outcomes below, the third field is the publish list and the fourth the subscribe
    // list: p1 may publish anywhere under zq. but subscribe only under zq.p1. The empty lists for
    // admin leave it unrestricted.
    options.users.push_back({"p1", "one", {"zq.>"}, {"zq.p1.>"}});
    options.users.push_back({"admin", "all", {}, {}});
    NatsServer server(options);
    ASSERT_TRUE(server.Ready()) << server.Log();
    HeardErrors heard;
    NatsClientSettings settings;
    settings.urls = server.Url();
    settings.user = "p1";
    settings.password = "one";
    settings.onError = HeardErrors::OnError;
    settings.onErrorClosure = &heard;
    NatsConnectOutcome p1 = NatsConnect(settings);
    ASSERT_EQ(p1.status, NATS_OK) << p1.error;
    settings.user = "admin";
    settings.password = "all";
    // Only p1's connection gets the handler, so every text in `heard` comes from p1.
    settings.onError = nullptr;
    NatsConnectOutcome admin = NatsConnect(settings);
    ASSERT_EQ(admin.status, NATS_OK) << admin.error;

    NatsSubscriptionPtr own = SubscribeSync(p1.connection.get(), "zq.p1.in");
    ASSERT_TRUE(own);
    natsSubscription* raw = nullptr;
    // The client takes the subscription locally and returns NATS_OK even though the server will
    // refuse it.
    ASSERT_EQ(natsConnection_SubscribeSync(&raw, p1.connection.get(), "zq.p2.in"), NATS_OK);
    NatsSubscriptionPtr foreign(raw);
    // The server refuses the subscription after the fact; the client hears it
    // through its error handler.
    EXPECT_TRUE(Eventually([&] { return heard.Heard("Permissions Violation for Subscription to \"zq.p2.in\""); },
                           std::chrono::seconds(10)))
        << heard.All();

    ASSERT_EQ(natsConnection_PublishString(admin.connection.get(), "zq.p2.in", "not for p1"), NATS_OK);
    ASSERT_EQ(natsConnection_PublishString(admin.connection.get(), "zq.p1.in", "for p1"), NATS_OK);
    EXPECT_EQ(NextText(own.get()), "for p1");
    // Three hundred ms is enough here because the message on zq.p2.in was published on the same
    // connection before "for p1", which has already arrived.
    EXPECT_EQ(NextText(foreign.get(), 300), std::nullopt);

    // Publishing outside the allow list is refused the same way.
    ASSERT_EQ(natsConnection_PublishString(p1.connection.get(), "elsewhere", "x"), NATS_OK);
    // As with the subscription, the local publish returns NATS_OK, and only the error handler
    // reveals the refusal.
    EXPECT_TRUE(Eventually([&] { return heard.Heard("Permissions Violation for Publish to \"elsewhere\""); },
                           std::chrono::seconds(10)))
        << heard.All();
}

}  // namespace
}  // namespace zq::test
