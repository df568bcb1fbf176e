/*
 * Turns the 48-byte monitor event payload into a MonitorEvent and writes it as one text line or
 * one JSON object. DecodeMonitorEvent reads the fixed fields. EventSession picks out session
 * events, and AliasBook::Learn uses them to keep the live alias sessions by local id.
 * FormatMonitorEvent names outcomes and codes through OutcomeName and OutcomeCodeName, and, when
 * given the book, shows which module an alias id stands for. Learn must therefore see each session
 * event before later packet events are formatted.
 */
#include "MonitorEvent.h"

#include "JsonObject.h"
#include "TextFormat.h"
#include "link/Address.h"
#include "link/CmdHead.h"
#include "link/LinkErrorCode.h"

namespace zqctl {

namespace {
// Little-endian: the low word comes first, so bytes 01 00 00 00 02 00 00 00 give
// 0x0000000200000001.
uint64_t ReadU64(const uint8_t* p) { return zq::ReadU32(p) | static_cast<uint64_t>(zq::ReadU32(p + 4)) << 32; }

// Outcome values whose code field carries a meaning; they match cases 2 and 3 of OutcomeName.
constexpr uint16_t kUndeliverable = 2;
constexpr uint16_t kDropped = 3;

// Codes outside 1 to 6 get a generic name instead of failing.
const char* DropReasonName(uint16_t reason) {
    switch (reason) {
        case 1: return "sender not registered";
        case 2: return "forged sender field";
        case 3: return "not a command of the proxy";
        case 4: return "over the size limit";
        case 5: return "stale (older than the fabric deadline)";
        case 6: return "duplicate or out of order";
        default: return "unknown reason";
    }
}

bool Local(const MonitorEvent& e) { return e.proxyAddress == zq::kAddressNone && e.deviceAddress == zq::kAddressNone; }

bool IsSessionEvent(const MonitorEvent& e) {
    return e.outcome == kOutcomeSessionOpened || e.outcome == kOutcomeSessionClosed;
}

// An address in a line: the special values in words.
std::string LineAddress(uint32_t address) {
    if (address == zq::kDeviceAddressProxy) return "to a proxy";
    return address == zq::kAddressNone ? "local" : zq::AddressText(address);
}

// Where a packet went or came from, as its header says; nothing for a local one.
std::string Where(const MonitorEvent& e) {
    if (Local(e)) return "";
    if (e.deviceAddress == zq::kDeviceAddressProxy) return " (proxy " + LineAddress(e.proxyAddress) + ")";
    if (e.proxyAddress == 0) return " (device " + LineAddress(e.deviceAddress) + ")";
    return " (proxy " + LineAddress(e.proxyAddress) + ", device " + LineAddress(e.deviceAddress) + ")";
}

// With no book, or an id the book does not hold, the id stays bare.
std::string ModuleText(uint16_t id, const AliasBook* aliases) {
    std::string out = std::to_string(id);
    if (const RemoteSession* s = aliases != nullptr ? aliases->Find(id) : nullptr)
        out += " (alias of " + RemoteModuleText(*s) + ")";
    return out;
}

// The key is added only for an id the book knows, so for an ordinary module it is absent rather
// than null.
void AddAliasJson(JsonObject& o, const char* key, uint16_t id, const AliasBook* aliases) {
    const RemoteSession* s = aliases != nullptr ? aliases->Find(id) : nullptr;
    if (s == nullptr) return;
    JsonObject alias;
    alias.Number("module", s->module);
    AddNodeFields(alias, *s);
    o.Raw(key, alias.Str());
}

// 0 gives nothing; 3 gives "; 3 copies dropped before this".
std::string DroppedText(uint32_t newlyDropped) {
    return newlyDropped == 0 ? "" : "; " + std::to_string(newlyDropped) + " copies dropped before this";
}
}  // namespace

// The source module becomes the local id and the destination module the remote one; code 1 marks
// the local id as an alias.
std::optional<RemoteSession> EventSession(const MonitorEvent& e) {
    if (!IsSessionEvent(e)) return std::nullopt;
    RemoteSession s;
    s.local = e.srcModule;
    s.module = e.dstModule;
    s.alias = e.code == 1;
    // Named as the header of a packet to it would name it.
    if (e.deviceAddress == zq::kDeviceAddressProxy) {
        s.nodeKind = kNodeProxy;
        s.node = e.proxyAddress;
    } else if (e.proxyAddress == 0) {
        s.nodeKind = kNodeDevice;
        s.node = e.deviceAddress;
    } else {
        // With both addresses set, the node is the proxy address and nodeKind keeps whatever
        // default RemoteSession gives it.
        s.node = e.proxyAddress;
    }
    return s;
}

// Only an opened alias session is stored. A close, or the opening of a non-alias session, erases
// any entry for that local id, so a reused id never keeps a stale alias. Packet events return
// early.
void AliasBook::Learn(const MonitorEvent& e) {
    const auto s = EventSession(e);
    if (!s) return;
    if (e.outcome == kOutcomeSessionOpened && s->alias)
        m_aliases[s->local] = *s;
    else
        m_aliases.erase(s->local);
}

// The pointer points into the map and stays valid until Learn replaces or erases that entry.
const RemoteSession* AliasBook::Find(uint16_t local) const {
    const auto found = m_aliases.find(local);
    return found == m_aliases.end() ? nullptr : &found->second;
}

std::string MonitorAddressText(uint32_t address) {
    if (address == zq::kAddressNone) return "local";
    if (address == zq::kDeviceAddressProxy) return "proxy";
    return zq::AddressText(address);
}

std::optional<MonitorEvent> DecodeMonitorEvent(std::span<const uint8_t> payload) {
    // Bytes past the 48 are ignored; the fields sit at fixed offsets, with the two 64-bit ones at
    // 0 and 40.
    if (payload.size() < kMonitorEventBytes) return std::nullopt;
    const uint8_t* p = payload.data();
    MonitorEvent e;
    e.timeUs = ReadU64(p);
    e.srcModule = zq::ReadU16(p + 8);
    e.dstModule = zq::ReadU16(p + 10);
    e.command = zq::ReadU32(p + 12);
    e.length = zq::ReadU32(p + 16);
    e.proxyAddress = zq::ReadU32(p + 20);
    e.deviceAddress = zq::ReadU32(p + 24);
    e.sequence = zq::ReadU32(p + 28);
    e.outcome = zq::ReadU16(p + 32);
    e.code = zq::ReadU16(p + 34);
    e.dropped = zq::ReadU32(p + 36);
    e.connection = ReadU64(p + 40);
    return e;
}

std::string OutcomeName(uint16_t outcome) {
    switch (outcome) {
        case 0: return "delivered";
        case 1: return "answered by the proxy";
        case 2: return "undeliverable";
        case 3: return "dropped";
        case 4: return "forwarded";
        case 5: return "arrived";
        case kOutcomeSessionOpened: return "session opened";
        case kOutcomeSessionClosed: return "session closed";
        default: return "outcome " + std::to_string(outcome);
    }
}

// Codes of other outcomes, such as the alias flag of a session event, get no name.
std::string OutcomeCodeName(uint16_t outcome, uint16_t code) {
    if (outcome == kUndeliverable) return zq::LinkErrorCodeName(code);
    if (outcome == kDropped) return DropReasonName(code);
    return "";
}

std::string FormatMonitorEvent(const MonitorEvent& e, uint32_t newlyDropped, bool json, const AliasBook* aliases) {
    const std::string codeName = OutcomeCodeName(e.outcome, e.code);
    const auto session = EventSession(e);
    // In JSON, code and code_name appear only when the code has a name, and the session fields
    // only for session events. Connection is written raw as its decimal digits.
    if (json) {
        JsonObject o;
        o.Text("time", IsoTimeUtcMs(e.timeUs)).Number("src", e.srcModule);
        AddAliasJson(o, "src_alias", e.srcModule, aliases);
        o.Number("dst", e.dstModule);
        AddAliasJson(o, "dst_alias", e.dstModule, aliases);
        o.Number("command", e.command)
            .Number("length", e.length)
            .NumberAndText("proxy_address", e.proxyAddress, MonitorAddressText(e.proxyAddress))
            .NumberAndText("device_address", e.deviceAddress, MonitorAddressText(e.deviceAddress))
            .Number("sequence", e.sequence)
            .Number("outcome", e.outcome)
            .Text("outcome_name", OutcomeName(e.outcome));
        if (!codeName.empty()) o.Number("code", e.code).Text("code_name", codeName);
        if (session) {
            o.Number("local", session->local).Number("module", session->module);
            AddNodeFields(o, *session);
            o.Bool("alias", session->alias);
        }
        return o.Number("dropped", e.dropped).Raw("connection", std::to_string(e.connection)).Str() + "\n";
    }
    // A session event gets its own line shape, without command, length or addresses.
    if (session)
        return LocalTimeOfDay(e.timeUs) + " " + SessionText(*session) +
               (e.outcome == kOutcomeSessionOpened ? " (opened)" : " (closed)") + DroppedText(newlyDropped) + "\n";
    std::string line = LocalTimeOfDay(e.timeUs) + " " + ModuleText(e.srcModule, aliases) + " -> " + ModuleText(e.dstModule, aliases);
    line += Where(e) + " command " + Hex32(e.command) + ", " + std::to_string(e.length) + " bytes: " + OutcomeName(e.outcome);
    // An undeliverable packet shows the code number with its name in brackets; a dropped one shows
    // only the reason's text.
    if (e.outcome == kUndeliverable) line += ", code " + std::to_string(e.code) + " (" + codeName + ")";
    if (e.outcome == kDropped) line += ", " + codeName;
    return line + DroppedText(newlyDropped) + "\n";
}

}  // namespace zqctl
