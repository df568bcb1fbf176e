/*
 * Turns the query records into text for people or into JSON for scripts, with each Format function
 * choosing between the two by `json`. In the text form every field is a Row, with its value
 * starting in one fixed column. In the JSON form, JsonObject builds one object per record, and
 * arrays are joined by hand with commas. Times never heard of are shown as "never" in text and
 * null in JSON. Bytes the proxy filled in are replaced before they reach the terminal. Both link
 * formats add the session list when the proxy gave one.
 */
#include "RecordFormat.h"

#include <cstdio>

#include "JsonObject.h"
#include "TextFormat.h"
#include "link/Address.h"

namespace zqctl {

namespace {
// One "  name  value" line with the values in one column.
std::string Row(const char* name, const std::string& value) {
    // Two blanks plus the name padded to 22 characters put every value at column 24. For example,
    // "registered modules" (18 characters) gets 4 more blanks. A name longer than 29 characters
    // would be cut off by the 32-byte buffer.
    char head[32];
    std::snprintf(head, sizeof head, "  %-22s", name);
    return head + value + "\n";
}

std::string Num(uint32_t value) { return std::to_string(value); }
// For example, WithName(2, "up") gives "2 (up)".
std::string WithName(int64_t value, const char* name) { return std::to_string(value) + " (" + name + ")"; }
std::string Seconds(uint32_t value) { return std::to_string(value) + " s"; }
// kNotHeard marks a time that was never measured, so it is printed as a word rather than as a
// count.
std::string MsAgo(uint32_t ms) { return ms == kNotHeard ? "never" : std::to_string(ms) + " ms ago"; }

// "ms since" as JSON: null for never.
std::string MsJson(uint32_t ms) { return ms == kNotHeard ? "null" : std::to_string(ms); }

// The separator goes only between ids: {5, 8} with "," gives "5,8", and an empty list gives "".
std::string IdList(const std::vector<uint16_t>& ids, const char* separator) {
    std::string out;
    for (const uint16_t id : ids) {
        if (!out.empty()) out += separator;
        out += std::to_string(id);
    }
    return out;
}

// Unknown ids give nullptr, so FormatModules prints them as a bare number.
const char* WellKnownModule(uint16_t id) {
    switch (id) {
        case 5: return "configuration service";
        case 8: return "real-watch receiver";
        case 10: return "update client";
        default: return nullptr;
    }
}
}  // namespace

std::string FormatModuleStatus(uint16_t module, int32_t status, bool json) {
    if (json)
        return JsonObject().Number("module", module).Number("status", status).Text("status_name", ModuleStatusName(status)).Str() + "\n";
    return "module " + std::to_string(module) + ": status " + WithName(status, ModuleStatusName(status)) + "\n";
}

std::string FormatProxyClient(const ZQProxyClientInfo& r, bool json) {
    if (json)
        return JsonObject()
                   .Number("status", r.clientStatus)
                   .Text("status_name", ClientStatusName(r.clientStatus))
                   .Number("registered_modules", r.clientWord)
                   .Number("time", r.time)
                   .Text("time_iso", IsoTimeUtc(r.time))
                   .Number("uptime_s", r.value1)
                   .Number("connections_open", r.value2)
                   .Number("packets_routed", r.value3)
                   .Str() +
               "\n";
    // Here the generic fields of the client record get their meanings: clientWord is the module
    // count, value1 the uptime, value2 the open connections and value3 the routed packets. The
    // JSON branch above uses the same mapping.
    return "proxy client record\n" + Row("status", WithName(r.clientStatus, ClientStatusName(r.clientStatus))) +
           Row("registered modules", Num(r.clientWord)) + Row("proxy time", IsoTimeUtc(r.time)) +
           Row("uptime", Seconds(r.value1)) + Row("connections open", Num(r.value2)) +
           Row("packets routed", Num(r.value3));
}

namespace {
std::string PeerJson(const PeerRecord& p) {
    return JsonObject()
        .NumberAndText("address", p.address, zq::AddressText(p.address))
        .Number("state", p.state)
        .Text("state_name", PeerStateName(p.state))
        .Raw("ms_since_announcement", MsJson(p.msSinceAnnouncement))
        .Number("packets_sent", p.packetsSent)
        .Number("packets_received", p.packetsReceived)
        .Str();
}

std::string PeersJson(const std::vector<PeerRecord>& peers) {
    std::string out = "[";
    for (const PeerRecord& p : peers) {
        // The size passes 1 once an element follows "[", so the comma goes before every element
        // but the first.
        if (out.size() > 1) out += ',';
        out += PeerJson(p);
    }
    return out + "]";
}

std::string PeerLines(const char* heading, const std::vector<PeerRecord>& peers) {
    std::string out = Row(heading, Num(static_cast<uint32_t>(peers.size())));
    for (const PeerRecord& p : peers)
        out += "    " + zq::AddressText(p.address) + "  " + PeerStateName(p.state) + ", last announcement " +
               MsAgo(p.msSinceAnnouncement) + ", " + Num(p.packetsSent) + " packets sent, " + Num(p.packetsReceived) +
               " received\n";
    return out;
}

// A text the proxy filled, as JSON: null when empty.
std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : JsonQuote(text); }

// Bytes outside printable ASCII would reach the terminal as they are.
std::string Printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return out;
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string FabricJson(const FabricState& f) {
    return JsonObject()
        .Number("flags", f.flags)
        .Bool("configured", f.Has(FabricState::Configured))
        .Bool("connected", f.Has(FabricState::Connected))
        .Bool("announced", f.Has(FabricState::Announced))
        .Bool("credentials", f.Has(FabricState::Credentials))
        .Bool("tls", f.Has(FabricState::Tls))
        .Raw("server", TextOrNull(f.url))
        .Raw("last_error", TextOrNull(f.lastError))
        .Number("deadline_ms", f.deadlineMs)
        .Number("deadline_reports", f.deadlineReports)
        .Number("stale_drops", f.staleDrops)
        .Number("forged_drops", f.forgedDrops)
        .Number("link_errors", f.linkErrors)
        .Number("duplicate_drops", f.duplicateDrops)
        .Number("live_sessions", f.liveSessions)
        .Number("live_aliases", f.liveAliases)
        .Str();
}

std::string FabricLines(const FabricState& f) {
    // Without a configured fabric the text shows this one row, while FabricJson still gives every
    // field.
    if (!f.Has(FabricState::Configured)) return Row("fabric", "not configured (no links to other hosts)");
    return Row("fabric", "configured") + Row("server", f.url.empty() ? "none" : Printable(f.url)) +
           Row("connected", YesNo(f.Has(FabricState::Connected))) + Row("announced", YesNo(f.Has(FabricState::Announced))) +
           Row("credentials", YesNo(f.Has(FabricState::Credentials))) + Row("TLS", YesNo(f.Has(FabricState::Tls))) +
           Row("last error", f.lastError.empty() ? "none" : Printable(f.lastError)) +
           Row("deadline", Num(f.deadlineMs) + " ms") + Row("deadline reports", Num(f.deadlineReports)) +
           Row("stale drops", Num(f.staleDrops)) + Row("forged drops", Num(f.forgedDrops)) +
           Row("link errors", Num(f.linkErrors)) + Row("duplicate drops", Num(f.duplicateDrops)) +
           Row("live sessions", Num(f.liveSessions)) + Row("live aliases", Num(f.liveAliases));
}

// The sessions as JSON fields: null for both when the proxy did not tell.
void AddSessionsJson(JsonObject& o, const std::optional<SessionList>& sessions) {
    // The two fields are null together or filled together, depending only on whether the proxy
    // sent a session list.
    o.Raw("sessions", sessions ? SessionsJson(sessions->sessions) : "null")
        .Raw("sessions_total", sessions ? std::to_string(sessions->total) : "null");
}
}  // namespace

