// Decoding of what the proxy and the library hand zqctl: the link records
// (from reply payloads laid out as the proxy sends them, shifted into the
// record as the library files them), monitor events, the proxy's session
// lists, the header of a callback's packet, and the private ids zqctl takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "InboundPacket.h"
#include "LinkRecords.h"
#include "ModuleIds.h"
#include "MonitorEvent.h"
#include "SessionList.h"
#include "link/CmdHead.h"

namespace zqctl {
namespace {

// The record the library makes of a reply: record bytes 4.. are payload
// bytes `shift`+4.. (4 for proxy-link, 8 for device-link).
ZQLinkInfo Filed(const std::vector<uint8_t>& payload, size_t shift) {
    // Zero-initialised, so any record byte the copy below does not reach stays zero for the
    // decoder.
    ZQLinkInfo r{};
    r.size = sizeof r;
    // The copy skips the first 4 + shift payload bytes, so a field at payload offset P lands at
    // record offset P - shift. The payload must reach at least 4 + shift + sizeof r.data bytes, or
    // the copy reads past its end.
    std::memcpy(r.data, payload.data() + 4 + shift, sizeof r.data);
    return r;
}

// Each field gets a value of its own: its offset in the high byte.
uint32_t Marker(size_t offset) { return 0xA0000000u | static_cast<uint32_t>(offset); }

// One row of a field table: a label for SCOPED_TRACE, where the test writes the value, and the
// record member where the decoder must put it.
template <typename Record>
struct FieldCase {
    const char* name;
    size_t payloadOffset;
    // Pointer to member, so one loop can check every field with r.*f.field and needs no per-field
    // code.
    uint32_t Record::*field;
};

// One peer record at `index` of the region at 696: its address is `address`,
// its other fields follow from it.
void WritePeer(std::vector<uint8_t>& payload, size_t index, uint32_t address) {
    // Each peer record is five u32s, 20 bytes from offset 696: address, state, ms since
    // announcement, packets sent, packets received. They get address, address+1, ..., address+4.
    // Index 1 with 0x0a000003 fills bytes 716..735, and its state reads 0x0a000004.
    for (size_t k = 0; k < 5; ++k) zq::WriteU32(&payload[696 + 20 * index + 4 * k], address + static_cast<uint32_t>(k));
}

// Every field holds Marker(its offset), for example 0xA000000C at 12. A decoder that reads a
// neighbour's offset or swaps two fields therefore fails on exactly that field.
TEST(LinkRecords, ProxyLinkFieldsSitAtTheirPayloadOffsets) {
    const std::vector<FieldCase<ProxyLinkRecord>> fields = {
        {"start time", 4, &ProxyLinkRecord::startTime},
        {"uptime", 8, &ProxyLinkRecord::uptime},
        {"connections open", 12, &ProxyLinkRecord::connectionsOpen},
        {"connections accepted", 16, &ProxyLinkRecord::connectionsAccepted},
        {"registered modules", 20, &ProxyLinkRecord::registeredModules},
        {"packets received", 24, &ProxyLinkRecord::packetsReceived},
        {"packets routed", 28, &ProxyLinkRecord::packetsRouted},
        {"packets answered", 32, &ProxyLinkRecord::packetsAnswered},
        {"failure reports", 36, &ProxyLinkRecord::failureReports},
        {"peers up", 40, &ProxyLinkRecord::peersUp},
        {"devices up", 44, &ProxyLinkRecord::devicesUp},
        {"refused, blocked", 48, &ProxyLinkRecord::refusedBlocked},
    };
    // The fabric block sits apart from the counters: 568..592 before the texts and the peer
    // region, and two more fields at 1340 and 1344 after the device count at 1336.
    const std::vector<FieldCase<FabricState>> fabricFields = {
        {"flags", 568, &FabricState::flags},
        {"deadline", 572, &FabricState::deadlineMs},
        {"deadline reports", 576, &FabricState::deadlineReports},
        {"stale drops", 580, &FabricState::staleDrops},
        {"forged drops", 584, &FabricState::forgedDrops},
        {"link errors", 588, &FabricState::linkErrors},
        {"live sessions", 592, &FabricState::liveSessions},
        {"duplicate drops", 1340, &FabricState::duplicateDrops},
        {"live aliases", 1344, &FabricState::liveAliases},
    };
    // 1348 bytes reaches the last fabric field at 1344..1347.
    std::vector<uint8_t> payload(1348, 0);
    for (const auto& f : fields) zq::WriteU32(&payload[f.payloadOffset], Marker(f.payloadOffset));
    for (const auto& f : fabricFields) zq::WriteU32(&payload[f.payloadOffset], Marker(f.payloadOffset));
    // The module count at 52 governs how many u16 ids are read from 56 on: 5, 23 and 65535 fill
    // slots 0..2.
    zq::WriteU16(&payload[52], 3);
    for (const auto& [at, id] : std::vector<std::pair<size_t, uint16_t>>{{56, 5}, {58, 23}, {60, 65535}})
        zq::WriteU16(&payload[at], id);
    const std::string url = "nats://10.0.0.1:4222";
    const std::string error = "permissions violation";
    // The URL is copied without its terminating zero. The zeroed payload supplies the end, so the
    // decoded string ends at the first zero.
    std::copy(url.begin(), url.end(), &payload[596]);
    std::copy(error.begin(), error.end(), &payload[640]);
    // Two proxies, then one device, in one region.
    zq::WriteU16(&payload[54], 2);
    zq::WriteU16(&payload[1336], 1);
    WritePeer(payload, 0, 0x0a000002);
    WritePeer(payload, 1, 0x0a000003);
    // Index 2 follows the two proxies, so this is the first and only device.
    WritePeer(payload, 2, 0x00000700);
    WritePeer(payload, 3, 0x00000800);  // past the count: not listed

    // Shift 0 is the proxy-link layout.
    const ProxyLinkRecord r = DecodeProxyLink(Filed(payload, 0));
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(r.*f.field, Marker(f.payloadOffset));
    }
    for (const auto& f : fabricFields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(r.fabric.*f.field, Marker(f.payloadOffset));
    }
    EXPECT_EQ(r.fabric.url, url);
    EXPECT_EQ(r.fabric.lastError, error);
    EXPECT_EQ(r.modules, (std::vector<uint16_t>{5, 23, 65535}));
    // ASSERT rather than EXPECT, because the indexing below would run past the vectors if the
    // counts were wrong.
    ASSERT_EQ(r.peers.size(), 2u);
    ASSERT_EQ(r.devices.size(), 1u);
    const PeerRecord& p = r.peers[1];
    EXPECT_EQ(p.address, 0x0a000003u);
    EXPECT_EQ(p.state, 0x0a000004u);
    EXPECT_EQ(p.msSinceAnnouncement, 0x0a000005u);
    EXPECT_EQ(p.packetsSent, 0x0a000006u);
    EXPECT_EQ(p.packetsReceived, 0x0a000007u);
    EXPECT_EQ(r.peers[0].address, 0x0a000002u);
    // The device is peer record 2, so its packetsReceived is its address + 4, 0x704.
    EXPECT_EQ(r.devices[0].address, 0x700u);
    EXPECT_EQ(r.devices[0].packetsReceived, 0x704u);
}

// Counts read from the wire may exceed the room the fixed layout gives. The decoder must clamp
// them instead of reading into the next field.
TEST(LinkRecords, ProxyLinkCountsAreCutToWhatTheLayoutHolds) {
    std::vector<uint8_t> payload(1348, 0);
    zq::WriteU16(&payload[52], 0xFFFF);
    // Slot 255 covers bytes 566..567, the last before the flags at 568. The list therefore has
    // room for 256 ids, and a count of 0xFFFF yields exactly kMaxListedIds of them, ending at this
    // slot.
    zq::WriteU16(&payload[56 + 2 * 255], 4242);  // the last id slot
    zq::WriteU32(&payload[568], 0x1F);           // right after it: the fabric's flags
    const ProxyLinkRecord ids = DecodeProxyLink(Filed(payload, 0));
    ASSERT_EQ(ids.modules.size(), kMaxListedIds);
    EXPECT_EQ(ids.modules.back(), 4242);
    // Flags still decode as written: the id list did not spill into them.
    EXPECT_EQ(ids.fabric.flags, 0x1Fu);

    // The proxies come first; the devices get what room is left of 32.
    struct Case {
        uint16_t proxies, devices;
        size_t listedProxies, listedDevices;
    };
    // Each row is proxies asked, devices asked, proxies listed, devices listed. Proxies are
    // clamped to 32 first and devices get 32 minus that: 30 proxies leave 2 of 5 devices, and 32
    // proxies leave none.
    const Case cases[] = {
        {3, 4, 3, 4}, {30, 5, 30, 2}, {0, 40, 0, 32}, {32, 1, 32, 0}, {0xFFFF, 0xFFFF, 32, 0},
    };
    // Peer i gets address 0x100 * (i + 1), so each record shows its index. 32 records of 20 bytes
    // from 696 end exactly at 1336, where the device count sits.
    for (uint32_t i = 0; i < kMaxListedPeers; ++i) WritePeer(payload, i, 0x100 * (i + 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.proxies) + " proxies, " + std::to_string(c.devices) + " devices");
        zq::WriteU16(&payload[54], c.proxies);
        zq::WriteU16(&payload[1336], c.devices);
        const ProxyLinkRecord r = DecodeProxyLink(Filed(payload, 0));
        ASSERT_EQ(r.peers.size(), c.listedProxies);
        ASSERT_EQ(r.devices.size(), c.listedDevices);
        if (!r.devices.empty()) {
            // The first device is peer record listedProxies. For 30 proxies and 2 devices it is
            // record 30 with address 0x1F00, and the last is record 31, whose packetsReceived is
            // 0x2000 + 4.
            EXPECT_EQ(r.devices.front().address, 0x100 * (c.listedProxies + 1));
            EXPECT_EQ(r.devices.back().packetsReceived, 0x100 * (c.listedProxies + c.listedDevices) + 4);
        }
    }
}

