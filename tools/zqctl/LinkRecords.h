#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zq_cmder_helper.h"

// The proxy-link and device-link records decoded into named fields. The
// layouts are in docs/records.md; offsets below are those of the proxy's
// reply payload, which the library shifts into the record (bytes 4 onwards
// of the record are payload bytes 4 onwards for proxy-link, 8 onwards for
// device-link).
namespace zqctl {

constexpr uint32_t kNotHeard = 0xFFFFFFFF;  // "ms since" of something never heard
constexpr size_t kMaxListedIds = 320;
constexpr size_t kMaxListedPeers = 32;

struct PeerProxy {
    uint32_t address = 0;
    uint32_t state = 0;  // 1 up, 0 down
    uint32_t msSinceAnnouncement = kNotHeard;
    uint32_t packetsSent = 0;
    uint32_t packetsReceived = 0;
};

struct ProxyLinkRecord {
    uint32_t startTime = 0;  // seconds since 1970 UTC
    uint32_t uptime = 0;     // seconds
    uint32_t connectionsOpen = 0;
    uint32_t connectionsAccepted = 0;
    uint32_t registeredModules = 0;  // all of them, listed or not
    uint32_t packetsReceived = 0;
    uint32_t packetsRouted = 0;    // between local modules
    uint32_t packetsAnswered = 0;  // by the proxy itself
    uint32_t failureReports = 0;   // transfer-failure reports sent
    uint32_t peersUp = 0;
    uint32_t devicesUp = 0;
    uint32_t refusedBlocked = 0;  // refused because their receiver was blocked
    std::vector<uint16_t> modules;  // ascending, at most kMaxListedIds
    std::vector<PeerProxy> peers;   // at most kMaxListedPeers
};

struct DeviceLinkRecord {
    uint32_t linkState = 0;  // 0 never heard of, 1 up, 2 down
    uint32_t devicesUp = 0;
    uint32_t proxyUptime = 0;  // seconds
    uint32_t msSinceHeard = kNotHeard;
    uint32_t packetsSent = 0;
    uint32_t packetsReceived = 0;
};

// Counts above what the layout holds are cut to it: a record never makes
// the decoder read past its 1348 bytes.
ProxyLinkRecord DecodeProxyLink(const ZQLinkInfo& record);
DeviceLinkRecord DecodeDeviceLink(const ZQLinkInfo& record);

const char* PeerStateName(uint32_t state);
const char* DeviceLinkStateName(uint32_t state);

}  // namespace zqctl