std::string FormatProxyLink(const ProxyLinkRecord& r, const std::optional<SessionList>& sessions, bool json) {
    if (json) {
        JsonObject o;
        o.Number("start_time", r.startTime)
            .Text("start_time_iso", IsoTimeUtc(r.startTime))
            .Number("uptime_s", r.uptime)
            .Number("connections_open", r.connectionsOpen)
            .Number("connections_accepted", r.connectionsAccepted)
            .Number("registered_modules", r.registeredModules)
            .Number("packets_received", r.packetsReceived)
            .Number("packets_routed", r.packetsRouted)
            .Number("packets_answered", r.packetsAnswered)
            .Number("failure_reports", r.failureReports)
            .Number("peers_up", r.peersUp)
            .Number("devices_up", r.devicesUp)
            .Number("refused_blocked", r.refusedBlocked)
            .Raw("modules", "[" + IdList(r.modules, ",") + "]")
            .Raw("fabric", FabricJson(r.fabric))
            .Raw("peers", PeersJson(r.peers))
            .Raw("devices", PeersJson(r.devices));
        AddSessionsJson(o, sessions);
        return o.Str() + "\n";
    }
    std::string out = "proxy link record\n" + Row("started", IsoTimeUtc(r.startTime)) + Row("uptime", Seconds(r.uptime)) +
                      Row("connections open", Num(r.connectionsOpen)) +
                      Row("connections accepted", Num(r.connectionsAccepted)) +
                      Row("registered modules", Num(r.registeredModules)) +
                      Row("packets received", Num(r.packetsReceived)) + Row("packets routed", Num(r.packetsRouted)) +
                      Row("packets answered", Num(r.packetsAnswered)) + Row("failure reports", Num(r.failureReports)) +
                      Row("peer proxies up", Num(r.peersUp)) + Row("control devices up", Num(r.devicesUp)) +
                      Row("refused, blocked", Num(r.refusedBlocked)) +
                      Row("modules listed", r.modules.empty() ? "none" : IdList(r.modules, " ")) + FabricLines(r.fabric);
    // Without a fabric there are no peers; a record that lists some anyway shows them.
    if (r.fabric.Has(FabricState::Configured) || !r.peers.empty()) out += PeerLines("peer proxies listed", r.peers);
    // Devices follow the same rule as peers, so a configured fabric always prints the count row,
    // even "0".
    if (r.fabric.Has(FabricState::Configured) || !r.devices.empty()) out += PeerLines("devices listed", r.devices);
    // The session lines come last, after the peers and devices.
    if (sessions) out += FormatSessionLines(*sessions);
    return out;
}

