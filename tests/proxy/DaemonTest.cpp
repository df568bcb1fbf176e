// zq-proxy as a service manager and an operator see it: exit codes, signals,
// readiness, the configuration file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// code stays -1 when the child did not exit on its own within the wait, for example on a timeout
// or a signal.
struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

// The TempDir lives only for this call, so stdout and stderr are read back from its files before
// it is removed.
Finished RunProxy(const std::vector<std::string>& args) {
    TempDir dir;
    ChildProcess child(ZQ_PROXY_BINARY, args, {.stdoutPath = dir.File("out"), .stderrPath = dir.File("err")});
    const auto status = child.Wait(5s);
    Finished run;
    if (status && status->exited) run.code = status->code;
    run.out = dir.Read("out");
    run.err = dir.Read("err");
    return run;
}

TEST(ProxyDaemonTest, BadArgumentsExit64WithOneLineSayingWhat) {
    TempDir dir;
    // Both files are read at start-up: an unknown key and a user the system does not know count as
    // bad arguments, like a bad flag.
    dir.Write("bad.conf", "no-such-key = 1\n");
    dir.Write("access", "17 no-such-user-anywhere\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--port", "70000"}, "--port"},
        {{"--hold-grace", "soon"}, "--hold-grace: \"soon\" is not a duration"},
        {{"--output-budget", "lots"}, "--output-budget"},
        {{"--log-level", "loud"}, "--log-level: \"loud\""},
        {{"--config", dir.File("missing.conf")}, "missing.conf"},
        {{"--config", dir.File("bad.conf")}, "no-such-key"},
        {{"--access", dir.File("access"), "--port", "0"}, "no such user: no-such-user-anywhere"},
    };
    // Every case must exit with 64 and leave stderr naming the program and the option or value at
    // fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Finished run = RunProxy(c.args);
        EXPECT_EQ(run.code, 64) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("zq-proxy"), std::string::npos) << run.err;
    }
}

TEST(ProxyDaemonTest, VersionAndHelpExit0) {
    const Finished version = RunProxy({"--version"});
    EXPECT_EQ(version.code, 0);
    // Exactly one line on stdout: the program name, ZQ_VERSION_TEXT and a newline.
    EXPECT_EQ(version.out, std::string("zq-proxy ") + ZQ_VERSION_TEXT + "\n");
    const Finished help = RunProxy({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--config", "--access", "--log-level", "--instance", "--hold-grace", "--output-budget"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// HUP, USR1 and USR2 are for the operator; none of them stops the proxy.
TEST(ProxyDaemonTest, OperatorSignalsAreAnsweredInTheLog) {
    ProxyProcess proxy(ZQ_PROXY_BINARY, {"--instance", "east"});
    ASSERT_NE(proxy.Port(), 0) << proxy.Log();
    RawModuleClient a;
    RawModuleClient b;
    ASSERT_TRUE(a.Connect(proxy.Port()) && a.RegisterAs(701));
    ASSERT_TRUE(b.Connect(proxy.Port()) && b.RegisterAs(702));
    // Polls the log for up to 3 s, because the proxy writes its answer to a signal some time after
    // the signal is sent.
    const auto logged = [&](const std::string& text) {
        return Eventually([&] { return proxy.Log().find(text) != std::string::npos; }, 3s);
    };

    ASSERT_TRUE(proxy.Process().Signal(SIGUSR1));
    EXPECT_TRUE(logged("SIGUSR1: up")) << proxy.Log();
    // The status report counts both registered modules.
    EXPECT_TRUE(logged("2 modules")) << proxy.Log();
    ASSERT_TRUE(proxy.Process().Signal(SIGHUP));
    EXPECT_TRUE(logged("reloaded")) << proxy.Log();
    // After USR2 turns the packet trace on, the packet from 701 to 702 must show up in the log
    // with its command.
    ASSERT_TRUE(proxy.Process().Signal(SIGUSR2));
    EXPECT_TRUE(logged("packet trace on")) << proxy.Log();
    ASSERT_TRUE(a.Send(a.Head(702, 4343)));
    ASSERT_TRUE(b.Receive());
    EXPECT_TRUE(logged("701 -> 702 cmd 4343")) << proxy.Log();

    // None of the three signals stopped the process.
    EXPECT_TRUE(proxy.Process().Running());
    EXPECT_NE(proxy.Log().find("zq-proxy[east]: "), std::string::npos) << "lines name the instance";
}

// Type=notify: the proxy says it is ready once it listens.
TEST(ProxyDaemonTest, TellsTheServiceManagerWhenReady) {
    TempDir dir;
    const std::string path = dir.File("notify");
    // A datagram socket bound at a path in the temp folder receives the message a notify-type
    // service sends to the socket named in NOTIFY_SOCKET.
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero; addr was zeroed, so copying only the
    // characters leaves it terminated.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A 5 s receive timeout keeps recv from blocking forever when no notification comes.
    const timeval wait{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    // env sets NOTIFY_SOCKET for the proxy alone and then runs it with no options.
    ProxyProcess proxy({"/usr/bin/env", "NOTIFY_SOCKET=" + path}, ZQ_PROXY_BINARY, {});
    ASSERT_NE(proxy.Port(), 0) << proxy.Log();
    // One byte is held back from recv, so the zeroed buffer stays a terminated string whatever
    // arrives.
    char message[256] = {};
    const ssize_t got = ::recv(sock, message, sizeof message - 1, 0);
    ::close(sock);
    ASSERT_GT(got, 0) << "no notification";
    EXPECT_NE(std::string(message).find("READY=1"), std::string::npos) << message;
}

// The configuration file sets what options set; the command line wins.
TEST(ProxyDaemonTest, ConfigurationFileAndCommandLine) {
    TempDir dir;
    // The file sets the instance and a 200 ms register timeout; the command line sets the instance
    // again.
    dir.Write("proxy.conf", "# test\nlog-level = debug\ninstance = from-file\nregister-timeout = 200ms\n");
    ProxyProcess proxy(ZQ_PROXY_BINARY, {"--config", dir.File("proxy.conf"), "--instance", "from-flag"});
    ASSERT_NE(proxy.Port(), 0) << proxy.Log();
    RawModuleClient idle;
    ASSERT_TRUE(idle.Connect(proxy.Port()));
    // A client that connects but never registers is closed within the 5 s wait only if the file's
    // timeout took effect.
    EXPECT_TRUE(idle.WaitClosed(5s)) << "the file's register-timeout applies";
    EXPECT_NE(proxy.Log().find("zq-proxy[from-flag]"), std::string::npos) << proxy.Log();
    // from-file appears nowhere in the log, so the flag's instance replaced the file's.
    EXPECT_EQ(proxy.Log().find("from-file"), std::string::npos);
}

}  // namespace
}  // namespace zq::test
