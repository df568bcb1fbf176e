// JetStreamChannel between hosts, each a channel of its own on a real
// nats-server with JetStream, each applying into memory.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "fabric/FabricOptions.h"
#include "jetstream/JetStreamChannel.h"
#include "support/Eventually.h"
#include "support/NatsClient.h"
#include "support/NatsCluster.h"
#include "support/NatsServer.h"

namespace zq::configd {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using Clock = std::chrono::steady_clock;

// A host: its channel and what it was given to apply.
class Host {
public:
    Host(const std::string& urls, const std::string& name, VersionLimits limits = {},
         const std::string& password = "") {
        JetStreamSettings s;
        if (!password.empty()) {
            s.credentials.user = name;
            s.credentials.password = password;
        }
        fabric::CheckFabricUrls(urls, s.urls);
        s.host = name;
        s.limits = limits;
        s.catchUpWait = 10s;
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_log += line + "\n";
        };
        m_channel = std::make_unique<JetStreamChannel>(s);
    }
    bool Start() {
        std::string error;
        const bool ok = m_channel->Start([this](const ConfigVersion& v) { return Apply(v); }, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    JetStreamChannel& Channel() { return *m_channel; }

    // Apply answers this code; or first sleeps this long.
    std::atomic<uint32_t> code{kSyncDone};
    std::atomic<int> sleepMs{0};

    std::optional<ConfigVersion> Latest(uint16_t module) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_applied.rbegin(); it != m_applied.rend(); ++it)
            if (it->module == module) return *it;
        return std::nullopt;
    }
    size_t Count(uint16_t module) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::count_if(m_applied.begin(), m_applied.end(), [&](const ConfigVersion& v) { return v.module == module; });
    }
    std::string Log() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }

private:
    uint32_t Apply(const ConfigVersion& v) {
        if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
        std::lock_guard<std::mutex> guard(m_lock);
        m_applied.push_back(v);
        return code;
    }
    std::mutex m_lock;
    std::vector<ConfigVersion> m_applied;
    std::string m_log;
    std::unique_ptr<JetStreamChannel> m_channel;
};

ConfigVersion Version(uint16_t module, std::map<std::string, std::string> files, uint32_t value1 = 0) {
    ConfigVersion v;
    v.module = module;
    v.timeMs = 1'700'000'000'000;
    v.origin = "ignored: the channel names its own host";
    v.value1 = value1;
    for (auto& [name, content] : files) v.files.push_back({name, "", content});
    return v;
}

// The files of a version as name → content.
std::map<std::string, std::string> Files(const std::optional<ConfigVersion>& v) {
    std::map<std::string, std::string> files;
    if (v)
        for (const ConfigFile& f : v->files) files[f.name] = f.content;
    return files;
}

class JetStreamChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed";
        test::NatsServerOptions options;
        options.jetstream = true;
        m_server = std::make_unique<test::NatsServer>(options);
        ASSERT_TRUE(m_server->Ready()) << m_server->Log();
    }
    // Hosts started, each hearing all the others.
    std::vector<std::unique_ptr<Host>> Hosts(std::vector<std::string> names, VersionLimits limits = {}) {
        std::vector<std::unique_ptr<Host>> hosts;
        for (const std::string& name : names) {
            hosts.push_back(std::make_unique<Host>(m_server->Url(), name, limits));
            if (!hosts.back()->Start()) return {};
        }
        for (auto& h : hosts)
            EXPECT_TRUE(Eventually([&] { return h->Channel().HostsUp().size() == names.size() - 1; }, 5s))
                << h->Log();
        return hosts;
    }
    static Clock::time_point In(std::chrono::milliseconds ms) { return Clock::now() + ms; }

    std::unique_ptr<test::NatsServer> m_server;
};

