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

private:
    // Record byte k (k >= 4) is payload byte k + shift; data[] starts at record byte 4.
    const uint8_t* At(size_t payloadOffset) const { return m_record.data + (payloadOffset - m_shift - 4); }

    const ZQLinkInfo& m_record;
    size_t m_shift;
};

constexpr size_t kIdsOffset = 56;
constexpr size_t kPeersOffset = 696;
constexpr size_t kPeerBytes = 20;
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
    const size_t ids = std::min<size_t>(f.U16(52), kMaxListedIds);
    const size_t peers = std::min<size_t>(f.U16(54), kMaxListedPeers);
    for (size_t i = 0; i < ids; ++i) r.modules.push_back(f.U16(kIdsOffset + 2 * i));
    for (size_t i = 0; i < peers; ++i) {
        const size_t at = kPeersOffset + kPeerBytes * i;
        r.peers.push_back({f.U32(at), f.U32(at + 4), f.U32(at + 8), f.U32(at + 12), f.U32(at + 16)});
    }
    return r;
}

DeviceLinkRecord DecodeDeviceLink(const ZQLinkInfo& record) {
    const Fields f(record, 4);
    return {f.U32(8), f.U32(12), f.U32(16), f.U32(20), f.U32(24), f.U32(28)};
}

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
