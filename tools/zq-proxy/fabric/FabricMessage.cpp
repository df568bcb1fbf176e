#include "fabric/FabricMessage.h"

namespace zq::fabric {
namespace {

bool LocalAddresses(const CmdHead& head) {
    return head.proxyAddress == kAddressNone && head.deviceAddress == kAddressNone;
}

bool MayCome(const NodeId& me, const NodeId& from, const CmdHead& head) {
    if (from == me) return false;
    if (me.kind == NodeKind::Device) {
        if (from.kind != NodeKind::Proxy) return false;
        return LocalAddresses(head) || (head.proxyAddress == 0 && head.deviceAddress == me.address);
    }
    if (from.kind == NodeKind::Device) return head.proxyAddress == 0 && head.deviceAddress == from.address;
    return LocalAddresses(head) || (head.proxyAddress == me.address && head.deviceAddress == kDeviceAddressProxy);
}

}  // namespace

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Accept: return "accepted";
        case Verdict::NotAPacket: return "not one well-formed packet";
        case Verdict::TooBig: return "over the packet limit";
        case Verdict::WrongOrigin: return "claims a sender its subject does not allow";
        case Verdict::ToProxyItself: return "for module 0 of a proxy";
    }
    return "?";
}

Verdict CheckPacket(const FabricSubjects& subjects, const NodeId& me, std::string_view subject,
                    std::span<const uint8_t> data, NodeId& from, CmdHead& head) {
    if (data.size() > kMaxPacketSize) return Verdict::TooBig;
    if (data.size() < kCmdHeadSize) return Verdict::NotAPacket;
    head = CmdHead::Decode(data.data());
    if (head.magic != kCmdMagic || static_cast<uint64_t>(head.length) + kCmdHeadSize != data.size())
        return Verdict::NotAPacket;
    const std::optional<NodeId> sender = subjects.DataSender(subject, me);
    if (!sender || !MayCome(me, *sender, head)) return Verdict::WrongOrigin;
    // A transfer-failure report comes from module 0; nothing goes to it.
    if (me.kind == NodeKind::Proxy && head.dstModule == MODULE_PROXY) return Verdict::ToProxyItself;
    from = *sender;
    return Verdict::Accept;
}

void EncodePresence(const NodeId& me, uint8_t (&out)[kPresenceSize]) {
    WriteU32(out, kPresenceMagic);
    WriteU32(out + 4, me.address);
    out[8] = static_cast<uint8_t>(me.kind);
    out[9] = out[10] = out[11] = 0;
}

std::optional<NodeId> CheckPresence(const FabricSubjects& subjects, std::string_view subject,
                                    std::span<const uint8_t> data) {
    const std::optional<NodeId> named = subjects.PresenceSender(subject);
    if (!named || data.size() != kPresenceSize || ReadU32(data.data()) != kPresenceMagic) return std::nullopt;
    const NodeId claimed{static_cast<NodeKind>(data[8]), ReadU32(data.data() + 4)};
    if (!(claimed == *named)) return std::nullopt;
    return claimed;
}

}  // namespace zq::fabric
