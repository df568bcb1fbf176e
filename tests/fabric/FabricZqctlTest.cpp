// zqctl call across hosts when the called module's id is taken here: its
// reply comes from an alias, which call takes once the proxy's sessions list
// says whose it is, and no other remote module's packet passes for it.
#include <algorithm>

#include "fabric/FabricFixture.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCmdSessions = 44019;
constexpr uint32_t kCmdSessionsReply = 44020;
constexpr uint8_t kNodeProxy = 1;
constexpr uint8_t kNodeDevice = 2;
constexpr uint16_t kFirstAlias = 61440;

// The local id the proxy gives `module` at that node, from its sessions
// list (one page is plenty here).
std::optional<uint16_t> LocalIdOf(RawModuleClient& client, uint16_t module, uint32_t node, uint8_t kind) {
    std::vector<uint8_t> request(6);
    WriteU32(request.data(), 0x5E55);
    if (!client.Send(client.Head(MODULE_PROXY, kCmdSessions), request)) return std::nullopt;
    const auto reply = client.ReceiveCommand(kCmdSessionsReply);
    if (!reply || reply->payload.size() < 12) return std::nullopt;
    const uint8_t* p = reply->payload.data();
    const size_t n = std::min<size_t>(ReadU16(p + 8), (reply->payload.size() - 12) / 12);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = p + 12 + 12 * i;
        if (ReadU16(r + 2) == module && ReadU32(r + 4) == node && r[8] == kind) return ReadU16(r);
    }
    return std::nullopt;
}

class FabricZqctlTest : public TwoHostsTest {
protected:
    // zqctl on A, started and left running.
    ChildProcess StartZqctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(m_a->Port())});
        return ChildProcess(ZQCTL_BINARY, args, {.stdoutPath = m_dir.File("out"), .stderrPath = m_dir.File("err")});
    }
    ProgramRun Finish(ChildProcess& zqctl) {
        const auto status = zqctl.Wait(20s);
        return {status && status->exited ? status->code : -1, m_dir.Read("out"), m_dir.Read("err")};
    }

    TempDir m_dir;
};

// Module 23 on B echoes; A has a module 23 of its own, so the echo reaches
// call from an alias.
TEST_F(FabricZqctlTest, CallTakesTheReplyOfARemoteModuleFromItsAlias) {
    auto local23 = Module(m_a->Port(), 23);
    ChildProcess listener(ZQCTL_BINARY,
                          {"--port", std::to_string(m_b->Port()), "--module", "23", "listen", "--echo", "--count", "1"},
                          {.stdoutPath = m_dir.File("listen.out"), .stderrPath = m_dir.File("listen.err")});
    ASSERT_TRUE(Eventually([&] { return m_dir.Read("listen.err").find("listening as module 23") != std::string::npos; },
                           10s))
        << m_dir.Read("listen.err");
    ChildProcess zqctl = StartZqctl({"call", "23", "0x1234", "--proxy", "10.0.0.2", "--text", "ping"});
    const ProgramRun call = Finish(zqctl);
    EXPECT_EQ(call.code, 0) << call.err << Logs();
    EXPECT_NE(call.out.find("command 0x00001234, 4 bytes: ping"), std::string::npos) << call.out;

    const auto alias = LocalIdOf(*m_askA, 23, kAddressB, kNodeProxy);
    ASSERT_TRUE(alias) << Logs();
    EXPECT_GE(*alias, kFirstAlias);
    EXPECT_NE(call.out.find("from " + std::to_string(*alias) + ","), std::string::npos) << call.out;
    EXPECT_FALSE(local23->Receive(300ms)) << "the local module 23 is not the one called";
    EXPECT_TRUE(listener.Wait(5s)) << "the listener saw its one packet";
}