std::string FormatDeviceLink(uint32_t device, const DeviceLinkRecord& record, bool json) {
    // A device never heard of was never heard, whatever a proxy that leaves
    // the field zero puts there.
    DeviceLinkRecord r = record;
    // The copy leaves the caller's record untouched. A link state of 0 forces the time to
    // kNotHeard, so it shows as "never" or null rather than as a number of milliseconds.
    if (r.linkState == 0) r.msSinceHeard = kNotHeard;
    if (json)
        return JsonObject()
                   .NumberAndText("device", device, zq::AddressText(device))
                   .Number("link_state", r.linkState)
                   .Text("link_state_name", DeviceLinkStateName(r.linkState))
                   .Number("devices_up", r.devicesUp)
                   .Number("proxy_uptime_s", r.proxyUptime)
                   .Raw("ms_since_heard", MsJson(r.msSinceHeard))
                   .Number("packets_sent", r.packetsSent)
                   .Number("packets_received", r.packetsReceived)
                   .Str() +
               "\n";
    return "device " + zq::AddressText(device) + " link record\n" +
           Row("link state", WithName(r.linkState, DeviceLinkStateName(r.linkState))) +
           Row("control devices up", Num(r.devicesUp)) + Row("proxy uptime", Seconds(r.proxyUptime)) +
           Row("last heard", MsAgo(r.msSinceHeard)) + Row("packets sent", Num(r.packetsSent)) +
           Row("packets received", Num(r.packetsReceived));
}

