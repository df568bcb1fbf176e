// zq-configd on several hosts of one fabric: each host a zq-proxy joined to
// a nats-server with JetStream, a zq-configd with its own root and history,
// and module hosts on the library that sync and hear the notices.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/NatsServer.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One host: its proxy on the fabric, and its zq-configd, run again at will.
class Host {
public:
    Host(const std::string& name, const std::string& address, const std::string& nats)
        : m_name(name), m_nats(nats), m_proxy(ZQ_PROXY, {"--address", address, "--fabric", nats}) {
        m_dir.Write("install/config/client_sys_set.kvd",
                    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet>\n   <filecontent>\n      <proxy "
                    "module_auth_port=\"" +
                        std::to_string(m_proxy.Port()) + "\"/>\n   </filecontent>\n</ClientSysSet>");
        m_dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + m_dir.File("install") + "\n");
    }
    uint16_t Port() const { return m_proxy.Port(); }

    // Starts zq-configd and waits until it serves and reads the stream.
    bool StartConfigd() {
        const std::string run = "configd-" + std::to_string(++m_runs);
        m_configd = ChildProcess("/usr/bin/env",
                                 {"ZQ_SETTINGS=" + m_dir.File("registry.ini"), ZQ_CONFIGD, "--root", m_dir.File("root"),
                                  "--db", m_dir.File("versions.db"), "--fabric", m_nats, "--host-name", m_name},
                                 {.stdoutPath = m_dir.File(run + ".out"), .stderrPath = m_dir.File(run + ".log")});
        return Eventually(
            [&] {
                const std::string log = m_dir.Read(run + ".log");
                return !m_configd.Running() || (log.find("ready: module 5 registered") != std::string::npos &&
                                                log.find("reading the versions of stream") != std::string::npos);
            },
            15s, 20ms) &&
               m_configd.Running();
    }
    void KillConfigd() { m_configd.Kill(0ms); }
    bool Said(const std::string& text) const { return Log().find(text) != std::string::npos; }
    std::string Log() const {
        std::string log;
        for (int run = 1; run <= m_runs; ++run) log += m_dir.Read("configd-" + std::to_string(run) + ".log");
        return log;
    }

    void Write(const std::string& name, const std::string& content) const { m_dir.Write("root/" + name, content); }
    std::string Read(const std::string& name) const { return m_dir.Read("root/" + name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir.Path() / "root" / name); }

    // A module host on the library: syncs modules 7 and 9 and says what came back.
    std::string Sync() const {
        const std::string out = m_dir.File("sync.out");
        ChildProcess sync(E2E_HOST, {std::to_string(Port()), "30", "sync"}, {.stdoutPath = out, .stderrPath = ""});
        sync.Wait(15s);
        const std::string text = m_dir.Read("sync.out");
        const size_t at = text.find("RESULT");
        return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
    }
    // Module 9 on the library, printing every packet it gets.
    std::unique_ptr<ChildProcess> Listen() const {
        auto listener = std::make_unique<ChildProcess>(E2E_HOST, std::vector<std::string>{std::to_string(Port()), "9", "listen"},
                                                       ChildProcess::Options{.stdoutPath = m_dir.File("listen.out"), .stderrPath = ""});
        EXPECT_TRUE(Eventually([&] { return Heard().find("REGISTERED 9") != std::string::npos; }, 10s));
        return listener;
    }
    std::string Heard() const { return m_dir.Read("listen.out"); }
    // The notices module 9 got naming `file`.
    size_t NoticesNaming(const std::string& file) const {
        size_t n = 0;
        const std::string text = Heard();
        for (size_t at = 0; (at = text.find("RECV src=5 ", at)) != std::string::npos; ++at) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            if (line.find(Hex(file)) != std::string::npos) ++n;
        }
        return n;
    }

private:
    TempDir m_dir;
    std::string m_name;
    std::string m_nats;
    ProxyProcess m_proxy;
    ChildProcess m_configd;
    int m_runs = 0;
};

TEST(ConfigdHosts, AChangeOnOneHostReachesTheOtherWithItsNoticeAndAHostThatWasDownCatchesUp) {
    if (NatsServer::Binary().empty()) GTEST_SKIP() << "nats-server is not installed";
    NatsServerOptions options;
    options.jetstream = true;
    NatsServer nats(options);
    ASSERT_TRUE(nats.Ready()) << nats.Log();
    Host a("a", "10.0.0.1", nats.Url());
    Host b("b", "10.0.0.2", nats.Url());
    ASSERT_NE(a.Port(), 0);
    ASSERT_NE(b.Port(), 0);
    ASSERT_TRUE(a.StartConfigd()) << a.Log();
    ASSERT_TRUE(b.StartConfigd()) << b.Log();
    ASSERT_TRUE(Eventually([&] { return a.Said("host b is up") && b.Said("host a is up"); }, 10s)) << a.Log();
    const auto listener = b.Listen();

    a.Write("7/a.ini", "a=1\n");
    a.Write("9/sub/b.ini", "b=1\n");
    // 22: the library's word for code 0.
    EXPECT_EQ(a.Sync(), "RESULT 0 count=2 7:22 9:22") << a.Log() << b.Log();
    EXPECT_EQ(b.Read("7/a.ini"), "a=1\n");
    EXPECT_EQ(b.Read("9/sub/b.ini"), "b=1\n");
    EXPECT_TRUE(Eventually([&] { return b.NoticesNaming("sub/b.ini") == 1; }, 5s)) << b.Heard();

    // b is killed: it does not answer the roll call of the next sync, which
    // does not wait for it.
    b.KillConfigd();
    a.Write("9/sub/b.ini", "b=2\n");
    a.Write("9/c.ini", "c=2\n");
    EXPECT_EQ(a.Sync(), "RESULT 0 count=2 7:22 9:22") << a.Log();
    EXPECT_TRUE(a.Said("host b did not answer the roll call")) << a.Log();
    EXPECT_EQ(b.Read("9/sub/b.ini"), "b=1\n");

    // Back, it catches up on its own, and its module hears of it.
    ASSERT_TRUE(b.StartConfigd()) << b.Log();
    EXPECT_EQ(b.Read("9/sub/b.ini"), "b=2\n");
    EXPECT_EQ(b.Read("9/c.ini"), "c=2\n");
    EXPECT_TRUE(Eventually([&] { return b.NoticesNaming("c.ini") == 1; }, 5s)) << b.Heard() << b.Log();
    // And syncs from b reach a.
    b.Write("7/a.ini", "a=3\n");
    EXPECT_EQ(b.Sync(), "RESULT 0 count=2 7:22 9:22") << b.Log();
    EXPECT_EQ(a.Read("7/a.ini"), "a=3\n");
}

}  // namespace
}  // namespace zq::test
