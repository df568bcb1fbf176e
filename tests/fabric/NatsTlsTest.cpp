// TLS between clients and a nats-server, with an authority and certificates
// that tests/support makes with openssl: a client that trusts the authority
// gets in, one that does not is refused, and so is one without a certificate
// where the server asks for it.
#include <gtest/gtest.h>

#include <string>

#include "fabric/NatsTest.h"
#include "support/TestCertificates.h"

namespace zq::test {
namespace {

TEST(NatsTls, AdmitsOnlyClientsThatTrustTheAuthorityAndShowWhatIsAsked) {
    ZQ_SKIP_WITHOUT_NATS_SERVER();
    if (TestCertificates::Binary().empty()) GTEST_SKIP() << "openssl is not installed";
    TestCertificates certs;
    ASSERT_TRUE(certs.Made()) << certs.Log();
    NatsClientSettings trusting;
    trusting.caFile = certs.CaFile();
    trusting.expectedHostname = "localhost";
    NatsClientSettings withCertificate = trusting;
    withCertificate.certFile = certs.ClientCert();
    withCertificate.keyFile = certs.ClientKey();
    NatsClientSettings elsewhere = trusting;
    elsewhere.expectedHostname = "elsewhere.test";
    NatsClientSettings untrusting;
    untrusting.tls = true;
    struct Case {
        const char* what;
        bool verifyClients;
        NatsClientSettings client;
        bool admitted;
    };
    const Case cases[] = {
        {"trusts the authority", false, trusting, true},
        {"trusts nothing", false, untrusting, false},
        {"expects another host name", false, elsewhere, false},
        {"shows its certificate", true, withCertificate, true},
        {"shows no certificate where one is asked", true, trusting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NatsServerOptions options;
        options.tls = certs.ServerTls(c.verifyClients);
        NatsServer server(options);
        ASSERT_TRUE(server.Ready()) << server.Log();
        NatsClientSettings settings = c.client;
        settings.urls = server.Url();
        const NatsConnectOutcome outcome = NatsConnect(settings);
        ASSERT_EQ(outcome.status == NATS_OK, c.admitted) << outcome.error << "\n" << server.Log();
        if (!c.admitted) continue;
        NatsSubscriptionPtr sub = SubscribeSync(outcome.connection.get(), "zq.tls");
        ASSERT_TRUE(sub);
        ASSERT_EQ(natsConnection_PublishString(outcome.connection.get(), "zq.tls", "sealed"), NATS_OK);
        EXPECT_EQ(NextText(sub.get()), "sealed");
    }
}

}  // namespace
}  // namespace zq::test
