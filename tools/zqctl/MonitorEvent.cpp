#include "MonitorEvent.h"

#include "JsonObject.h"
#include "TextFormat.h"
#include "link/CmdHead.h"
#include "link/LinkErrorCode.h"

namespace zqctl {

namespace {
uint64_t ReadU64(const uint8_t* p) { return zq::ReadU32(p) | static_cast<uint64_t>(zq::ReadU32(p + 4)) << 32; }

constexpr uint16_t kUndeliverable = 2;
constexpr uint16_t kDropped = 3;

const char* DropReasonName(uint16_t reason) {
    switch (reason) {
        case 1: return "sender not registered";
        case 2: return "forged sender field";
        case 3: return "not a command of the proxy";
        case 4: return "over the size limit";
        default: return "unknown reason";
    }
}

bool Local(const MonitorEvent& e) { return e.proxyAddress == zq::kAddressNone && e.deviceAddress == zq::kAddressNone; }
}  // namespace

std::optional<MonitorEvent> DecodeMonitorEvent(std::span<const uint8_t> payload) {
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
        default: return "outcome " + std::to_string(outcome);
    }
}

std::string OutcomeCodeName(uint16_t outcome, uint16_t code) {
    if (outcome == kUndeliverable) return zq::LinkErrorCodeName(code);
    if (outcome == kDropped) return DropReasonName(code);
    return "";
}

std::string FormatMonitorEvent(const MonitorEvent& e, uint32_t newlyDropped, bool json) {
    const std::string codeName = OutcomeCodeName(e.outcome, e.code);
    if (json) {
        JsonObject o;
        o.Text("time", IsoTimeUtcMs(e.timeUs))
            .Number("src", e.srcModule)
            .Number("dst", e.dstModule)
            .Number("command", e.command)
            .Number("length", e.length)
            .Number("proxy_address", e.proxyAddress)
            .Number("device_address", e.deviceAddress)
            .Number("sequence", e.sequence)
            .Number("outcome", e.outcome)
            .Text("outcome_name", OutcomeName(e.outcome));
        if (!codeName.empty()) o.Number("code", e.code).Text("code_name", codeName);
        return o.Number("dropped", e.dropped).Raw("connection", std::to_string(e.connection)).Str() + "\n";
    }
    std::string line = LocalTimeOfDay(e.timeUs) + " " + std::to_string(e.srcModule) + " -> " + std::to_string(e.dstModule);
    if (!Local(e)) line += " (proxy " + Hex32(e.proxyAddress) + ", device " + Hex32(e.deviceAddress) + ")";
    line += " command " + Hex32(e.command) + ", " + std::to_string(e.length) + " bytes: " + OutcomeName(e.outcome);
    if (e.outcome == kUndeliverable) line += ", code " + std::to_string(e.code) + " (" + codeName + ")";
    if (e.outcome == kDropped) line += ", " + codeName;
    if (newlyDropped != 0) line += "; " + std::to_string(newlyDropped) + " copies dropped before this";
    return line + "\n";
}

}  // namespace zqctl