TEST_F(JetStreamChannelTest, AVersionOfAnySizeReachesEveryHostAndIsConfirmed) {
    auto hosts = Hosts({"a", "b", "c"});
    ASSERT_EQ(hosts.size(), 3u);
    // 3 MiB in one file travels in parts; the same content twice, an empty
    // file and a subfolder travel too.
    std::string big(3u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::map<std::string, std::string> files = {
        {"big.bin", big}, {"copy.ini", "x=1\n"}, {"empty", ""}, {"sub/dir/x.ini", "x=1\n"}};
    EXPECT_EQ(hosts[0]->Channel().Distribute(Version(12, files, 77), In(5000ms)), kSyncDone);
    const auto mine = hosts[0]->Latest(12);
    ASSERT_TRUE(mine);
    EXPECT_GT(mine->number, 0u);
    for (auto& h : hosts) {
        const auto v = h->Latest(12);
        ASSERT_TRUE(v) << h->Log();
        EXPECT_EQ(v->number, mine->number);
        EXPECT_EQ(v->origin, "a");
        EXPECT_EQ(v->value1, 77u);
        EXPECT_TRUE(Files(v) == files);
        EXPECT_EQ(v->files[0].sha256.size(), 64u);
    }
}

TEST_F(JetStreamChannelTest, AHostThatWasDownCatchesUpOnStartWithTheLatestOfEachModule) {
    auto hosts = Hosts({"a"});
    ASSERT_EQ(hosts.size(), 1u);
    Host& a = *hosts[0];
    EXPECT_EQ(a.Channel().Distribute(Version(7, {{"m.ini", "one"}}), In(3000ms)), kSyncDone);
    EXPECT_EQ(a.Channel().Distribute(Version(7, {{"m.ini", "two"}}), In(3000ms)), kSyncDone);
    EXPECT_EQ(a.Channel().Distribute(Version(8, {{"n.ini", "three"}}), In(3000ms)), kSyncDone);

    Host late(m_server->Url(), "late");
    ASSERT_TRUE(late.Start());
    // By the time Start returns, without anyone asking.
    EXPECT_EQ(Files(late.Latest(7)), Files(a.Latest(7)));
    EXPECT_EQ(Files(late.Latest(7)).at("m.ini"), "two");
    EXPECT_EQ(late.Latest(7)->number, a.Latest(7)->number);
    EXPECT_EQ(Files(late.Latest(8)).at("n.ini"), "three");
    EXPECT_EQ(late.Count(7), 1u);

    // And it takes part from then on: the next version waits for it.
    ASSERT_TRUE(Eventually([&] { return a.Channel().HostsUp().size() == 1; }, 5s));
    late.sleepMs = 300;
    EXPECT_EQ(a.Channel().Distribute(Version(7, {{"m.ini", "four"}}), In(3000ms)), kSyncDone);
    EXPECT_EQ(Files(late.Latest(7)).at("m.ini"), "four");
}

TEST_F(JetStreamChannelTest, TwoHostsSyncingOneModuleAtOnceEndOnTheSameVersionEverywhere) {
    auto hosts = Hosts({"a", "b", "c"});
    ASSERT_EQ(hosts.size(), 3u);
    for (int round = 0; round < 3; ++round) {
        auto fromA = std::async(std::launch::async, [&] {
            return hosts[0]->Channel().Distribute(Version(9, {{"f", "from a " + std::to_string(round)}}), In(5000ms));
        });
        auto fromB = std::async(std::launch::async, [&] {
            return hosts[1]->Channel().Distribute(Version(9, {{"f", "from b " + std::to_string(round)}}), In(5000ms));
        });
        EXPECT_EQ(fromA.get(), kSyncDone);
        EXPECT_EQ(fromB.get(), kSyncDone);
        const auto last = hosts[2]->Latest(9);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->number, std::max(hosts[0]->Latest(9)->number, hosts[1]->Latest(9)->number));
        for (auto& h : hosts) {
            EXPECT_EQ(h->Latest(9)->number, last->number);
            EXPECT_EQ(Files(h->Latest(9)), Files(last));
            // In the stream's order: one replaced before a host read it
            // is never applied after its successor.
            EXPECT_GE(h->Count(9), round + 1u);
        }
    }
}

TEST_F(JetStreamChannelTest, TheCodeSaysWhichHostCouldNotTakeTheVersion) {
    VersionLimits limits;
    limits.maxFiles = 2;
    auto hosts = Hosts({"a", "b", "c"}, limits);
    ASSERT_EQ(hosts.size(), 3u);
    Host& a = *hosts[0];
    Host& b = *hosts[1];
    // No space on one host: 17, and the others still took it.
    b.code = kSyncNoSpace;
    EXPECT_EQ(a.Channel().Distribute(Version(3, {{"f", "1"}}), In(3000ms)), kSyncNoSpace);
    EXPECT_EQ(Files(hosts[2]->Latest(3)).at("f"), "1");
    // A host that is up but does not answer in time: 4.
    b.code = kSyncDone;
    b.sleepMs = 1500;
    EXPECT_EQ(a.Channel().Distribute(Version(3, {{"f", "2"}}), In(700ms)), kSyncNotConfirmed);
    EXPECT_TRUE(Eventually([&] { return Files(b.Latest(3))["f"] == "2"; }, 5s));
    b.sleepMs = 0;
    // A host that answers with something else: 4.
    b.code = 99;
    EXPECT_EQ(a.Channel().Distribute(Version(3, {{"f", "3"}}), In(3000ms)), kSyncNotConfirmed);
    b.code = kSyncDone;
    // A version over the hosts' limits is skipped and counted there: 4.
    EXPECT_EQ(a.Channel().Distribute(Version(3, {{"f", "4"}, {"g", "4"}, {"h", "4"}}), In(1000ms)),
              kSyncNotConfirmed);
    EXPECT_EQ(b.Channel().Totals().oversize, 1u);
    // A host that left in good order is not waited for.
    hosts[2]->Channel().Stop();
    ASSERT_TRUE(Eventually([&] { return a.Channel().HostsUp().size() == 1; }, 2s));
    EXPECT_EQ(a.Channel().Distribute(Version(3, {{"f", "5"}}), In(3000ms)), kSyncDone);
}