// Both texts fill their fields completely, with no zero. The decoder must stop at the field's end
// and not run into the next bytes.
TEST(LinkRecords, FabricTextsEndAtTheirFieldWithoutATerminatingZero) {
    std::vector<uint8_t> payload(1348, 0);
    std::fill(&payload[596], &payload[640], 'u');  // the URL fills its 44 bytes
    std::fill(&payload[640], &payload[696], 'e');  // the error its 56
    // Nonzero bytes right after the error field. If the decoder read on, 'AAAA' would show up in
    // lastError.
    zq::WriteU32(&payload[696], 0x41414141);       // and the peers' region goes on
    const ProxyLinkRecord r = DecodeProxyLink(Filed(payload, 0));
    EXPECT_EQ(r.fabric.url, std::string(44, 'u'));
    EXPECT_EQ(r.fabric.lastError, std::string(56, 'e'));
    // A zero inside the field ends the text early: five 'u's remain.
    payload[596 + 5] = 0;
    // A zero in the first byte gives an empty string, not the field's full width.
    payload[640] = 0;
    const ProxyLinkRecord cut = DecodeProxyLink(Filed(payload, 0));
    EXPECT_EQ(cut.fabric.url, "uuuuu");
    EXPECT_EQ(cut.fabric.lastError, "");
}

