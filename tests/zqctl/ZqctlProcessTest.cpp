// zqctl as a user runs it: a real zq-proxy on a free port, raw modules on
// the other side, zqctl as a child process with its output in files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Limits.h"
#include "link/CmdHead.h"
#include "support/ChildProcess.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zqctl {
namespace {

using namespace std::chrono_literals;
using zq::test::ChildProcess;
using zq::test::RawModuleClient;
using zq::test::RawPacket;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A port nobody listens on: bound once, then released.
uint16_t UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class ZqctlProcess : public ::testing::Test {
protected:
    struct Outcome {
        bool ended = false;
        int code = -1;
        std::string out;
        std::string err;
    };

    void SetUp() override { ASSERT_NE(m_proxy.Port(), 0) << m_proxy.Log(); }

    std::vector<std::string> WithPort(std::vector<std::string> args, uint16_t port = 0) {
        args.insert(args.begin(), {"--port", std::to_string(port != 0 ? port : m_proxy.Port())});
        return args;
    }

    ChildProcess Start(const std::vector<std::string>& args, const std::string& name) {
        return ChildProcess(ZQCTL_BINARY, args, {.stdoutPath = m_dir.File(name + ".out"), .stderrPath = m_dir.File(name + ".err")});
    }

    Outcome Finish(ChildProcess& child, const std::string& name, std::chrono::milliseconds timeout = 15s) {
        Outcome o;
        if (const auto status = child.Wait(timeout)) {
            o.ended = status->exited;
            o.code = status->code;
        }
        o.out = m_dir.Read(name + ".out");
        o.err = m_dir.Read(name + ".err");
        return o;
    }

    // zqctl with the proxy's port in front of `args`, run to its end.
    Outcome Run(const std::vector<std::string>& args, uint16_t port = 0) {
        const std::string name = "run" + std::to_string(++m_runs);
        ChildProcess child = Start(WithPort(args, port), name);
        return Finish(child, name);
    }

    // A raw module registered as `module`.
    std::unique_ptr<RawModuleClient> Module(uint16_t module) {
        auto client = std::make_unique<RawModuleClient>();
        EXPECT_TRUE(client->Connect(m_proxy.Port()));
        EXPECT_TRUE(client->RegisterAs(module));
        return client;
    }

    // Waits until `module` is registered (or, with `registered` false, gone):
    // as module 17, ask for its status, which a module's library answers by
    // itself; the proxy reports a transfer failure while nobody has the id.
    bool WaitRegistered(uint16_t module, bool registered = true) {
        if (!m_asker) m_asker = Module(17);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        uint8_t token[4] = {};
        while (std::chrono::steady_clock::now() < deadline) {
            if (!m_asker->Send(m_asker->Head(module, zq::CMD_MODULE_STATUS), token)) return false;
            bool answered = false;
            for (;;) {
                const auto p = m_asker->Receive(2s);
                if (!p) return false;
                if (p->head.command == zq::CMD_MODULE_STATUS_R) answered = true;
                if (p->head.command == zq::CMD_MODULE_STATUS_R || p->head.command == zq::CMD_TRANSFER_FAILED) break;
            }
            if (answered == registered) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    zq::test::ProxyProcess m_proxy{ZQ_PROXY_BINARY};
    zq::test::TempDir m_dir;
    std::unique_ptr<RawModuleClient> m_asker;
    int m_runs = 0;
};

TEST_F(ZqctlProcess, SendDeliversTheCommandWithEachPayloadSource) {
    auto target = Module(23);
    m_dir.Write("payload.bin", std::string("\x00\x01\xff", 3));
    struct Case {
        std::vector<std::string> payloadArgs;
        std::string payload;
        std::string confirmation;
    };
    const std::vector<Case> cases = {
        {{"--text", "hello"}, "hello", "sent command 0x00001234 to module 23, 5 bytes\n"},
        {{"--hex", "de ad be ef"}, "\xde\xad\xbe\xef", "sent command 0x00001234 to module 23, 4 bytes\n"},
        {{"--file", m_dir.File("payload.bin")}, std::string("\x00\x01\xff", 3), "sent command 0x00001234 to module 23, 3 bytes\n"},
        {{}, "", "sent command 0x00001234 to module 23, 0 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        std::vector<std::string> args{"--module", "17", "send", "23", "0x1234"};
        args.insert(args.end(), c.payloadArgs.begin(), c.payloadArgs.end());
        const Outcome o = Run(args);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, c.confirmation);
        const auto p = target->ReceiveCommand(0x1234);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->head.srcModule, 17);
        EXPECT_EQ(p->head.dstModule, 23);
        EXPECT_EQ(Text(p->payload), c.payload);
    }
}

TEST_F(ZqctlProcess, BadInputIsRefusedWithOneLineAndAHintAndSendsNothing) {
    auto target = Module(23);
    const std::vector<std::vector<std::string>> cases = {
        {"send", "70000", "1", "--text", "x"},
        {"send", "23", "0x1g", "--text", "x"},
        {"send", "23", "4294967296", "--text", "x"},
        {"send", "23", "1", "--hex", "abc"},
        {"send", "23", "1", "--hex", "ab", "--text", "x"},
        {"send", "23", "1", "--device", "1", "--proxy", "2"},
        {"send", "23", "1", "--text", std::string(kMaxPayloadBytes + 1, 'x')},
        {"--module", "0", "send", "23", "1"},
        {"--module", "65536", "send", "23", "1"},
        {"report", "23", "1=2:65536"},
        {"report", "23", "1=2", "bad"},
        {"notify", "23", "--text", std::string(256, 't'), "a"},
        {"sync", "5", "x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const Outcome o = Run(args);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 64);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("zqctl: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("--help' for usage.\n"), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    }
    EXPECT_FALSE(target->Receive(300ms));
}

TEST_F(ZqctlProcess, StatusShowsWhatTheModuleAnswers) {
    auto target = Module(23);
    ChildProcess child = Start(WithPort({"--json", "status", "23"}), "status");
    const auto request = target->ReceiveCommand(zq::CMD_MODULE_STATUS);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->payload.size(), 4u);
    uint8_t reply[8] = {};
    std::copy(request->payload.begin(), request->payload.end(), reply);  // the token
    zq::WriteU32(reply + 4, 2);
    ASSERT_TRUE(target->Send(target->Head(request->head.srcModule, zq::CMD_MODULE_STATUS_R), reply));
    const Outcome o = Finish(child, "status");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\"module\":23,\"status\":2,\"status_name\":\"severe\"}\n");
}

TEST_F(ZqctlProcess, StatusOfAnAbsentModuleIsUnreachable) {
    const Outcome o = Run({"status", "99"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "module 99: status 3 (unreachable)\n");
}

TEST_F(ZqctlProcess, WithoutAProxyCommandsFailWithTheLibrarysText) {
    const uint16_t nobody = UnusedPort();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--timeout", "300", "status", "23"}, "zqctl: the status of module 23: Proxy unlink (result 3)\n"},
        {{"--timeout", "300", "send", "23", "1"}, "zqctl: send to module 23: Proxy unlink (result 3)\n"},
        {{"--timeout", "300", "proxy-link"}, "zqctl: the proxy's link record: Proxy unlink (result 3)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Outcome o = Run(c.args, nobody);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(ZqctlProcess, ListenPrintsEachPacketAndStopsAfterCount) {
    ChildProcess listener = Start(WithPort({"--module", "23", "--json", "listen", "--count", "2"}), "listen");
    ASSERT_TRUE(WaitRegistered(23));
    auto sender = Module(40);
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x10), std::vector<uint8_t>{'h', 'i', '\n'}));
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x11), std::vector<uint8_t>{0, 1, 0xfe}));
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x12), std::vector<uint8_t>{'x'}));
    const Outcome o = Finish(listener, "listen");
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "{\"from\":40,\"length\":3,\"text\":\"hi\\n\"}\n"
              "{\"from\":40,\"length\":3,\"hex\":\"0001fe\"}\n");
}

