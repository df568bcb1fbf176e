#include "RecordFormat.h"

#include <cstdio>

#include "JsonObject.h"
#include "TextFormat.h"

namespace zqctl {

namespace {
// One "  name  value" line with the values in one column.
std::string Row(const char* name, const std::string& value) {
    char head[24];
    std::snprintf(head, sizeof head, "  %-13s", name);
    return head + value + "\n";
}

std::string WithName(int64_t value, const char* name) { return std::to_string(value) + " (" + name + ")"; }

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Bytes 4 onwards of a record: the part the library passes through.
constexpr size_t kDataOffset = 4;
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
                   .Number("client_word", r.clientWord)
                   .Number("time", r.time)
                   .Text("time_iso", IsoTimeUtc(r.time))
                   .Number("value1", r.value1)
                   .Number("value2", r.value2)
                   .Number("value3", r.value3)
                   .Str() +
               "\n";
    return "proxy client\n" + Row("status", WithName(r.clientStatus, ClientStatusName(r.clientStatus))) +
           Row("client word", std::to_string(r.clientWord)) + Row("time", IsoTimeUtc(r.time)) +
           Row("value 1", std::to_string(r.value1)) + Row("value 2", std::to_string(r.value2)) +
           Row("value 3", std::to_string(r.value3));
}

std::string FormatLinkInfo(const ZQLinkInfo& r, std::optional<uint32_t> device, bool json) {
    const std::span<const uint8_t> data(r.data, sizeof r.data);
    if (json) {
        JsonObject o;
        if (device) o.Number("device", *device);
        return o.Text("data", HexString(data)).Str() + "\n";
    }
    const std::string title = device ? "device " + Hex32(*device) + " link record" : "proxy link record";
    return title + ", " + std::to_string(data.size()) + " bytes from offset 4 (hex):\n" + HexDump(data, kDataOffset, "  ");
}

std::string FormatUpdateClient(const ZQUpdateClientInfo& r, bool json) {
    const auto status = static_cast<int32_t>(r.status);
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
    return "update client\n" + Row("value 0", std::to_string(r.value0)) + Row("status", WithName(status, ModuleStatusName(status))) +
           Row("value 2", std::to_string(r.value2)) + Row("value 3", std::to_string(r.value3)) +
           "  data, " + std::to_string(data.size()) + " bytes from offset 20 (hex):\n" + HexDump(data, 20, "    ");
}

std::string FormatSyncResults(std::span<const ZQSyncResult> results, const ResultTextFn& resultText, bool json) {
    auto text = [&](int32_t code) -> std::string { return code == -1 ? "unknown sync code" : resultText(code); };
    if (json) {
        std::string list = "[";
        for (const ZQSyncResult& r : results) {
            if (list.size() > 1) list += ',';
            list += JsonObject().Number("module", r.moduleId).Number("result", r.result).Text("text", text(r.result)).Str();
        }
        return JsonObject().Raw("results", list + "]").Str() + "\n";
    }
    std::string out = "sync results for " + std::to_string(results.size()) + " module(s)\n";
    for (const ZQSyncResult& r : results)
        out += "  module " + std::to_string(r.moduleId) + ": " + std::to_string(r.result) + " " + text(r.result) + "\n";
    return out;
}

}  // namespace zqctl