TEST(LinkRecords, DeviceLinkFieldsSitAtTheirPayloadOffsets) {
    const std::vector<FieldCase<DeviceLinkRecord>> fields = {
        {"link state", 8, &DeviceLinkRecord::linkState},
        {"devices up", 12, &DeviceLinkRecord::devicesUp},
        {"proxy uptime", 16, &DeviceLinkRecord::proxyUptime},
        {"ms since heard", 20, &DeviceLinkRecord::msSinceHeard},
        {"packets sent", 24, &DeviceLinkRecord::packetsSent},
        {"packets received", 28, &DeviceLinkRecord::packetsReceived},
    };
    // 1352 = 1348 + 4: the device-link reply carries an extra leading word, and Filed skips it
    // with shift 4.
    std::vector<uint8_t> payload(1352, 0);
    // Filed copies from payload offset 8 with shift 4, so this word never reaches the record and
    // no field may show 0x2a.
    zq::WriteU32(&payload[4], 0x2a);  // the address asked: not in the record
    for (const auto& f : fields) zq::WriteU32(&payload[f.payloadOffset], Marker(f.payloadOffset));
    const DeviceLinkRecord r = DecodeDeviceLink(Filed(payload, 4));
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(r.*f.field, Marker(f.payloadOffset));
    }
}

