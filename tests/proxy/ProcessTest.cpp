/*
 * Runs zq-proxy as a child process and checks how it survives garbage, stops on signals, reports a
 * port in use, documents its options, traces packets and takes its port from a settings store. The
 * fixture test gets a fresh proxy from ProxyFixture. The others start their own through
 * ProxyProcess or ChildProcess and judge the result by exit status, log text or files in a
 * TempDir.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>


#include "ProxyFixture.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PacketBytes.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;
using ProxyRobustnessTest = ProxyFixture;

// A header from the bad module 403 to 402.
std::vector<uint8_t> Header(uint32_t magic, uint32_t length) { return HeaderBytes(magic, length, 403, 402); }

TEST_F(ProxyRobustnessTest, GarbageClosesOnlyTheClientThatSentIt) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each case is sent raw by a fresh module 403: a magic in the other byte order, plain text,
    // and two lengths that the proxy must refuse rather than wait for.
    const std::vector<Case> cases = {
        {"byte-swapped magic", Header(0xEEFF0000, 0)},
        {"text", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n',
                  'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}},
        {"length near 2^32", Header(kCmdMagic, 0xFFFFFFF0)},
        {"length no packet can have", Header(kCmdMagic, 1u << 20)},
    };
    // a and b stay connected through every case, so a packet between them after each close shows
    // that the proxy kept serving other clients.
    auto a = Module(401);
    auto b = Module(402);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering 403 again in each round works only if the proxy freed the id when it closed
        // the previous bad client.
        auto bad = Module(403);
        ASSERT_TRUE(bad->SendRaw(c.bytes));
        EXPECT_TRUE(bad->WaitClosed()) << Proxy().Log();

        const std::vector<uint8_t> payload = {7, 7, 7};
        ASSERT_TRUE(a->Send(a->Head(402, 0x42), payload));
        const auto got = b->Receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload, payload);
    }
    EXPECT_TRUE(Module(403)->Connected()) << "the id of a closed client is free again";
}

TEST(ProxyProcessTest, StopsCleanlyOnSigtermAndSigint) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ProxyProcess proxy(ZQ_PROXY_BINARY);
        ASSERT_NE(proxy.Port(), 0) << proxy.Log();
        RawModuleClient client;
        ASSERT_TRUE(client.Connect(proxy.Port()));
        ASSERT_TRUE(client.RegisterAs(501));

        ASSERT_TRUE(proxy.Process().Signal(signal));
        // Both SIGTERM and SIGINT must end the process with exit code 0 within 5 s.
        const auto status = proxy.Process().Wait(5s);
        ASSERT_TRUE(status) << "still running after the signal";
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_TRUE(client.WaitClosed(1s)) << "clients are closed on the way out";
    }
}

TEST(ProxyProcessTest, TakenPortGivesAClearMessageAndExitCode2) {
    ProxyProcess first(ZQ_PROXY_BINARY);
    ASSERT_NE(first.Port(), 0) << first.Log();
    TempDir dir;
    // Asks for the port the first proxy already holds; stdout is not kept, only stderr is read.
    ChildProcess second(ZQ_PROXY_BINARY, {"--port", std::to_string(first.Port())},
                        {.stdoutPath = "", .stderrPath = dir.File("stderr.log")});
    const auto status = second.Wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(dir.Read("stderr.log").find("port " + std::to_string(first.Port()) + " on 127.0.0.1 is already in use"),
              std::string::npos)
        << dir.Read("stderr.log");
}

TEST(ProxyProcessTest, HelpDocumentsEveryOption) {
    TempDir dir;
    ChildProcess help(ZQ_PROXY_BINARY, {"--help"}, {.stdoutPath = dir.File("out"), .stderrPath = dir.File("err")});
    const auto status = help.Wait(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    const std::string text = dir.Read("out");
    // Besides every option, the help text must have a section on exit codes.
    for (const char* option : {"--port", "--settings", "--port-file", "--verbose", "Exit codes"})
        EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;
}

TEST(ProxyProcessTest, VerboseTracesEachPacket) {
    ProxyProcess proxy(ZQ_PROXY_BINARY, {"--verbose"});
    ASSERT_NE(proxy.Port(), 0) << proxy.Log();
    RawModuleClient a;
    RawModuleClient b;
    ASSERT_TRUE(a.Connect(proxy.Port()) && a.RegisterAs(601));
    ASSERT_TRUE(b.Connect(proxy.Port()) && b.RegisterAs(602));
    ASSERT_TRUE(a.Send(a.Head(602, 4242)));
    ASSERT_TRUE(b.Receive());
    // The trace line names the source, the destination and the command.
    EXPECT_NE(proxy.Log().find("601 -> 602 cmd 4242"), std::string::npos) << proxy.Log();
}

// A port that was free a moment ago, for the one test that must name it.
uint16_t FreePort() {
    // Binding loopback with port 0 lets the system pick a free port, read back with getsockname.
    // The socket is closed before returning, so another process may take the port before the proxy
    // does. Returns 0 if bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

TEST(ProxyProcessTest, SettingsStoreGivesThePortTheModulesFind) {
    TempDir dir;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    // The store's path value points at dir, and config/client_sys_set.kvd under it holds the port
    // in the proxy element.
    dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + dir.Path().string() + "\n");
    dir.Write("config/client_sys_set.kvd",
              "<?xml version=\"1.0\"?>\n<root><filecontent><proxy module_auth_port=\"" + std::to_string(port) +
                  "\"/></filecontent></root>\n");
    ChildProcess proxy(ZQ_PROXY_BINARY, {"--settings", dir.File("registry.ini"), "--port-file", dir.File("port")},
                       {.stdoutPath = "", .stderrPath = dir.File("stderr.log")});
    // Waits up to 10 s for the port file or for the proxy to exit; either way the comparison below
    // decides the result.
    Eventually([&] { return !dir.Read("port").empty() || !proxy.Running(); }, 10s);
    // The port file holds the number and one newline.
    EXPECT_EQ(dir.Read("port"), std::to_string(port) + "\n") << dir.Read("stderr.log");
}

}  // namespace
}  // namespace zq::test
