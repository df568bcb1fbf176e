/*
 * Tests how the proxy forwards packets between registered modules. It checks that forged sender
 * ids are refused and that packets arrive byte for byte whether writes are coalesced or split. It
 * checks the `CMD_TRANSFER_FAILED` reports, which return the original header with an error code: 2
 * for an unknown destination, 1 for a proxy or device address, and 8 for an oversize payload. It
 * also checks delivery of a burst sent just before the sender leaves, and back-pressure from a
 * receiver that stops reading. `MixedPackets` builds the traffic and `ExpectReceived` compares it
 * in order.
 */
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "ProxyFixture.h"
#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using ProxyRoutingTest = ProxyFixture;

// Packets of every awkward size, with header fields the proxy must not touch.
std::vector<std::vector<uint8_t>> MixedPackets(RawModuleClient& from, uint16_t to) {
    // Builds one packet per size, with seed 1..6 giving commands 0x10001..0x10006. Nonzero
    // `option`, `reserved` and, for one packet, `errorCode` show whether the proxy rewrites any
    // header field.
    std::vector<std::vector<uint8_t>> packets;
    // The sizes cover an empty payload, a one-byte payload, two adjacent small sizes, a mid-size
    // payload and the largest allowed payload.
    const size_t sizes[] = {0, 1, 35, 36, 1000, kMaxPayloadSize};
    uint8_t seed = 1;
    for (const size_t size : sizes) {
        CmdHead head = from.Head(to, 0x10000 + seed);
        head.option = seed;
        head.reserved = 0x5A5A;
        // Only the third packet (seed 3, the 35-byte payload) carries error code 7.
        head.errorCode = seed == 3 ? 7u : 0u;
        packets.push_back(RawModuleClient::Build(head, Pattern(size, seed)));
        ++seed;
    }
    return packets;
}

// Compares whole packets, header included, in send order. An `ASSERT` failure here returns only
// from this helper; the calling test continues.
void ExpectReceived(RawModuleClient& receiver, const std::vector<std::vector<uint8_t>>& sent) {
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto got = receiver.Receive();
        ASSERT_TRUE(got) << "packet " << i;
        EXPECT_EQ(got->bytes, sent[i]) << "packet " << i << " must arrive byte for byte";
    }
}

TEST_F(ProxyRoutingTest, PacketsNamingAnotherSenderAreNotPassedOn) {
    auto a = Module(101);
    auto b = Module(102);
    // Posing as the proxy (a registration reply) and as module 17 (whose
    // status requests the library answers by itself).
    for (const uint16_t forged : {uint16_t{0}, uint16_t{17}, uint16_t{102}}) {
        // The forged packet with source 0 is made to look like a registration reply. The others
        // are status requests. The length of 16 matches `Pattern(16, 1)`.
        CmdHead head = a->Head(102, forged == 0 ? CMD_MODULE_REG_R : CMD_MODULE_STATUS, 16);
        head.srcModule = forged;
        ASSERT_TRUE(a->Send(head, Pattern(16, 1)));
    }
    // An honest packet is sent after the three forged ones. It must be the first packet `b` sees,
    // which proves all three forgeries were dropped and not merely delayed.
    ASSERT_TRUE(a->Send(a->Head(102, 0x4444, 3), Pattern(3, 2)));
    const auto got = b->Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->head.command, 0x4444u) << "only the honest packet arrives";
    EXPECT_EQ(got->head.srcModule, 101);
    EXPECT_NE(Proxy().Log().find("registered as module 101 but names module 0 as its sender"), std::string::npos);
}

