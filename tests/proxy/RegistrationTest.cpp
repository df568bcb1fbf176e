/*
 * Tests how the proxy handles module registration: accepted replies, malformed requests, an id
 * that is already held, and packets sent before a connection registers. `Connect` opens a
 * connection that has not registered, and `Module` opens one that is already registered under an
 * id. Each test reads the reply payload at fixed offsets: the echoed token at 0, the module id at
 * 4, the result at 6, the session at 8 and the proxy's start time at 12.
 */
#include <cstdlib>
#include <ctime>

#include "ProxyFixture.h"
#include "support/Eventually.h"

namespace zq::test {
namespace {

using ProxyRegistrationTest = ProxyFixture;

// Reads the u16 result code at payload offset 6 without checking the length, so callers must first
// make sure the payload holds at least 8 bytes. The tests treat 0 as accepted, and the other codes
// are pinned by the cases below.
uint16_t Result(const RawPacket& reply) { return ReadU16(reply.payload.data() + 6); }

TEST_F(ProxyRegistrationTest, AcceptedReplyEchoesTokenAndCarriesSessionAndStartTime) {
    auto first = Connect();
    const auto reply = first->Register(17, 0xA1B2C3D4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->head.magic, kCmdMagic);
    EXPECT_EQ(reply->head.srcModule, MODULE_PROXY);
    EXPECT_EQ(reply->head.dstModule, 17);
    EXPECT_EQ(reply->head.proxyAddress, kAddressNone);
    EXPECT_EQ(reply->head.deviceAddress, kAddressNone);
    EXPECT_EQ(reply->head.errorCode, 0u);
    ASSERT_EQ(reply->payload.size(), 16u);
    const uint8_t* p = reply->payload.data();
    EXPECT_EQ(ReadU32(p), 0xA1B2C3D4u);
    EXPECT_EQ(ReadU16(p + 4), 17);
    EXPECT_EQ(Result(*reply), 0);
    // The start time is a u32 count of seconds and is compared with the wall clock. It may differ
    // by up to 60 s, which allows for clock granularity and slow test machines.
    const int64_t startedAt = ReadU32(p + 12);
    EXPECT_LE(std::abs(startedAt - static_cast<int64_t>(std::time(nullptr))), 60);

    auto second = Connect();
    const auto other = second->Register(18);
    ASSERT_TRUE(other);
    EXPECT_EQ(Result(*other), 0);
    // Session ids must be nonzero and differ between connections. The start time at offset 12 must
    // be the same for both, so it belongs to the proxy and not to the connection.
    EXPECT_NE(ReadU32(p + 8), 0u);
    EXPECT_NE(ReadU32(other->payload.data() + 8), ReadU32(p + 8)) << "sessions must differ";
    EXPECT_EQ(ReadU32(other->payload.data() + 12), ReadU32(p + 12));
}

TEST_F(ProxyRegistrationTest, MalformedRequestsAreRefusedAndTheConnectionMayTryAgain) {
    struct Case {
        const char* name;
        uint16_t srcModule;
        std::vector<uint8_t> payload;
        uint16_t result;
    };
    // Expected codes: id 0 gives 3. A 6-byte payload (too short to hold the id at offset 4 as a
    // u32) gives 2. A payload naming id 22 under a header naming 21 also gives 2.
    const std::vector<Case> cases = {
        {"id 0 is the proxy's", 0, {1, 0, 0, 0, 0, 0, 0, 0}, 3},
        {"payload too short", 21, {1, 0, 0, 0, 21, 0}, 2},
        {"payload id differs from the header's", 21, {1, 0, 0, 0, 22, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        // The header is built by hand with sequence 5 so that the bad source id and payload reach
        // the proxy exactly as written; the `Register` helper would produce a valid request
        // instead.
        CmdHead head = MakeCmdHead(kAddressNone, kAddressNone, c.srcModule, MODULE_PROXY, 0, 5, CMD_MODULE_REG, 0);
        ASSERT_TRUE(client->Send(head, c.payload));
        const auto reply = client->ReceiveCommand(CMD_MODULE_REG_R);
        ASSERT_TRUE(reply);
        ASSERT_GE(reply->payload.size(), 16u);
        EXPECT_EQ(Result(*reply), c.result);
        // A refused reply still carries the full 16-byte layout, with session 0.
        EXPECT_EQ(ReadU32(reply->payload.data() + 8), 0u);
        EXPECT_TRUE(client->RegisterAs(21)) << "a refusal must leave nothing behind";
    }

    // `Module(23)` has already registered, so a second `Register` on the same connection is
    // answered with code 4 and is not accepted.
    auto twice = Module(23);
    const auto again = twice->Register(23);
    ASSERT_TRUE(again);
    EXPECT_EQ(Result(*again), 4) << "a connection holds one module id";
}

TEST_F(ProxyRegistrationTest, LiveIdIsRefusedUntilItsHolderLeaves) {
    auto holder = Module(30);
    auto sender = Module(31);
    auto latecomer = Connect();
    // Code 1 means the id is live on another connection.
    const auto refused = latecomer->Register(30);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Result(*refused), 1);

    const std::vector<uint8_t> first = {1, 2, 3};
    // Confirms that the refused attempt did not take over routing for id 30.
    ASSERT_TRUE(sender->Send(sender->Head(30, 0x1234), first));
    const auto delivered = holder->ReceiveCommand(0x1234);
    ASSERT_TRUE(delivered) << "packets for 30 still go to its first holder";
    EXPECT_EQ(delivered->payload, first);

    holder->Close();
    // The proxy may notice the close only after a delay, so registration is retried every 10 ms
    // for up to 5 s. If `Register` ever gets no reply, the lambda returns true to stop polling,
    // and `answered` then fails the test instead of letting it time out.
    bool answered = true;
    const bool accepted = Eventually(
        [&] {
            const auto reply = latecomer->Register(30);
            answered = reply.has_value();
            return !answered || Result(*reply) == 0;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(accepted) << Proxy().Log();

    const std::vector<uint8_t> second = {4, 5};
    // After taking over, the latecomer must receive traffic addressed to 30.
    ASSERT_TRUE(sender->Send(sender->Head(30, 0x1235), second));
    const auto rerouted = latecomer->ReceiveCommand(0x1235);
    ASSERT_TRUE(rerouted);
    EXPECT_EQ(rerouted->payload, second);
}

TEST_F(ProxyRegistrationTest, PacketsSentBeforeRegisteringAreDroppedAndTheConnectionStays) {
    auto receiver = Module(40);
    auto early = Connect();
    // The header names 41 as its source before the connection has registered, so the proxy must
    // drop this packet and still keep the connection open.
    const CmdHead head = MakeCmdHead(kAddressNone, kAddressNone, 41, 40, 0, 1, 0x0777, 0);
    const std::vector<uint8_t> before = {0xBE};
    ASSERT_TRUE(early->Send(head, before));
    ASSERT_TRUE(early->RegisterAs(41));
    const std::vector<uint8_t> after = {0xAF};
    ASSERT_TRUE(early->Send(early->Head(40, 0x0777), after));

    // The receiver's first packet must be the one sent after registering, and the proxy's log must
    // record the early drop.
    const auto got = receiver->Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, after) << "the packet sent before registering must not arrive";
    EXPECT_NE(Proxy().Log().find("before registering"), std::string::npos) << Proxy().Log();
}

}  // namespace
}  // namespace zq::test
