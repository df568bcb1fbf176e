/*
 * Formats one inbound packet as a text line or a JSON object. It shows the payload as text when
 * the whole payload is printable, and as hex otherwise.
 */
#include "PacketFormat.h"

#include <string_view>

#include "JsonObject.h"
#include "TextFormat.h"

namespace zqctl {

namespace {
// Longer binary payloads take a dump of several lines.
constexpr size_t kOneLineBytes = 32;

std::string Indented(std::string_view text) {
    std::string out;
    size_t start = 0;
    // The <= lets a trailing line feed yield a final empty line: "a\nb\n" gives three lines, the
    // last just two blanks. A carriage return ending a line is dropped.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += "  ";
        out += line;
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}
}  // namespace

std::string FormatPacket(const InboundPacket& p, bool json) {
    const std::span<const uint8_t> payload = p.payload;
    const bool text = IsPrintableText(payload);
    const std::string_view chars(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (json) {
        JsonObject o;
        o.Text("time", IsoTimeUtcMs(p.timeUs)).Number("from", p.srcModule);
        // The command key is left out when the packet's command is unknown.
        if (p.command) o.Number("command", *p.command);
        o.Number("length", static_cast<int64_t>(payload.size()));
        if (text)
            o.Text("text", chars);
        else
            o.Text("hex", HexString(payload));
        return o.Str() + "\n";
    }
    std::string head = LocalTimeOfDay(p.timeUs) + " from " + std::to_string(p.srcModule);
    if (p.command) head += ", command " + Hex32(*p.command);
    head += ", " + std::to_string(payload.size()) + " bytes";
    // The checks run in this order: empty payload, binary up to 32 bytes on one line, longer
    // binary as a dump, single-line text after a colon, and multi-line text indented below the
    // heading.
    if (payload.empty()) return head + "\n";
    if (!text && payload.size() <= kOneLineBytes) return head + ", hex: " + HexBytes(payload) + "\n";
    if (!text) return head + ", hex:\n" + HexDump(payload, 0, "  ");
    if (chars.find('\n') == std::string_view::npos) return head + ": " + std::string(chars) + "\n";
    return head + ":\n" + Indented(chars);
}

}  // namespace zqctl
