/*
 * Builds the byte streams a misbehaving proxy sends to the link under test. Each packet goes
 * through `Packet` and is addressed to module 23. `Harmless` produces random traffic the link must
 * absorb, `FaultBytes` produces the bytes for each kind of break, and `Marker` produces numbered
 * packets whose arrival the host side checks with `IsMarker`. `RegistrationReply` produces
 * accepting, refusing or truncated replies. Every random choice comes from `m_random` through
 * `Below`, so a fixed seed repeats the same stream.
 */
#include "reliability/HostileStream.h"

#include "link/CmdHead.h"
#include "support/PacketBytes.h"

namespace zq::test {

namespace {
// All generated packets are addressed to this module id.
constexpr uint16_t kOwnModule = 23;
// The marker source id. `Harmless` never uses it, so only `Marker` packets can match `IsMarker`.
constexpr uint16_t kMarkerModule = 99;
constexpr uint32_t kMarkerCommand = 0x5A5A0001;

// Commands of packets from the proxy that the link takes in itself, apart
// from the registration reply.
constexpr uint32_t kProxyOwn[] = {CMD_ECHO, CMD_TRANSFER_FAILED, CMD_PROXY_43983, CMD_PROXY_43984,
                                  CMD_PROXY_43985, CMD_PROXY_43986, CMD_PROXY_43990, CMD_PROXY_43992};
}  // namespace

// Gives each fault a readable name for failure messages. A value outside the enum gives "?".
const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::WrongMagic: return "wrong magic";
        case Fault::HugeLength: return "huge length";
        case Fault::RegistrationAgain: return "registration reply while registered";
        case Fault::RandomBytes: return "random bytes";
        case Fault::Truncated: return "truncated packet, then close";
        case Fault::ProxyCloses: return "proxy closes mid-traffic";
    }
    return "?";
}

// The declared length is separate from the payload actually appended, so callers can build packets
// whose header disagrees with their bytes.
std::vector<uint8_t> HostileStream::Packet(uint32_t magic, uint16_t src, uint32_t command, uint32_t sequence,
                                           const std::vector<uint8_t>& payload, uint32_t length) {
    CmdHead head = MakeCmdHead(kAddressNone, kAddressNone, src, kOwnModule, 0, sequence, command, length);
    head.magic = magic;
    return PacketBytes(head, payload);
}

// Builds a well-formed packet: correct magic, sequence 1, and a declared length equal to the
// payload size.
std::vector<uint8_t> HostileStream::Packet(uint16_t src, uint32_t command, const std::vector<uint8_t>& payload) {
    return Packet(kCmdMagic, src, command, 1, payload, static_cast<uint32_t>(payload.size()));
}

// Fills each byte from the low 8 bits of a separate `m_random` draw.
std::vector<uint8_t> HostileStream::Bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(m_random());
    return out;
}

// Picks one of eight cases. Cases 6 and 7 (the default) give 0..199, so short lengths are the most
// common. Case 5 gives the limit or one or two bytes below it, and never more.
uint32_t HostileStream::PayloadLength() {
    // Mostly short, sometimes around the record sizes, now and then the limit.
    switch (Below(8)) {
        case 0: return 0;
        case 1: return static_cast<uint32_t>(1 + Below(8));
        case 2: return static_cast<uint32_t>(1030 + Below(30));
        case 3: return static_cast<uint32_t>(1340 + Below(20));
        case 4: return static_cast<uint32_t>(2040 + Below(30));
        case 5: return kMaxPayloadSize - static_cast<uint32_t>(Below(3));
        default: return static_cast<uint32_t>(Below(200));
    }
}

// Picks one of nine cases. Cases 0–1 (replies) and 7–8 (the default, any module) each take 2 in 9.
// Each remaining case takes 1 in 9.
std::vector<uint8_t> HostileStream::Harmless() {
    static constexpr uint32_t kReplies[][2] = {{MODULE_PROXY, CMD_PROXY_CLIENT_INFO_R}, {MODULE_PROXY, CMD_PROXY_LINK_INFO_R},
                                               {MODULE_PROXY, CMD_DEVICE_LINK_INFO_R},  {MODULE_CONFIG, CMD_SYNC_CONFIG_R},
                                               {MODULE_UPDATE_CLIENT, CMD_UPDATE_CLIENT_INFO_R}, {7, CMD_MODULE_STATUS_R},
                                               {MODULE_PROXY, CMD_MODULE_STATUS_R}, {9, CMD_MODULE_STATUS_R}};
    switch (Below(9)) {
        case 0:
        case 1: {
            const auto& r = kReplies[Below(std::size(kReplies))];
            return Packet(static_cast<uint16_t>(r[0]), r[1], Bytes(PayloadLength()));
        }
        case 2: {
            // A failure report of any length for any sequence, with any code.
            std::vector<uint8_t> report = Bytes(Below(3) == 0 ? Below(40) : kCmdHeadSize);
            if (report.size() >= 32) {
                // The u32 fields at offsets 20 and 28 are set only when the report holds at least
                // 32 bytes. The field at 20 is zero one time in four, and the field at 28 is kept
                // below 20.
                WriteU32(report.data() + 20, static_cast<uint32_t>(Below(4) == 0 ? 0 : m_random()));
                WriteU32(report.data() + 28, static_cast<uint32_t>(Below(20)));
            }
            return Packet(MODULE_PROXY, CMD_TRANSFER_FAILED, report);
        }
        case 3:
            return Packet(MODULE_PROXY, kProxyOwn[Below(std::size(kProxyOwn))], Bytes(Below(64)));
        case 4: {
            // Answered by the link itself (one without its token is dropped),
            // or taken in as a files-changed notice.
            const uint16_t src = Below(2) == 0 ? MODULE_STATUS_ANSWERED_17 : MODULE_STATUS_ANSWERED_18;
            // One status request in four has 0..3 bytes, which is too short to hold a 4-byte
            // token. The others carry 4..15 bytes.
            if (Below(2) == 0) return Packet(src, CMD_MODULE_STATUS, Bytes(Below(4) == 0 ? Below(4) : 4 + Below(12)));
            return Packet(src, CMD_FILES_CHANGED, Bytes(PayloadLength()));
        }
        case 5: {
            // Above the packet limit but within the receive queue: dropped.
            const uint32_t length = kMaxPayloadSize + 1 + static_cast<uint32_t>(Below(12288 - kMaxPacketSize));
            return Packet(kCmdMagic, static_cast<uint16_t>(Below(40)), static_cast<uint32_t>(m_random()), 3, Bytes(length),
                          length);
        }
        case 6: {
            // A command the proxy makes up.
            uint32_t command = static_cast<uint32_t>(m_random());
            // A made-up command must never be taken for a registration reply, because a reply
            // while registered is a separate fault (`RegistrationAgain`).
            if (command == CMD_MODULE_REG_R) ++command;
            return Packet(MODULE_PROXY, command, Bytes(PayloadLength()));
        }
        default: {
            uint16_t src = static_cast<uint16_t>(1 + Below(60));
            // Sources are 1..60, but the two status-answered ids and the marker id are moved to
            // 44. Random traffic therefore never triggers the link's own answering and is never
            // counted as a marker.
            if (src == MODULE_STATUS_ANSWERED_17 || src == MODULE_STATUS_ANSWERED_18 || src == kMarkerModule) src = 44;
            return Packet(src, static_cast<uint32_t>(m_random()), Bytes(PayloadLength()));
        }
    }
}

