/*
 * Builds the request payload for the proxy's sessions extension, decodes its reply pages into
 * RemoteSession records, and renders those records as text or JSON. DecodeSessionReply is what the
 * paging in SessionQuery feeds each reply through. The text helpers nest: NodeText inside
 * RemoteModuleText inside SessionText, and FormatSessionLines uses SessionText. SessionJson reuses
 * AddNodeFields for its node fields.
 */
#include "SessionList.h"

#include <algorithm>

#include "JsonObject.h"
#include "link/Address.h"
#include "link/CmdHead.h"

namespace zqctl {

namespace {
// Bit 0 of a record's flags byte (byte 9) marks an alias; any other bits are ignored.
constexpr uint8_t kAliasFlag = 1;
}  // namespace

std::vector<uint8_t> SessionRequest(uint32_t token, uint16_t firstLocal) {
    // Six bytes: the token at 0 to 3, then the first local id at 4 to 5.
    std::vector<uint8_t> payload(kSessionRequestBytes);
    zq::WriteU32(payload.data(), token);
    zq::WriteU16(payload.data() + 4, firstLocal);
    return payload;
}

std::optional<SessionPage> DecodeSessionReply(std::span<const uint8_t> payload) {
    // The header holds the token at 0, the total at 4 and the record count (u16) at 8, and records
    // start at 12. A payload of exactly 12 bytes is a valid empty page.
    if (payload.size() < kSessionListOffset) return std::nullopt;
    const uint8_t* p = payload.data();
    SessionPage page;
    page.token = zq::ReadU32(p);
    page.total = zq::ReadU32(p + 4);
    // For example, a 40-byte payload holds (40 - 12) / 12 = 2 whole records, so a count of 5 is
    // cut to 2 and a trailing partial record is dropped.
    const size_t held = (payload.size() - kSessionListOffset) / kSessionRecordBytes;
    const size_t n = std::min<size_t>(zq::ReadU16(p + 8), held);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = p + kSessionListOffset + kSessionRecordBytes * i;
        // Record layout: local u16 at 0, module u16 at 2, node u32 at 4, kind at 8, flags at 9,
        // idle seconds u16 at 10. The braces follow RemoteSession's field order.
        page.sessions.push_back(
            {zq::ReadU16(r), zq::ReadU16(r + 2), zq::ReadU32(r + 4), r[8], (r[9] & kAliasFlag) != 0, zq::ReadU16(r + 10)});
    }
    return page;
}

const char* NodeKindName(uint8_t kind) {
    switch (kind) {
        case kNodeProxy: return "proxy";
        case kNodeDevice: return "device";
        default: return "unknown";
    }
}

std::string NodeText(uint8_t kind, uint32_t node) {
    const std::string address = zq::AddressText(node);
    if (kind == kNodeProxy) return address;
    if (kind == kNodeDevice) return "device " + address;
    // An unknown kind keeps its raw number, so the text still tells the kinds apart.
    return address + " (node kind " + std::to_string(kind) + ")";
}

std::string RemoteModuleText(const RemoteSession& s) {
    return "module " + std::to_string(s.module) + " at " + NodeText(s.nodeKind, s.node);
}

std::string SessionText(const RemoteSession& s) {
    return std::string(s.alias ? "alias " : "session ") + std::to_string(s.local) + " = " + RemoteModuleText(s);
}

void AddNodeFields(JsonObject& o, const RemoteSession& s) {
    o.Number("node", s.node).Text("node_text", zq::AddressText(s.node)).Text("node_kind", NodeKindName(s.nodeKind));
}

std::string SessionJson(const RemoteSession& s) {
    JsonObject o;
    o.Number("local", s.local).Number("module", s.module);
    AddNodeFields(o, s);
    return o.Bool("alias", s.alias).Number("idle_s", s.idleS).Str();
}

std::string SessionsJson(const std::vector<RemoteSession>& sessions) {
    std::string out = "[";
    for (const RemoteSession& s : sessions) {
        // out starts as "[", so a size above 1 means an object is already in, and commas go only
        // between objects.
        if (out.size() > 1) out += ',';
        out += SessionJson(s);
    }
    return out + "]";
}

std::string FormatSessionLines(const SessionList& list) {
    // A nonzero total with no sessions listed still prints the heading and an "and N more" line.
    if (list.sessions.empty() && list.total == 0) return "";
    // Taking the larger value keeps the heading from undercounting. With total 2 and 3 listed, the
    // heading says 3 and no "more" line follows. With total 5 and 3 listed, the last line says
    // "and 2 more".
    const auto total = std::max<size_t>(list.total, list.sessions.size());
    std::string out = std::to_string(total) + (total == 1 ? " remote module" : " remote modules") + " with a local id here\n";
    for (const RemoteSession& s : list.sessions)
        out += "  " + SessionText(s) + ", idle " + std::to_string(s.idleS) + " s\n";
    if (total > list.sessions.size())
        out += "  and " + std::to_string(total - list.sessions.size()) + " more (the proxy's list ended before them)\n";
    return out;
}

}  // namespace zqctl
