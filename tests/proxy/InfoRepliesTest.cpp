/*
 * Asks the proxy, as registered raw modules, for its client, link and device-link information and
 * decodes each reply at fixed byte offsets. Ask sends a command addressed to MODULE_PROXY and
 * waits for the named reply command. It also checks that the reply comes from the proxy, is
 * addressed to the asker and reuses the request's sequence number. U32s builds request payloads
 * out of 32-bit words written with WriteU32.
 */
#include <cstdlib>
#include <ctime>

#include "ProxyFixture.h"

namespace zq::test {
namespace {

using ProxyInfoRepliesTest = ProxyFixture;

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (const uint32_t v : values) {
        uint8_t b[4];
        WriteU32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// When no reply arrives a failure is recorded and an empty RawPacket is returned, so the caller's
// size assertion fails instead of reading a missing payload.
RawPacket Ask(RawModuleClient& client, uint32_t command, uint32_t reply, const std::vector<uint8_t>& payload) {
    const CmdHead head = client.Head(MODULE_PROXY, command);
    EXPECT_TRUE(client.Send(head, payload));
    auto got = client.ReceiveCommand(reply);
    EXPECT_TRUE(got);
    if (!got) return {};
    EXPECT_EQ(got->head.srcModule, MODULE_PROXY);
    EXPECT_EQ(got->head.dstModule, client.Module());
    EXPECT_EQ(got->head.sequence, head.sequence);
    return *got;
}

TEST_F(ProxyInfoRepliesTest, ProxyClientReplyCarriesTheLocalDateAndTimeOfNow) {
    auto a = Module(301);
    const RawPacket reply = Ask(*a, CMD_PROXY_CLIENT_INFO, CMD_PROXY_CLIENT_INFO_R, U32s({0xC0FFEE01}));
    // 32 bytes: the request's first word echoed, status at 4, module count at 8, a local date and
    // time from 12, and open connections at 24.
    ASSERT_EQ(reply.payload.size(), 32u);
    const uint8_t* p = reply.payload.data();
    EXPECT_EQ(ReadU32(p), 0xC0FFEE01u);
    EXPECT_EQ(ReadU16(p + 4), 0) << "client status: running";
    EXPECT_EQ(ReadU16(p + 8), 1) << "one module registered";

    // Rebuilds the stamp as local time; tm_isdst = -1 lets mktime decide daylight saving, and the
    // result must lie within 60 s of now.
    std::tm local{};
    local.tm_year = ReadU16(p + 12) - 1900;
    local.tm_mon = p[14] - 1;
    local.tm_mday = p[15];
    local.tm_hour = p[16];
    local.tm_min = p[17];
    local.tm_sec = p[18];
    local.tm_isdst = -1;
    // mktime would quietly turn an out-of-range month or day into another date, so the raw fields
    // are checked first.
    ASSERT_GE(p[14], 1);
    ASSERT_LE(p[14], 12);
    ASSERT_GE(p[15], 1);
    ASSERT_LE(p[15], 31);
    const std::time_t stamped = std::mktime(&local);
    EXPECT_LE(std::llabs(static_cast<long long>(stamped - std::time(nullptr))), 60);
    EXPECT_GE(ReadU32(p + 24), 1u) << "connections open";
}

TEST_F(ProxyInfoRepliesTest, ProxyLinkReplyCountsAndListsTheRegisteredModules) {
    auto m5 = Module(5);
    auto m302 = Module(302);
    auto a = Module(301);
    // No module holds 9999, so the proxy answers with CMD_TRANSFER_FAILED, and that report is
    // counted in the link reply.
    ASSERT_TRUE(a->Send(a->Head(9999, 1)));  // undeliverable: one report
    ASSERT_TRUE(a->ReceiveCommand(CMD_TRANSFER_FAILED));

    const RawPacket reply = Ask(*a, CMD_PROXY_LINK_INFO, CMD_PROXY_LINK_INFO_R, U32s({77}));
    // 1348 bytes: counters first, then at 52 the number of modules and from 56 their ids two bytes
    // each, listed by id rather than in registration order (5, 302, 301), with 0 after the last.
    ASSERT_EQ(reply.payload.size(), 1348u);
    const uint8_t* p = reply.payload.data();
    EXPECT_EQ(ReadU32(p), 77u);
    // The word at 4 is seconds since the epoch, within 60 s of now.
    EXPECT_LE(std::llabs(static_cast<long long>(ReadU32(p + 4)) - static_cast<long long>(std::time(nullptr))), 60);
    EXPECT_EQ(ReadU32(p + 12), 3u) << "connections open";
    EXPECT_EQ(ReadU32(p + 16), 3u) << "connections accepted";
    EXPECT_EQ(ReadU32(p + 20), 3u) << "modules registered";
    EXPECT_EQ(ReadU32(p + 36), 1u) << "transfer-failure reports";
    EXPECT_EQ(ReadU32(p + 40), 0u);
    EXPECT_EQ(ReadU32(p + 44), 0u);
    EXPECT_EQ(ReadU32(p + 48), 0u) << "no sender was held back";
    ASSERT_EQ(ReadU16(p + 52), 3);
    EXPECT_EQ(ReadU16(p + 56), 5);
    EXPECT_EQ(ReadU16(p + 58), 301);
    EXPECT_EQ(ReadU16(p + 60), 302);
    EXPECT_EQ(ReadU16(p + 62), 0);
}

TEST_F(ProxyInfoRepliesTest, DeviceLinkReplyNamesTheDeviceAskedForAsNotLinked) {
    auto a = Module(303);
    // Both request words come back, at 0 and 4, and the 0 at 8 says the device is not linked.
    const RawPacket reply = Ask(*a, CMD_DEVICE_LINK_INFO, CMD_DEVICE_LINK_INFO_R, U32s({0x0BADF00D, 0x12345678}));
    ASSERT_EQ(reply.payload.size(), 1352u);
    const uint8_t* p = reply.payload.data();
    EXPECT_EQ(ReadU32(p), 0x0BADF00Du);
    EXPECT_EQ(ReadU32(p + 4), 0x12345678u);
    EXPECT_EQ(ReadU32(p + 8), 0u) << "not linked";
}

TEST_F(ProxyInfoRepliesTest, EchoAndUnknownProxyCommandsGetNoAnswer) {
    auto a = Module(304);
    // Replies on one connection come back in order, so when the first packet received is the
    // device-link reply, neither the echo nor command 0x7777 was answered.
    ASSERT_TRUE(a->Send(a->Head(MODULE_PROXY, CMD_ECHO), U32s({304, 0})));
    ASSERT_TRUE(a->Send(a->Head(MODULE_PROXY, 0x7777)));
    ASSERT_TRUE(a->Send(a->Head(MODULE_PROXY, CMD_DEVICE_LINK_INFO), U32s({1})));
    const auto first = a->Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->head.command, CMD_DEVICE_LINK_INFO_R) << "nothing may answer the echo or the unknown command";
    ASSERT_EQ(first->payload.size(), 1352u);
    // The request carried only one word, so no device address was given and the field holds
    // kAddressNone.
    EXPECT_EQ(ReadU32(first->payload.data() + 4), kAddressNone) << "no device address was asked for";
}

}  // namespace
}  // namespace zq::test
