/*
 * Encodes and checks the fabric's node-to-node messages (Data, Ack, Probe) and its presence
 * announcements, in the little-endian layouts described with their types. CheckMessage picks a
 * checker by the first byte. Each checker fills its part of Message as it reads and refuses zero
 * epochs. For data, it also decodes the packet header, and MayCome judges whether the sender named
 * by the subject may send a packet with those addresses. The Encode functions write the same
 * offsets the checkers read, with reserved fields zeroed, and VerdictText gives each verdict its
 * log text.
 */
#include "fabric/FabricMessage.h"

namespace zq::fabric {
namespace {

// Both addresses kAddressNone means the header names no other host or device. MayCome lets such
// packets pass between a proxy and its peers, but never from a device to a proxy.
bool LocalAddresses(const CmdHead& head) {
    return head.proxyAddress == kAddressNone && head.deviceAddress == kAddressNone;
}

// A node's own messages are refused. A device hears only proxies. A proxy hears from a device only
// packets naming that device: for example, device 7 may send proxyAddress 0, deviceAddress 7, but
// not local addresses. From a proxy, it takes local packets, or ones addressed to its own address
// with kDeviceAddressProxy.
bool MayCome(const NodeId& me, const NodeId& from, const CmdHead& head) {
    if (from == me) return false;
    if (me.kind == NodeKind::Device) {
        if (from.kind != NodeKind::Proxy) return false;
        return LocalAddresses(head) || (head.proxyAddress == 0 && head.deviceAddress == me.address);
    }
    if (from.kind == NodeKind::Device) return head.proxyAddress == 0 && head.deviceAddress == from.address;
    return LocalAddresses(head) || (head.proxyAddress == me.address && head.deviceAddress == kDeviceAddressProxy);
}

// The whole 28-byte header is read before any check. The ack is read only when its flag bit is
// set, so a clear flag yields nullopt whatever bytes 24 to 27 hold.
Verdict CheckData(const NodeId& me, const NodeId& from, std::span<const uint8_t> bytes, Message& out) {
    if (bytes.size() < kDataHeaderSize) return Verdict::NotAMessage;
    const uint8_t* p = bytes.data();
    DataHeader& d = out.data;
    d.fromEpoch = ReadU32(p + 4);
    d.toEpoch = ReadU32(p + 8);
    d.seq = ReadU32(p + 12);
    d.sentMs = ReadU32(p + 16);
    d.floor = ReadU32(p + 20);
    d.ack = (p[1] & kDataHasAck) != 0 ? std::optional<uint32_t>(ReadU32(p + 24)) : std::nullopt;
    if (d.fromEpoch == 0 || d.toEpoch == 0) return Verdict::NotAMessage;
    const std::span<const uint8_t> packet = bytes.subspan(kDataHeaderSize);
    // The size limit is checked before the packet's shape, so an oversized message reports TooBig
    // even if it is also malformed.
    if (packet.size() > kMaxPacketSize) return Verdict::TooBig;
    if (packet.size() < kCmdHeadSize) return Verdict::NotAPacket;
    out.head = CmdHead::Decode(packet.data());
    // The sum is widened to 64 bits so a huge length cannot wrap. The packet must be exactly the
    // header plus its length: length 10 needs kCmdHeadSize + 10 bytes, with nothing trailing.
    if (out.head.magic != kCmdMagic || static_cast<uint64_t>(out.head.length) + kCmdHeadSize != packet.size())
        return Verdict::NotAPacket;
    if (!MayCome(me, from, out.head)) return Verdict::WrongOrigin;
    // Reports and registration replies come from module 0, and a library
    // trusts them: only its own proxy may send them.
    if (out.head.srcModule == MODULE_PROXY) return Verdict::FromModuleZero;
    if (me.kind == NodeKind::Proxy && out.head.dstModule == MODULE_PROXY) return Verdict::ToProxyItself;
    // The span points into the caller's bytes and is valid only while they live.
    out.packet = packet;
    return Verdict::Accept;
}

Verdict CheckAck(std::span<const uint8_t> bytes, Message& out) {
    if (bytes.size() < kAckHeaderSize) return Verdict::NotAMessage;
    const uint8_t* p = bytes.data();
    const size_t n = ReadU16(p + 2);
    // The size must match n exactly. For example, n = 2 needs 16 + 2 × 8 = 32 bytes.
    if (n > kMaxFailureRanges || bytes.size() != kAckHeaderSize + n * kFailureRangeSize) return Verdict::NotAMessage;
    AckMessage& a = out.ack;
    a.fromEpoch = ReadU32(p + 4);
    a.toEpoch = ReadU32(p + 8);
    a.cumulative = ReadU32(p + 12);
    if (a.fromEpoch == 0 || a.toEpoch == 0) return Verdict::NotAMessage;
    // Cleared because `out` may be reused from an earlier message.
    a.failures.clear();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = p + kAckHeaderSize + i * kFailureRangeSize;
        const FailureRange range{ReadU32(r), ReadU16(r + 4), ReadU16(r + 6)};
        // Ascending and apart, each within what the ack settles.
        if (range.count == 0 || range.code == 0) return Verdict::NotAMessage;
        const uint32_t last = range.first + range.count - 1u;
        // Sequence numbers are compared modulo 2^32 by the sign of their difference. With
        // cumulative 10, a range of first 8 and count 3 ends at 10 (difference 0, kept). First 9
        // with count 3 ends at 11 (difference -1, refused).
        if (static_cast<int32_t>(a.cumulative - last) < 0) return Verdict::NotAMessage;
        if (!a.failures.empty()) {
            const FailureRange& before = a.failures.back();
            // Each range must start no earlier than the end of the one before. After first 5 and
            // count 2 (covering 5 and 6), a range starting at 6 gives 6 - 7 = -1 and is refused,
            // while one starting at 7 is kept.
            if (static_cast<int32_t>(range.first - (before.first + before.count)) < 0) return Verdict::NotAMessage;
        }
        a.failures.push_back(range);
    }
    return Verdict::Accept;
}

Verdict CheckProbe(std::span<const uint8_t> bytes, Message& out) {
    if (bytes.size() != kProbeSize) return Verdict::NotAMessage;
    const uint8_t* p = bytes.data();
    out.probe = {ReadU32(p + 4), ReadU32(p + 8), ReadU32(p + 12)};
    if (out.probe.fromEpoch == 0 || out.probe.toEpoch == 0) return Verdict::NotAMessage;
    return Verdict::Accept;
}

}  // namespace

