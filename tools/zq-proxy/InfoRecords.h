#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "link/CmdHead.h"

namespace zq::fabric {
class FabricState;
struct NodeId;
}  // namespace zq::fabric

namespace zq::proxy {

struct ProxyStats;
class ModuleTable;

// Replies to the three information requests addressed to the proxy. Each
// starts with the request's token (its first u32, 0 if it has none) and
// repeats the request's sequence in its header. All counters are the low 32
// bits of the proxy's running counts since it started.
//
// Proxy-client reply (43996), 32 bytes:
//   0  u32  token
//   4  u16  client status: 0, the proxy is running
//   6  u16  0
//   8  u16  client word: number of registered modules (at most 65535)
//   10 u16  0
//   12 u16  year, 14 u8 month (1-12), 15 u8 day, 16 u8 hour, 17 u8 minute,
//   18 u8  second: the local date and time when the reply was made
//   19 u8   0
//   20 u32  value 1: uptime in seconds
//   24 u32  value 2: connections open
//   28 u32  value 3: packets routed between modules
//
// Proxy-link reply (43998), 1348 bytes:
//   0  u32  token
//   4  u32  start time, seconds since 1970-01-01 UTC
//   8  u32  uptime in seconds
//   12 u32  connections open
//   16 u32  connections accepted
//   20 u32  registered modules (all of them)
//   24 u32  packets received
//   28 u32  packets routed between local modules
//   32 u32  packets answered by the proxy (registrations, information)
//   36 u32  transfer-failure reports sent
//   40 u32  peer proxies up
//   44 u32  control devices up
//   48 u32  packets refused because their receiver was blocked (code 5)
//   52 u16  n, module ids listed below (at most 256)
//   54 u16  p, peer proxies listed below
//   56      n u16 registered module ids in ascending order; a region of 256
//   568     this proxy's own fabric state, 128 bytes:
//           568 u32 flags: 1 configured (--fabric given), 2 connected to a
//                   server, 4 announced (joined, its subjects permitted),
//                   8 credentials in use, 16 TLS
//           572 u32 fabric deadline in ms
//           576 u32 packets reported because no acknowledgement came by the
//                   deadline (or their peer went down or restarted)
//           580 u32 packets dropped on arrival as stale (older than the deadline)
//           584 u32 messages dropped as forged or malformed (srcModule 0, a
//                   sender the subject does not allow, not a packet)
//           588 u32 errors the NATS link reported (permissions, slow consumer)
//           592 u32 live sessions of remote modules (aliases among them)
//           596 char[44] the server's URL, NUL-terminated (cut to fit)
//           640 char[56] the link's last error, NUL-terminated (cut to fit)
//   696     p + d peer records of 20 bytes, the p proxies then the d
//           devices, at most 32 in all: u32 address, u32 state (1 up,
//           0 down), u32 ms since its last announcement (0xFFFFFFFF: never),
//           u32 packets sent to it, u32 packets received from it
//   1336 u16 d, control devices listed after the proxies
//   1338 u16 0
//   1340 u32 packets dropped on arrival as duplicates or out of order
//   1344 u32 live aliases (sessions whose local id is an alias)
//
// Device-link reply (44001), 1352 bytes:
//   0  u32  token
//   4  u32  the device address asked for (the request's second u32,
//           0xFFFFFFFF if it has none)
//   8  u32  link state of that device: 0 never heard of, 1 up, 2 down
//   12 u32  control devices up
//   16 u32  uptime in seconds
//   20 u32  ms since the device was last heard (0xFFFFFFFF: never)
//   24 u32  packets sent to the device
//   28 u32  packets received from the device
//   32      zeros to the end
constexpr uint32_t kProxyClientReplySize = 32;
constexpr uint32_t kProxyLinkReplySize = 1348;
constexpr uint32_t kDeviceLinkReplySize = 1352;
constexpr uint32_t kModuleListOffset = 56;
constexpr uint32_t kMaxListedModules = 256;
constexpr uint32_t kFabricStateOffset = kModuleListOffset + 2 * kMaxListedModules;
constexpr uint32_t kFabricUrlOffset = kFabricStateOffset + 28;
constexpr uint32_t kFabricUrlSize = 44;
constexpr uint32_t kFabricErrorOffset = kFabricUrlOffset + kFabricUrlSize;
constexpr uint32_t kFabricErrorSize = 56;
constexpr uint32_t kPeerListOffset = 696;
constexpr uint32_t kPeerRecordSize = 20;
constexpr uint32_t kMaxListedPeers = 32;
constexpr uint32_t kDevicesListedOffset = kPeerListOffset + kMaxListedPeers * kPeerRecordSize;
constexpr uint32_t kDuplicateDropsOffset = kDevicesListedOffset + 4;
constexpr uint32_t kLiveAliasesOffset = kDuplicateDropsOffset + 4;
static_assert(kFabricErrorOffset + kFabricErrorSize == kPeerListOffset);
static_assert(kLiveAliasesOffset + 4 == kProxyLinkReplySize);

// Bits of the fabric state's flags.
enum FabricFlag : uint32_t {
    FABRIC_CONFIGURED = 1,
    FABRIC_CONNECTED = 2,
    FABRIC_ANNOUNCED = 4,
    FABRIC_CREDENTIALS = 8,
    FABRIC_TLS = 16,
};

// Sessions reply (44020, the proxy's extension: see ProxyPackets.h), at most
// a packet: the live sessions of remote modules, by local id.
//   0  u32  token
//   4  u32  live sessions in all
//   8  u16  n, listed below; 10 u16 0
//   12      n records of 12 bytes, ascending by local id, from the first
//           id at or above the request's u16 at offset 4 (0 if absent):
//           u16 local id (the remote module's own id, or an alias), u16 the
//           remote module's id, u32 its node's address, u8 node kind (1 a
//           proxy, 2 a control device), u8 flags (1: the id is an alias),
//           u16 seconds since last used (at most 65535)
constexpr uint32_t kSessionListOffset = 12;
constexpr uint32_t kSessionRecordSize = 12;
constexpr uint32_t kMaxListedSessions = (kMaxPayloadSize - kSessionListOffset) / kSessionRecordSize;

std::vector<uint8_t> BuildProxyClientReply(const CmdHead& request, std::span<const uint8_t> payload,
                                           const ProxyStats& stats, const ModuleTable& modules, std::time_t now);
// `fabric` is null when the proxy has no link to other hosts.
std::vector<uint8_t> BuildProxyLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                         const ProxyStats& stats, const ModuleTable& modules,
                                         const fabric::FabricState* fabric, std::chrono::steady_clock::time_point now);
// `fabric` null: an empty list.
std::vector<uint8_t> BuildSessionsReply(const CmdHead& request, std::span<const uint8_t> payload,
                                       const fabric::FabricState* fabric, std::chrono::steady_clock::time_point now);
std::vector<uint8_t> BuildDeviceLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                          const ProxyStats& stats, const fabric::FabricState* fabric,
                                          std::chrono::steady_clock::time_point now);

}  // namespace zq::proxy
