/*
 * Runs a proxy process for each test, starts module host processes against its port with an action
 * such as listen, send, status, report, notify, sync or answer-sync, and judges the results by
 * reading each host's output file. Host wraps one child process. WaitFor polls that host's output
 * for a line, and Finish waits for a one-shot host to exit and returns its code. A listener must
 * print its REGISTERED line before a sender starts, so that the message has somewhere to go. The
 * restart test runs its own proxy with a port file, kills it, starts it again on the same port and
 * checks that the hosts come back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RealWatchText.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// A module host process whose standard output lands in a file.
class Host {
public:
    // The file name joins the module number with a running count, so two hosts for one module,
    // such as the repeated senders of module 40 in the restart test, never share a file.
    Host(const TempDir& dir, uint16_t port, int module, std::vector<std::string> action) : m_out(dir.File("host-" + std::to_string(module) + "-" + std::to_string(++s_count) + ".out")) {
        std::vector<std::string> args = {std::to_string(port), std::to_string(module)};
        args.insert(args.end(), action.begin(), action.end());
        ChildProcess::Options options;
        options.stdoutPath = m_out;
        m_process = ChildProcess(E2E_HOST, args, options);
    }
    std::string Output() const {
        std::ifstream in(m_out);
        // Rereads the whole file on each call. The host may still be writing it, so callers search
        // for a substring rather than parse it.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
        // Polls every 20 ms, rereading the output each time, until the text appears or the timeout
        // passes.
        return Eventually([&] { return Output().find(text) != std::string::npos; }, timeout, 20ms);
    }
    // Waits for a one-shot host to finish; its exit code.
    int Finish(std::chrono::milliseconds timeout = 15s) {
        const auto status = m_process.Wait(timeout);
        // Gives -1 when the wait times out or the process did not exit normally, so a test that
        // expects 0 fails in both cases.
        return status && status->exited ? status->code : -1;
    }
    ChildProcess& Process() { return m_process; }

private:
    static inline int s_count = 0;
    std::string m_out;
    ChildProcess m_process;
};

// Writes lowercase hex, two digits per byte with the high nibble first, to match the hosts' hex=
// field: "hi" (0x68, 0x69) becomes "6869".
std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class EndToEnd : public ::testing::Test {
protected:
    // A port of 0 means the proxy did not come up, and its log says why.
    void SetUp() override { ASSERT_NE(proxy.Port(), 0) << proxy.Log(); }
    std::unique_ptr<Host> Start(int module, std::vector<std::string> action) {
        return std::make_unique<Host>(dir, proxy.Port(), module, std::move(action));
    }
    TempDir dir;
    ProxyProcess proxy{ZQ_PROXY};
};

TEST_F(EndToEnd, CommandAndPayloadReachTheOtherHost) {
    auto listener = Start(23, {"listen"});
    ASSERT_TRUE(listener->WaitFor("REGISTERED 23"));
    auto sender = Start(40, {"send", "23", "4660", "hello module"});
    EXPECT_EQ(sender->Finish(), 0);
    // len=12 is the byte count of "hello module": 5 + 1 + 6.
    EXPECT_TRUE(listener->WaitFor("RECV src=40 len=12 hex=" + Hex("hello module"))) << listener->Output();
}

TEST_F(EndToEnd, StatusAskedByModule17IsAnsweredByTheOtherLibrary) {
    auto target = Start(23, {"listen"});
    ASSERT_TRUE(target->WaitFor("REGISTERED 23"));
    auto asker = Start(17, {"status", "23"});
    EXPECT_EQ(asker->Finish(), 0);
    EXPECT_NE(asker->Output().find("RESULT 0 status="), std::string::npos) << asker->Output();
    // The status request must never show up in the target host's output.
    EXPECT_EQ(target->Output().find("RECV src=17"), std::string::npos) << "answered by the library, not the host";
}

TEST_F(EndToEnd, StatusOfAnUnregisteredModuleIsThree) {
    auto asker = Start(17, {"status", "99"});
    EXPECT_EQ(asker->Finish(), 0);
    // No host registers module 99, and status 3 is the answer expected for an unregistered module.
    EXPECT_NE(asker->Output().find("RESULT 0 status=3"), std::string::npos) << asker->Output();
}

TEST_F(EndToEnd, RealWatchReportArrivesAsXml) {
    auto receiver = Start(8, {"listen"});
    ASSERT_TRUE(receiver->WaitFor("REGISTERED 8"));
    auto reporter = Start(40, {"report"});
    EXPECT_EQ(reporter->Finish(), 0);
    const std::string xml(kRealWatchText);
    // The trailing newline makes the match cover the whole payload and not just a prefix of its
    // hex.
    EXPECT_TRUE(receiver->WaitFor("RECV src=40 len=" + std::to_string(xml.size()) + " hex=" + Hex(xml) + "\n"));
}

TEST_F(EndToEnd, FilesChangedNoticeReachesItsDestination) {
    auto receiver = Start(41, {"listen"});
    ASSERT_TRUE(receiver->WaitFor("REGISTERED 41"));
    auto notifier = Start(40, {"notify", "41"});
    EXPECT_EQ(notifier->Finish(), 0);
    // Only the length is checked. The trailing space stops a longer number such as 5240 from
    // matching.
    EXPECT_TRUE(receiver->WaitFor("RECV src=40 len=524 ")) << receiver->Output();
}

TEST_F(EndToEnd, SyncIsAnsweredByTheConfigurationModule) {
    auto config = Start(5, {"answer-sync"});
    ASSERT_TRUE(config->WaitFor("REGISTERED 5"));
    auto asker = Start(40, {"sync"});
    EXPECT_EQ(asker->Finish(), 0);
    EXPECT_NE(asker->Output().find("RESULT 0 count=2 7:22 9:26"), std::string::npos) << asker->Output();
}

TEST(EndToEndRestart, ModulesComeBackAfterTheProxyRestarts) {
    TempDir dir;
    uint16_t port = 0;
    std::string portFile = dir.File("port");
    auto startProxy = [&](uint16_t at) {
        ChildProcess p(ZQ_PROXY, {"--port", std::to_string(at), "--port-file", portFile});
        // Waits for the proxy to write its bound port. The result is ignored, so a slow start
        // shows up later as an empty read.
        Eventually([&] { return !dir.Read("port").empty(); }, 10s, 20ms);
        return p;
    };
    ChildProcess proxy = startProxy(0);
    // Port 0 lets the proxy choose a port. The chosen port is read back so the restart can bind
    // the same one and the hosts' port stays valid.
    port = static_cast<uint16_t>(std::stoi(dir.Read("port")));
    Host a(dir, port, 23, {"listen"});
    Host b(dir, port, 24, {"answer-sync"});
    ASSERT_TRUE(a.WaitFor("REGISTERED 23"));
    ASSERT_TRUE(b.WaitFor("REGISTERED 24"));

    proxy.Kill();
    // Removing the old file makes the wait in startProxy depend on the new proxy writing its own
    // port.
    std::filesystem::remove(portFile);
    // Pauses before the same port is bound again.
    std::this_thread::sleep_for(500ms);
    proxy = startProxy(port);
    ASSERT_FALSE(dir.Read("port").empty()) << "the port is free again";
    // Their next attempts are due now rather than up to 10 s from now.
    a.Process().Signal(SIGUSR1);
    b.Process().Signal(SIGUSR1);

    // Both modules register again on their own; a message then goes through.
    const bool delivered = Eventually(
        [&] {
            // A fresh sender is used for each try, because an earlier one may have been sent
            // before module 23 registered again. Each try waits 1 s, and the retries run for up to
            // 25 s.
            Host sender(dir, port, 40, {"send", "23", "1", "again"});
            sender.Finish();
            return a.WaitFor("RECV src=40 len=5 hex=" + Hex("again"), 1s);
        },
        25s);
    EXPECT_TRUE(delivered) << a.Output();
}

}  // namespace
}  // namespace zq::test