TEST(MonitorEvents, FieldsSitAtTheirOffsets) {
    // 48 bytes is the full event. The truncation at the end shows that one byte less is rejected.
    std::vector<uint8_t> payload(48, 0);
    // The 64-bit time is stored low half first: 0x89abcdef here and 0x00012345 at 4 combine to
    // 0x0001234589abcdef.
    zq::WriteU32(&payload[0], 0x89abcdef);  // time, low half
    zq::WriteU32(&payload[4], 0x00012345);  // time, high half
    zq::WriteU16(&payload[8], 17);
    zq::WriteU16(&payload[10], 65535);
    zq::WriteU32(&payload[12], 0xABCD1234);
    zq::WriteU32(&payload[16], 8156);
    zq::WriteU32(&payload[20], 0x0a000001);
    zq::WriteU32(&payload[24], 0xFFFFFFFE);
    zq::WriteU32(&payload[28], 77);
    zq::WriteU16(&payload[32], 3);
    zq::WriteU16(&payload[34], 4);
    zq::WriteU32(&payload[36], 12);
    // The connection serial is also split into halves: 5 at 40 and 1 at 44 give 0x100000005.
    zq::WriteU32(&payload[40], 5);
    zq::WriteU32(&payload[44], 1);  // serial, high half
    const auto e = DecodeMonitorEvent(payload);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->timeUs, 0x0001234589abcdefu);
    EXPECT_EQ(e->srcModule, 17);
    EXPECT_EQ(e->dstModule, 65535);
    EXPECT_EQ(e->command, 0xABCD1234u);
    EXPECT_EQ(e->length, 8156u);
    EXPECT_EQ(e->proxyAddress, 0x0a000001u);
    EXPECT_EQ(e->deviceAddress, 0xFFFFFFFEu);
    EXPECT_EQ(e->sequence, 77u);
    EXPECT_EQ(e->outcome, 3);
    EXPECT_EQ(e->code, 4);
    EXPECT_EQ(e->dropped, 12u);
    EXPECT_EQ(e->connection, 0x100000005u);
    // 47 bytes: DecodeMonitorEvent gives an empty result instead of reading past the end.
    payload.pop_back();
    EXPECT_FALSE(DecodeMonitorEvent(payload));
}

TEST(MonitorEvents, EachOutcomeInWords) {
    // Fixes the time zone so that 1000000 µs after the epoch prints as 00:00:01.000 on any host.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        uint16_t outcome, code;
        const char* text;  // after "00:00:01.000 17 -> 23 command 0x00000010, 5 bytes: "
        const char* codeName;
    };
    // Outcome 2 appends its code and the code's name, and outcome 3 a reason in words, with 9 as
    // the unknown-reason case. Outcome 8 has no name and prints as "outcome 8". For outcomes
    // without a code, OutcomeCodeName gives "".
    const std::vector<Case> cases = {
        {0, 0, "delivered", ""},
        {1, 0, "answered by the proxy", ""},
        {2, 2, "undeliverable, code 2 (DST_MOUDLE_UNREACHABLE)", "DST_MOUDLE_UNREACHABLE"},
        {2, 5, "undeliverable, code 5 (TRANS_DATA_BY_SOCKET_BLOCK)", "TRANS_DATA_BY_SOCKET_BLOCK"},
        {3, 1, "dropped, sender not registered", "sender not registered"},
        {3, 2, "dropped, forged sender field", "forged sender field"},
        {3, 3, "dropped, not a command of the proxy", "not a command of the proxy"},
        {3, 4, "dropped, over the size limit", "over the size limit"},
        {3, 5, "dropped, stale (older than the fabric deadline)", "stale (older than the fabric deadline)"},
        {3, 6, "dropped, duplicate or out of order", "duplicate or out of order"},
        {3, 9, "dropped, unknown reason", "unknown reason"},
        {4, 0, "forwarded", ""},
        {5, 0, "arrived", ""},
        {8, 0, "outcome 8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MonitorEvent e;
        e.timeUs = 1000000;
        e.srcModule = 17;
        e.dstModule = 23;
        e.command = 0x10;
        e.length = 5;
        // With both addresses kAddressNone the line has no parenthesised part, as the expected
        // string shows.
        e.proxyAddress = e.deviceAddress = zq::kAddressNone;
        e.outcome = c.outcome;
        e.code = c.code;
        // With 0 as the second argument and false for text form, no "copies dropped" suffix and no
        // JSON.
        EXPECT_EQ(FormatMonitorEvent(e, 0, false), std::string("00:00:01.000 17 -> 23 command 0x00000010, 5 bytes: ") + c.text + "\n");
        EXPECT_EQ(OutcomeCodeName(c.outcome, c.code), c.codeName);
    }
    EXPECT_EQ(OutcomeName(6), "session opened");
    EXPECT_EQ(OutcomeName(7), "session closed");
}