std::string FormatModules(const ProxyLinkRecord& r, const std::optional<SessionList>& sessions, uint16_t self,
                          const std::string& endpoint, bool json) {
    if (json) {
        JsonObject o;
        // The JSON lists bare ids and gives zqctl's own id separately in "self", with no
        // well-known names.
        o.Number("registered", r.registeredModules).Raw("modules", "[" + IdList(r.modules, ",") + "]").Number("self", self);
        AddSessionsJson(o, sessions);
        return o.Str() + "\n";
    }
    // Exactly one module gives "1 module"; any other count, 0 included, gives the plural.
    std::string out = Num(r.registeredModules) + (r.registeredModules == 1 ? " module" : " modules") +
                      " registered with the proxy at " + endpoint + "\n";
    for (const uint16_t id : r.modules) {
        // zqctl's own id wins over a well-known name. If zqctl were registered as 10, its line
        // would read "this zqctl".
        const char* name = id == self ? "this zqctl" : WellKnownModule(id);
        char line[64];
        // Named ids are padded to 5 columns so the names line up; unnamed ids are printed alone.
        if (name != nullptr)
            std::snprintf(line, sizeof line, "  %-5u  %s\n", static_cast<unsigned>(id), name);
        else
            std::snprintf(line, sizeof line, "  %u\n", static_cast<unsigned>(id));
        out += line;
    }
    // The count can be larger than the list, which holds at most kMaxListedIds ids. For example,
    // 40 registered with 32 listed adds "and 8 more".
    if (r.registeredModules > r.modules.size())
        out += "  and " + Num(r.registeredModules - static_cast<uint32_t>(r.modules.size())) +
               " more (the record lists at most " + std::to_string(kMaxListedIds) + ")\n";
    if (sessions) out += FormatSessionLines(*sessions);
    return out;
}

std::string FormatUpdateClient(const ZQUpdateClientInfo& r, bool json) {
    // The status is read as a signed code so that it gets the same names as FormatModuleStatus
    // gives.
    const auto status = static_cast<int32_t>(r.status);
    // The span covers the whole fixed data array, whatever the client filled in.
    const std::span<const uint8_t> data(r.data, sizeof r.data);
    if (json)
        return JsonObject()
                   .Number("value0", r.value0)
                   .Number("status", status)
                   .Text("status_name", ModuleStatusName(status))
                   .Number("value2", r.value2)
                   .Number("value3", r.value3)
                   .Text("data", HexString(data))
                   .Str() +
               "\n";
    return "update client\n" + Row("value 0", Num(r.value0)) + Row("status", WithName(status, ModuleStatusName(status))) +
           Row("value 2", Num(r.value2)) + Row("value 3", Num(r.value3)) + "  data, " + std::to_string(data.size()) +
           " bytes from offset 20 (hex):\n" + HexDump(data, 20, "    ");
}

std::string FormatSyncResults(std::span<const ZQSyncResult> results, const ResultTextFn& resultText, bool json) {
    // -1 gets a fixed text and is never passed to resultText, as the header promises.
    auto text = [&](int32_t code) -> std::string { return code == -1 ? "unknown sync code" : resultText(code); };
    if (json) {
        std::string list = "[";
        for (const ZQSyncResult& r : results) {
            if (list.size() > 1) list += ',';
            list += JsonObject().Number("module", r.moduleId).Number("result", r.result).Text("text", text(r.result)).Str();
        }
        return JsonObject().Raw("results", list + "]").Str() + "\n";
    }
    // The count is the number of results given, and "module(s)" covers both one and many.
    std::string out = "sync results for " + std::to_string(results.size()) + " module(s)\n";
    for (const ZQSyncResult& r : results)
        out += "  module " + std::to_string(r.moduleId) + ": " + std::to_string(r.result) + " " + text(r.result) + "\n";
    return out;
}

}  // namespace zqctl
