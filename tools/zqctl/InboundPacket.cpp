/*
 * Checks a callback's packet header against what the callback was told, and recognises the proxy's
 * replies to zqctl's own queries.
 */
#include "InboundPacket.h"

#include "command/QueryRecords.h"

namespace zqctl {

std::optional<zq::CmdHead> AgreeingHead(const zq::CmdHead* head, uint32_t srcModule, uint32_t length) {
    if (head == nullptr) return std::nullopt;
    if (head->magic != zq::kCmdMagic || head->srcModule != srcModule || head->length != length) return std::nullopt;
    return *head;
}

bool IsAnswerToOwnQuery(uint32_t srcModule, const std::optional<uint32_t>& command) {
    // The proxy's replies to the queries zqctl's library makes.
    return srcModule == zq::MODULE_PROXY && command &&
           zq::ReplyRecord(zq::MODULE_PROXY, *command) != nullptr;
}

}  // namespace zqctl
