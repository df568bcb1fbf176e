/*
 * Turns the proxy's link replies, as the library stored them in a ZQLinkInfo, into named fields.
 * Fields maps a payload offset to a record pointer using the record kind's shift: 0 for
 * proxy-link, 4 for device-link. DecodeProxyLink reads fixed counters, then lists whose counts are
 * capped to the layout, so no read passes the record's end. The static_asserts tie the offsets to
 * one another and to the record size.
 */
#include "LinkRecords.h"

#include <algorithm>

#include "link/CmdHead.h"

namespace zqctl {

namespace {
// Reads record fields by the payload offsets of the proxy's reply.
class Fields {
public:
    Fields(const ZQLinkInfo& record, size_t payloadShift) : m_record(record), m_shift(payloadShift) {}
    uint32_t U32(size_t payloadOffset) const { return zq::ReadU32(At(payloadOffset)); }
    uint16_t U16(size_t payloadOffset) const { return zq::ReadU16(At(payloadOffset)); }
    // A zero-terminated text in a field of `size` bytes; one that fills the
    // field ends with it.
    std::string Text(size_t payloadOffset, size_t size) const {
        const char* p = reinterpret_cast<const char*>(At(payloadOffset));
        // find stops at the first zero or at p + size, so a full field yields exactly size bytes
        // and nothing beyond it is read.
        return std::string(p, std::find(p, p + size, '\0'));
    }

private:
    // Record byte k (k >= 4) is payload byte k + shift; data[] starts at record byte 4.
    const uint8_t* At(size_t payloadOffset) const { return m_record.data + (payloadOffset - m_shift - 4); }

    const ZQLinkInfo& m_record;
    size_t m_shift;
};

// The proxy-link reply, by payload offset.
constexpr size_t kIdsOffset = 56;
constexpr size_t kFabricOffset = 568;
constexpr size_t kUrlOffset = 596;
constexpr size_t kUrlBytes = 44;
constexpr size_t kErrorOffset = 640;
constexpr size_t kErrorBytes = 56;
constexpr size_t kPeersOffset = 696;
constexpr size_t kPeerBytes = 20;
constexpr size_t kDevicesCountOffset = 1336;
constexpr size_t kDuplicateDropsOffset = 1340;
constexpr size_t kLiveAliasesOffset = 1344;
// Each region must end where the next begins: 56 + 2*256 = 568, 568 + 28 = 596, 596 + 44 = 640,
// 640 + 56 = 696, and 696 + 20*32 = 1336. A changed count or offset that breaks this stops the
// build.
static_assert(kIdsOffset + 2 * kMaxListedIds == kFabricOffset);
static_assert(kFabricOffset + 28 == kUrlOffset && kUrlOffset + kUrlBytes == kErrorOffset);
static_assert(kErrorOffset + kErrorBytes == kPeersOffset);
static_assert(kPeersOffset + kPeerBytes * kMaxListedPeers == kDevicesCountOffset);
// Proxy-link payload bytes 4.. are record bytes 4..: the last field ends the record.
static_assert(kLiveAliasesOffset + 4 == sizeof(ZQLinkInfo));

// index runs across the shared peer region, so device i is passed as proxies + i.
PeerRecord Peer(const Fields& f, size_t index) {
    const size_t at = kPeersOffset + kPeerBytes * index;
    return {f.U32(at), f.U32(at + 4), f.U32(at + 8), f.U32(at + 12), f.U32(at + 16)};
}
}  // namespace

ProxyLinkRecord DecodeProxyLink(const ZQLinkInfo& record) {
    const Fields f(record, 0);
    ProxyLinkRecord r;
    r.startTime = f.U32(4);
    r.uptime = f.U32(8);
    r.connectionsOpen = f.U32(12);
    r.connectionsAccepted = f.U32(16);
    r.registeredModules = f.U32(20);
    r.packetsReceived = f.U32(24);
    r.packetsRouted = f.U32(28);
    r.packetsAnswered = f.U32(32);
    r.failureReports = f.U32(36);
    r.peersUp = f.U32(40);
    r.devicesUp = f.U32(44);
    r.refusedBlocked = f.U32(48);
    // The id count at payload offset 52 is capped at 256, so a large count cannot read past the
    // ids region.
    const size_t ids = std::min<size_t>(f.U16(52), kMaxListedIds);
    for (size_t i = 0; i < ids; ++i) r.modules.push_back(f.U16(kIdsOffset + 2 * i));

    FabricState& fabric = r.fabric;
    fabric.flags = f.U32(kFabricOffset);
    fabric.deadlineMs = f.U32(kFabricOffset + 4);
    fabric.deadlineReports = f.U32(kFabricOffset + 8);
    fabric.staleDrops = f.U32(kFabricOffset + 12);
    fabric.forgedDrops = f.U32(kFabricOffset + 16);
    fabric.linkErrors = f.U32(kFabricOffset + 20);
    fabric.liveSessions = f.U32(kFabricOffset + 24);
    fabric.url = f.Text(kUrlOffset, kUrlBytes);
    fabric.lastError = f.Text(kErrorOffset, kErrorBytes);
    fabric.duplicateDrops = f.U32(kDuplicateDropsOffset);
    fabric.liveAliases = f.U32(kLiveAliasesOffset);

    // The proxies, then the devices, in one region of kMaxListedPeers.
    const size_t proxies = std::min<size_t>(f.U16(54), kMaxListedPeers);
    // Devices get only the slots the proxies leave; for example, 30 proxies and a device count of
    // 5 give 2 devices.
    const size_t devices = std::min<size_t>(f.U16(kDevicesCountOffset), kMaxListedPeers - proxies);
    for (size_t i = 0; i < proxies; ++i) r.peers.push_back(Peer(f, i));
    for (size_t i = 0; i < devices; ++i) r.devices.push_back(Peer(f, proxies + i));
    return r;
}

DeviceLinkRecord DecodeDeviceLink(const ZQLinkInfo& record) {
    const Fields f(record, 4);
    // Payload offset 8 is data[0]. The six values follow DeviceLinkRecord's field order.
    return {f.U32(8), f.U32(12), f.U32(16), f.U32(20), f.U32(24), f.U32(28)};
}

// Any value other than 0 or 1 maps to "unknown", so an unexpected state still prints.
const char* PeerStateName(uint32_t state) {
    switch (state) {
        case 0: return "down";
        case 1: return "up";
        default: return "unknown";
    }
}

const char* DeviceLinkStateName(uint32_t state) {
    switch (state) {
        case 0: return "never heard of";
        case 1: return "up";
        case 2: return "down";
        default: return "unknown";
    }
}

}  // namespace zqctl
