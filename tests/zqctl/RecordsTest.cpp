// Decoding of what the proxy and the library hand zqctl: the link records
// (from reply payloads laid out as the proxy sends them, shifted into the
// record as the library files them), monitor events, the header of a
// callback's packet, and the private ids zqctl takes.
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
#include "link/CmdHead.h"

namespace zqctl {
namespace {

// The record the library makes of a reply: record bytes 4.. are payload
// bytes `shift`+4.. (4 for proxy-link, 8 for device-link).
ZQLinkInfo Filed(const std::vector<uint8_t>& payload, size_t shift) {
    ZQLinkInfo r{};
    r.size = sizeof r;
    std::memcpy(r.data, payload.data() + 4 + shift, sizeof r.data);
    return r;
}

// Each field gets a value of its own: its offset in the high byte.
uint32_t Marker(size_t offset) { return 0xA0000000u | static_cast<uint32_t>(offset); }

template <typename Record>
struct FieldCase {
    const char* name;
    size_t payloadOffset;
    uint32_t Record::*field;
};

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
    std::vector<uint8_t> payload(1348, 0);
    for (const auto& f : fields) zq::WriteU32(&payload[f.payloadOffset], Marker(f.payloadOffset));
    zq::WriteU16(&payload[52], 3);
    zq::WriteU16(&payload[54], 2);
    for (const auto& [at, id] : std::vector<std::pair<size_t, uint16_t>>{{56, 5}, {58, 23}, {60, 65535}})
        zq::WriteU16(&payload[at], id);
    const uint32_t peers[2][5] = {{0x0a000002, 1, 120, 10, 12}, {0x0a000003, 0, kNotHeard, 7, 8}};
    for (size_t p = 0; p < 2; ++p)
        for (size_t k = 0; k < 5; ++k) zq::WriteU32(&payload[696 + 20 * p + 4 * k], peers[p][k]);

    const ProxyLinkRecord r = DecodeProxyLink(Filed(payload, 0));
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(r.*f.field, Marker(f.payloadOffset));
    }
    EXPECT_EQ(r.modules, (std::vector<uint16_t>{5, 23, 65535}));
    ASSERT_EQ(r.peers.size(), 2u);
    EXPECT_EQ(r.peers[0].address, 0x0a000002u);
    EXPECT_EQ(r.peers[0].state, 1u);
    EXPECT_EQ(r.peers[0].msSinceAnnouncement, 120u);
    EXPECT_EQ(r.peers[0].packetsSent, 10u);
    EXPECT_EQ(r.peers[0].packetsReceived, 12u);
    EXPECT_EQ(r.peers[1].msSinceAnnouncement, kNotHeard);
    EXPECT_EQ(r.peers[1].packetsReceived, 8u);
}

TEST(LinkRecords, ProxyLinkCountsAreCutToWhatTheLayoutHolds) {
    std::vector<uint8_t> payload(1348, 0);
    zq::WriteU16(&payload[52], 0xFFFF);
    zq::WriteU16(&payload[54], 0xFFFF);
    zq::WriteU16(&payload[56 + 2 * 319], 4242);  // the last id slot
    zq::WriteU32(&payload[696 + 20 * 31 + 16], 99);  // the last peer's last field
    const ProxyLinkRecord r = DecodeProxyLink(Filed(payload, 0));
    ASSERT_EQ(r.modules.size(), kMaxListedIds);
    EXPECT_EQ(r.modules.back(), 4242);
    ASSERT_EQ(r.peers.size(), kMaxListedPeers);
    EXPECT_EQ(r.peers.back().packetsReceived, 99u);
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
    std::vector<uint8_t> payload(1352, 0);
    zq::WriteU32(&payload[4], 0x2a);  // the address asked: not in the record
    for (const auto& f : fields) zq::WriteU32(&payload[f.payloadOffset], Marker(f.payloadOffset));
    const DeviceLinkRecord r = DecodeDeviceLink(Filed(payload, 4));
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(r.*f.field, Marker(f.payloadOffset));
    }
}

TEST(MonitorEvents, FieldsSitAtTheirOffsets) {
    std::vector<uint8_t> payload(48, 0);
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
    payload.pop_back();
    EXPECT_FALSE(DecodeMonitorEvent(payload));
}

