#pragma once
#include <cstddef>
#include <cstdint>

// The 36-byte packet header and the numbers of the link protocol. Every
// multi-byte field is little-endian on the wire whatever the host's order.
namespace zq {

constexpr size_t kCmdHeadSize = 36;
constexpr uint32_t kCmdMagic = 0xFFEE;
constexpr uint32_t kMaxPacketSize = 8192;                       // header included
constexpr uint32_t kMaxPayloadSize = kMaxPacketSize - kCmdHeadSize;  // 8156

constexpr uint32_t kAddressNone = 0xFFFFFFFF;       // local proxy / no device
constexpr uint32_t kDeviceAddressProxy = 0xFFFFFFFE;  // command to a proxy

// Command codes.
enum CmdCode : uint32_t {
    CMD_REALWATCH_REPORT = 0x0004,
    CMD_ECHO = 0xABCD,
    CMD_TRANSFER_FAILED = 0xABCE,
    CMD_PROXY_43983 = 0xABCF,
    CMD_PROXY_43984 = 0xABD0,
    CMD_PROXY_43985 = 0xABD1,
    CMD_PROXY_43986 = 0xABD2,
    CMD_MODULE_REG = 0xABD3,
    CMD_MODULE_REG_R = 0xABD4,
    CMD_PROXY_43990 = 0xABD6,
    CMD_PROXY_43992 = 0xABD8,
    CMD_PROXY_CLIENT_INFO = 0xABDB,
    CMD_PROXY_CLIENT_INFO_R = 0xABDC,
    CMD_PROXY_LINK_INFO = 0xABDD,
    CMD_PROXY_LINK_INFO_R = 0xABDE,
    CMD_FILES_CHANGED = 0xABDF,
    CMD_DEVICE_LINK_INFO = 0xABE0,
    CMD_DEVICE_LINK_INFO_R = 0xABE1,
    CMD_MODULE_STATUS = 0xFF00,
    CMD_MODULE_STATUS_R = 0xFF01,
    CMD_UPDATE_CLIENT_INFO = 0xFF02,
    CMD_UPDATE_CLIENT_INFO_R = 0xFF03,
    CMD_SYNC_CONFIG = 0xFF07,
    CMD_SYNC_CONFIG_R = 0xFF08,
};

// Well-known module identifiers.
enum ModuleId : uint16_t {
    MODULE_PROXY = 0,
    MODULE_CONFIG = 5,
    MODULE_REALWATCH = 8,
    MODULE_UPDATE_CLIENT = 10,
    MODULE_STATUS_ANSWERED_17 = 17,
    MODULE_STATUS_ANSWERED_18 = 18,
};

struct CmdHead {
    uint32_t magic = 0;
    uint32_t proxyAddress = 0;
    uint32_t deviceAddress = 0;
    uint16_t srcModule = 0;
    uint16_t dstModule = 0;
    uint16_t option = 0;
    uint16_t reserved = 0;
    uint32_t sequence = 0;
    uint32_t command = 0;
    uint32_t errorCode = 0;
    uint32_t length = 0;

    void Encode(uint8_t* out) const;          // writes kCmdHeadSize bytes
    static CmdHead Decode(const uint8_t* in);  // reads kCmdHeadSize bytes
};

// A header as every sender builds it: all zero, then the given fields.
CmdHead MakeCmdHead(uint32_t proxyAddress, uint32_t deviceAddress, uint16_t srcModule, uint16_t dstModule,
                    uint16_t option, uint32_t sequence, uint32_t command, uint32_t length);

// Little-endian field access on byte buffers; inline, as the proxy reads
// headers on every packet it routes.
inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void WriteU16(uint8_t* p, uint16_t v);
void WriteU32(uint8_t* p, uint32_t v);

// What a receiver does with the bytes at the head of its queue.
enum class FrameCheck {
    NeedMore,   // fewer than a header, or fewer than the packet announces
    BadMagic,   // close the link
    Oversize,   // drop `total` bytes
    TooLarge,   // announces more than the receive queue can ever hold: close the link
    Complete,   // take `total` bytes and dispatch them
};

// The receiver check on the first bytes held (`held` of them, at least 36
// readable at `head` when held >= 36). `total` receives header + length.
// `capacity` is what the receive queue can hold at most.
inline FrameCheck CheckFrame(const uint8_t* head, uint32_t held, uint32_t capacity, uint32_t& total) {
    total = 0;
    if (held < kCmdHeadSize) return FrameCheck::NeedMore;
    if (ReadU32(head) != kCmdMagic) return FrameCheck::BadMagic;
    // Computed in 64 bits: a length near 2^32 must not wrap into a short packet.
    const uint64_t wanted = static_cast<uint64_t>(ReadU32(head + 32)) + kCmdHeadSize;
    // Such a packet could never be held whole, so waiting for it would stall
    // the link for ever; the stream cannot be trusted past it either.
    if (wanted > capacity) return FrameCheck::TooLarge;
    total = static_cast<uint32_t>(wanted);
    if (held < total) return FrameCheck::NeedMore;
    if (total > kMaxPacketSize) return FrameCheck::Oversize;
    return FrameCheck::Complete;
}

// The counter rule of a module without locks: returns the value and adds
// one; a counter that holds 0xFFFFFFFF starts again at 0 first.
uint32_t TakeCounter(uint32_t& counter);

}  // namespace zq
