// zq-proxy's option parser on its own: what the fabric options accept, and
// the one line it says for each bad value.
#include <gtest/gtest.h>

#include "ProxyOptions.h"
#include "platform/Seams.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using proxy::ProxyOptions;

// Runs ParseProxyOptions in-process, with the settings store pointed at a file in a per-test
// folder, so only files the test writes are read.
class ProxyOptionsTest : public ::testing::Test {
protected:
    // No settings store unless a test writes one: the machine's must not leak in.
    void SetUp() override { platform::SetSettingsStorePath(m_dir.File("registry.ini")); }
    // Clears the store path set in SetUp, so later tests see the default lookup again.
    void TearDown() override { platform::ResetSeams(); }

    // Writes proxy.conf and appends --config only for a non-empty config, and puts the program
    // name first where argv[0] would be. The message is cleared so each call's text stands alone.
    // Returns nullopt when the options are accepted, else the exit code.
    std::optional<int> Parse(std::vector<std::string> args, const std::string& config = {}) {
        if (!config.empty()) {
            m_dir.Write("proxy.conf", config);
            args.insert(args.end(), {"--config", m_dir.File("proxy.conf")});
        }
        args.insert(args.begin(), "zq-proxy");
        m_message.clear();
        return proxy::ParseProxyOptions(args, m_options, m_message);
    }

    TempDir m_dir;
    ProxyOptions m_options;
    std::string m_message;
};

TEST_F(ProxyOptionsTest, FabricDeadlineAliasRangeAndUrlsThatAreAccepted) {
    // With no options the defaults are a 2000 ms deadline, aliases 61440 to 65279 and no URLs. A
    // bare 5 counts as seconds, spaces around list items are trimmed, and a bracketed IPv6 host is
    // accepted. In the last case the flag's 3s beats the file's 750ms.
    const struct {
        std::vector<std::string> args;
        const char* config;
        int64_t deadlineMs;
        uint16_t aliasFirst;
        uint16_t aliasLast;
        std::vector<std::string> urls;
    } cases[] = {
        {{}, "", 2000, 61440, 65279, {}},
        {{"--fabric-deadline", "100ms"}, "", 100, 61440, 65279, {}},
        {{"--fabric-deadline", "1m"}, "", 60000, 61440, 65279, {}},
        {{"--fabric-deadline", "5"}, "", 5000, 61440, 65279, {}},
        {{"--alias-range", "1-16"}, "", 2000, 1, 16, {}},
        {{"--alias-range", "65520-65535"}, "", 2000, 65520, 65535, {}},
        {{"--address", "10.0.0.1", "--fabric", " nats://a:4222 ,tls://b:4443"}, "", 2000, 61440, 65279,
         {"nats://a:4222", "tls://b:4443"}},
        {{"--address", "10.0.0.1", "--fabric", "nats://[::1]:65535"}, "", 2000, 61440, 65279, {"nats://[::1]:65535"}},
        // The configuration file's reader splits a list at its commas.
        {{}, "address = 10.0.0.1\nfabric = nats://a:4222, tls://b:4443\nfabric-deadline = 750ms\nalias-range = 100-200\n",
         750, 100, 200, {"nats://a:4222", "tls://b:4443"}},
        {{"--fabric-deadline", "3s"}, "fabric-deadline = 750ms\n", 3000, 61440, 65279, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.config);
        // nullopt means accepted; the parser's message is printed when it is not.
        ASSERT_EQ(Parse(c.args, c.config), std::nullopt) << m_message;
        EXPECT_EQ(m_options.fabricDeadline.count(), c.deadlineMs);
        EXPECT_EQ(m_options.aliasFirst, c.aliasFirst);
        EXPECT_EQ(m_options.aliasLast, c.aliasLast);
        EXPECT_EQ(m_options.fabricUrls, c.urls);
    }
}

