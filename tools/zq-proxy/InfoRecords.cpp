/*
 * Fills the fixed-layout payloads of the proxy's information replies from the running stats, the
 * module table and, when present, the fabric state. Each builder zero-fills a buffer, writes the
 * request's token first and then the fields at their offsets, and wraps it with BuildProxyPacket,
 * addressed back to the request's srcModule with its sequence. Fields with no source stay zero, so
 * a null fabric leaves the peer and fabric sections empty. Counters are cut to their low 32 bits.
 */
#include "InfoRecords.h"

#include <algorithm>

#include "ModuleTable.h"
#include "fabric/FabricState.h"
#include "ProxyPackets.h"
#include "ProxyStats.h"

namespace zq::proxy {
namespace {

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

using fabric::NodeKind;
using fabric::PeerTable;

// Milliseconds since a peer was heard, 0xFFFFFFFF for never.
uint32_t AgeMs(const PeerTable::Peer& peer, std::chrono::steady_clock::time_point now) {
    // A default time_point marks a peer never heard from; real ages are capped at 0xFFFFFFFE so
    // they never collide with that marker, and an age past about 49.7 days clamps instead of
    // wrapping.
    if (peer.lastHeard == std::chrono::steady_clock::time_point{}) return 0xFFFFFFFF;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - peer.lastHeard).count();
    return static_cast<uint32_t>(std::min<long long>(ms, 0xFFFFFFFE));
}

// A text field, cut to fit with its terminating zero.
void WriteText(uint8_t* at, size_t size, const std::string& text) {
    // The size must be at least 1, since one byte is kept for the terminator: a 50-character URL
    // in the 44-byte field keeps 43 characters plus the zero, and bytes after it stay as the
    // buffer's zeros.
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.data(), n, at);
    at[n] = 0;
}

void WritePeer(uint8_t* p, const PeerTable::Peer& peer, std::chrono::steady_clock::time_point now) {
    WriteU32(p + 0, peer.id.address);
    WriteU32(p + 4, PeerTable::IsUp(peer, now) ? 1 : 0);
    WriteU32(p + 8, AgeMs(peer, now));
    WriteU32(p + 12, Low32(peer.sent));
    WriteU32(p + 16, Low32(peer.received));
}

// Fills the 128-byte fabric block at kFabricStateOffset, then the URL and error texts and the two
// counters placed after the peer list, at the offsets derived in the header.
void WriteFabricState(uint8_t* r, const fabric::FabricState& fabric) {
    const fabric::FabricLink::Status link = fabric.Link().CurrentStatus();
    const fabric::ChannelCounts& counts = fabric.Channel().Counts();
    uint32_t flags = FABRIC_CONFIGURED;
    if (link.connected) flags |= FABRIC_CONNECTED;
    if (link.announced) flags |= FABRIC_ANNOUNCED;
    if (fabric.Config().credentials) flags |= FABRIC_CREDENTIALS;
    if (fabric.Config().tls) flags |= FABRIC_TLS;
    uint8_t* b = r + kFabricStateOffset;
    WriteU32(b + 0, flags);
    WriteU32(b + 4, static_cast<uint32_t>(fabric.Channel().Deadline().count()));
    WriteU32(b + 8, Low32(counts.deadlineReports));
    WriteU32(b + 12, Low32(counts.stale));
    WriteU32(b + 16, Low32(counts.refused));
    WriteU32(b + 20, Low32(link.errors));
    WriteU32(b + 24, Low32(fabric.Sessions().Size()));
    WriteText(r + kFabricUrlOffset, kFabricUrlSize, link.serverUrl);
    WriteText(r + kFabricErrorOffset, kFabricErrorSize, link.lastError);
    WriteU32(r + kDuplicateDropsOffset, Low32(counts.again));
    WriteU32(r + kLiveAliasesOffset, Low32(fabric.Sessions().Aliases()));
}

}  // namespace

std::vector<uint8_t> BuildProxyClientReply(const CmdHead& request, std::span<const uint8_t> payload,
                                           const ProxyStats& stats, const ModuleTable& modules, std::time_t now) {
    // Zero-filled, so the reserved bytes, and the date fields when localtime_r fails, read as 0.
    std::vector<uint8_t> reply(kProxyClientReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    WriteU16(r + 4, 0);
    // Clamped because 65536 ids, the table's maximum, would otherwise wrap to 0 in a u16.
    WriteU16(r + 8, static_cast<uint16_t>(std::min<size_t>(modules.Count(), 0xFFFF)));
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        WriteU16(r + 12, static_cast<uint16_t>(local.tm_year + 1900));
        r[14] = static_cast<uint8_t>(local.tm_mon + 1);
        r[15] = static_cast<uint8_t>(local.tm_mday);
        r[16] = static_cast<uint8_t>(local.tm_hour);
        r[17] = static_cast<uint8_t>(local.tm_min);
        r[18] = static_cast<uint8_t>(local.tm_sec);
    }
    WriteU32(r + 20, stats.UptimeSeconds());
    WriteU32(r + 24, Low32(stats.connectionsOpen));
    WriteU32(r + 28, Low32(stats.packetsRouted));
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_PROXY_CLIENT_INFO_R, reply);
}

