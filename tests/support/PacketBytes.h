#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "link/CmdHead.h"

namespace zq::test {

// A packet as it goes on the wire: `head` encoded, then `payload`, whatever
// the header claims (a wrong magic, a length other than the payload's).
inline std::vector<uint8_t> PacketBytes(const CmdHead& head, std::span<const uint8_t> payload) {
    std::vector<uint8_t> bytes(kCmdHeadSize);
    head.Encode(bytes.data());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}
inline std::vector<uint8_t> PacketBytes(const CmdHead& head, const std::vector<uint8_t>& payload = {}) {
    return PacketBytes(head, std::span<const uint8_t>(payload));
}

// A header alone, from `src` to `dst`, announcing `length` bytes under
// `magic`: what a receiver's header check is tried with.
inline std::vector<uint8_t> HeaderBytes(uint32_t magic, uint32_t length, uint16_t src = 1, uint16_t dst = 2) {
    CmdHead head = MakeCmdHead(kAddressNone, kAddressNone, src, dst, 0, 1, 0x42, length);
    head.magic = magic;
    return PacketBytes(head);
}

}  // namespace zq::test