TEST(MonitorEvents, EachOutcomeInWords) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        uint16_t outcome, code;
        const char* text;  // after "00:00:01.000 17 -> 23 command 0x00000010, 5 bytes: "
        const char* codeName;
    };
    const std::vector<Case> cases = {
        {0, 0, "delivered", ""},
        {1, 0, "answered by the proxy", ""},
        {2, 2, "undeliverable, code 2 (DST_MOUDLE_UNREACHABLE)", "DST_MOUDLE_UNREACHABLE"},
        {2, 5, "undeliverable, code 5 (TRANS_DATA_BY_SOCKET_BLOCK)", "TRANS_DATA_BY_SOCKET_BLOCK"},
        {3, 1, "dropped, sender not registered", "sender not registered"},
        {3, 2, "dropped, forged sender field", "forged sender field"},
        {3, 3, "dropped, not a command of the proxy", "not a command of the proxy"},
        {3, 4, "dropped, over the size limit", "over the size limit"},
        {3, 9, "dropped, unknown reason", "unknown reason"},
        {4, 0, "forwarded", ""},
        {5, 0, "arrived", ""},
        {6, 0, "outcome 6", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MonitorEvent e;
        e.timeUs = 1000000;
        e.srcModule = 17;
        e.dstModule = 23;
        e.command = 0x10;
        e.length = 5;
        e.proxyAddress = e.deviceAddress = zq::kAddressNone;
        e.outcome = c.outcome;
        e.code = c.code;
        EXPECT_EQ(FormatMonitorEvent(e, 0, false), std::string("00:00:01.000 17 -> 23 command 0x00000010, 5 bytes: ") + c.text + "\n");
        EXPECT_EQ(OutcomeCodeName(c.outcome, c.code), c.codeName);
    }
}

TEST(MonitorEvents, AddressesDroppedCopiesAndJson) {
    setenv("TZ", "UTC", 1);
    tzset();
    MonitorEvent e;
    e.timeUs = 1700000000123456;
    e.srcModule = 41;
    e.dstModule = 99;
    e.command = 0x1234;
    e.length = 0;
    e.proxyAddress = 0;
    e.deviceAddress = 0x2a;
    e.sequence = 9;
    e.outcome = 2;
    e.code = 1;
    e.dropped = 7;
    e.connection = 18446744073709551615u;
    EXPECT_EQ(FormatMonitorEvent(e, 3, false),
              "22:13:20.123 41 -> 99 (proxy 0x00000000, device 0x0000002a) command 0x00001234, 0 bytes: undeliverable, "
              "code 1 (DST_PROXY_UNREACHABLE); 3 copies dropped before this\n");
    EXPECT_EQ(FormatMonitorEvent(e, 3, true),
              "{\"time\":\"2023-11-14T22:13:20.123Z\",\"src\":41,\"dst\":99,\"command\":4660,\"length\":0,\"proxy_address\":0,"
              "\"device_address\":42,\"sequence\":9,\"outcome\":2,\"outcome_name\":\"undeliverable\",\"code\":1,"
              "\"code_name\":\"DST_PROXY_UNREACHABLE\",\"dropped\":7,\"connection\":18446744073709551615}\n");
    e.outcome = 0;
    EXPECT_EQ(FormatMonitorEvent(e, 0, true).find("code"), std::string::npos);
}

TEST(InboundPacket, HeaderIsTakenOnlyWhenItAgreesWithTheCallback) {
    zq::CmdHead given = zq::MakeCmdHead(zq::kAddressNone, zq::kAddressNone, 23, 60000, 0, 7, 0x1234, 3);
    const auto head = AgreeingHead(&given, 23, 3);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->command, 0x1234u);
    EXPECT_EQ(head->sequence, 7u);
    EXPECT_FALSE(AgreeingHead(&given, 24, 3));  // another source
    EXPECT_FALSE(AgreeingHead(&given, 23, 2));  // another length
    EXPECT_FALSE(AgreeingHead(nullptr, 23, 3));  // outside the callback
    given.magic ^= 1;                            // no magic
    EXPECT_FALSE(AgreeingHead(&given, 23, 3));
}

TEST(InboundPacket, OnlyTheProxysInformationAnswersAreZqctlsOwn) {
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_PROXY_LINK_INFO_R));
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_PROXY_CLIENT_INFO_R));
    EXPECT_TRUE(IsAnswerToOwnQuery(0, zq::CMD_DEVICE_LINK_INFO_R));
    EXPECT_FALSE(IsAnswerToOwnQuery(23, zq::CMD_PROXY_LINK_INFO_R));  // a module may send any command
    EXPECT_FALSE(IsAnswerToOwnQuery(0, 0xABF2u));
    EXPECT_FALSE(IsAnswerToOwnQuery(0, std::nullopt));
}

TEST(ModuleIds, CandidatesAreDistinctPrivateIdsThatWrapAroundTheRange) {
    const std::set<uint16_t> wellKnown = {0, 5, 8, 10, 17, 18};
    for (const uint32_t seed : {0u, 999u, 4294967295u}) {
        SCOPED_TRACE(seed);
        const std::vector<uint16_t> ids = AutoIdCandidates(seed);
        ASSERT_EQ(ids.size(), kAutoIdAttempts);
        EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size());
        for (const uint16_t id : ids) {
            EXPECT_GE(id, kFirstAutoId);
            EXPECT_LE(id, kLastAutoId);
            EXPECT_EQ(wellKnown.count(id), 0u);
        }
    }
    EXPECT_EQ(AutoIdCandidates(999, 3), (std::vector<uint16_t>{60999, 60000, 60001}));
    EXPECT_EQ(AutoIdCandidates(0, 5000).size(), 1000u);  // never more than the range holds
}

}  // namespace
}  // namespace zqctl
