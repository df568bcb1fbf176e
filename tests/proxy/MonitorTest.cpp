/*
 * Subscribes one registered module as a monitor and checks that the proxy then sends it a 48-byte
 * event for each packet it handles, its own subscription included. The subscribe request carries a
 * token that the reply echoes, followed by a status of 0. Decode pulls the event fields from fixed
 * offsets, so the order of events and their outcome codes can be compared.
 */
#include "ProxyFixture.h"
#include "link/LinkErrorCode.h"

namespace zq::test {
namespace {

using ProxyMonitorTest = ProxyFixture;

// Command numbers of the monitor exchange as used here: the subscribe request, its reply, and each
// event.
constexpr uint32_t kSubscribe = 44016;
constexpr uint32_t kSubscribeReply = 44017;
constexpr uint32_t kEvent = 44018;

struct Event {
    uint16_t src, dst;
    uint32_t command, length, sequence;
    uint16_t outcome, code;
};

// Offsets in the 48-byte event: source at 8, destination at 10, command at 12, length at 16,
// sequence at 28, outcome at 32, code at 34.
Event Decode(const RawPacket& packet) {
    const uint8_t* p = packet.payload.data();
    return {ReadU16(p + 8), ReadU16(p + 10), ReadU32(p + 12), ReadU32(p + 16), ReadU32(p + 28), ReadU16(p + 32),
            ReadU16(p + 34)};
}

// A monitor sees every packet the proxy handles and what became of it.
TEST_F(ProxyMonitorTest, MonitorGetsACopyOfEveryOutcome) {
    auto monitor = Module(401);
    ASSERT_TRUE(monitor->Send(monitor->Head(MODULE_PROXY, kSubscribe), std::vector<uint8_t>{9, 0, 0, 0}));
    const auto reply = monitor->ReceiveCommand(kSubscribeReply);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->payload.size(), 8u);
    EXPECT_EQ(ReadU32(reply->payload.data()), 9u) << "the token comes back";
    EXPECT_EQ(ReadU32(reply->payload.data() + 4), 0u) << "subscribed";

    auto a = Module(402);
    auto b = Module(403);
    ASSERT_TRUE(a->Send(a->Head(403, 0x1234), Pattern(10, 1)));
    ASSERT_TRUE(b->Receive());
    ASSERT_TRUE(a->Send(a->Head(499, 0x1235), Pattern(3, 2)));

    // Its own subscription, the registrations of a and b, then the two packets.
    std::vector<Event> seen;
    // Five events are expected: the subscription, the registrations of a and b, the delivered
    // packet at index 3, and at index 4 the one sent to 499, which no module holds.
    while (seen.size() < 5) {
        const auto packet = monitor->ReceiveCommand(kEvent);
        ASSERT_TRUE(packet) << Proxy().Log();
        ASSERT_EQ(packet->payload.size(), 48u);
        EXPECT_EQ(packet->head.srcModule, MODULE_PROXY);
        seen.push_back(Decode(*packet));
    }
    EXPECT_EQ(seen[0].command, kSubscribe);
    EXPECT_EQ(seen[1].command, CMD_MODULE_REG);
    EXPECT_EQ(seen[1].outcome, 1) << "answered by the proxy";
    EXPECT_EQ(seen[3].src, 402);
    EXPECT_EQ(seen[3].dst, 403);
    EXPECT_EQ(seen[3].command, 0x1234u);
    EXPECT_EQ(seen[3].length, 10u);
    EXPECT_EQ(seen[3].outcome, 0) << "delivered";
    EXPECT_EQ(seen[4].dst, 499);
    EXPECT_EQ(seen[4].outcome, 2) << "undeliverable";
    EXPECT_EQ(seen[4].code, DST_MOUDLE_UNREACHABLE);
}

}  // namespace
}  // namespace zq::test