TEST_F(ProxyRoutingTest, DeliversPacketsUnchangedWhetherCoalescedOrSplit) {
    auto a = Module(101);
    auto b = Module(102);

    const auto coalesced = MixedPackets(*a, 102);
    std::vector<uint8_t> oneWrite;
    // All six packets are joined into one buffer and sent in a single write, so the proxy has to
    // split them itself.
    for (const auto& p : coalesced) oneWrite.insert(oneWrite.end(), p.begin(), p.end());
    ASSERT_TRUE(a->SendRaw(oneWrite));
    ExpectReceived(*b, coalesced);

    // The other way, a few bytes at a time, so headers and payloads arrive in pieces.
    const auto split = MixedPackets(*b, 101);
    std::vector<uint8_t> stream;
    for (const auto& p : split) stream.insert(stream.end(), p.begin(), p.end());
    for (size_t at = 0; at < stream.size();) {
        // The first 400 bytes go in 7-byte pieces and the rest in 3001-byte pieces. For example,
        // writes start at 0, 7, …, 399 (58 writes covering 406 bytes) before the larger pieces
        // begin. The 1 ms sleep after each write keeps the pieces from being merged on the way.
        const size_t piece = at < 400 ? 7 : 3001;
        const size_t n = std::min(piece, stream.size() - at);
        ASSERT_TRUE(b->SendRaw(std::span(stream).subspan(at, n)));
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ExpectReceived(*a, split);
}

TEST_F(ProxyRoutingTest, UnknownDestinationIsReportedWithCode2AndTheOriginalHeader) {
    auto a = Module(110);
    const CmdHead head = a->Head(111, 0x2222);
    const std::vector<uint8_t> payload = {9, 8, 7, 6, 5};
    ASSERT_TRUE(a->Send(head, payload));

    const auto report = a->Receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->head.command, CMD_TRANSFER_FAILED);
    EXPECT_EQ(report->head.srcModule, MODULE_PROXY);
    EXPECT_EQ(report->head.dstModule, 110);
    EXPECT_EQ(report->head.sequence, head.sequence);
    ASSERT_EQ(report->payload.size(), kCmdHeadSize);
    // The returned header carries the length of the payload actually sent (5) and error code 2.
    // The sequence is echoed in both the report header and the returned header.
    CmdHead expected = head;
    expected.length = static_cast<uint32_t>(payload.size());
    expected.errorCode = 2;
    EXPECT_EQ(report->payload, PacketBytes(expected));
}

TEST_F(ProxyRoutingTest, PacketsForOtherProxiesOrDevicesAreReportedWithCode1) {
    struct Case {
        const char* name;
        uint32_t proxyAddress;
        uint32_t deviceAddress;
    };
    // Any nonzero proxy address, or any nonzero device address (including the proxy marker when
    // the proxy address is 0), is reported with code 1. The proxy never delivers such a packet
    // locally.
    const Case cases[] = {
        {"another proxy", 42, kDeviceAddressProxy},
        {"another proxy, no device", 0x7F000002, kAddressNone},
        {"a control device", 0, 7},
        {"a control device at the proxy marker", 0, kDeviceAddressProxy},
    };
    auto a = Module(120);
    auto b = Module(121);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmdHead head = a->Head(121, 0x3333);
        head.proxyAddress = c.proxyAddress;
        head.deviceAddress = c.deviceAddress;
        ASSERT_TRUE(a->Send(head, std::vector<uint8_t>{1}));
        const auto report = a->Receive();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->head.command, CMD_TRANSFER_FAILED);
        ASSERT_EQ(report->payload.size(), kCmdHeadSize);
        const CmdHead returned = CmdHead::Decode(report->payload.data());
        EXPECT_EQ(returned.errorCode, 1u);
        EXPECT_EQ(returned.proxyAddress, c.proxyAddress);
        EXPECT_EQ(returned.deviceAddress, c.deviceAddress);
        EXPECT_EQ(returned.sequence, head.sequence);
    }
    // Module 121 is registered here, yet none of them may reach it.
    const std::vector<uint8_t> marker = {0xAA};
    // Module 121 is registered, so if any of the four packets above had been delivered it would be
    // read before this marker.
    ASSERT_TRUE(a->Send(a->Head(121, 0x4444), marker));
    const auto first = b->Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->head.command, 0x4444u);
}

TEST_F(ProxyRoutingTest, OversizePacketIsDroppedAndReportedWhileTheLinkStays) {
    auto a = Module(130);
    auto b = Module(131);
    const CmdHead big = a->Head(131, 0x5555);
    // The payload is one byte over the limit. It is reported with code 8 and the original
    // sequence.
    ASSERT_TRUE(a->Send(big, Pattern(kMaxPayloadSize + 1, 3)));
    const std::vector<uint8_t> after = {1, 2, 3};
    ASSERT_TRUE(a->Send(a->Head(131, 0x5556), after));

    const auto report = a->Receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->head.command, CMD_TRANSFER_FAILED);
    ASSERT_EQ(report->payload.size(), kCmdHeadSize);
    EXPECT_EQ(CmdHead::Decode(report->payload.data()).errorCode, 8u);
    EXPECT_EQ(CmdHead::Decode(report->payload.data()).sequence, big.sequence);

    // The next packet still arrives intact, so the proxy skipped exactly the oversize payload and
    // stayed in step with the stream.
    const auto got = b->Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->head.command, 0x5556u);
    EXPECT_EQ(got->payload, after);
}