// The same with a control device: module 5 behind device 0.0.0.7, and a
// module 5 on A.
TEST_F(FabricZqctlTest, CallTakesTheEchoOfADeviceModuleFromItsAlias) {
    ChildProcess device(ZQ_DEVICE_BINARY, {"--address", "0.0.0.7", "--fabric", m_nats->Url(), "--echo"},
                        {.stdoutPath = m_dir.File("device.out"), .stderrPath = m_dir.File("device.err")});
    ASSERT_TRUE(Eventually([&] { const auto v = AskDevice(*m_askA, kDevice); return v && v->state == 1; }, 10s))
        << m_dir.Read("device.err") << Logs();
    auto local5 = Module(m_a->Port(), 5);
    ChildProcess zqctl = StartZqctl({"--json", "call", "5", "0x4444", "--device", "0.0.0.7", "--text", "abc"});
    const ProgramRun call = Finish(zqctl);
    EXPECT_EQ(call.code, 0) << call.err << Logs();

    const auto alias = LocalIdOf(*m_askA, 5, kDevice, kNodeDevice);
    ASSERT_TRUE(alias) << Logs();
    EXPECT_GE(*alias, kFirstAlias);
    EXPECT_NE(call.out.find("\"from\":" + std::to_string(*alias) + ",\"command\":17476,\"length\":3,\"text\":\"abc\""),
              std::string::npos)
        << call.out;
    EXPECT_FALSE(local5->Receive(300ms));
}

// Another module of the same host answers first, under an alias of its own:
// call passes over it and waits for the module it called.
TEST_F(FabricZqctlTest, CallPassesOverAnotherRemoteModulesAlias) {
    auto local23 = Module(m_a->Port(), 23);
    auto local25 = Module(m_a->Port(), 25);
    auto b23 = Module(m_b->Port(), 23);
    auto b25 = Module(m_b->Port(), 25);
    ChildProcess zqctl =
        StartZqctl({"--timeout", "10000", "call", "23", "0x1234", "--proxy", "10.0.0.2", "--text", "ping"});
    const auto request = b23->ReceiveCommand(0x1234, 10s);
    ASSERT_TRUE(request) << m_dir.Read("err") << Logs();
    const uint16_t caller = request->head.srcModule;  // its id on B

    const std::vector<uint8_t> decoy{'d', 'e', 'c', 'o', 'y'};
    ASSERT_TRUE(b25->Send(b25->Head(caller, 0x1234), decoy));
    // Packets from B reach A in the order B sent them: once A shows 25's
    // session, the decoy is ahead of the answer.
    ASSERT_TRUE(Eventually([&] { return LocalIdOf(*m_askA, 25, kAddressB, kNodeProxy).has_value(); }, 5s)) << Logs();
    ASSERT_TRUE(b23->Send(b23->Head(caller, 0x1235), std::vector<uint8_t>{'p', 'o', 'n', 'g'}));

    const ProgramRun call = Finish(zqctl);
    EXPECT_EQ(call.code, 0) << call.err << Logs();
    EXPECT_NE(call.out.find("command 0x00001235, 4 bytes: pong"), std::string::npos) << call.out;
    EXPECT_EQ(call.out.find("decoy"), std::string::npos) << call.out;
    EXPECT_FALSE(local23->Receive(300ms));
    EXPECT_FALSE(local25->Receive(100ms));
}

// Only a decoy comes back: no reply, exit 27 when --timeout ends; and a
// module missing on B is reported (code 2) at once, whatever the timeout.
TEST_F(FabricZqctlTest, CallWithoutTheCalledModulesReply) {
    auto local23 = Module(m_a->Port(), 23);
    auto b23 = Module(m_b->Port(), 23);
    auto b25 = Module(m_b->Port(), 25);
    ChildProcess silent = StartZqctl({"--timeout", "1500", "call", "23", "0x1234", "--proxy", "10.0.0.2"});
    const auto request = b23->ReceiveCommand(0x1234, 10s);
    ASSERT_TRUE(request) << m_dir.Read("err") << Logs();
    ASSERT_TRUE(b25->Send(b25->Head(request->head.srcModule, 0x1235), std::vector<uint8_t>{'x'}));
    const ProgramRun quiet = Finish(silent);
    EXPECT_EQ(quiet.code, 27) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.out, "");

    ChildProcess missing = StartZqctl({"--timeout", "600000", "call", "99", "0x1234", "--proxy", "10.0.0.2"});
    const ProgramRun reported = Finish(missing);
    EXPECT_EQ(reported.code, 20) << reported.err << Logs();
    EXPECT_EQ(reported.out, "undeliverable: code 2, module 99 not registered at proxy 10.0.0.2\n");
}

}  // namespace
}  // namespace zq::test
