/*
 * Plays a device on the fabric. DeviceNode pulls what the link has received, passes each message
 * through its FabricChannel, prints delivered packets on stdout and, as its Behaviour says, queues
 * an answer back to the sending node. Drain handles input and Tick drives the channel's timers.
 * Both end by logging the channel's undeliverable reports and flushing the link, so
 * acknowledgements and answers leave in the same pass. TickDueMs tells the caller's poll loop how
 * long it may sleep, and ParseReply turns a --reply argument into a command and payload.
 */
#include "DeviceNode.h"

#include <sys/time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "fabric/FabricMessage.h"

namespace zq::device {
namespace {

// Local wall-clock time to the millisecond: strftime writes the part up to seconds, and n marks
// where the ".mmm" suffix goes, so a tv_usec of 123456 appends ".123".
std::string Now() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[40];
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03ld", static_cast<long>(now.tv_usec / 1000));
    return stamp;
}

// Lowercase hex, two digits per byte, of at most `most` bytes, with "..." added when bytes were
// left out; 70 bytes with most 64 give 128 digits then "...".
std::string Hex(std::span<const uint8_t> bytes, size_t most) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    if (bytes.size() > most) text += "...";
    return text;
}

}  // namespace

// Splits at the first '=': "0x1234=0a0b0c" gives command 0x1234 and payload 0a 0b 0c, and "17="
// gives command 17 with an empty payload. `payload` is written only on success, but `command` may
// already hold a parsed value when a later check fails.
bool ParseReply(const std::string& text, uint32_t& command, std::vector<uint8_t>& payload) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string cmd = text.substr(0, eq);
    // Hex is used only when digits follow the prefix: "0x" alone falls to decimal, parses just the
    // 0 and is then rejected by the end check below.
    const bool hex = cmd.size() > 2 && cmd[0] == '0' && (cmd[1] == 'x' || cmd[1] == 'X');
    const auto [end, ec] = std::from_chars(cmd.data() + (hex ? 2 : 0), cmd.data() + cmd.size(), command, hex ? 16 : 10);
    if (ec != std::errc() || end != cmd.data() + cmd.size()) return false;
    const std::string bytes = text.substr(eq + 1);
    // Two hex digits per byte, so an odd length cannot be split, and more than kMaxPayloadSize
    // bytes is refused.
    if (bytes.size() % 2 != 0 || bytes.size() / 2 > kMaxPayloadSize) return false;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint8_t b = 0;
        // Each pair must parse as exactly two hex digits; "0g" stops after one digit and fails.
        const auto [at, e] = std::from_chars(bytes.data() + i, bytes.data() + i + 2, b, 16);
        if (e != std::errc() || at != bytes.data() + i + 2) return false;
        out.push_back(b);
    }
    payload = out;
    return true;
}

void DeviceNode::Drain() {
    m_link.Take(m_inbound, m_events);
    // The link's events are only logged; just Message items go on to the channel below.
    for (const auto& event : m_events) std::fprintf(stderr, "%s zq-device: fabric: %s\n", Now().c_str(), event.text.c_str());
    // One timestamp serves the whole batch handed to the channel.
    const auto now = fabric::FabricChannel::Clock::now();
    for (const auto& in : m_inbound.items) {
        if (in.kind != fabric::FabricLink::Inbound::Kind::Message) continue;
        fabric::FabricChannel::Arrival arrival;
        fabric::Verdict verdict = fabric::Verdict::Accept;
        // The channel decides each message: either it is delivered as a packet, or it is dropped
        // with a verdict saying why.
        const auto received = m_channel.Receive(in.from, m_inbound.Bytes(in), now, arrival, verdict);
        if (received == fabric::FabricChannel::Received::Deliver) {
            OnPacket(arrival.from, arrival.head, arrival.packet);
        } else if (received == fabric::FabricChannel::Received::Dropped && verdict != fabric::Verdict::Accept) {
            // Only the first refused message is logged, while m_refused counts them all, so a
            // flood of bad input cannot flood stderr.
            if (m_refused++ == 0)
                std::fprintf(stderr, "%s zq-device: dropped a message from %s: %s (further ones are counted)\n",
                             Now().c_str(), fabric::NodeText(in.from).c_str(), fabric::VerdictText(verdict));
        }
    }
    // Whatever the channel produced while receiving is reported and flushed now rather than at the
    // next Tick; stdout is flushed so packet lines show at once when it is a pipe or file.
    SayReports();
    m_link.Flush();
    std::fflush(stdout);
}

void DeviceNode::Tick() {
    const auto now = fabric::FabricChannel::Clock::now();
    // The channel's timers run only when due, but reports are checked and the link flushed on
    // every call.
    if (now >= m_channel.NextTick()) m_channel.Tick(now);
    SayReports();
    m_link.Flush();
}

int DeviceNode::TickDueMs() const {
    const auto left = m_channel.NextTick() - fabric::FabricChannel::Clock::now();
    // Rounds up so poll does not wake a fraction of a millisecond early and spin: 2.3 ms left
    // gives 3. Overdue gives 0, and the 1000 cap keeps the loop waking at least once a second.
    return static_cast<int>(std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 1000));
}

void DeviceNode::SayReports() {
    m_channel.TakeReports(m_reports);
    for (const fabric::Report& r : m_reports) {
        // Each report is an answer the fabric gave up on; it is counted and logged, never retried
        // here.
        ++m_undelivered;
        std::fprintf(stderr, "%s zq-device: undeliverable: answer 0x%X to module %u, code %u\n", Now().c_str(),
                     r.head.command, r.head.dstModule, r.code);
    }
}

void DeviceNode::OnPacket(const fabric::NodeId& from, const CmdHead& head, std::span<const uint8_t> packet) {
    ++m_received;
    // The payload is everything after the fixed command header. The printed length is the header's
    // own field, while the hex is what actually arrived, cut to 64 bytes.
    const std::span<const uint8_t> payload = packet.subspan(kCmdHeadSize);
    std::printf("%s from %s: module %u -> module %u, command 0x%X, %u bytes: %s\n", Now().c_str(),
                fabric::NodeText(from).c_str(), head.srcModule, head.dstModule, head.command, head.length,
                Hex(payload, 64).c_str());
    std::vector<uint8_t> answer;
    // A --reply for this command wins over --echo; with neither, the packet is only printed and
    // counted.
    if (auto it = m_behaviour.replies.find(head.command); it != m_behaviour.replies.end())
        answer = it->second;
    else if (m_behaviour.echo)
        answer.assign(payload.begin(), payload.end());
    else
        return;
    // From this device to the module that asked, through the proxy it came from.
    CmdHead reply = MakeCmdHead(0, m_link.Me().address, head.dstModule, head.srcModule, head.option, head.sequence,
                                head.command, static_cast<uint32_t>(answer.size()));
    // On the wire the encoded header is followed directly by the answer payload.
    std::vector<uint8_t> bytes(kCmdHeadSize + answer.size());
    reply.Encode(bytes.data());
    std::copy(answer.begin(), answer.end(), bytes.begin() + kCmdHeadSize);
    // Goes back to the node the packet came from; only an answer the channel queued counts as
    // answered.
    if (m_channel.Send(from, bytes, reply, std::nullopt, fabric::FabricChannel::Clock::now()) ==
        fabric::FabricChannel::Sent::Queued)
        ++m_answered;
}

}  // namespace zq::device
