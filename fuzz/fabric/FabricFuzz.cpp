// Any message a node of the fabric could receive: the first line of the
// input is its subject, the rest its bytes. The checks must never crash,
// what they accept must be what a receiver can trust, and the windows that
// the accepted ones drive (sequence numbers, acknowledgements with their
// failure lists, probes, send times against a peer's clock) must keep their
// promises: nothing settled twice, nothing settled that was not sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "fabric/ClockOffset.h"
#include "fabric/FabricMessage.h"
#include "fabric/ReceiveWindow.h"
#include "fabric/SendWindow.h"

namespace {

using namespace zq;
using namespace zq::fabric;

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckAs(const FabricSubjects& subjects, const NodeId& me, std::string_view subject,
             std::span<const uint8_t> data) {
    const std::optional<NodeId> from = subjects.DataSender(subject, me);
    if (!from) return;
    Message m;
    if (CheckMessage(me, *from, data, m) != Verdict::Accept) return;
    const auto t0 = SendWindow::Clock::time_point{} + std::chrono::hours(1);
    if (m.kind == MessageKind::Data) {
        Require(m.packet.size() >= kCmdHeadSize && m.packet.size() <= kMaxPacketSize);
        Require(m.head.magic == kCmdMagic && m.head.length + kCmdHeadSize == m.packet.size());
        Require(m.packet.data() == data.data() + kDataHeaderSize);
        Require(!(*from == me) && m.head.srcModule != MODULE_PROXY);
        if (from->kind == NodeKind::Device) Require(m.head.proxyAddress == 0 && m.head.deviceAddress == from->address);
        if (me.kind == NodeKind::Proxy) Require(m.head.dstModule != MODULE_PROXY);
        // The same message twice: taken once.
        ReceiveWindow in;
        uint32_t skipped = 0;
        Require(in.Admit(m.data.fromEpoch, m.data.seq, m.data.floor, t0, skipped) == ReceiveWindow::Admission::Take);
        Require(in.Admit(m.data.fromEpoch, m.data.seq, m.data.floor, t0, skipped) == ReceiveWindow::Admission::Again);
        in.Fail(m.data.seq, 2, t0);
        const AckMessage ack = in.TakeAck();
        Require(ack.cumulative == m.data.seq && ack.failures.size() <= kMaxFailureRanges);
        ClockOffset clock;
        clock.Sample(m.data.sentMs, m.data.floor, t0);
        Require(clock.AgeMs(m.data.sentMs, m.data.floor) == 0);
    } else if (m.kind == MessageKind::Ack) {
        // Against a window of ten packets sent, numbered from 1.
        SendWindow out;
        CmdHead head{};
        for (int i = 0; i < 10; ++i) out.Add(t0, head);
        std::vector<Report> reports;
        const size_t settled = out.Acknowledge(m.ack.cumulative, m.ack.failures, reports);
        Require(settled <= 10 && reports.size() <= settled && settled + out.Size() == 10);
        Require(out.Acknowledge(m.ack.cumulative, m.ack.failures, reports) == 0);
        // What it re-encodes to reads back the same.
        Message again;
        Require(CheckMessage(me, *from, m.ack.Encode(), again) == Verdict::Accept);
        Require(again.ack.cumulative == m.ack.cumulative && again.ack.failures == m.ack.failures);
    } else {
        Require(m.probe.fromEpoch != 0 && m.probe.toEpoch != 0);
    }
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
    if (const auto named = subjects.PresenceSender(subject))
        if (const auto presence = CheckPresence(*named, data))
            Require(presence->node == *named && presence->epoch != 0 && presence->deadlineMs != 0);
    return 0;
}
