/*
 * Checks the zqctl output formatters: hex dumps and small text forms, status names, JSON quoting
 * through JsonObject, and the record formatters for proxy, module, device, session, undeliverable
 * and sync-result data. Each record formatter takes a bool that picks one-line JSON over aligned
 * text lines. Session lists are passed as std::optional: nullopt becomes JSON null and an empty
 * list becomes [] with a total of 0, while the text form prints nothing for either. The packet
 * test sets TZ so that its local-time text lines come out the same on any host.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "JsonObject.h"
#include "PacketFormat.h"
#include "RecordFormat.h"
#include "SessionList.h"
#include "TextFormat.h"
#include "Undeliverable.h"

namespace zqctl {
namespace {

// Views the string's bytes as the uint8_t span the formatters take. The string must outlive the
// span, which holds here because each use ends within one full expression.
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
    // Twenty bytes give one full line and a 4-byte line whose bytes match the start of the line
    // above; the tail is still printed, and the end offset is 0x14.
    EXPECT_EQ(HexDump(tail, 0, ""),
              "0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "0010  00 00 00 00\n"
              "0014\n");
    // An empty input still prints the closing offset line, here the base 0000.
    EXPECT_EQ(HexDump({}, 0, ""), "0000\n");
}

TEST(TextForms, HexIsoTimeAndPrintable) {
    const std::vector<uint8_t> b{0xde, 0xad, 0x00, 0x0f};
    // HexString gives lowercase pairs with no separator, while HexBytes separates the pairs with
    // single blanks.
    EXPECT_EQ(HexString(b), "dead000f");
    EXPECT_EQ(HexBytes(b), "de ad 00 0f");
    // IsoTimeUtc takes seconds since the Unix epoch and prints UTC with a Z suffix; the next check
    // uses the largest 32-bit value, which must not wrap.
    EXPECT_EQ(IsoTimeUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTimeUtc(4294967295u), "2106-02-07T06:28:15Z");  // the record's time is unsigned
    // Tab, line feed and a CR that is followed by LF all count as printable.
    EXPECT_TRUE(IsPrintableText(Bytes("hello world\tx\r\ny\n")));
    // Empty input is not printable text, so an empty packet payload never takes the text form.
    EXPECT_FALSE(IsPrintableText(Bytes("")));
    EXPECT_FALSE(IsPrintableText(Bytes(std::string("a\0", 2))));
    EXPECT_FALSE(IsPrintableText(Bytes("a\rb")));  // a lone carriage return rewrites the line
    // The escape byte is not printable, so a terminal control sequence is refused.
    EXPECT_FALSE(IsPrintableText(Bytes("a\x1b[2J")));
    // Any byte above 0x7f is refused, even when the bytes form valid UTF-8.
    EXPECT_FALSE(IsPrintableText(Bytes("caf\xc3\xa9")));
}

TEST(StatusNames, FollowTheValuesTheLibraryHandsOut) {
    EXPECT_STREQ(ModuleStatusName(0), "ok");
    EXPECT_STREQ(ModuleStatusName(1), "error");
    EXPECT_STREQ(ModuleStatusName(2), "severe");
    EXPECT_STREQ(ModuleStatusName(3), "unreachable");
    // Values outside the table map to "unknown" in either direction: -1 here for modules, and 7
    // below for clients.
    EXPECT_STREQ(ModuleStatusName(-1), "unknown");
    EXPECT_STREQ(ClientStatusName(0), "running");
    EXPECT_STREQ(ClientStatusName(3), "unlinked");
    EXPECT_STREQ(ClientStatusName(7), "unknown");
}

TEST(Json, QuotesEveryByteSafely) {
    EXPECT_EQ(JsonQuote("a\"b\\c\n\r\t"), "\"a\\\"b\\\\c\\n\\r\\t\"");
    EXPECT_EQ(JsonQuote(std::string("\x01\x7f\xff\0", 4)), "\"\\u0001\\u007f\\u00ff\\u0000\"");
    // Keys appear in call order, and Raw inserts its value without quoting.
    EXPECT_EQ(JsonObject().Number("a", -5).Text("b", "x").Raw("c", "[]").Str(), "{\"a\":-5,\"b\":\"x\",\"c\":[]}");
    // NumberAndText writes the number under the key and the text under the key with _text
    // appended.
    EXPECT_EQ(JsonObject().Bool("t", true).Bool("f", false).NumberAndText("address", 167772162, "10.0.0.2").Str(),
              "{\"t\":true,\"f\":false,\"address\":167772162,\"address_text\":\"10.0.0.2\"}");
}

TEST(RecordFormat, ProxyClientAsTextAndJson) {
    ZQProxyClientInfo r{};
    r.size = sizeof r;
    r.clientStatus = 0;
    r.clientWord = 2;
    r.time = 1700000000;
    r.value1 = 1;
    r.value2 = 4294967295u;
    r.value3 = 3;
    // Text values start at column 24 after padded labels. The status prints its number and then
    // its name, the time field prints as ISO UTC, and value1 to value3 show as uptime, open
    // connections and packets routed. value2 shows the full unsigned range.
    EXPECT_EQ(FormatProxyClient(r, false),
              "proxy client record\n"
              "  status                0 (running)\n"
              "  registered modules    2\n"
              "  proxy time            2023-11-14T22:13:20Z\n"
              "  uptime                1 s\n"
              "  connections open      4294967295\n"
              "  packets routed        3\n");
    r.clientStatus = 3;
    // Only the status changed, and the JSON status_name follows the client status table, so 3
    // becomes "unlinked".
    EXPECT_EQ(FormatProxyClient(r, true),
              "{\"status\":3,\"status_name\":\"unlinked\",\"registered_modules\":2,\"time\":1700000000,"
              "\"time_iso\":\"2023-11-14T22:13:20Z\",\"uptime_s\":1,\"connections_open\":4294967295,\"packets_routed\":3}\n");
}

TEST(RecordFormat, ModuleAndUpdateStatusKeepTheSignOfUnknown) {
    // Module status 3 is named "unreachable" in text, and in JSON the number and the name sit side
    // by side.
    EXPECT_EQ(FormatModuleStatus(99, 3, false), "module 99: status 3 (unreachable)\n");
    EXPECT_EQ(FormatModuleStatus(23, -1, true), "{\"module\":23,\"status\":-1,\"status_name\":\"unknown\"}\n");
    ZQUpdateClientInfo u{};
    u.size = sizeof u;
    // A status of all ones is printed as signed -1, not as 4294967295, in both forms.
    u.status = static_cast<uint32_t>(-1);
    // The text form dumps data with a four-blank prefix, labelled so that it ends at 0x414, which
    // is 0x14 past 1024 bytes. data[1023] therefore closes the line labelled 0404. In JSON the hex
    // string of data ends the object.
    u.data[1023] = 0x5a;
    const std::string json = FormatUpdateClient(u, true);
    EXPECT_NE(json.find("\"status\":-1,\"status_name\":\"unknown\""), std::string::npos);
    EXPECT_NE(json.find("5a\"}"), std::string::npos);
    const std::string text = FormatUpdateClient(u, false);
    EXPECT_NE(text.find("  status                -1 (unknown)\n"), std::string::npos);
    EXPECT_NE(text.find("    0404  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5a\n    0414\n"), std::string::npos);
}

// Two sessions of remote modules: an alias for one behind a proxy, and one
// behind a device that kept its own id.
SessionList TwoSessions() {
    SessionList list;
    list.total = 2;
    // From the expected output, the fields read in order as local id, module, node, node kind,
    // alias flag and idle seconds. A total equal to the number of entries marks a complete list.
    list.sessions = {{61442, 17, 0x0a000001, kNodeProxy, true, 3}, {23, 23, 7, kNodeDevice, false, 0}};
    return list;
}

ProxyLinkRecord LinkRecord() {
    ProxyLinkRecord r;
    r.startTime = 1700000000;
    r.uptime = 60;
    r.connectionsOpen = 3;
    r.connectionsAccepted = 9;
    r.registeredModules = 3;
    r.packetsReceived = 21;
    r.packetsRouted = 8;
    r.packetsAnswered = 14;
    r.failureReports = 1;
    r.peersUp = 1;
    r.devicesUp = 1;
    r.refusedBlocked = 2;
    // Three listed ids against three registered modules.
    r.modules = {8, 23, 60000};
    return r;
}

// Text head shared by FormatProxyLink for LinkRecord(); the fabric and session lines that follow
// depend on each case.
constexpr const char* kLinkHead =
    "proxy link record\n"
    "  started               2023-11-14T22:13:20Z\n"
    "  uptime                60 s\n"
    "  connections open      3\n"
    "  connections accepted  9\n"
    "  registered modules    3\n"
    "  packets received      21\n"
    "  packets routed        8\n"
    "  packets answered      14\n"
    "  failure reports       1\n"
    "  peer proxies up       1\n"
    "  control devices up    1\n"
    "  refused, blocked      2\n"
    "  modules listed        8 23 60000\n";

TEST(RecordFormat, ProxyLinkWithAFabricNamesEveryFieldAndListsPeersDevicesAndSessions) {
    ProxyLinkRecord r = LinkRecord();
    FabricState& f = r.fabric;
    f.flags = FabricState::Configured | FabricState::Connected | FabricState::Tls;
    f.deadlineMs = 2000;
    f.deadlineReports = 4;
    f.staleDrops = 5;
    f.forgedDrops = 6;
    f.linkErrors = 7;
    f.liveSessions = 2;
    f.duplicateDrops = 8;
    f.liveAliases = 1;
    f.url = "tls://nats.example:4222";
    f.lastError = "slow consumer\x1b[2J";
    // A peer entry holds an address, a state, the ms since its last announcement and its sent and
    // received counts. kNotHeard prints as "never" in text and as null in JSON, and state 1 reads
    // "up" while 0 reads "down".
    r.peers = {{0x0a000002, 1, 120, 10, 12}, {0x0a000003, 0, kNotHeard, 0, 0}};
    r.devices = {{7, 1, 40, 5, 6}};
    // Session lines follow the fabric block under a heading with the total. Alias entries are
    // labelled "alias" and the others "session", and a device node is written as "device" followed
    // by its dotted form.
    EXPECT_EQ(FormatProxyLink(r, TwoSessions(), false),
              std::string(kLinkHead) +
                  "  fabric                configured\n"
                  "  server                tls://nats.example:4222\n"
                  "  connected             yes\n"
                  "  announced             no\n"
                  "  credentials           no\n"
                  "  TLS                   yes\n"
                  "  last error            slow consumer?[2J\n"
                  "  deadline              2000 ms\n"
                  "  deadline reports      4\n"
                  "  stale drops           5\n"
                  "  forged drops          6\n"
                  "  link errors           7\n"
                  "  duplicate drops       8\n"
                  "  live sessions         2\n"
                  "  live aliases          1\n"
                  "  peer proxies listed   2\n"
                  "    10.0.0.2  up, last announcement 120 ms ago, 10 packets sent, 12 received\n"
                  "    10.0.0.3  down, last announcement never, 0 packets sent, 0 received\n"
                  "  devices listed        1\n"
                  "    0.0.0.7  up, last announcement 40 ms ago, 5 packets sent, 6 received\n"
                  "2 remote modules with a local id here\n"
                  "  alias 61442 = module 17 at 10.0.0.1, idle 3 s\n"
                  "  session 23 = module 23 at device 0.0.0.7, idle 0 s\n");
    // JSON nests the fabric as an object that holds the raw flags value next to one boolean per
    // flag, and each address also appears in dotted form under an _text key.
    EXPECT_EQ(FormatProxyLink(r, TwoSessions(), true),
              "{\"start_time\":1700000000,\"start_time_iso\":\"2023-11-14T22:13:20Z\",\"uptime_s\":60,\"connections_open\":3,"
              "\"connections_accepted\":9,\"registered_modules\":3,\"packets_received\":21,\"packets_routed\":8,"
              "\"packets_answered\":14,\"failure_reports\":1,\"peers_up\":1,\"devices_up\":1,\"refused_blocked\":2,"
              "\"modules\":[8,23,60000],"
              "\"fabric\":{\"flags\":19,\"configured\":true,\"connected\":true,\"announced\":false,\"credentials\":false,"
              "\"tls\":true,\"server\":\"tls://nats.example:4222\",\"last_error\":\"slow consumer\\u001b[2J\",\"deadline_ms\":2000,"
              "\"deadline_reports\":4,\"stale_drops\":5,\"forged_drops\":6,\"link_errors\":7,\"duplicate_drops\":8,"
              "\"live_sessions\":2,\"live_aliases\":1},"
              "\"peers\":[{\"address\":167772162,\"address_text\":\"10.0.0.2\",\"state\":1,\"state_name\":\"up\","
              "\"ms_since_announcement\":120,\"packets_sent\":10,\"packets_received\":12},{\"address\":167772163,"
              "\"address_text\":\"10.0.0.3\",\"state\":0,\"state_name\":\"down\",\"ms_since_announcement\":null,"
              "\"packets_sent\":0,\"packets_received\":0}],"
              "\"devices\":[{\"address\":7,\"address_text\":\"0.0.0.7\",\"state\":1,\"state_name\":\"up\","
              "\"ms_since_announcement\":40,\"packets_sent\":5,\"packets_received\":6}],"
              "\"sessions\":[{\"local\":61442,\"module\":17,\"node\":167772161,\"node_text\":\"10.0.0.1\","
              "\"node_kind\":\"proxy\",\"alias\":true,\"idle_s\":3},{\"local\":23,\"module\":23,\"node\":7,"
              "\"node_text\":\"0.0.0.7\",\"node_kind\":\"device\",\"alias\":false,\"idle_s\":0}],\"sessions_total\":2}\n");
}

TEST(RecordFormat, ProxyLinkWithoutAFabricSaysSoInOneLine) {
    const ProxyLinkRecord r = LinkRecord();
    // Without the sessions (an older proxy), and with none.
    const std::string expected = std::string(kLinkHead) + "  fabric                not configured (no links to other hosts)\n";
    // nullopt and an empty list give identical text, because zero sessions print no session
    // heading.
    EXPECT_EQ(FormatProxyLink(r, std::nullopt, false), expected);
    EXPECT_EQ(FormatProxyLink(r, SessionList{}, false), expected);
    const std::string json = FormatProxyLink(r, std::nullopt, true);
    EXPECT_NE(json.find(",\"fabric\":{\"flags\":0,\"configured\":false,\"connected\":false,\"announced\":false,"
                        "\"credentials\":false,\"tls\":false,\"server\":null,\"last_error\":null,\"deadline_ms\":0,"),
              std::string::npos)
        << json;
    // Without a fabric, the server and last-error fields are null and the peer and device arrays
    // are empty.
    EXPECT_NE(json.find(",\"peers\":[],\"devices\":[],\"sessions\":null,\"sessions_total\":null}\n"), std::string::npos) << json;
    // An empty list differs from nullopt only in JSON, where it gives [] and a total of 0.
    EXPECT_NE(FormatProxyLink(r, SessionList{}, true).find(",\"sessions\":[],\"sessions_total\":0}"), std::string::npos);
    // A record with no module ids prints "none" on the module line.
    EXPECT_NE(FormatProxyLink(ProxyLinkRecord{}, std::nullopt, false).find("  modules listed        none\n"), std::string::npos);
}

TEST(RecordFormat, DeviceLinkNeverHeardOfIsNeverHeard) {
    // A proxy that leaves "ms since heard" zero for an unknown device.
    const DeviceLinkRecord unknown{0, 0, 60, 0, 0, 0};
    // Link state 0 is named "never heard of", and the zero ms since heard is shown as "never"
    // rather than as 0 ms.
    EXPECT_EQ(FormatDeviceLink(42, unknown, false),
              "device 0.0.0.42 link record\n"
              "  link state            0 (never heard of)\n"
              "  control devices up    0\n"
              "  proxy uptime          60 s\n"
              "  last heard            never\n"
              "  packets sent          0\n"
              "  packets received      0\n");
    // Device link state 2 is named "down", and in JSON the ms since heard is given as a number.
    const DeviceLinkRecord down{2, 1, 60, 1500, 7, 9};
    EXPECT_EQ(FormatDeviceLink(0x0a000007, down, true),
              "{\"device\":167772167,\"device_text\":\"10.0.0.7\",\"link_state\":2,\"link_state_name\":\"down\","
              "\"devices_up\":1,\"proxy_uptime_s\":60,\"ms_since_heard\":1500,\"packets_sent\":7,\"packets_received\":9}\n");
}

TEST(RecordFormat, ModulesMarkThisZqctlAndTheWellKnownAndSayWhatIsNotListed) {
    ProxyLinkRecord r;
    r.registeredModules = 4;
    r.modules = {5, 23, 60123};
    const std::string modules =
        "4 modules registered with the proxy at 127.0.0.1:5100\n"
        "  5      configuration service\n"
        "  23\n"
        "  60123  this zqctl\n"
        "  and 1 more (the record lists at most 256)\n";
    // With four registered and three listed ids, the text adds "and 1 more". Module 5 carries a
    // fixed name and the own id passed in (60123) is marked as this zqctl. nullopt and an empty
    // session list print the same.
    EXPECT_EQ(FormatModules(r, std::nullopt, 60123, "127.0.0.1:5100", false), modules);
    EXPECT_EQ(FormatModules(r, SessionList{}, 60123, "127.0.0.1:5100", false), modules);
    EXPECT_EQ(FormatModules(r, TwoSessions(), 60123, "127.0.0.1:5100", false),
              modules +
                  "2 remote modules with a local id here\n"
                  "  alias 61442 = module 17 at 10.0.0.1, idle 3 s\n"
                  "  session 23 = module 23 at device 0.0.0.7, idle 0 s\n");
    // A list that ended early says how many it did not get.
    SessionList cut = TwoSessions();
    // A total above the two listed sessions adds "and N more" with N = 5 - 2 = 3.
    cut.total = 5;
    EXPECT_NE(FormatModules(r, cut, 60123, "127.0.0.1:5100", false)
                  .find("5 remote modules with a local id here\n  alias 61442 = module 17 at 10.0.0.1, idle 3 s\n"
                        "  session 23 = module 23 at device 0.0.0.7, idle 0 s\n  and 3 more"),
              std::string::npos);
    // JSON gives the raw id list and the own id as "self", without names.
    EXPECT_EQ(FormatModules(r, std::nullopt, 60123, "127.0.0.1:5100", true),
              "{\"registered\":4,\"modules\":[5,23,60123],\"self\":60123,\"sessions\":null,\"sessions_total\":null}\n");
    EXPECT_EQ(FormatModules(r, TwoSessions(), 60123, "127.0.0.1:5100", true),
              "{\"registered\":4,\"modules\":[5,23,60123],\"self\":60123,\"sessions\":[{\"local\":61442,\"module\":17,"
              "\"node\":167772161,\"node_text\":\"10.0.0.1\",\"node_kind\":\"proxy\",\"alias\":true,\"idle_s\":3},"
              "{\"local\":23,\"module\":23,\"node\":7,\"node_text\":\"0.0.0.7\",\"node_kind\":\"device\",\"alias\":false,"
              "\"idle_s\":0}],\"sessions_total\":2}\n");
}

TEST(Undeliverable, EachCodeInWordsForAProxyAndADevice) {
    // The fields are a device flag, the node address, the module and the command; the second
    // target differs only in being a device.
    const RemoteTarget proxy{false, 0x0a000002, 23, 0x1234};
    const RemoteTarget device{true, 7, 23, 0x1234};
    struct Case {
        const RemoteTarget& target;
        uint32_t code;
        const char* text;
    };
    // Codes 1, 2 and 5 get worded reasons that differ between a proxy and a device. Other codes
    // show their name in parentheses, and a code with no name shows the library's "Unknown
    // ErrCode".
    const Case cases[] = {
        {proxy, 1, "undeliverable: code 1, proxy 10.0.0.2 unreachable\n"},
        {device, 1, "undeliverable: code 1, device 0.0.0.7 unreachable\n"},
        {proxy, 2, "undeliverable: code 2, module 23 not registered at proxy 10.0.0.2\n"},
        {device, 2, "undeliverable: code 2, module 23 not registered behind device 0.0.0.7\n"},
        {proxy, 5, "undeliverable: code 5, module 23 at proxy 10.0.0.2 is blocked (not reading)\n"},
        {device, 5, "undeliverable: code 5, module 23 behind device 0.0.0.7 is blocked (not reading)\n"},
        {proxy, 8, "undeliverable: code 8 (TRANS_DATA_IS_TOO_BIG)\n"},
        {device, 10, "undeliverable: code 10 (Unknown ErrCode)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatUndeliverable(c.target, c.code, false), c.text);
    // The key for the node is named after the target kind, the reason repeats the text wording,
    // and command 0x1234 prints as 4660.
    EXPECT_EQ(FormatUndeliverable(proxy, 1, true),
              "{\"undeliverable\":true,\"code\":1,\"code_name\":\"DST_PROXY_UNREACHABLE\",\"module\":23,\"command\":4660,"
              "\"proxy\":167772162,\"proxy_text\":\"10.0.0.2\",\"reason\":\"proxy 10.0.0.2 unreachable\"}\n");
    EXPECT_EQ(FormatUndeliverable(device, 8, true),
              "{\"undeliverable\":true,\"code\":8,\"code_name\":\"TRANS_DATA_IS_TOO_BIG\",\"module\":23,\"command\":4660,"
              "\"device\":7,\"device_text\":\"0.0.0.7\",\"reason\":\"TRANS_DATA_IS_TOO_BIG\"}\n");
}

TEST(RecordFormat, SyncResultsNeverAskTheTextOfMinusOne) {
    const std::vector<ZQSyncResult> results = {{7, 0, 22}, {9, 0, -1}};
    std::vector<int32_t> asked;
    // Records each code that the formatter asks the text of.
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
    // The callback was asked for 22 once per format call and never for -1, which gets its own
    // fixed text.
    EXPECT_EQ(asked, (std::vector<int32_t>{22, 22}));
    // An empty result list still gives a results array.
    EXPECT_EQ(FormatSyncResults({}, text, true), "{\"results\":[]}\n");
}

TEST(PacketFormat, TextLinesHexAndJson) {
    // Local time in lines people read, UTC in JSON: pin the zone.
    setenv("TZ", "UTC-1", 1);
    tzset();
    // Microseconds since the epoch. Both forms show milliseconds, so .123456 is cut to .123.
    const uint64_t t = 1700000000123456;  // 2023-11-14T22:13:20.123456Z
    // Builds a packet with the fixed time and a default command of 0x1234; passing nullopt drops
    // the command from both forms.
    auto p = [&](uint32_t from, std::span<const uint8_t> payload, std::optional<uint32_t> command = 0x1234) {
        return InboundPacket{t, from, command, payload};
    };
    EXPECT_EQ(FormatPacket(p(17, Bytes("hello")), false), "23:13:20.123 from 17, command 0x00001234, 5 bytes: hello\n");
    EXPECT_EQ(FormatPacket(p(17, Bytes("hello"), std::nullopt), false), "23:13:20.123 from 17, 5 bytes: hello\n");
    // A printable payload with line ends goes on the following lines, each indented two blanks,
    // and CRLF is reduced to a line end.
    EXPECT_EQ(FormatPacket(p(7, Bytes("<a>\r\n  <b/>\n</a>")), false),
              "23:13:20.123 from 7, command 0x00001234, 16 bytes:\n  <a>\n    <b/>\n  </a>\n");
    // A short non-printable payload is shown as inline hex pairs.
    EXPECT_EQ(FormatPacket(p(17, Bytes(std::string("\xde\xad\0", 3))), false),
              "23:13:20.123 from 17, command 0x00001234, 3 bytes, hex: de ad 00\n");
    // An empty payload shows only its byte count.
    EXPECT_EQ(FormatPacket(p(17, {}), false), "23:13:20.123 from 17, command 0x00001234, 0 bytes\n");
    const std::vector<uint8_t> big(40, 0);
    EXPECT_EQ(FormatPacket(p(60000, big), false),
              "23:13:20.123 from 60000, command 0x00001234, 40 bytes, hex:\n"
              "  0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
              "  *\n"
              "  0020  00 00 00 00 00 00 00 00\n"
              "  0028\n");
    // JSON puts the time in UTC with milliseconds and a printable payload under "text".
    EXPECT_EQ(FormatPacket(p(17, Bytes("a\"b\nc")), true),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"from\":17,\"command\":4660,\"length\":5,\"text\":\"a\\\"b\\nc\"}\n");
    // A non-printable payload goes under "hex", and without a command the key is left out.
    EXPECT_EQ(FormatPacket(p(17, Bytes(std::string("\x01\x02", 2)), std::nullopt), true),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"from\":17,\"length\":2,\"hex\":\"0102\"}\n");
    // An empty payload is written as an empty "hex" string rather than as text.
    EXPECT_EQ(FormatPacket(p(17, {}), true),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"from\":17,\"command\":4660,\"length\":0,\"hex\":\"\"}\n");
}

}  // namespace
}  // namespace zqctl