TEST_F(JetStreamChannelTest, WithoutTheServerAVersionIsAppliedHereAloneWithCode4) {
    auto hosts = Hosts({"a", "b"});
    ASSERT_EQ(hosts.size(), 2u);
    m_server->Kill();
    ASSERT_TRUE(Eventually(
        [&] { return hosts[0]->Channel().Distribute(Version(4, {{"f", "alone"}}), In(1000ms)) == kSyncNotConfirmed; },
        5s));
    const auto v = hosts[0]->Latest(4);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->number, 0u);  // numbered by the local history
    EXPECT_EQ(Files(v).at("f"), "alone");
    EXPECT_FALSE(hosts[1]->Latest(4));
    EXPECT_GE(hosts[0]->Channel().Totals().localOnly, 1u);
    // No space here is still told as such.
    hosts[0]->code = kSyncNoSpace;
    EXPECT_EQ(hosts[0]->Channel().Distribute(Version(4, {{"f", "full"}}), In(1000ms)), kSyncNoSpace);

    // The server back: the hosts sync through it again.
    hosts[0]->code = kSyncDone;
    ASSERT_TRUE(m_server->Restart());
    // Once both are back on it, b too.
    ASSERT_TRUE(Eventually(
        [&] {
            return hosts[0]->Channel().Distribute(Version(4, {{"f", "again"}}), In(1000ms)) == kSyncDone &&
                   Files(hosts[1]->Latest(4))["f"] == "again";
        },
        15s))
        << hosts[0]->Log() << hosts[1]->Log();
}

