/*
 * Builds the packets the proxy itself sends: BuildProxyPacket puts a payload behind a command
 * header from module 0 with no addresses, and the registration reply and the transfer-failure
 * report fill their fixed payloads and go through it.
 */
#include "ProxyPackets.h"

#include <cstring>

namespace zq::proxy {

std::vector<uint8_t> BuildProxyPacket(uint16_t dstModule, uint32_t sequence, uint32_t command,
                                      std::span<const uint8_t> payload) {
    std::vector<uint8_t> packet(kCmdHeadSize + payload.size());
    MakeCmdHead(kAddressNone, kAddressNone, MODULE_PROXY, dstModule, 0, sequence, command,
                static_cast<uint32_t>(payload.size()))
        .Encode(packet.data());
    // An empty payload is not copied, since its data pointer may be null.
    if (!payload.empty()) std::memcpy(packet.data() + kCmdHeadSize, payload.data(), payload.size());
    return packet;
}

uint32_t RequestToken(std::span<const uint8_t> payload) { return payload.size() >= 4 ? ReadU32(payload.data()) : 0; }

std::vector<uint8_t> BuildRegistrationReply(const CmdHead& request, std::span<const uint8_t> payload,
                                            RegistrationResult result, uint32_t session, uint32_t startedAt) {
    uint8_t reply[kRegistrationReplySize] = {};
    WriteU32(reply + 0, RequestToken(payload));
    // Echoes the id asked for at payload offset 4 when the payload holds it (6 bytes or more);
    // otherwise the header's srcModule.
    WriteU16(reply + 4, payload.size() >= 6 ? ReadU16(payload.data() + 4) : request.srcModule);
    WriteU16(reply + 6, result);
    WriteU32(reply + 8, result == REG_ACCEPTED ? session : 0);
    WriteU32(reply + 12, startedAt);
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_MODULE_REG_R, reply);
}

std::vector<uint8_t> BuildTransferFailure(std::span<const uint8_t> undelivered, uint16_t dstModule,
                                          LinkErrorCode error) {
    // The returned header differs from the undelivered one only in errorCode, and its sequence is
    // reused so the sender can match the report.
    CmdHead head = CmdHead::Decode(undelivered.data());
    head.errorCode = error;
    uint8_t returned[kCmdHeadSize];
    head.Encode(returned);
    return BuildProxyPacket(dstModule, head.sequence, CMD_TRANSFER_FAILED, returned);
}

}  // namespace zq::proxy
