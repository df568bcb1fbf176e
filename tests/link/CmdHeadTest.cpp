/*
 * Checks the command header codec: each field in little-endian order at its offset in the 36-byte
 * header, the receiver's frame check against a 12288-byte ring, and a counter that wraps.
 */
#include "link/CmdHead.h"
#include "support/PacketBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zq {
namespace {

TEST(CmdHead, EncodesEveryFieldLittleEndianAtItsOffset) {
    const CmdHead h = MakeCmdHead(0x11223344, 0x55667788, 0x0102, 0x0304, 1, 0xA1A2A3A4, 0xABD3, 8);
    std::array<uint8_t, kCmdHeadSize> b{};
    h.Encode(b.data());
    // The magic comes first, then the proxy and device addresses, the two modules, the option and
    // reserved bytes, the sequence, command, error code and payload length. The error code is not
    // passed in, so it encodes as zeros.
    const std::array<uint8_t, kCmdHeadSize> expected = {
        0xEE, 0xFF, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x02, 0x01, 0x04, 0x03, 1, 0, 0, 0,
        0xA4, 0xA3, 0xA2, 0xA1, 0xD3, 0xAB, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(b, expected);

    const CmdHead back = CmdHead::Decode(b.data());
    EXPECT_EQ(back.magic, kCmdMagic);
    EXPECT_EQ(back.proxyAddress, 0x11223344u);
    EXPECT_EQ(back.deviceAddress, 0x55667788u);
    EXPECT_EQ(back.srcModule, 0x0102);
    EXPECT_EQ(back.dstModule, 0x0304);
    EXPECT_EQ(back.option, 1);
    EXPECT_EQ(back.reserved, 0);
    EXPECT_EQ(back.sequence, 0xA1A2A3A4u);
    EXPECT_EQ(back.command, 0xABD3u);
    EXPECT_EQ(back.errorCode, 0u);
    EXPECT_EQ(back.length, 8u);
}

TEST(CmdHead, ReceiverCheck) {
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t length;
        uint32_t held;
        FrameCheck expected;
        uint32_t total;
    };
    // The total is 36 plus the length, so 8157 gives 8193, one past the 8192 largest packet. That
    // is NeedMore until 8193 bytes are held and Oversize after. Past the ring, even when 36 plus
    // 0xFFFFFFF0 wraps a uint32, the answer is TooLarge at once.
    const Case cases[] = {
        {"short of a header", kCmdMagic, 0, 35, FrameCheck::NeedMore, 0},
        {"empty payload", kCmdMagic, 0, 36, FrameCheck::Complete, 36},
        {"payload not all here", kCmdMagic, 10, 45, FrameCheck::NeedMore, 46},
        {"largest packet", kCmdMagic, 8156, 8192, FrameCheck::Complete, 8192},
        {"one byte over, waiting", kCmdMagic, 8157, 8192, FrameCheck::NeedMore, 8193},
        {"one byte over, arrived", kCmdMagic, 8157, 9000, FrameCheck::Oversize, 8193},
        {"byte-swapped magic", 0xEEFF, 0, 36, FrameCheck::BadMagic, 0},
        {"more than the ring holds", kCmdMagic, 12288 - 36 + 1, 100, FrameCheck::TooLarge, 0},
        {"length that would wrap", kCmdMagic, 0xFFFFFFF0, 12288, FrameCheck::TooLarge, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> head = test::HeaderBytes(c.magic, c.length);
        // Starts at 99 to show that CheckFrame always writes total, setting 0 when no frame size
        // is known or the frame is refused outright.
        uint32_t total = 99;
        EXPECT_EQ(CheckFrame(head.data(), c.held, 12288, total), c.expected) << c.name;
        EXPECT_EQ(total, c.total) << c.name;
    }
}

TEST(CmdHead, UnlockedCounterRestartsAtZeroFromTheTop) {
    uint32_t counter = 0xFFFFFFFE;
    EXPECT_EQ(TakeCounter(counter), 0xFFFFFFFEu);
    EXPECT_EQ(TakeCounter(counter), 0u) << "0xFFFFFFFF is never handed out";
    EXPECT_EQ(TakeCounter(counter), 1u);
}

}  // namespace
}  // namespace zq