TEST_F(ProxyRoutingTest, PacketsSentJustBeforeTheSenderLeavesStillArrive) {
    auto receiver = Module(140);
    auto sender = Module(141);
    std::vector<uint8_t> burst;
    constexpr uint32_t kCount = 500;
    for (uint32_t i = 0; i < kCount; ++i) {
        // Each packet uses its index as the command, so the receiver can check both completeness
        // and order.
        const auto p = RawModuleClient::Build(sender->Head(140, i), Pattern(300, static_cast<uint8_t>(i)));
        burst.insert(burst.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(sender->SendRaw(burst));
    // The connection is closed right after the 500 × 300-byte burst is written. The proxy must
    // still forward everything it had already received.
    sender->Close();
    for (uint32_t i = 0; i < kCount; ++i) {
        const auto got = receiver->Receive();
        ASSERT_TRUE(got) << "packet " << i;
        ASSERT_EQ(got->head.command, i);
    }
}

// A receiver that stops reading holds its senders back; once it reads again
// every packet arrives, in order, and the proxy served others meanwhile.
TEST_F(ProxyRoutingTest, ReceiverThatStopsReadingHoldsSendersBackAndLosesNothing) {
    auto receiver = Module(150);
    auto sender = Module(151);
    auto bystander = Module(152);
    // A small receive window, so the proxy's queue for the receiver fills
    // long before the 16 MB below are through, whatever the system's buffers.
    const int window = 64 * 1024;
    // Shrinks the receiver's socket buffer to 64 KiB. 4000 packets × 4096 bytes is about 16 MB,
    // far more than that buffer, so the proxy has to hold the sender back.
    ASSERT_EQ(::setsockopt(receiver->Fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    constexpr uint32_t kCount = 4000;
    const std::vector<uint8_t> payload = Pattern(4096, 5);

    std::atomic<bool> sentAll{false};
    // The sending thread gives each `Send` up to 60 s, so it blocks under back-pressure instead of
    // failing. `sentAll` becomes true only if all 4000 packets went out.
    std::thread sending([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            CmdHead head = sender->Head(150, 0x6000);
            head.sequence = i;
            if (!sender->Send(head, payload, std::chrono::seconds(60))) return;
        }
        sentAll = true;
    });

    // While the sender is held back, the proxy keeps serving everyone else.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This query is made 200 ms into the flood, while the sender is likely blocked. An answer
    // shows the proxy's loop is not stalled by one full queue.
    ASSERT_TRUE(bystander->Send(bystander->Head(MODULE_PROXY, CMD_PROXY_CLIENT_INFO), std::vector<uint8_t>(4)));
    EXPECT_TRUE(bystander->ReceiveCommand(CMD_PROXY_CLIENT_INFO_R));

    for (uint32_t i = 0; i < kCount; ++i) {
        // Each read waits up to 30 s, and sequences must arrive in order 0..3999 with identical
        // payloads.
        const auto got = receiver->Receive(std::chrono::seconds(30));
        ASSERT_TRUE(got) << "packet " << i;
        ASSERT_EQ(got->head.sequence, i);
        ASSERT_EQ(got->payload, payload);
    }
    sending.join();
    EXPECT_TRUE(sentAll);
    // If any packet had been dropped, the sender would have received a failure report.
    EXPECT_FALSE(sender->Receive(std::chrono::milliseconds(100))) << "nothing was reported undeliverable";

    // Once the receiver has drained its queue, the link statistics are fetched to check the
    // blocked count.
    ASSERT_TRUE(bystander->Send(bystander->Head(MODULE_PROXY, CMD_PROXY_LINK_INFO), std::vector<uint8_t>(4)));
    const auto link = bystander->ReceiveCommand(CMD_PROXY_LINK_INFO_R);
    ASSERT_TRUE(link);
    EXPECT_EQ(ReadU32(link->payload.data() + 48), 0u) << "a receiver that reads again within the grace time is never "
                                                         "counted as blocked";
}

}  // namespace
}  // namespace zq::test
