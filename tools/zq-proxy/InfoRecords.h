#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "link/CmdHead.h"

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
//   52 u16  n, module ids listed below (at most 320)
//   54 u16  p, peer proxies listed below (at most 32)
//   56      n u16 registered module ids in ascending order; a region of 320
//   696     p peer records of 20 bytes: u32 proxy address, u32 state (1 up,
//           0 down), u32 ms since its last announcement (0xFFFFFFFF: never),
//           u32 packets sent to it, u32 packets received from it
//   1336    zeros to the end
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
constexpr uint32_t kMaxListedModules = 320;
constexpr uint32_t kPeerListOffset = kModuleListOffset + 2 * kMaxListedModules;
constexpr uint32_t kPeerRecordSize = 20;
constexpr uint32_t kMaxListedPeers = 32;
static_assert(kPeerListOffset + kMaxListedPeers * kPeerRecordSize <= kProxyLinkReplySize);

std::vector<uint8_t> BuildProxyClientReply(const CmdHead& request, std::span<const uint8_t> payload,
                                           const ProxyStats& stats, const ModuleTable& modules, std::time_t now);
std::vector<uint8_t> BuildProxyLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                         const ProxyStats& stats, const ModuleTable& modules);
std::vector<uint8_t> BuildDeviceLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                          const ProxyStats& stats);

}  // namespace zq::proxy