TEST_F(ProxyOptionsTest, BadValuesExit64WithOneLineSayingWhy) {
    // Shared tails of the expected messages; each case's line is the option, the quoted value, and
    // one of these.
    const std::string notUrl = " is not a nats:// or tls:// URL with a port";
    const std::string empty = "--fabric: empty; give nats://host:port or tls://host:port URLs, or leave the option out";
    const std::string zero = "--address: 0 is reserved (it addresses control devices); choose another";
    const std::string all = "--address: 255.255.255.255 is reserved (it means \"this host\"); choose another";
    // A range must be exactly two unsigned ids from 1 to 65535; a leading +, a third part or a
    // single number is refused.
    const std::string notIds = " is not two module ids A-B, each 1 to 65535 (e.g. 61440-65279)";
    const struct {
        std::vector<std::string> args;
        const char* config;
        std::string says;
    } cases[] = {
        {{"--fabric-deadline", "99ms"}, "", "--fabric-deadline: \"99ms\" is not between 100ms and 60s"},
        {{"--fabric-deadline", "61s"}, "", "--fabric-deadline: \"61s\" is not between 100ms and 60s"},
        {{}, "fabric-deadline = 50ms\n", "--fabric-deadline: \"50ms\" is not between 100ms and 60s"},
        {{"--fabric-deadline", "0"}, "",
         "--fabric-deadline: \"0\" is not a duration (a positive number with ms, s or m, e.g. 500ms)"},
        {{"--fabric-deadline", "2h"}, "",
         "--fabric-deadline: \"2h\" is not a duration (a positive number with ms, s or m, e.g. 500ms)"},

        {{"--alias-range", "61440-61454"}, "", "--alias-range: \"61440-61454\" holds 15 ids; give at least 16"},
        {{"--alias-range", "65279-61440"}, "", "--alias-range: \"65279-61440\" ends before it starts"},
        {{"--alias-range", "0-100"}, "", "--alias-range: \"0-100\"" + notIds},
        {{"--alias-range", "61440-65536"}, "", "--alias-range: \"61440-65536\"" + notIds},
        {{"--alias-range", "61440"}, "", "--alias-range: \"61440\"" + notIds},
        {{"--alias-range", "1-100-200"}, "", "--alias-range: \"1-100-200\"" + notIds},
        {{"--alias-range", "+1-100"}, "", "--alias-range: \"+1-100\"" + notIds},
        {{}, "alias-range = 61440-61441\n", "--alias-range: \"61440-61441\" holds 2 ids; give at least 16"},

        {{"--address", "10.0.0.1", "--fabric", ""}, "", empty},
        {{"--fabric", ""}, "", empty},
        {{"--address", "10.0.0.1", "--fabric", " , ,"}, "", empty},
        {{"--address", "10.0.0.1"}, "fabric =\n", empty},
        {{"--address", "10.0.0.1", "--fabric", "nats://a:4222,,tls://b:4443"}, "",
         "--fabric: \"nats://a:4222,,tls://b:4443\" has an empty item between its commas"},
        {{"--address", "10.0.0.1", "--fabric", "http://a:4222"}, "", "--fabric: \"http://a:4222\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://a:4222,ftp://b:21"}, "", "--fabric: \"ftp://b:21\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "a:4222"}, "", "--fabric: \"a:4222\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://a"}, "", "--fabric: \"nats://a\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://:4222"}, "", "--fabric: \"nats://:4222\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "tls://b:0"}, "", "--fabric: \"tls://b:0\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "tls://b:65536"}, "", "--fabric: \"tls://b:65536\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://a:42x"}, "", "--fabric: \"nats://a:42x\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://a:+42"}, "", "--fabric: \"nats://a:+42\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://a:4222/x"}, "", "--fabric: \"nats://a:4222/x\"" + notUrl},
        {{"--address", "10.0.0.1", "--fabric", "nats://::1:4222"}, "", "--fabric: \"nats://::1:4222\"" + notUrl},
        {{"--address", "10.0.0.1"}, "fabric = nats://a:4222, http://b:80\n", "--fabric: \"http://b:80\"" + notUrl},

        {{"--address", "0"}, "", zero},
        {{"--address", "0.0.0.0", "--fabric", "nats://a:4222"}, "", zero},
        {{}, "address = 0\n", zero},
        {{"--address", "255.255.255.255"}, "", all},
        {{"--address", "4294967295", "--fabric", "nats://a:4222"}, "", all},
        {{"--address", "0xFFFFFFFF"}, "", all},
        {{"--address", "0xffffffff"}, "", all},
        {{"--address", ""}, "", "--address: \"\" is not an address (a number, or a dotted quad like 10.0.0.2)"},
        // Two bad values: still one line, about the first.
        {{"--address", "0", "--fabric", "http://a:4222"}, "", zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.config);
        // Every bad value gives 64 and exactly two lines: the reason after the program name, then
        // the hint to run --help.
        EXPECT_EQ(Parse(c.args, c.config), 64);
        EXPECT_EQ(m_message, "zq-proxy: " + c.says + "\nRun zq-proxy --help for the options.\n");
    }
}

// The settings store may give the address and the fabric too; a bad value
// there is refused the same way, and the line says where it came from.
TEST_F(ProxyOptionsTest, BadValuesFromTheSettingsStoreNameTheStore) {
    const struct {
        const char* store;
        std::string says;
    } cases[] = {
        {"address=0\nfabric=nats://a:4222\n", "--address: 0 is reserved (it addresses control devices); choose another"},
        {"address=10.0.0.1\nfabric=\n",
         "--fabric: empty; give nats://host:port or tls://host:port URLs, or leave the option out"},
        {"address=10.0.0.1\nfabric=nats://a:4222,nats://b\n", "--fabric: \"nats://b\" is not a nats:// or tls:// URL "
                                                               "with a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        // The store is rewritten in each case at the path SetUp gave it, so Parse reads it with no
        // options at all.
        m_dir.Write("registry.ini", std::string("[SOFTWARE\\Korvel\\ZQ]\n") + c.store);
        EXPECT_EQ(Parse({}), 64);
        // A value from the store gets the store's path in brackets after the reason, before the
        // newline.
        EXPECT_EQ(m_message, "zq-proxy: " + c.says + " (from the settings store " + m_dir.File("registry.ini") +
                                 ")\nRun zq-proxy --help for the options.\n");
    }
    // The store's address 0 would be refused on its own, but --address overrides it, so the parse
    // succeeds while the store's fabric is still used.
    m_dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\naddress=0\nfabric=nats://a:4222\n");
    ASSERT_EQ(Parse({"--address", "10.0.0.9"}), std::nullopt) << m_message;
    EXPECT_EQ(m_options.address, 0x0A000009u) << "the command line wins over the store";
    EXPECT_EQ(m_options.fabricUrls, std::vector<std::string>{"nats://a:4222"});
}

}  // namespace
}  // namespace zq::test
