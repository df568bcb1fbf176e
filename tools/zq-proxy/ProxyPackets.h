#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "link/CmdHead.h"
#include "link/LinkErrorCode.h"

namespace zq::proxy {

// The proxy reports DST_PROXY_UNREACHABLE for packets to another proxy or to
// a control device (it has no links to either), DST_MOUDLE_UNREACHABLE when
// no live connection holds the destination module id, and
// TRANS_DATA_IS_TOO_BIG for a packet over the protocol's size limit.

// Result word of a registration reply (u16 at payload offset 6).
enum RegistrationResult : uint16_t {
    REG_ACCEPTED = 0,
    REG_MODULE_IN_USE = 1,          // another live connection holds the id
    REG_BAD_REQUEST = 2,            // payload under 8 bytes, or its id differs from the header's srcModule
    REG_RESERVED_ID = 3,            // id 0 is the proxy's own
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