TEST_F(ZqctlProcess, ListenEndsCleanlyOnSigtermAndLeavesTheProxy) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess listener = Start(WithPort({"--module", "23", "listen"}), "listen");
        ASSERT_TRUE(WaitRegistered(23));
        ASSERT_TRUE(listener.Signal(sig));
        const Outcome o = Finish(listener, "listen", 5s);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 0) << o.err;
        // The library was ended: the module has left the proxy.
        EXPECT_TRUE(WaitRegistered(23, false));
    }
}

TEST_F(ZqctlProcess, ReportArrivesAtModule8AsXml) {
    auto receiver = Module(8);
    const Outcome o = Run({"--module", "7", "report", "7", "1=100:2:0", "5=4294967295:65535:1"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "reported 2 watch record(s) of module 7 to module 8\n");
    const auto p = receiver->ReceiveCommand(zq::CMD_REALWATCH_REPORT);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->head.srcModule, 7);
    EXPECT_EQ(p->head.option, 1);
    EXPECT_EQ(Text(p->payload),
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
              "<RealWatchUnit ModuleID=\"7\" MagicCode=\"840320\">\n"
              "   <RealWatchRecord KeyID=\"5\" KeyValue=\"4294967295\" KeyPro=\"65535\" KeyValueType=\"1\">\n"
              "   </RealWatchRecord>\n"
              "   <RealWatchRecord KeyID=\"1\" KeyValue=\"100\" KeyPro=\"2\" KeyValueType=\"0\">\n"
              "   </RealWatchRecord>\n"
              "</RealWatchUnit>");
}