std::vector<uint8_t> BuildProxyLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                         const ProxyStats& stats, const ModuleTable& modules,
                                         const fabric::FabricState* fabric, std::chrono::steady_clock::time_point now) {
    std::vector<uint8_t> reply(kProxyLinkReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    WriteU32(r + 4, static_cast<uint32_t>(stats.startedAt));
    WriteU32(r + 8, stats.UptimeSeconds());
    WriteU32(r + 12, Low32(stats.connectionsOpen));
    WriteU32(r + 16, Low32(stats.connectionsAccepted));
    WriteU32(r + 20, Low32(modules.Count()));
    WriteU32(r + 24, Low32(stats.packetsReceived));
    WriteU32(r + 28, Low32(stats.packetsRouted));
    WriteU32(r + 32, Low32(stats.packetsAnswered));
    WriteU32(r + 36, Low32(stats.failuresReported));
    WriteU32(r + 48, Low32(stats.refusedBlocked));
    // At most 256 ids, matching the fixed 512-byte region before the fabric block; offset 52 gets
    // the number listed, while offset 20 holds the full count.
    const std::vector<uint16_t> ids = modules.Modules(kMaxListedModules);
    WriteU16(r + 52, static_cast<uint16_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) WriteU16(r + kModuleListOffset + 2 * i, ids[i]);
    // Without a fabric, the peer counts, the peer records and the fabric block all stay zero.
    if (fabric != nullptr) {
        const PeerTable& peers = fabric->Channel().Peers();
        WriteU32(r + 40, Low32(peers.CountUp(NodeKind::Proxy, now)));
        WriteU32(r + 44, Low32(peers.CountUp(NodeKind::Device, now)));
        const std::vector<const PeerTable::Peer*> proxies = peers.List(NodeKind::Proxy);
        const std::vector<const PeerTable::Peer*> devices = peers.List(NodeKind::Device);
        // Proxies are listed first and devices fill what is left of the 32 records: with 40
        // proxies and 5 devices, p is 32 and d is 0; with 10 and 30, p is 10 and d is 22.
        const size_t p = std::min<size_t>(proxies.size(), kMaxListedPeers);
        const size_t d = std::min<size_t>(devices.size(), kMaxListedPeers - p);
        WriteU16(r + 54, static_cast<uint16_t>(p));
        WriteU16(r + kDevicesListedOffset, static_cast<uint16_t>(d));
        for (size_t i = 0; i < p; ++i) WritePeer(r + kPeerListOffset + kPeerRecordSize * i, *proxies[i], now);
        for (size_t i = 0; i < d; ++i) WritePeer(r + kPeerListOffset + kPeerRecordSize * (p + i), *devices[i], now);
        WriteFabricState(r, *fabric);
    }
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_PROXY_LINK_INFO_R, reply);
}

std::vector<uint8_t> BuildDeviceLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                          const ProxyStats& stats, const fabric::FabricState* fabric,
                                          std::chrono::steady_clock::time_point now) {
    std::vector<uint8_t> reply(kDeviceLinkReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    // A payload shorter than 8 bytes carries no device address, so kAddressNone is used and echoed
    // back at offset 4.
    const uint32_t device = payload.size() >= 8 ? ReadU32(payload.data() + 4) : kAddressNone;
    WriteU32(r + 4, device);
    WriteU32(r + 16, stats.UptimeSeconds());
    WriteU32(r + 20, 0xFFFFFFFF);
    if (fabric != nullptr) {
        WriteU32(r + 12, Low32(fabric->Channel().Peers().CountUp(NodeKind::Device, now)));
        if (const PeerTable::Peer* peer = fabric->Channel().Peers().Find({NodeKind::Device, device})) {
            const uint32_t age = AgeMs(*peer, now);
            // A device that was found but never heard from still reads as state 0; otherwise the
            // state is 1 when up and 2 when down.
            WriteU32(r + 8, age == 0xFFFFFFFF ? 0 : PeerTable::IsUp(*peer, now) ? 1 : 2);
            WriteU32(r + 20, age);
            WriteU32(r + 24, Low32(peer->sent));
            WriteU32(r + 28, Low32(peer->received));
        }
    }
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_DEVICE_LINK_INFO_R, reply);
}

std::vector<uint8_t> BuildSessionsReply(const CmdHead& request, std::span<const uint8_t> payload,
                                       const fabric::FabricState* fabric, std::chrono::steady_clock::time_point now) {
    std::vector<fabric::SessionTable::Session> sessions;
    size_t total = 0;
    if (fabric != nullptr) {
        // The listing starts at the first local id at or above the u16 after the token, or at 0
        // when the payload is too short.
        const uint16_t from = payload.size() >= 6 ? ReadU16(payload.data() + 4) : 0;
        sessions = fabric->Sessions().List(from, kMaxListedSessions);
        total = fabric->Sessions().Size();
    }
    // Sized to the records actually returned; kMaxListedSessions keeps this within one payload.
    std::vector<uint8_t> reply(kSessionListOffset + kSessionRecordSize * sessions.size(), 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    // The total counts every live session, so when it exceeds n a client can ask again, starting
    // from the last listed id plus one.
    WriteU32(r + 4, Low32(total));
    WriteU16(r + 8, static_cast<uint16_t>(sessions.size()));
    for (size_t i = 0; i < sessions.size(); ++i) {
        const fabric::SessionTable::Session& s = sessions[i];
        uint8_t* e = r + kSessionListOffset + kSessionRecordSize * i;
        WriteU16(e + 0, s.local);
        WriteU16(e + 2, s.remote.module);
        WriteU32(e + 4, s.remote.node.address);
        e[8] = static_cast<uint8_t>(s.remote.node.kind);
        e[9] = s.alias ? 1 : 0;
        // Idle time is clamped to 0..65535 s: a lastUsed later than now, or more than about 18
        // hours idle, lands on the bound instead of wrapping.
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - s.lastUsed).count();
        WriteU16(e + 10, static_cast<uint16_t>(std::clamp<long long>(idle, 0, 0xFFFF)));
    }
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_SESSIONS_R, reply);
}

}  // namespace zq::proxy