TEST(MonitorEvents, AddressesDroppedCopiesAndJson) {
    setenv("TZ", "UTC", 1);
    tzset();
    MonitorEvent e;
    // 1700000000 s plus 123456 µs: the line shows 22:13:20.123, so the microseconds are cut to
    // milliseconds, not rounded.
    e.timeUs = 1700000000123456;
    e.srcModule = 41;
    e.dstModule = 99;
    e.command = 0x1234;
    e.length = 0;
    // Proxy address 0 is left out of the text line, which shows only the device, but JSON still
    // gives it as 0.0.0.0.
    e.proxyAddress = 0;
    e.deviceAddress = 0x2a;
    e.sequence = 9;
    e.outcome = 2;
    e.code = 1;
    e.dropped = 7;
    // The largest u64 must print in full in JSON, with no sign and no rounding.
    e.connection = 18446744073709551615u;
    // The text suffix counts the second argument (3), while the JSON "dropped" field below shows
    // the event's own dropped value (7).
    EXPECT_EQ(FormatMonitorEvent(e, 3, false),
              "22:13:20.123 41 -> 99 (device 0.0.0.42) command 0x00001234, 0 bytes: undeliverable, "
              "code 1 (DST_PROXY_UNREACHABLE); 3 copies dropped before this\n");
    EXPECT_EQ(FormatMonitorEvent(e, 3, true),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"src\":41,\"dst\":99,\"command\":4660,\"length\":0,\"proxy_address\":0,"
              "\"proxy_address_text\":\"0.0.0.0\",\"device_address\":42,\"device_address_text\":\"0.0.0.42\",\"sequence\":9,"
              "\"outcome\":2,\"outcome_name\":\"undeliverable\",\"code\":1,\"code_name\":\"DST_PROXY_UNREACHABLE\","
              "\"dropped\":7,\"connection\":18446744073709551615}\n");
    e.outcome = 0;
    // With outcome 0 the JSON has no code fields at all, and no empty or zero ones either.
    EXPECT_EQ(FormatMonitorEvent(e, 0, true).find("code"), std::string::npos);

    // How each form of address reads: the special values in words.
    struct Case {
        uint32_t proxy, device;
        const char* where;  // in the line
        const char* proxyText;
        const char* deviceText;  // in JSON
    };
    // kAddressNone reads as "local" and kDeviceAddressProxy as "proxy". A proxy address of 0 drops
    // out of the line but keeps its dotted text in JSON.
    const Case cases[] = {
        {zq::kAddressNone, zq::kAddressNone, "", "local", "local"},
        {0x0a000002, zq::kDeviceAddressProxy, " (proxy 10.0.0.2)", "10.0.0.2", "proxy"},
        {0, 7, " (device 0.0.0.7)", "0.0.0.0", "0.0.0.7"},
        {0x0a000002, 7, " (proxy 10.0.0.2, device 0.0.0.7)", "10.0.0.2", "0.0.0.7"},
        {zq::kAddressNone, zq::kDeviceAddressProxy, " (proxy local)", "local", "proxy"},
        {0x0a000002, zq::kAddressNone, " (proxy 10.0.0.2, device local)", "10.0.0.2", "local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        e.proxyAddress = c.proxy;
        e.deviceAddress = c.device;
        EXPECT_EQ(FormatMonitorEvent(e, 0, false),
                  std::string("22:13:20.123 41 -> 99") + c.where + " command 0x00001234, 0 bytes: delivered\n");
        const std::string json = FormatMonitorEvent(e, 0, true);
        EXPECT_NE(json.find("\"proxy_address_text\":\"" + std::string(c.proxyText) + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"device_address_text\":\"" + std::string(c.deviceText) + "\""), std::string::npos) << json;
    }
}

// A session event as the proxy lays it out: local id, remote id, node.
MonitorEvent SessionEvent(uint16_t outcome, uint16_t local, uint16_t remote, uint32_t proxy, uint32_t device, bool alias) {
    // A session event reuses the packet fields: srcModule carries the local id, dstModule the
    // remote module, and code 1 marks an alias.
    MonitorEvent e;
    e.timeUs = 1000000;
    e.outcome = outcome;
    e.srcModule = local;
    e.dstModule = remote;
    e.proxyAddress = proxy;
    e.deviceAddress = device;
    e.code = alias ? 1 : 0;
    return e;
}

TEST(MonitorEvents, SessionEventsNameTheRemoteModuleAndItsNode) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        MonitorEvent event;
        const char* text;
        const char* json;  // the session's fields
    };
    const Case cases[] = {
        {SessionEvent(6, 61442, 17, 0x0a000001, zq::kDeviceAddressProxy, true),
         "00:00:01.000 alias 61442 = module 17 at 10.0.0.1 (opened)\n",
         "\"local\":61442,\"module\":17,\"node\":167772161,\"node_text\":\"10.0.0.1\",\"node_kind\":\"proxy\",\"alias\":true"},
        {SessionEvent(7, 17, 17, 0x0a000001, zq::kDeviceAddressProxy, false),
         "00:00:01.000 session 17 = module 17 at 10.0.0.1 (closed)\n",
         "\"local\":17,\"module\":17,\"node\":167772161,\"node_text\":\"10.0.0.1\",\"node_kind\":\"proxy\",\"alias\":false"},
        {SessionEvent(6, 61443, 23, 0, 7, true), "00:00:01.000 alias 61443 = module 23 at device 0.0.0.7 (opened)\n",
         "\"local\":61443,\"module\":23,\"node\":7,\"node_text\":\"0.0.0.7\",\"node_kind\":\"device\",\"alias\":true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatMonitorEvent(c.event, 0, false), c.text);
        const std::string json = FormatMonitorEvent(c.event, 0, true);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
        // Session events use code for the alias flag, so no "code" key may appear in their JSON.
        EXPECT_EQ(json.find("\"code\""), std::string::npos) << json;
    }
    // The same fields with outcome 4 are a forwarded packet, so EventSession must not take them
    // for a session.
    MonitorEvent packet = SessionEvent(4, 23, 17, 0x0a000001, zq::kDeviceAddressProxy, true);
    EXPECT_FALSE(EventSession(packet)) << "a forwarded packet is no session event";
}

