#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonObject.h"
#include "PacketFormat.h"
#include "RecordFormat.h"
#include "TextFormat.h"

namespace zqctl {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(HexDump, CollapsesRepeatedLinesAndEndsWithTheEndOffset) {
    std::vector<uint8_t> data(64, 0);
    data[1] = 0xab;
    data[63] = 0x01;
    EXPECT_EQ(HexDump(data, 4, "  "),
              "  0004  00 ab 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "  0014  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "  *\n"
              "  0034  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01\n"
              "  0044\n");
    // A short last line equal in its prefix to the one before is not a repeat.
    const std::vector<uint8_t> tail(20, 0);
    EXPECT_EQ(HexDump(tail, 0, ""),
              "0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0010  00 00 00 00\n"
              "0014\n");
    EXPECT_EQ(HexDump({}, 0, ""), "0000\n");
}

TEST(TextForms, HexIsoTimeAndPrintable) {
    const std::vector<uint8_t> b{0xde, 0xad, 0x00, 0x0f};
    EXPECT_EQ(HexString(b), "dead000f");
    EXPECT_EQ(HexBytes(b), "de ad 00 0f");
    EXPECT_EQ(IsoTimeUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTimeUtc(4294967295u), "2106-02-07T06:28:15Z");  // the record's time is unsigned
    EXPECT_TRUE(IsPrintableText(Bytes("hello world\tx\r\ny\n")));
    EXPECT_FALSE(IsPrintableText(Bytes("")));
    EXPECT_FALSE(IsPrintableText(Bytes(std::string("a\0", 2))));
    EXPECT_FALSE(IsPrintableText(Bytes("a\rb")));  // a lone carriage return rewrites the line
    EXPECT_FALSE(IsPrintableText(Bytes("a\x1b[2J")));
    EXPECT_FALSE(IsPrintableText(Bytes("caf\xc3\xa9")));
}

TEST(StatusNames, FollowTheValuesTheLibraryHandsOut) {
    EXPECT_STREQ(ModuleStatusName(0), "ok");
    EXPECT_STREQ(ModuleStatusName(1), "error");
    EXPECT_STREQ(ModuleStatusName(2), "severe");
    EXPECT_STREQ(ModuleStatusName(3), "unreachable");
    EXPECT_STREQ(ModuleStatusName(-1), "unknown");
    EXPECT_STREQ(ClientStatusName(3), "unlinked");
    EXPECT_STREQ(ClientStatusName(7), "unknown");
}

TEST(Json, QuotesEveryByteSafely) {
    EXPECT_EQ(JsonQuote("a\"b\\c\n\r\t"), "\"a\\\"b\\\\c\\n\\r\\t\"");
    EXPECT_EQ(JsonQuote(std::string("\x01\x7f\xff\0", 4)), "\"\\u0001\\u007f\\u00ff\\u0000\"");
    EXPECT_EQ(JsonObject().Number("a", -5).Text("b", "x").Raw("c", "[]").Str(), "{\"a\":-5,\"b\":\"x\",\"c\":[]}");
}

TEST(RecordFormat, ProxyClientAsTextAndJson) {
    ZQProxyClientInfo r{};
    r.size = sizeof r;
    r.clientStatus = 3;
    r.clientWord = 2;
    r.time = 1700000000;
    r.value1 = 1;
    r.value2 = 4294967295u;
    r.value3 = 3;
    EXPECT_EQ(FormatProxyClient(r, false),
              "proxy client\n"
              "  status       3 (unlinked)\n"
              "  client word  2\n"
              "  time         2023-11-14T22:13:20Z\n"
              "  value 1      1\n"
              "  value 2      4294967295\n"
              "  value 3      3\n");
    EXPECT_EQ(FormatProxyClient(r, true),
              "{\"status\":3,\"status_name\":\"unlinked\",\"client_word\":2,\"time\":1700000000,"
              "\"time_iso\":\"2023-11-14T22:13:20Z\",\"value1\":1,\"value2\":4294967295,\"value3\":3}\n");
}

TEST(RecordFormat, ModuleAndUpdateStatusKeepTheSignOfUnknown) {
    EXPECT_EQ(FormatModuleStatus(99, 3, false), "module 99: status 3 (unreachable)\n");
    EXPECT_EQ(FormatModuleStatus(23, -1, true), "{\"module\":23,\"status\":-1,\"status_name\":\"unknown\"}\n");
    ZQUpdateClientInfo u{};
    u.size = sizeof u;
    u.status = static_cast<uint32_t>(-1);
    u.data[1023] = 0x5a;
    const std::string json = FormatUpdateClient(u, true);
    EXPECT_NE(json.find("\"status\":-1,\"status_name\":\"unknown\""), std::string::npos);
    EXPECT_NE(json.find("5a\"}"), std::string::npos);
    const std::string text = FormatUpdateClient(u, false);
    EXPECT_NE(text.find("status       -1 (unknown)"), std::string::npos);
    EXPECT_NE(text.find("    0404  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5a\n    0414\n"), std::string::npos);
}

TEST(RecordFormat, LinkRecordsDumpTheirBytesAtRecordOffsets) {
    ZQLinkInfo r{};
    r.size = sizeof r;
    r.data[0] = 0x11;
    r.data[1343] = 0x22;
    const std::string text = FormatLinkInfo(r, std::nullopt, false);
    EXPECT_EQ(text.rfind("proxy link record, 1344 bytes from offset 4 (hex):\n  0004  11 00", 0), 0u);
    EXPECT_NE(text.find("  0534  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 22\n  0544\n"), std::string::npos);
    EXPECT_EQ(FormatLinkInfo(r, 0x0a000001u, false).rfind("device 0x0a000001 link record", 0), 0u);
    const std::string json = FormatLinkInfo(r, 7u, true);
    EXPECT_EQ(json.rfind("{\"device\":7,\"data\":\"1100", 0), 0u);
    EXPECT_EQ(json.size(), std::string("{\"device\":7,\"data\":\"\"}\n").size() + 2 * 1344);
}

TEST(RecordFormat, SyncResultsNeverAskTheTextOfMinusOne) {
    const std::vector<ZQSyncResult> results = {{7, 0, 22}, {9, 0, -1}};
    std::vector<int32_t> asked;
    const ResultTextFn text = [&](int32_t code) {
        asked.push_back(code);
        return "ERR_NORMAL";
    };
    EXPECT_EQ(FormatSyncResults(results, text, false),
              "sync results for 2 module(s)\n"
              "  module 7: 22 ERR_NORMAL\n"
              "  module 9: -1 unknown sync code\n");
    EXPECT_EQ(FormatSyncResults(results, text, true),
              "{\"results\":[{\"module\":7,\"result\":22,\"text\":\"ERR_NORMAL\"},"
              "{\"module\":9,\"result\":-1,\"text\":\"unknown sync code\"}]}\n");
    EXPECT_EQ(asked, (std::vector<int32_t>{22, 22}));
    EXPECT_EQ(FormatSyncResults({}, text, true), "{\"results\":[]}\n");
}

TEST(PacketFormat, TextLinesHexAndJson) {
    EXPECT_EQ(FormatPacket(17, Bytes("hello"), false), "from 17, 5 bytes: hello\n");
    EXPECT_EQ(FormatPacket(7, Bytes("<a>\r\n  <b/>\n</a>"), false), "from 7, 16 bytes:\n  <a>\n    <b/>\n  </a>\n");
    EXPECT_EQ(FormatPacket(17, Bytes(std::string("\xde\xad\0", 3)), false), "from 17, 3 bytes, hex: de ad 00\n");
    EXPECT_EQ(FormatPacket(17, {}, false), "from 17, 0 bytes\n");
    const std::vector<uint8_t> big(40, 0);
    EXPECT_EQ(FormatPacket(60000, big, false),
              "from 60000, 40 bytes, hex:\n"
              "  0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "  *\n"
              "  0020  00 00 00 00 00 00 00 00\n"
              "  0028\n");
    EXPECT_EQ(FormatPacket(17, Bytes("a\"b\nc"), true), "{\"from\":17,\"length\":5,\"text\":\"a\\\"b\\nc\"}\n");
    EXPECT_EQ(FormatPacket(17, Bytes(std::string("\x01\x02", 2)), true), "{\"from\":17,\"length\":2,\"hex\":\"0102\"}\n");
    EXPECT_EQ(FormatPacket(17, {}, true), "{\"from\":17,\"length\":0,\"hex\":\"\"}\n");
}

}  // namespace
}  // namespace zqctl
