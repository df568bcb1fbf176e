/*
 * Encodes and decodes the 36-byte packet header, one byte at a time in little-endian order. Encode
 * and Decode use the same offsets, so decoding encoded bytes gives back the same header.
 * MakeCmdHead fills in the magic number and the routing fields, and TakeCounter hands out sequence
 * values.
 */
#include "link/CmdHead.h"

namespace zq {

// Low byte first: 0x1234 is stored as 34 12.
void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Offsets 0 to 35; out must have room for kCmdHeadSize bytes.
void CmdHead::Encode(uint8_t* out) const {
    WriteU32(out + 0, magic);
    WriteU32(out + 4, proxyAddress);
    WriteU32(out + 8, deviceAddress);
    WriteU16(out + 12, srcModule);
    WriteU16(out + 14, dstModule);
    WriteU16(out + 16, option);
    WriteU16(out + 18, reserved);
    WriteU32(out + 20, sequence);
    WriteU32(out + 24, command);
    WriteU32(out + 28, errorCode);
    WriteU32(out + 32, length);
}

CmdHead CmdHead::Decode(const uint8_t* in) {
    CmdHead h;
    h.magic = ReadU32(in + 0);
    h.proxyAddress = ReadU32(in + 4);
    h.deviceAddress = ReadU32(in + 8);
    h.srcModule = ReadU16(in + 12);
    h.dstModule = ReadU16(in + 14);
    h.option = ReadU16(in + 16);
    h.reserved = ReadU16(in + 18);
    h.sequence = ReadU32(in + 20);
    h.command = ReadU32(in + 24);
    h.errorCode = ReadU32(in + 28);
    h.length = ReadU32(in + 32);
    return h;
}

// errorCode and reserved keep their default of zero; only the proxy writes an error code into a
// header.
CmdHead MakeCmdHead(uint32_t proxyAddress, uint32_t deviceAddress, uint16_t srcModule, uint16_t dstModule,
                    uint16_t option, uint32_t sequence, uint32_t command, uint32_t length) {
    CmdHead h;
    h.magic = kCmdMagic;
    h.proxyAddress = proxyAddress;
    h.deviceAddress = deviceAddress;
    h.srcModule = srcModule;
    h.dstModule = dstModule;
    h.option = option;
    h.sequence = sequence;
    h.command = command;
    h.length = length;
    return h;
}

// With counter at 0xFFFFFFFF, this returns 0 and leaves the counter at 1, so 0xFFFFFFFF itself is
// never handed out.
uint32_t TakeCounter(uint32_t& counter) {
    if (counter == 0xFFFFFFFFu) counter = 0;
    return counter++;
}

}  // namespace zq
