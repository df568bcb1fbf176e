#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "link/CmdHead.h"
#include "link/LinkErrorCode.h"

namespace zq::proxy {

// The proxy reports DST_PROXY_UNREACHABLE for packets to another proxy or to
// a control device it has no link to, DST_MOUDLE_UNREACHABLE when no live
// connection holds the destination module id, TRANS_DATA_BY_SOCKET_BLOCK when
// the receiver is blocked (it left its packets waiting past the grace time),
// and TRANS_DATA_IS_TOO_BIG for a packet over the protocol's size limit.

// The proxy's own extension: a live copy of what it routes, for monitors.
//   subscribe (44016), payload u32 token; answered with 44017: u32 token,
//   u32 result (0 subscribed, 1 refused); then one event (44018) per packet
//   the proxy handles, payload kMonitorEventSize bytes:
//   0  u64  time, microseconds since 1970-01-01 UTC
//   8  u16  srcModule        10 u16  dstModule
//   12 u32  command          16 u32  payload length
//   20 u32  proxyAddress     24 u32  deviceAddress
//   28 u32  sequence
//   32 u16  Outcome          34 u16  its code: LinkErrorCode or DropReason
//   36 u32  copies dropped for this monitor so far (it did not keep up)
//   40 u64  the proxy's serial number of the sending connection
// A session event (outcomes 6 and 7) names a remote module as the header of
// a packet to it would: srcModule its local id here, dstModule its own id,
// proxyAddress and deviceAddress its node (a proxy: its address and
// 0xFFFFFFFE; a device: 0 and its address); code 1 when the local id is an
// alias. A new monitor first gets one "opened" event per live session.
//
// Sessions (44019), payload u32 token and an optional u16, the first local
// id to list: answered with 44020, the list in InfoRecords.h.
enum ProxyExtensionCmd : uint32_t {
    CMD_MONITOR_SUBSCRIBE = 44016,
    CMD_MONITOR_SUBSCRIBE_R = 44017,
    CMD_MONITOR_EVENT = 44018,
    CMD_SESSIONS = 44019,
    CMD_SESSIONS_R = 44020,
};
constexpr uint32_t kMonitorEventSize = 48;

enum class Outcome : uint16_t {
    Delivered = 0,      // to a local module
    Answered = 1,       // by the proxy itself
    Undeliverable = 2,  // reported to its sender with a LinkErrorCode
    Dropped = 3,        // without a report, for a DropReason
    Forwarded = 4,      // to another proxy or a control device
    Arrived = 5,        // from another proxy or a device, delivered here
    SessionOpened = 6,  // a remote module got a local id here
    SessionClosed = 7,  // ... and lost it (idle, or its id taken by a module)
};

enum DropReason : uint16_t {
    DROP_UNREGISTERED = 1,   // the sender has not registered
    DROP_FORGED = 2,         // the sender field names another module
    DROP_NOT_PROXY_CMD = 3,  // to the proxy, but not one of its commands
    DROP_OVERSIZE = 4,       // over the size limit, from a sender that cannot be told
    DROP_STALE = 5,          // came over the fabric older than the deadline (its sender hears)
    DROP_OUT_OF_ORDER = 6,   // came over the fabric again, or after a later one
};

// Result word of a registration reply (u16 at payload offset 6).
enum RegistrationResult : uint16_t {
    REG_ACCEPTED = 0,
    REG_MODULE_IN_USE = 1,          // another live connection holds the id, or the access list refuses it
    REG_BAD_REQUEST = 2,            // payload under 8 bytes, or its id differs from the header's srcModule
    REG_RESERVED_ID = 3,            // id 0 is the proxy's own; with a fabric, so are the aliases
    REG_ALREADY_REGISTERED = 4,     // this connection already holds a module id
};

// Registration reply (43988), 16 payload bytes:
//   0  u32  the request's token
//   4  u16  the module id asked for
//   6  u16  RegistrationResult
//   8  u32  session number: the proxy's serial number of this connection,
//           unique while the proxy runs (0 when refused)
//   12 u32  the proxy's start time, seconds since 1970-01-01 UTC, so a
//           module can tell a restarted proxy from a reconnect
constexpr uint32_t kRegistrationReplySize = 16;

// A packet from the proxy (srcModule 0, local addresses) to `dstModule`.
std::vector<uint8_t> BuildProxyPacket(uint16_t dstModule, uint32_t sequence, uint32_t command,
                                      std::span<const uint8_t> payload);

// The first u32 of a request payload, 0 when the payload is shorter.
uint32_t RequestToken(std::span<const uint8_t> payload);

std::vector<uint8_t> BuildRegistrationReply(const CmdHead& request, std::span<const uint8_t> payload,
                                            RegistrationResult result, uint32_t session, uint32_t startedAt);

// Transfer-failure report (43982) to `dstModule`: the payload is the
// undelivered packet's 36-byte header with `errorCode` set; the report's own
// sequence repeats the undelivered packet's.
std::vector<uint8_t> BuildTransferFailure(std::span<const uint8_t> undelivered, uint16_t dstModule,
                                          LinkErrorCode error);

}  // namespace zq::proxy