TEST(MonitorEvents, AKnownAliasIsShownWithWhatItStandsForUntilItsSessionCloses) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The book maps local alias ids to the remote module and node they stand for. It changes only
    // through Learn on session events.
    AliasBook book;
    book.Learn(SessionEvent(6, 61442, 17, 0x0a000001, zq::kDeviceAddressProxy, true));
    // Local id equal to the remote module without the alias flag records nothing. Module 40 is
    // printed below without alias text.
    book.Learn(SessionEvent(6, 40, 40, 0x0a000001, zq::kDeviceAddressProxy, false));  // its own id: no alias
    MonitorEvent e;
    e.timeUs = 1000000;
    e.srcModule = 23;
    e.dstModule = 61442;
    e.command = 0x10;
    e.proxyAddress = e.deviceAddress = zq::kAddressNone;
    e.outcome = 0;
    // The alias text follows the id it explains, here the destination.
    EXPECT_EQ(FormatMonitorEvent(e, 0, false, &book),
              "00:00:01.000 23 -> 61442 (alias of module 17 at 10.0.0.1) command 0x00000010, 0 bytes: delivered\n");
    EXPECT_NE(FormatMonitorEvent(e, 0, true, &book)
                  .find("\"dst\":61442,\"dst_alias\":{\"module\":17,\"node\":167772161,\"node_text\":\"10.0.0.1\","
                        "\"node_kind\":\"proxy\"},\"command\""),
              std::string::npos);
    // After the swap the source is the alias and the destination becomes 40, so the annotation
    // moves to the source side.
    std::swap(e.srcModule, e.dstModule);
    e.dstModule = 40;
    EXPECT_EQ(FormatMonitorEvent(e, 0, false, &book),
              "00:00:01.000 61442 (alias of module 17 at 10.0.0.1) -> 40 command 0x00000010, 0 bytes: delivered\n");
    // Closed, or opened again as the remote module's own id: no alias any more.
    book.Learn(SessionEvent(7, 61442, 17, 0x0a000001, zq::kDeviceAddressProxy, true));
    EXPECT_EQ(FormatMonitorEvent(e, 0, false, &book), "00:00:01.000 61442 -> 40 command 0x00000010, 0 bytes: delivered\n");
    // Reopening 61444 as a non-alias session replaces the alias entry, so Find returns null.
    book.Learn(SessionEvent(6, 61444, 9, 0, 7, true));
    book.Learn(SessionEvent(6, 61444, 9, 0, 7, false));
    EXPECT_EQ(book.Find(61444), nullptr);
}

