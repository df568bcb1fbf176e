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
//   20 u32  registered modules
//   24 u32  packets received
//   28 u32  packets routed between modules
//   32 u32  packets answered by the proxy (registrations, information)
//   36 u32  transfer-failure reports sent
//   40 u32  links to other proxies: 0, this proxy has none
//   44 u32  links to control devices: 0, this proxy has none
//   48 u32  times a sender was held back because its receiver's output
//           queue was full
//   52 u16  n, the number of module ids listed below (at most 646)
//   54 u16  0
//   56      n u16 registered module ids in ascending order, then zeros
//
// Device-link reply (44001), 1352 bytes:
//   0  u32  token
//   4  u32  the device address asked for (the request's second u32,
//           0xFFFFFFFF if it has none)
//   8  u32  link state of that device: 0, not linked (no device links)
//   12 u32  links to control devices: 0
//   16 u32  uptime in seconds
//   20      zeros to the end
constexpr uint32_t kProxyClientReplySize = 32;
constexpr uint32_t kProxyLinkReplySize = 1348;
constexpr uint32_t kDeviceLinkReplySize = 1352;
constexpr uint32_t kModuleListOffset = 56;
constexpr uint32_t kMaxListedModules = (kProxyLinkReplySize - kModuleListOffset) / 2;

std::vector<uint8_t> BuildProxyClientReply(const CmdHead& request, std::span<const uint8_t> payload,
                                           const ProxyStats& stats, const ModuleTable& modules, std::time_t now);
std::vector<uint8_t> BuildProxyLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                         const ProxyStats& stats, const ModuleTable& modules);
std::vector<uint8_t> BuildDeviceLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                          const ProxyStats& stats);

}  // namespace zq::proxy
