#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "link/CmdHead.h"

// A packet as the library's callback hands it to zqctl, with the command the
// callback is not told.
namespace zqctl {

struct InboundPacket {
    uint64_t timeUs = 0;  // arrival, microseconds since 1970 UTC
    uint32_t srcModule = 0;
    std::optional<uint32_t> command;
    std::span<const uint8_t> payload;
};

// The callback is told the source and the payload only; zqctl, linked with
// the library, asks it for the packet's header (zq::CallbackHead) and passes
// it here. The header is taken only when it agrees with what the callback
// was told (magic, source, length); otherwise there is none.
std::optional<zq::CmdHead> AgreeingHead(const zq::CmdHead* head, uint32_t srcModule, uint32_t length);

// The proxy's answers to the information requests reach the callback too,
// but only because zqctl itself asked (for instance while it waits for the
// link): they are not traffic for the user.
bool IsAnswerToOwnQuery(uint32_t srcModule, const std::optional<uint32_t>& command);

}  // namespace zqctl
