#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zq_cmder_helper.h"

// The proxy-link and device-link records decoded into named fields. The
// layouts are in docs/records.md; offsets below are those of the proxy's
// reply payload, which the library shifts into the record (bytes 4 onwards
// of the record are payload bytes 4 onwards for proxy-link, 8 onwards for
// device-link).
namespace zqctl {

constexpr uint32_t kNotHeard = 0xFFFFFFFF;  // "ms since" of something never heard
constexpr size_t kMaxListedIds = 256;
constexpr size_t kMaxListedPeers = 32;  // proxies and devices together

// A peer proxy or a control device this proxy has a link to.
struct PeerRecord {
    uint32_t address = 0;
    uint32_t state = 0;  // 1 up, 0 down
    uint32_t msSinceAnnouncement = kNotHeard;
    uint32_t packetsSent = 0;
    uint32_t packetsReceived = 0;
};

// This proxy's own link to other hosts.
struct FabricState {
    enum Flag : uint32_t { Configured = 1, Connected = 2, Announced = 4, Credentials = 8, Tls = 16 };
    uint32_t flags = 0;
    uint32_t deadlineMs = 0;
    uint32_t deadlineReports = 0;  // reported: no acknowledgement by the deadline
    uint32_t staleDrops = 0;       // dropped on arrival, older than the deadline
    uint32_t forgedDrops = 0;      // dropped as forged or malformed
    uint32_t linkErrors = 0;       // errors the NATS link reported
    uint32_t liveSessions = 0;
    uint32_t duplicateDrops = 0;   // dropped on arrival, duplicate or out of order
    uint32_t liveAliases = 0;
    std::string url;        // the server's, as the proxy cut it to fit
    std::string lastError;  // empty: none
    bool Has(Flag f) const { return (flags & f) != 0; }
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
    FabricState fabric;
    // Together at most kMaxListedPeers, the proxies first.
    std::vector<PeerRecord> peers;
    std::vector<PeerRecord> devices;
};

struct DeviceLinkRecord {
    uint32_t linkState = 0;  // 0 never heard of, 1 up, 2 down
    uint32_t devicesUp = 0;
    uint32_t proxyUptime = 0;  // seconds
    uint32_t msSinceHeard = kNotHeard;
    uint32_t packetsSent = 0;
    uint32_t packetsReceived = 0;
};

// Counts above what the layout holds are cut to it (the proxies first, then
// as many devices as still fit), and texts end at their field's end without
// a terminating zero: a record never makes the decoder read past its 1348 bytes.
ProxyLinkRecord DecodeProxyLink(const ZQLinkInfo& record);
DeviceLinkRecord DecodeDeviceLink(const ZQLinkInfo& record);

const char* PeerStateName(uint32_t state);
const char* DeviceLinkStateName(uint32_t state);

}  // namespace zqctl