std::vector<uint8_t> HostileStream::FaultBytes(Fault fault) {
    switch (fault) {
        case Fault::WrongMagic: {
            static constexpr uint32_t kMagics[] = {0xEEFF, 0xFFEF, 0, 0xFFFFFFFF, 0x0001FFEE};
            // A correctly sized 16-byte packet whose magic comes from the table, with source 44
            // and command 0x10.
            return Packet(kMagics[Below(std::size(kMagics))], 44, 0x10, 1, Bytes(16), 16);
        }
        case Fault::HugeLength: {
            // 12253 is one byte beyond the queue; 0xFFFFFFDC wraps to 0 with the header added.
            static constexpr uint32_t kLengths[] = {12253, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFDC};
            // Only 64 payload bytes follow, whatever length the header declares.
            return Packet(kCmdMagic, 44, 0x11, 1, Bytes(64), kLengths[Below(std::size(kLengths))]);
        }
        case Fault::RegistrationAgain:
            return RegistrationReply(0, 16);
        case Fault::RandomBytes: {
            std::vector<uint8_t> noise = Bytes(36 + Below(4000));
            // The noise is 36..4035 bytes. If its first word happens to equal the magic, the low
            // bit of the first byte is flipped so the stream cannot start with a valid header.
            if (ReadU32(noise.data()) == kCmdMagic) noise[0] ^= 1;
            return noise;
        }
        case Fault::Truncated: {
            std::vector<uint8_t> half = Packet(44, 0x12, Bytes(100 + Below(2000)));
            // The packet is cut either inside the header (0 up to `kCmdHeadSize - 1` bytes) or
            // after the header but before the end of the payload. For example, with a 100-byte
            // payload, the header plus 0..99 payload bytes are kept.
            half.resize(Below(2) == 0 ? Below(kCmdHeadSize) : kCmdHeadSize + Below(half.size() - kCmdHeadSize));
            return half;
        }
        case Fault::ProxyCloses:
            // No bytes are sent; the test breaks the connection by closing it.
            return {};
    }
    return {};
}

std::vector<uint8_t> HostileStream::Marker(uint32_t cycle, uint32_t index) {
    // The payload holds the tag, then the cycle at offset 4 and the index at offset 8. `OnPacket`
    // reads these two fields to check that markers arrive in order.
    std::vector<uint8_t> payload(12);
    WriteU32(payload.data(), 0x4B52414D);  // "MARK"
    WriteU32(payload.data() + 4, cycle);
    WriteU32(payload.data() + 8, index);
    return Packet(kMarkerModule, kMarkerCommand, payload);
}

bool HostileStream::IsMarker(uint32_t src, const uint8_t* payload, uint32_t length) {
    // Checks the source, the 12-byte length and the tag but not the command, so the check works on
    // what the host callback receives.
    return src == kMarkerModule && length == 12 && ReadU32(payload) == 0x4B52414D;
}

std::vector<uint8_t> HostileStream::RegistrationReply(uint16_t result, uint32_t length) {
    // The token at offset 0 and the module id at offset 4 are left zero.
    std::vector<uint8_t> payload(length, 0);
    // The result is written only when the payload reaches offset 8. Session and start time are
    // written only at 16 bytes or more, so lengths under 16 produce the too-short replies used by
    // `Registration::TooShort`.
    if (length >= 8) WriteU16(payload.data() + 6, result);
    if (length >= 16) {
        WriteU32(payload.data() + 8, 0x11111111);
        WriteU32(payload.data() + 12, 0x22222222);
    }
    return Packet(MODULE_PROXY, CMD_MODULE_REG_R, payload);
}

}  // namespace zq::test