TEST_F(JetStreamChannelTest, MalformedVersionsOnTheStreamAreCountedAndSkipped) {
    auto hosts = Hosts({"a", "b"});
    ASSERT_EQ(hosts.size(), 2u);
    test::NatsClientSettings client;
    client.urls = m_server->Url();
    auto raw = test::NatsConnect(client);
    ASSERT_TRUE(raw.connection) << raw.error;
    jsCtx* js = nullptr;
    ASSERT_EQ(natsConnection_JetStream(&js, raw.connection.get(), nullptr), NATS_OK);
    const auto put = [&](const std::string& subject, const std::string& bytes) {
        jsPubAck* ack = nullptr;
        EXPECT_EQ(js_Publish(&ack, js, subject.c_str(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr),
                  NATS_OK);
        jsPubAck_Destroy(ack);
    };
    // Garbage; a manifest naming a parent folder; one for another module
    // than its subject; one whose content is nowhere.
    Manifest m;
    m.module = 5;
    m.partSize = 4096;
    m.origin = "x";
    m.files = {{"../f", std::string(64, 'a'), 1}};
    // Each on a subject of its own: the stream keeps only the latest of one.
    put("zq.config.version.15", "not a version");
    put("zq.config.version.16", EncodeManifest(m));
    m.files[0].name = "f";
    put("zq.config.version.6", EncodeManifest(m));
    put("zq.config.version.5", EncodeManifest(m));
    jsCtx_Destroy(js);
    // Then a good one, which every host takes.
    EXPECT_EQ(hosts[0]->Channel().Distribute(Version(5, {{"f", "good"}}), In(3000ms)), kSyncDone);
    for (auto& h : hosts) {
        EXPECT_EQ(Files(h->Latest(5)).at("f"), "good");
        EXPECT_EQ(h->Count(5), 1u);
        EXPECT_EQ(h->Channel().Totals().malformed, 3u);
        EXPECT_EQ(h->Channel().Totals().missingContent, 1u);
        EXPECT_NE(h->Log().find("cannot be read, skipped"), std::string::npos) << h->Log();
    }
}

// On a cluster of three the stream keeps three copies, and hosts on
// different servers of it sync through it.
TEST(JetStreamChannelCluster, ThreeCopiesAndHostsOnEveryServer) {
    if (test::NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed";
    test::NatsServerOptions options;
    options.jetstream = true;
    test::NatsCluster cluster(3, options);
    ASSERT_TRUE(cluster.Ready()) << cluster.Log();
    std::vector<std::unique_ptr<Host>> hosts;
    for (size_t i = 0; i < 3; ++i) {
        hosts.push_back(std::make_unique<Host>(cluster.Node(i).Url(), "h" + std::to_string(i)));
        ASSERT_TRUE(hosts.back()->Start());
    }
    for (auto& h : hosts) ASSERT_TRUE(Eventually([&] { return h->Channel().HostsUp().size() == 2; }, 15s)) << h->Log();
    EXPECT_EQ(hosts[0]->Channel().Distribute(Version(30, {{"f", "one"}}), Clock::now() + 5000ms), kSyncDone)
        << hosts[0]->Log();
    EXPECT_EQ(hosts[2]->Channel().Distribute(Version(30, {{"f", "two"}}), Clock::now() + 5000ms), kSyncDone)
        << hosts[2]->Log();
    for (auto& h : hosts) EXPECT_EQ(Files(h->Latest(30)).at("f"), "two") << h->Log();

    test::NatsClientSettings client;
    client.urls = cluster.Node(1).Url();
    auto raw = test::NatsConnect(client);
    ASSERT_TRUE(raw.connection) << raw.error;
    jsCtx* js = nullptr;
    ASSERT_EQ(natsConnection_JetStream(&js, raw.connection.get(), nullptr), NATS_OK);
    jsStreamInfo* info = nullptr;
    ASSERT_EQ(js_GetStreamInfo(&info, js, "ZQ_CONFIG", nullptr, nullptr), NATS_OK);
    EXPECT_EQ(info->Config->Replicas, 3);
    EXPECT_EQ(info->Config->MaxMsgsPerSubject, 1);
    EXPECT_EQ(info->Config->Storage, js_FileStorage);
    jsStreamInfo_Destroy(info);
    jsCtx_Destroy(js);
}

// Servers without JetStream: the host starts all the same, and applies its
// versions alone with code 4.
TEST(JetStreamChannelUnavailable, WithoutJetStreamAVersionIsAppliedHereAlone) {
    if (test::NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed";
    test::NatsServer server;
    ASSERT_TRUE(server.Ready()) << server.Log();
    Host a(server.Url(), "a");
    ASSERT_TRUE(a.Start());
    EXPECT_EQ(a.Channel().Distribute(Version(6, {{"f", "here"}}), Clock::now() + 1000ms), kSyncNotConfirmed);
    ASSERT_TRUE(a.Latest(6));
    EXPECT_EQ(a.Latest(6)->number, 0u);
    EXPECT_EQ(a.Channel().Totals().localOnly, 1u);
    EXPECT_NE(a.Log().find("stream ZQ_CONFIG not usable yet"), std::string::npos) << a.Log();
}

// The permissions docs/configd.md gives each host (its own presence and
// confirm subjects only) are enough to sync.
TEST(JetStreamChannelPermissions, AHostLimitedToItsOwnSubjectsSyncs) {
    if (test::NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed";
    test::NatsServerOptions options;
    options.jetstream = true;
    for (const std::string host : {"east", "west"})
        options.users.push_back({host, "pw-" + host,
                                 {"zq.config.version.*", "zq.config.content.>", "zq.config.presence." + host,
                                  "zq.config.confirm." + host, "$JS.API.>", "$JS.FC.>"},
                                 {"zq.config.presence.*", "zq.config.confirm.*", "_INBOX.>"}});
    test::NatsServer server(options);
    ASSERT_TRUE(server.Ready()) << server.Log();
    Host east(server.Url(), "east", {}, "pw-east");
    Host west(server.Url(), "west", {}, "pw-west");
    ASSERT_TRUE(east.Start());
    ASSERT_TRUE(west.Start());
    ASSERT_TRUE(Eventually([&] { return east.Channel().HostsUp().size() == 1; }, 5s)) << east.Log();
    std::string big(1u << 20, 'b');
    EXPECT_EQ(east.Channel().Distribute(Version(21, {{"f", "x"}, {"g", big}}), Clock::now() + 3000ms), kSyncDone)
        << east.Log() << west.Log();
    EXPECT_EQ(Files(west.Latest(21)).at("g"), big);
}

}  // namespace
}  // namespace zq::configd
