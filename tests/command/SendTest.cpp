/*
 * Covers the generic send calls: how each addressing form fills the CmdHead, how the 16-bit length
 * cuts oversized data, which incoming packets reach the registered callback, and how long a send
 * waits while the link is down. The tests talk to a scripted proxy from the harness and look up
 * the packets it recorded by command.
 */
#include "command/CommandHarness.h"

namespace zq::test {
namespace {

TEST_F(CommandTest, EachAddressingFormFillsItsHeader) {
    ASSERT_TRUE(WaitRegistered());
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x1001, 3, data), 0);
    EXPECT_EQ(SEND_CMD_TO_CONTROLDEVICE(0xD0D0, 41, 0x1002, 3, data), 0);
    EXPECT_EQ(SEND_CMD_TO_PROXY(0xB0B0, 42, 0x1003, 3, data), 0);
    // The three sends go out in call order, so seeing 0x1003 at the proxy is taken as seeing all
    // three.
    ASSERT_TRUE(proxy.WaitForCommand(0x1003, 3s));
    struct Expect {
        uint32_t command;
        uint32_t proxyAddress;
        uint32_t deviceAddress;
        uint16_t dst;
    };
    // Local module: no addresses; control device: proxy address 0 and the given device address;
    // proxy: the given proxy address with kDeviceAddressProxy as device. Every form carries source
    // module 23, option 0 and error code 0.
    for (const Expect& e : {Expect{0x1001, kAddressNone, kAddressNone, 40}, Expect{0x1002, 0, 0xD0D0, 41},
                            Expect{0x1003, 0xB0B0, kDeviceAddressProxy, 42}}) {
        const auto packets = proxy.PacketsWith(e.command);
        ASSERT_EQ(packets.size(), 1u);
        const CmdHead& h = packets[0].head;
        EXPECT_EQ(h.proxyAddress, e.proxyAddress);
        EXPECT_EQ(h.deviceAddress, e.deviceAddress);
        EXPECT_EQ(h.srcModule, 23);
        EXPECT_EQ(h.dstModule, e.dst);
        EXPECT_EQ(h.option, 0);
        EXPECT_EQ(h.errorCode, 0u);
        EXPECT_EQ(packets[0].payload, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST_F(CommandTest, LengthIsCutTo16Bits) {
    ASSERT_TRUE(WaitRegistered());
    std::vector<uint8_t> data(65536 + 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // 65536+10 cut to 16 bits is 10, so only the first 10 bytes go; exactly 65536 becomes 0 and
    // sends an empty payload.
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x2001, 65536 + 10, data.data()), 0);
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x2002, 65536, data.data()), 0);
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x2003, 9000, data.data()), 0) << "too large for a packet: not sent, still 0";
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x2004, 5, nullptr), 0) << "no data: not sent, no crash";
    ASSERT_TRUE(proxy.WaitForCommand(0x2002, 3s));
    const auto cut = proxy.PacketsWith(0x2001);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].head.length, 10u);
    EXPECT_EQ(cut[0].payload, std::vector<uint8_t>(data.begin(), data.begin() + 10));
    EXPECT_TRUE(proxy.PacketsWith(0x2002)[0].payload.empty());
    // 0x2003 and 0x2004 leave nothing to wait for, so a pause gives any stray packet time to reach
    // the proxy before absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(proxy.PacketsWith(0x2003).empty());
    EXPECT_TRUE(proxy.PacketsWith(0x2004).empty());
    // None of the odd lengths or the null data drops the registration.
    EXPECT_EQ(Instance()->Status(), REGISTERED);
}

TEST_F(CommandTest, CallbackSeesEveryOtherModulesPacket) {
    ASSERT_TRUE(WaitRegistered());
    // Three packets to module 23: a user command from 40, and CMD_MODULE_STATUS from 17 and from
    // 24 with different first payload bytes.
    proxy.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, 40, 23, 0, 1, 0x7777, 2), {9, 8});
    proxy.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, 17, 23, 0, 2, CMD_MODULE_STATUS, 4), {1, 0, 0, 0});
    proxy.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, 24, 23, 0, 3, CMD_MODULE_STATUS, 4), {2, 0, 0, 0});
    ASSERT_TRUE(Deliveries::Get().WaitCount(2, 3s));
    // WaitCount returns as soon as two have come; the short wait lets a third delivery show up
    // before the count is checked.
    std::this_thread::sleep_for(100ms);
    const auto items = Deliveries::Get().Items();
    ASSERT_EQ(items.size(), 2u) << "module 17's status request is answered by the library, not handed on";
    EXPECT_EQ(items[0].src, 40u);
    EXPECT_EQ(items[0].payload, (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(items[1].src, 24u);
    EXPECT_EQ(proxy.PacketsWith(CMD_MODULE_STATUS_R).size(), 1u);
}

TEST_F(CommandTest, SendWithTheLinkDownGivesUpAfterASecond) {
    ASSERT_TRUE(WaitRegistered());
    // With registration replies off, the link cannot come back once the client is closed, so the
    // send below meets a down link.
    proxy.SetRegReply(RegReply::None);
    proxy.CloseClient();
    Eventually([] { return Instance()->Status() != REGISTERED; }, 2s);
    Hold(2);
    const uint32_t start = HeldClock::Now();
    // The call still returns 0; what is checked is the time it took, which must fall in [1000,
    // 2000) ms as read from HeldClock.
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(40, 0x3001, 1, "x"), 0);
    const uint32_t took = HeldClock::Since(start);
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 2000u);
}

}  // namespace
}  // namespace zq::test
