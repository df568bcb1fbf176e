// Any message a node of the fabric could receive: the first line of the
// input is its subject, the rest its bytes. The checks must never crash, and
// what they accept must be what a receiver can trust.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "fabric/FabricMessage.h"

namespace {

using namespace zq;
using namespace zq::fabric;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckAs(const FabricSubjects& subjects, const NodeId& me, std::string_view subject,
             std::span<const uint8_t> data) {
    NodeId from;
    CmdHead head;
    if (CheckPacket(subjects, me, subject, data, from, head) != Verdict::Accept) return;
    Require(data.size() >= kCmdHeadSize && data.size() <= kMaxPacketSize);
    Require(head.magic == kCmdMagic && head.length + kCmdHeadSize == data.size());
    Require(!(from == me));
    Require(subjects.DataSender(subject, me) == from);
    if (from.kind == NodeKind::Device) Require(head.proxyAddress == 0 && head.deviceAddress == from.address);
    if (me.kind == NodeKind::Proxy) Require(head.dstModule != MODULE_PROXY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    const size_t cut = all.find('\n');
    const std::string_view subject = all.substr(0, cut);
    const std::span<const uint8_t> data =
        cut == std::string_view::npos ? std::span<const uint8_t>() : std::span(bytes + cut + 1, size - cut - 1);
    const FabricSubjects subjects("zq");
    CheckAs(subjects, {NodeKind::Proxy, 0x0A000002}, subject, data);
    CheckAs(subjects, {NodeKind::Device, 7}, subject, data);
    if (const auto node = CheckPresence(subjects, subject, data)) Require(subjects.PresenceSender(subject) == node);
    return 0;
}