TEST_F(ZqctlProcess, ReportLargerThanAPacketIsRefusedBeforeSending) {
    auto receiver = Module(8);
    std::vector<std::string> args{"report", "65535"};
    for (int i = 0; i < 68; ++i) args.push_back("4294967295=4294967295:65535:65535");
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 64);
    EXPECT_NE(o.err.find("more than one packet carries"), std::string::npos) << o.err;
    args.pop_back();
    const Outcome fits = Run(args);
    EXPECT_EQ(fits.code, 0) << fits.err;
    const auto p = receiver->ReceiveCommand(zq::CMD_REALWATCH_REPORT);
    ASSERT_TRUE(p);
    EXPECT_LE(p->payload.size(), kMaxPayloadBytes);
    EXPECT_FALSE(receiver->Receive(300ms));
}

TEST_F(ZqctlProcess, NotifySendsTheTextAndTheFileEntries) {
    auto target = Module(23);
    const Outcome o = Run({"notify", "23", "--text", "changed", "a.txt", "conf/b.ini"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "notified module 23 of 2 changed file(s)\n");
    const auto p = target->ReceiveCommand(zq::CMD_FILES_CHANGED);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->payload.size(), kNoticeHeadBytes + 2 * kNoticeFileBytes);
    EXPECT_EQ(zq::ReadU32(p->payload.data() + 4), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 8), "changed");
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 264), "a.txt");
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 264 + 260), "conf/b.ini");
}

TEST_F(ZqctlProcess, ProxyRecordsAndErrorTexts) {
    const Outcome client = Run({"--json", "proxy-client"});
    EXPECT_EQ(client.code, 0) << client.err;
    EXPECT_EQ(client.out.rfind("{\"status\":0,\"status_name\":\"ok\",", 0), 0u) << client.out;
    const Outcome link = Run({"proxy-link"});
    EXPECT_EQ(link.code, 0) << link.err;
    EXPECT_EQ(link.out.rfind("proxy link record, 1344 bytes from offset 4 (hex):\n  0004  ", 0), 0u) << link.out;
    const Outcome text = Run({"errstr", "27"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, "ERR_TIMEOUT\n");
}

}  // namespace
}  // namespace zqctl