TEST(SessionList, RepliesAreDecodedAndABadCountIsCutToThePayload) {
    // token, total 5, n, then records: local, remote, node, kind, flags, idle.
    auto reply = [](uint16_t n, size_t records) {
        // Header of 12 bytes: token at 0, total at 4, count at 8 with 10..11 left zero. Then one
        // 12-byte record per session.
        std::vector<uint8_t> p(12 + 12 * records, 0);
        zq::WriteU32(&p[0], 0xC0FFEE);
        zq::WriteU32(&p[4], 5);
        zq::WriteU16(&p[8], n);
        for (size_t i = 0; i < records; ++i) {
            uint8_t* r = &p[12 + 12 * i];
            zq::WriteU16(r, static_cast<uint16_t>(61440 + i));
            zq::WriteU16(r + 2, static_cast<uint16_t>(17 + i));
            zq::WriteU32(r + 4, 0x0a000001 + static_cast<uint32_t>(i));
            // Kind alternates 1, 2, which the checks below read as kNodeProxy and kNodeDevice.
            r[8] = static_cast<uint8_t>(1 + i % 2);
            // 0xFF sets the bit of value 1 and 0xFE clears only that bit. The alias flag must
            // depend on that bit alone.
            r[9] = i == 0 ? 0xFF : 0xFE;  // only bit 1 means alias
            zq::WriteU16(r + 10, static_cast<uint16_t>(65535 - i));
        }
        return p;
    };
    struct Case {
        const char* name;
        uint16_t n;
        size_t records;
        size_t extraBytes;
        size_t listed;
    };
    // Sessions listed are the smaller of the count and the whole records present: a count of 9 or
    // 0xFFFF over 3 or 2 records gives 3 or 2, a count of 1 gives 1, and 11 trailing bytes do not
    // make a record.
    const Case cases[] = {
        {"as announced", 3, 3, 0, 3},
        {"count above the records sent", 9, 3, 0, 3},
        {"count above a packet", 0xFFFF, 2, 0, 2},
        {"count below the records sent", 1, 3, 0, 1},
        {"a partial record at the end", 3, 2, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> p = reply(c.n, c.records);
        // 0xAA filler, so a partial record would decode to visible junk if it were taken.
        p.resize(p.size() + c.extraBytes, 0xAA);
        const auto page = DecodeSessionReply(p);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->token, 0xC0FFEEu);
        EXPECT_EQ(page->total, 5u);
        ASSERT_EQ(page->sessions.size(), c.listed);
    }
    const auto page = DecodeSessionReply(reply(2, 2));
    ASSERT_TRUE(page);
    const RemoteSession& a = page->sessions[0];
    EXPECT_EQ(a.local, 61440);
    EXPECT_EQ(a.module, 17);
    EXPECT_EQ(a.node, 0x0a000001u);
    EXPECT_EQ(a.nodeKind, kNodeProxy);
    EXPECT_TRUE(a.alias);
    // idle is a u16: record 0 wrote 65535 - 0.
    EXPECT_EQ(a.idleS, 65535);
    const RemoteSession& b = page->sessions[1];
    EXPECT_EQ(b.nodeKind, kNodeDevice);
    EXPECT_FALSE(b.alias);
    EXPECT_EQ(b.idleS, 65534);

    // 11 bytes cannot hold the 12-byte header, so the reply is rejected. A bare header is a valid,
    // empty page.
    EXPECT_FALSE(DecodeSessionReply(std::vector<uint8_t>(11, 0)));
    const auto empty = DecodeSessionReply(std::vector<uint8_t>(12, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->sessions.empty());
    // The token goes out low byte first, followed by the u16 61441 (0xF001) as 01 F0.
    EXPECT_EQ(SessionRequest(0x01020304, 61441), (std::vector<uint8_t>{4, 3, 2, 1, 0x01, 0xF0}));
}

TEST(InboundPacket, HeaderIsTakenOnlyWhenItAgreesWithTheCallback) {
    zq::CmdHead given = zq::MakeCmdHead(zq::kAddressNone, zq::kAddressNone, 23, 60000, 0, 7, 0x1234, 3);
    // The head is accepted only if its source and length equal the callback's own arguments (23
    // and 3 here). Sequence and command are then taken from it.
    const auto head = AgreeingHead(&given, 23, 3);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->command, 0x1234u);
    EXPECT_EQ(head->sequence, 7u);
    EXPECT_FALSE(AgreeingHead(&given, 24, 3));  // another source
    EXPECT_FALSE(AgreeingHead(&given, 23, 2));  // another length
    // With no head pointer there is nothing to check, and the result is empty.
    EXPECT_FALSE(AgreeingHead(nullptr, 23, 3));  // outside the callback
    // Flipping one bit of the magic is enough for the head to be refused.
    given.magic ^= 1;                            // no magic
    EXPECT_FALSE(AgreeingHead(&given, 23, 3));
}

