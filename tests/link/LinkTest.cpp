/*
 * Drives a module's link to a proxy over loopback. A ScriptedProxy listens on a free port, and
 * LinkEnvironment points the module's settings at it. TestModule records status, registration
 * values and every handler call. Each test sends bytes from the proxy side, then checks what the
 * module dispatches, what it sends back, and when it closes or retries the link. Tests that depend
 * on timers hold a HeldClock and step it. After each step they call LetTimersRun, so the link
 * thread acts on that reading before the test checks the outcome.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "link/LinkHarness.h"
#include "link/ScriptedProxy.h"
#include "support/HeldClock.h"
#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// Builds a header addressed to module 23 that appears to come from src, so a test can pose as any
// sender. The length is written exactly as given, so a test can make it disagree with the payload
// that follows.
CmdHead From(uint16_t src, uint32_t command, uint32_t length) {
    return MakeCmdHead(kAddressNone, kAddressNone, src, 23, 0, 77, command, length);
}

class LinkTest : public ::testing::Test {
protected:
    // The registration reply is scripted before InitLink and Start, so the very first registration
    // already sees it. An ASSERT failing inside this helper only returns from the helper, and the
    // calling test then goes on.
    void Start(RegReply reply = RegReply::Accept) {
        proxy.SetRegReply(reply);
        ASSERT_TRUE(module->InitLink(23));
        ASSERT_TRUE(module->Start());
    }
    void StartRegistered() {
        Start();
        // Waits up to 5 s for the proxy to accept the registration.
        ASSERT_TRUE(module->WaitStatus(REGISTERED, 5s));
    }
    void TearDown() override {
        // Stop comes before Release. Tests that swap the module release the old ones themselves,
        // so only the last module is left to this step.
        module->Stop();
        module->Release();
    }
    // A clock that moves only by the test's steps, and a module made on it:
    // its timers start from the held reading.
    void HoldStill() {
        clock.emplace(0);
        // The fixture's first module was made before this clock existed, so it is replaced with
        // one that reads the held clock.
        module = std::make_unique<TestModule>();
    }

    // Held by the tests that wait for the link's timers; it outlives the
    // module's thread, so the clock never runs back under it.
    std::optional<HeldClock> clock;
    ScriptedProxy proxy;
    // Built from proxy.Port(), so proxy must stay declared before env, because members are
    // initialised in declaration order.
    LinkEnvironment env{proxy.Port()};
    // Declared last, so it is destroyed before the proxy, the environment and the clock.
    std::unique_ptr<TestModule> module = std::make_unique<TestModule>();
};

// Exactly one registration packet is expected: zero addresses, sent from 23 to 0, with an 8-byte
// payload.
TEST_F(LinkTest, RegistersWithItsModuleId) {
    StartRegistered();
    const auto regs = proxy.PacketsWith(CMD_MODULE_REG);
    ASSERT_EQ(regs.size(), 1u);
    const CmdHead& h = regs[0].head;
    EXPECT_EQ(h.magic, kCmdMagic);
    EXPECT_EQ(h.proxyAddress, kAddressNone);
    EXPECT_EQ(h.deviceAddress, kAddressNone);
    EXPECT_EQ(h.srcModule, 23);
    EXPECT_EQ(h.dstModule, 0);
    EXPECT_EQ(h.option, 0);
    EXPECT_EQ(h.errorCode, 0u);
    ASSERT_EQ(h.length, 8u);
    // The payload carries the module id at offset 4 and a zero at offset 6.
    EXPECT_EQ(ReadU16(regs[0].payload.data() + 4), 23);
    EXPECT_EQ(ReadU16(regs[0].payload.data() + 6), 0);
    EXPECT_EQ(module->Registrations(), 1);
    // These are the two words ScriptedProxy writes at offsets 8 and 12 of a full registration
    // reply.
    EXPECT_EQ(module->RegisteredValues(), std::make_pair(0x11111111u, 0x22222222u));
    // Find returns the line's position, or a negative value when the line is absent.
    EXPECT_GE(env.log.Find("[ZQModule] Begin connect to Proxy (IP:127.0.0.1 Port:" + std::to_string(proxy.Port()) + ") !"), 0);
    EXPECT_EQ(env.log.Count("[ZQModule] Connect proxy success!"), 1);
}

TEST_F(LinkTest, RefusedOrShortRegistrationClosesTheLink) {
    struct Case {
        RegReply reply;
        const char* message;
    };
    // Refuse sends a full 16-byte reply with byte 6 set to 1. Short sends only 15 bytes. Each case
    // uses its own module and proxy.
    for (const Case& c : {Case{RegReply::Refuse, "[ZQModule] OnModuleReg_R but find registe failed!"},
                          Case{RegReply::Short, "[ZQModule] OnModuleReg_R but find cmd size is error!"}}) {
        TestModule other;
        ScriptedProxy refusing;
        refusing.SetRegReply(c.reply);
        // Rewrites the environment's setting so the fresh module connects to this refusing proxy
        // and not to the fixture's proxy.
        UseProxyPort(env.dir, refusing.Port());
        ASSERT_TRUE(other.InitLink(23));
        ASSERT_TRUE(other.Start());
        EXPECT_TRUE(refusing.WaitForDisconnections(1, 5s)) << c.message;
        EXPECT_TRUE(other.WaitStatus(UNLINK, 2s));
        EXPECT_EQ(other.Registrations(), 0);
        EXPECT_GE(env.log.Count(c.message), 1);
        other.Stop();
        other.Release();
    }
    // At least 2 lines, one per case, because the success line is logged on connecting, before the
    // reply is checked.
    EXPECT_GE(env.log.Count("[ZQModule] Connect proxy success!"), 2) << "logged before the reply is checked";
}

TEST_F(LinkTest, SecondRegistrationReplyClosesTheLink) {
    StartRegistered();
    // A full-size reply of zeros, so only the module's status check can reject it.
    proxy.SendFromProxy(CMD_MODULE_REG_R, std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(proxy.WaitForDisconnections(1, 3s));
    EXPECT_EQ(env.log.Count("[ZQModule] OnModuleReg_R but find status is error!"), 1);
}

TEST_F(LinkTest, NoEchoWhileRegistering) {
    clock.emplace();
    // With RegReply::None the proxy never answers, so the module stays in REGISTERING.
    Start(RegReply::None);
    ASSERT_TRUE(module->WaitStatus(REGISTERING, 3s));
    // 2500 ms is past the 2000 ms echo period, yet no echo may go out before registration.
    clock->Advance(2500ms);
    HeldClock::LetTimersRun();
    EXPECT_EQ(module->Status(), REGISTERING);
    EXPECT_TRUE(proxy.PacketsWith(CMD_ECHO).empty());
}

// On a clock that stands still but for the test's steps: the echo goes
// after exactly 2000 ms without traffic, not one step before.
TEST_F(LinkTest, IdleRegisteredLinkEchoesEveryTwoSeconds) {
    HoldStill();
    Start();
    clock->Advance(100ms);  // the first timer tick: the attempt, then registration, all at one reading
    ASSERT_TRUE(module->WaitStatus(REGISTERED, 5s));
    // Registration happens at reading 100. Echo 1: at 2000 nothing has gone out (1900 ms idle),
    // and at 2100 it goes. Echo 2: at 4000 still only one has gone out, and at 4100 the second
    // goes.
    for (size_t echo = 1; echo <= 2; ++echo) {
        clock->Advance(1900ms);
        HeldClock::LetTimersRun();
        EXPECT_EQ(proxy.PacketsWith(CMD_ECHO).size(), echo - 1) << "an echo before 2000 ms";
        clock->Advance(100ms);
        ASSERT_TRUE(proxy.WaitForCommand(CMD_ECHO, 3s, echo));
    }
    const Packet e = proxy.PacketsWith(CMD_ECHO)[0];
    EXPECT_EQ(e.head.dstModule, 0);
    // The echo payload is 8 bytes: the module id 23 in the first byte, then zeros.
    EXPECT_EQ(e.payload, (std::vector<uint8_t>{23, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LinkTest, AnswersModuleStatusOnlyFor17And18) {
    StartRegistered();
    LogFrame(2, "%s", "a level-2 line");
    // Only requests from 17 and 18 get a CMD_MODULE_STATUS_R. Each reply begins with the 4-byte
    // token from its request. Module 9's request is passed to the host as an ordinary command.
    proxy.SendPacket(From(17, CMD_MODULE_STATUS, 4), {7, 0, 0, 0});
    // The 2 bytes past the token are tolerated, and the reply still carries token 8.
    proxy.SendPacket(From(18, CMD_MODULE_STATUS, 6), {8, 0, 0, 0, 9, 9});
    proxy.SendPacket(From(9, CMD_MODULE_STATUS, 4), {9, 0, 0, 0});
    ASSERT_TRUE(proxy.WaitForCommand(CMD_MODULE_STATUS_R, 3s, 2));
    ASSERT_TRUE(module->WaitCalls(1, 3s));
    const auto replies = proxy.PacketsWith(CMD_MODULE_STATUS_R);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].head.dstModule, 17);
    EXPECT_EQ(replies[0].head.srcModule, 23);
    EXPECT_EQ(replies[0].payload, (std::vector<uint8_t>{7, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(replies[1].head.dstModule, 18);
    EXPECT_EQ(ReadU32(replies[1].payload.data()), 8u);
    const auto calls = module->Calls();
    ASSERT_EQ(calls.size(), 1u) << "module 9's request reaches the host";
    EXPECT_EQ(calls[0].handler, "OnCmd");
    EXPECT_EQ(calls[0].src, 9);
}

TEST_F(LinkTest, ShortStatusRequestIsLoggedAndDroppedAndTheLinkStays) {
    StartRegistered();
    // Requests of 3 bytes and 0 bytes are too short to hold a token. Each is logged and dropped
    // with no reply.
    proxy.SendPacket(From(18, CMD_MODULE_STATUS, 3), {1, 2, 3});
    proxy.SendPacket(From(17, CMD_MODULE_STATUS, 0), {});
    proxy.SendPacket(From(17, CMD_MODULE_STATUS, 4), {5, 0, 0, 0});
    // Sent last. Packets are handled in order, so its arrival shows the three requests before it
    // were processed.
    proxy.SendPacket(From(17, 0x1234, 1), {9});
    ASSERT_TRUE(module->WaitCalls(1, 3s)) << "the command behind them arrives";
    EXPECT_EQ(module->Calls()[0].command, 0x1234u);
    ASSERT_TRUE(proxy.WaitForCommand(CMD_MODULE_STATUS_R, 3s));
    const auto replies = proxy.PacketsWith(CMD_MODULE_STATUS_R);
    ASSERT_EQ(replies.size(), 1u) << "only the request with its token is answered";
    EXPECT_EQ(ReadU32(replies[0].payload.data()), 5u);
    EXPECT_EQ(env.log.Count("[ZQModule] OnCmdGetModuleStatus_C but find cmd size is error!"), 2);
    // Dropping a short request leaves the connection open.
    EXPECT_EQ(proxy.Disconnections(), 0);
    EXPECT_EQ(module->Status(), REGISTERED);
}

TEST_F(LinkTest, RoutesEveryPacketToItsHandler) {
    StartRegistered();
    struct Case {
        uint16_t src;
        uint32_t command;
        const char* handler;
    };
    // Packets from the proxy (src 0) go to named handlers, and unlisted commands go to OnCmd.
    // CMD_FILES_CHANGED reaches OnFilesChanged only from 17 or 18. From the module's own id 23, it
    // goes to OnCmd.
    const Case cases[] = {
        {0, CMD_ECHO, "OnEchoReply"},
        {0, CMD_TRANSFER_FAILED, "OnTransferFailed"},
        {0, CMD_PROXY_43983, "OnProxyCmd43983"},
        {0, CMD_PROXY_43984, "OnProxyCmd43984"},
        {0, CMD_PROXY_43985, "OnProxyCmd43985"},
        {0, CMD_PROXY_43986, "OnProxyCmd43986"},
        {0, CMD_PROXY_43990, "OnProxyCmd43990"},
        {0, CMD_PROXY_43992, "OnProxyCmd43992"},
        {0, 43987, "OnCmd"},
        {0, 43989, "OnCmd"},
        {0, CMD_PROXY_LINK_INFO_R, "OnCmd"},
        {17, CMD_FILES_CHANGED, "OnFilesChanged"},
        {18, CMD_FILES_CHANGED, "OnFilesChanged"},
        {17, 0x1234, "OnCmd"},
        {23, CMD_FILES_CHANGED, "OnCmd"},
        {5, CMD_SYNC_CONFIG_R, "OnCmd"},
    };
    // Each 2-byte payload carries the command's low byte, so every call can be matched to its
    // case. Calls are expected in send order.
    for (const Case& c : cases) proxy.SendPacket(From(c.src, c.command, 2), {0xAB, static_cast<uint8_t>(c.command)});
    ASSERT_TRUE(module->WaitCalls(std::size(cases), 3s));
    const auto calls = module->Calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i].handler, cases[i].handler) << "command " << cases[i].command << " from " << cases[i].src;
        EXPECT_EQ(calls[i].bytes, (std::vector<uint8_t>{0xAB, static_cast<uint8_t>(cases[i].command)}));
    }
}

TEST_F(LinkTest, SplitAndCoalescedPacketsAreCutInOrder) {
    StartRegistered();
    auto bytes = PacketBytes(From(30, 1, 3), {1, 2, 3});
    const auto second = PacketBytes(From(31, 2, 0));
    const auto third = PacketBytes(From(32, 3, 5), {5, 6, 7, 8, 9});
    bytes.insert(bytes.end(), second.begin(), second.end());
    // One write holds packet one, packet two (empty) and only the first 20 bytes of packet three.
    bytes.insert(bytes.end(), third.begin(), third.begin() + 20);
    proxy.SendBytes(bytes);
    ASSERT_TRUE(module->WaitCalls(2, 3s));
    // Gives the link time to dispatch the incomplete third packet if it wrongly would.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(module->Calls().size(), 2u) << "the split packet waits for its rest";
    proxy.SendBytes(std::vector<uint8_t>(third.begin() + 20, third.end()));
    ASSERT_TRUE(module->WaitCalls(3, 3s));
    const auto calls = module->Calls();
    EXPECT_EQ(calls[0].src, 30);
    EXPECT_TRUE(calls[1].bytes.empty());
    EXPECT_EQ(calls[2].bytes, (std::vector<uint8_t>{5, 6, 7, 8, 9}));
}

TEST_F(LinkTest, OversizedPacketIsSkippedAndWhatFollowsInTheSameReadIsCutAtOnce) {
    StartRegistered();
    // One write: the last read brings the oversize packet's end and the
    // whole packet behind it, and nothing comes after them.
    auto bytes = PacketBytes(From(30, 1, 8157), std::vector<uint8_t>(8157, 1));
    const auto behind = PacketBytes(From(31, 2, 4), {4, 3, 2, 1});
    bytes.insert(bytes.end(), behind.begin(), behind.end());
    proxy.SendBytes(bytes);
    // The packet behind the skipped one must be dispatched from the bytes already read, without
    // waiting for more data.
    ASSERT_TRUE(module->WaitCalls(1, 3s)) << "dispatched without a further read";
    // A packet of the largest size still passes.
    proxy.SendPacket(From(32, 3, 8156), std::vector<uint8_t>(8156, 2));
    ASSERT_TRUE(module->WaitCalls(2, 3s));
    std::this_thread::sleep_for(200ms);
    const auto calls = module->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].src, 31);
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(calls[1].bytes.size(), 8156u);
    // Skipping an oversized packet neither closes nor re-registers the link.
    EXPECT_EQ(proxy.Disconnections(), 0);
    EXPECT_EQ(module->Status(), REGISTERED);
}

TEST_F(LinkTest, BadHeadersCloseTheLink) {
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t length;
    };
    // A wrong magic, a length above what the receive queue holds, and a length near 2^32 each
    // close the link before anything is dispatched.
    for (const Case& c : {Case{"byte-swapped magic", 0xEEFF, 0}, Case{"more than the receive queue holds", kCmdMagic, 20000},
                          Case{"length near 2^32", kCmdMagic, 0xFFFFFFF0}}) {
        const int before = proxy.Disconnections();
        // A previous case left the link closed, so a fresh module is registered first. The first
        // case uses the fixture's module.
        if (module->Status() != REGISTERED) {
            module->Stop();
            module->Release();
            module = std::make_unique<TestModule>();
            StartRegistered();
        }
        CmdHead h = From(30, 1, c.length);
        h.magic = c.magic;
        // 64 payload bytes follow, whatever length the header states.
        proxy.SendPacket(h, std::vector<uint8_t>(64, 0));
        EXPECT_TRUE(proxy.WaitForDisconnections(before + 1, 3s)) << c.name;
        EXPECT_TRUE(module->WaitStatus(UNLINK, 2s)) << c.name;
        EXPECT_TRUE(module->Calls().empty()) << c.name;
    }
}

// Counted from the attempt, not from the loss: a link that lived 5 s is
// tried again 5 s after it closed.
TEST_F(LinkTest, PeerCloseIsLoggedOnceAndTheNextAttemptComesTenSecondsAfterThePrevious) {
    // Trace: the attempt at reading 100, the close at 5100, no attempt at 10000, and the next
    // attempt at 10100, 10000 ms after the first.
    HoldStill();
    Start();
    clock->Advance(100ms);  // the first attempt
    ASSERT_TRUE(module->WaitStatus(REGISTERED, 5s));
    clock->Advance(5000ms);
    proxy.CloseClient();
    ASSERT_TRUE(module->WaitStatus(UNLINK, 2s));
    HeldClock::LetTimersRun();
    EXPECT_EQ(env.log.Count("[ZQModule] OnCommClose"), 1);
    clock->Advance(4900ms);
    HeldClock::LetTimersRun();
    EXPECT_EQ(proxy.Connections(), 1) << "an attempt before 10000 ms";
    clock->Advance(100ms);
    ASSERT_TRUE(proxy.WaitForConnections(2, 3s));
    EXPECT_TRUE(module->WaitStatus(REGISTERED, 3s));
}

// The proxy's port takes no more connections (its backlog is full and it
// accepts none): the attempt stays in progress until the 5000 ms time-out.
TEST(LinkConnecting, GivesUpAfterFiveSecondsAndTriesAgainLater) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // A backlog of 0 is only a hint that the kernel may round up, so four nonblocking fillers are
    // connected to use up whatever room it gives.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Reads back the ephemeral port chosen by binding to port 0.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Connections that fill the backlog; later ones get no answer to their SYN.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(fd);
    }
    // Declared before the module's scope, so it outlives the module's thread.
    HeldClock clock(0);
    {
        LinkEnvironment env(ntohs(addr.sin_port));
        TestModule module;
        ASSERT_TRUE(module.InitLink(23));
        ASSERT_TRUE(module.Start());
        // Trace: the attempt starts at 100, is still pending at 5000, times out at 5100, and is
        // tried again at 10100.
        clock.Advance(100ms);
        ASSERT_TRUE(module.WaitStatus(CONNECTING, 3s)) << "the attempt found room after all";
        clock.Advance(4900ms);
        HeldClock::LetTimersRun();
        EXPECT_EQ(module.Status(), CONNECTING) << "given up before 5000 ms";
        EXPECT_EQ(env.log.Count("[ZQModule] Connet proxy time out!"), 0);
        clock.Advance(100ms);
        EXPECT_TRUE(module.WaitStatus(UNLINK, 3s));
        EXPECT_EQ(env.log.Count("[ZQModule] Connet proxy time out!"), 1);
        clock.Advance(5000ms);
        EXPECT_TRUE(module.WaitStatus(CONNECTING, 3s)) << "the next attempt, 10000 ms after the first";
        module.Stop();
        module.Release();
    }
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(LinkTest, SendsThatBackUpAreFinishedByTheLinkThread) {
    StartRegistered();
    // While the proxy stops reading, the socket buffers fill, and further sends pile up in the
    // module's send queue.
    proxy.PauseReading(true);
    const std::vector<uint8_t> payload(8000, 0x5A);
    int queued = 0;
    // Queues 8000-byte packets until SendPacket returns -2 (queue full). The 10000 cap bounds the
    // loop.
    for (int i = 0; i < 10000; ++i) {
        const int32_t r = module->SendPacket(From(23, 0x4242, 8000), payload.data(), 8000);
        if (r == -2) break;
        ASSERT_EQ(r, 0);
        ++queued;
    }
    ASSERT_GT(queued, 0);
    EXPECT_GE(env.log.Count("[ZqModule] Send data but find the send loop buffer is full!"), 1);
    EXPECT_EQ(module->Status(), REGISTERED) << "a full queue leaves the link up";
    proxy.PauseReading(false);
    // Every packet accepted with 0 must reach the proxy once reading resumes, carried out by the
    // link thread.
    EXPECT_TRUE(proxy.WaitForCommand(0x4242, 10s, static_cast<size_t>(queued)));
    EXPECT_EQ(proxy.PacketsWith(0x4242).size(), static_cast<size_t>(queued));
}

// Host threads that fill the queue send it themselves while the link thread
// and the others go on: every packet still leaves once, each thread's in
// the order it sent them.
TEST_F(LinkTest, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
    StartRegistered();
    // Each thread uses its own command (0x4300 + t) and payload size, and writes its counter i
    // into the first 4 bytes of each payload. The order and size can then be checked per thread.
    constexpr int kThreads = 3;
    constexpr uint32_t kPackets = 1500;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            std::vector<uint8_t> payload(3000 + 500 * t, static_cast<uint8_t>(t));
            for (uint32_t i = 0; i < kPackets; ++i) {
                std::memcpy(payload.data(), &i, sizeof i);
                const auto length = static_cast<uint32_t>(payload.size());
                if (module->SendPacket(From(23, 0x4300 + t, length), payload.data(), length) != 0) ++failures;
            }
        });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(failures, 0);
    for (int t = 0; t < kThreads; ++t) {
        // Packets are counted per command, so each thread's stream is checked on its own, whatever
        // the interleaving.
        ASSERT_TRUE(proxy.WaitForCommand(0x4300 + t, 20s, kPackets)) << "thread " << t;
        const std::vector<Packet> got = proxy.PacketsWith(0x4300 + t);
        ASSERT_EQ(got.size(), kPackets);
        for (uint32_t i = 0; i < kPackets; ++i) {
            uint32_t counter = 0;
            std::memcpy(&counter, got[i].payload.data(), sizeof counter);
            ASSERT_EQ(counter, i) << "thread " << t;
            ASSERT_EQ(got[i].payload.size(), 3000u + 500 * t);
        }
    }
    EXPECT_EQ(module->Status(), REGISTERED);
}

TEST_F(LinkTest, SendResultsBeforeConnectingAndForTooLargePackets) {
    const uint8_t byte = 0;
    // -3 before any link exists, -2 for a packet larger than 8156 bytes, and 0 for one of exactly
    // 8156.
    EXPECT_EQ(module->SendPacket(From(23, 1, 1), &byte, 1), -3);
    StartRegistered();
    const std::vector<uint8_t> big(8157, 0);
    EXPECT_EQ(module->SendPacket(From(23, 1, 8157), big.data(), 8157), -2);
    EXPECT_EQ(module->SendPacket(From(23, 1, 8156), big.data(), 8156), 0);
    EXPECT_TRUE(proxy.WaitForCommand(1, 3s));
}

TEST_F(LinkTest, PeerClosingDuringHostSendsNeverRaisesSigpipe) {
    StartRegistered();
    std::atomic<bool> stop{false};
    // Sends without pause while the proxy closes its side. A SIGPIPE would end the whole test
    // process by default, so merely surviving is part of the check.
    std::thread sender([&] {
        const std::vector<uint8_t> payload(4000, 1);
        while (!stop) module->SendPacket(From(23, 9, 4000), payload.data(), 4000);
    });
    std::this_thread::sleep_for(100ms);
    proxy.CloseClient();
    std::this_thread::sleep_for(500ms);
    stop = true;
    sender.join();
    EXPECT_TRUE(module->WaitStatus(UNLINK, 2s)) << "still alive, and the link is closed";
}

TEST(LinkWithoutProxy, LogsEachAttemptAndItsFailure) {
    uint16_t port = 0;
    {
        // Destroying the proxy frees its port, so nothing listens there and each connect fails.
        ScriptedProxy gone;  // a port that was free a moment ago
        port = gone.Port();
    }
    LinkEnvironment env(port);
    TestModule module;
    ASSERT_TRUE(module.InitLink(23));
    ASSERT_TRUE(module.Start());
    Eventually(
        [&] {
            // Either failure line counts, whichever point reports the failure.
            return env.log.Find("[ZQModule] Connect Proxy (IP:127.0.0.1 Port:") >= 0 ||
                   env.log.Find("[ZQModule] Connetc to ZQ_PROXY failed") >= 0;
        },
        3s);
    module.Stop();
    module.Release();
    const int begin = env.log.Find("[ZQModule] Begin connect to Proxy (IP:127.0.0.1 Port:" + std::to_string(port) + ") !");
    // The later of the two positions is kept. An absent line yields a negative value, so only a
    // line that is actually present can pass.
    const int failed = std::max(env.log.Find("[ZQModule] Connect Proxy (IP:127.0.0.1 Port:" + std::to_string(port) + ") failed!The errDsc : "),
                                env.log.Find("[ZQModule] Connetc to ZQ_PROXY failed error DSC : "));
    ASSERT_GE(begin, 0);
    // The failure must be logged after the line that began the attempt.
    EXPECT_GT(failed, begin);
    EXPECT_EQ(module.Status(), UNLINK);
}

TEST(LinkWithManyDescriptors, WorksAbove1024OpenDescriptors) {
    std::vector<int> fds;
    // New descriptors take the lowest free numbers, so opening over 1100 of them gives the link's
    // own sockets numbers above 1024.
    for (int i = 0; i < 2000; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    ASSERT_GE(fds.size(), 1100u) << "raise the descriptor limit to run this test";
    {
        ScriptedProxy proxy;
        LinkEnvironment env(proxy.Port());
        TestModule module;
        ASSERT_TRUE(module.InitLink(23));
        ASSERT_TRUE(module.Start());
        EXPECT_TRUE(module.WaitStatus(REGISTERED, 5s));
        proxy.SendPacket(From(30, 1, 1), {42});
        EXPECT_TRUE(module.WaitCalls(1, 3s));
        module.Stop();
        module.Release();
    }
    for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace zq::test