// The flag and the ack field are written together. The field is 0 when there is no ack, and
// CheckData then ignores it.
void DataHeader::Encode(uint8_t (&out)[kDataHeaderSize]) const {
    out[0] = static_cast<uint8_t>(MessageKind::Data);
    out[1] = ack ? kDataHasAck : 0;
    WriteU16(out + 2, 0);
    WriteU32(out + 4, fromEpoch);
    WriteU32(out + 8, toEpoch);
    WriteU32(out + 12, seq);
    WriteU32(out + 16, sentMs);
    WriteU32(out + 20, floor);
    WriteU32(out + 24, ack.value_or(0));
}

// The count is written as 16 bits. CheckAck refuses an Ack carrying more than kMaxFailureRanges
// ranges.
std::vector<uint8_t> AckMessage::Encode() const {
    std::vector<uint8_t> out(kAckHeaderSize + failures.size() * kFailureRangeSize);
    uint8_t* p = out.data();
    p[0] = static_cast<uint8_t>(MessageKind::Ack);
    p[1] = 0;
    WriteU16(p + 2, static_cast<uint16_t>(failures.size()));
    WriteU32(p + 4, fromEpoch);
    WriteU32(p + 8, toEpoch);
    WriteU32(p + 12, cumulative);
    for (size_t i = 0; i < failures.size(); ++i) {
        uint8_t* r = p + kAckHeaderSize + i * kFailureRangeSize;
        WriteU32(r, failures[i].first);
        WriteU16(r + 4, failures[i].count);
        WriteU16(r + 6, failures[i].code);
    }
    return out;
}

void ProbeMessage::Encode(uint8_t (&out)[kProbeSize]) const {
    out[0] = static_cast<uint8_t>(MessageKind::Probe);
    out[1] = 0;
    WriteU16(out + 2, 0);
    WriteU32(out + 4, fromEpoch);
    WriteU32(out + 8, toEpoch);
    WriteU32(out + 12, floor);
}

// Returns "?" only for a value outside the enum.
const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Accept: return "accepted";
        case Verdict::NotAMessage: return "not a message of the fabric";
        case Verdict::NotAPacket: return "not one well-formed packet";
        case Verdict::TooBig: return "over the packet limit";
        case Verdict::WrongOrigin: return "claims a sender its subject does not allow";
        case Verdict::ToProxyItself: return "for module 0 of a proxy";
        case Verdict::FromModuleZero: return "from module 0, which only a host's own proxy may send";
    }
    return "?";
}

Verdict CheckMessage(const NodeId& me, const NodeId& from, std::span<const uint8_t> bytes, Message& out) {
    // out.kind is set before the checker runs, so after a refusal `out` is only partly filled;
    // read it only on Accept.
    if (bytes.empty()) return Verdict::NotAMessage;
    switch (bytes[0]) {
        case static_cast<uint8_t>(MessageKind::Data):
            out.kind = MessageKind::Data;
            return CheckData(me, from, bytes, out);
        case static_cast<uint8_t>(MessageKind::Ack):
            out.kind = MessageKind::Ack;
            return CheckAck(bytes, out);
        case static_cast<uint8_t>(MessageKind::Probe):
            out.kind = MessageKind::Probe;
            return CheckProbe(bytes, out);
        default:
            return Verdict::NotAMessage;
    }
}

// Writes the offsets CheckPresence reads, with the u16 at 10 zeroed.
void EncodePresence(const Presence& presence, uint8_t (&out)[kPresenceSize]) {
    WriteU32(out, kPresenceMagic);
    WriteU32(out + 4, presence.node.address);
    out[8] = static_cast<uint8_t>(presence.node.kind);
    out[9] = kPresenceVersion;
    WriteU16(out + 10, 0);
    WriteU32(out + 12, presence.epoch);
    WriteU32(out + 16, presence.clockMs);
    WriteU32(out + 20, presence.deadlineMs);
}

// The kind byte is cast without a range check, but it must equal `named`, so an unknown kind fails
// there. The reserved u16 is not checked. A zero epoch or deadline is refused, while a zero clock
// is allowed.
std::optional<Presence> CheckPresence(const NodeId& named, std::span<const uint8_t> data) {
    if (data.size() != kPresenceSize || ReadU32(data.data()) != kPresenceMagic ||
        data[9] != kPresenceVersion)
        return std::nullopt;
    Presence p;
    p.node = {static_cast<NodeKind>(data[8]), ReadU32(data.data() + 4)};
    p.epoch = ReadU32(data.data() + 12);
    p.clockMs = ReadU32(data.data() + 16);
    p.deadlineMs = ReadU32(data.data() + 20);
    if (!(p.node == named) || p.epoch == 0 || p.deadlineMs == 0) return std::nullopt;
    return p;
}

}  // namespace zq::fabric
