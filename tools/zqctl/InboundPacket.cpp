#include "InboundPacket.h"

namespace zqctl {

std::optional<zq::CmdHead> AgreeingHead(const zq::CmdHead* head, uint32_t srcModule, uint32_t length) {
    if (head == nullptr) return std::nullopt;
    if (head->magic != zq::kCmdMagic || head->srcModule != srcModule || head->length != length) return std::nullopt;
    return *head;
}

bool IsAnswerToOwnQuery(uint32_t srcModule, const std::optional<uint32_t>& command) {
    if (srcModule != zq::MODULE_PROXY || !command) return false;
    return *command == zq::CMD_PROXY_CLIENT_INFO_R || *command == zq::CMD_PROXY_LINK_INFO_R ||
           *command == zq::CMD_DEVICE_LINK_INFO_R;
}

}  // namespace zqctl