TEST(InboundPacket, OnlyTheProxysInformationAnswersAreZqctlsOwn) {
    // Only source 0 together with one of the three information replies counts as zqctl's own
    // answer.
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_PROXY_LINK_INFO_R));
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_PROXY_CLIENT_INFO_R));
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_DEVICE_LINK_INFO_R));
    // The same command from a real module is that module's packet, not an answer.
    EXPECT_FALSE(IsAnswerToOwnQuery(23, zq::CMD_PROXY_LINK_INFO_R));  // a module may send any command
    EXPECT_FALSE(IsAnswerToOwnQuery(0, 0xABF2u));
    // An unknown command, given as nullopt, is never taken as an answer.
    EXPECT_FALSE(IsAnswerToOwnQuery(0, std::nullopt));
}

TEST(ModuleIds, CandidatesAreDistinctPrivateIdsThatWrapAroundTheRange) {
    const std::set<uint16_t> wellKnown = {0, 5, 8, 10, 17, 18};
    // Seeds include 0 and the largest u32, so the wrap and any overflow in the start computation
    // are covered.
    for (const uint32_t seed : {0u, 999u, 4294967295u}) {
        SCOPED_TRACE(seed);
        const std::vector<uint16_t> ids = AutoIdCandidates(seed);
        ASSERT_EQ(ids.size(), kAutoIdAttempts);
        // Distinctness: the set built from the list keeps its size.
        EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size());
        for (const uint16_t id : ids) {
            EXPECT_GE(id, kFirstAutoId);
            EXPECT_LE(id, kLastAutoId);
            EXPECT_EQ(wellKnown.count(id), 0u);
        }
    }
    // The start is 60000 + seed % 1000, and the candidates step up from it, wrapping from 60999
    // back to 60000.
    EXPECT_EQ(AutoIdCandidates(999, 3), (std::vector<uint16_t>{60999, 60000, 60001}));
    // A request for 5000 is cut to the 1000 ids of 60000..60999.
    EXPECT_EQ(AutoIdCandidates(0, 5000).size(), 1000u);  // never more than the range holds
}

}  // namespace
}  // namespace zqctl
