/*
 * Turns the records gathered from the configuration service's replies into output, with one
 * function per config subcommand. Each function returns either a single-line JSON object built
 * with JsonObject or indented human text, and both forms end in a newline. Small helpers render
 * the SHA-256 bytes as hex and format the time stamp. Others render a version record as text or
 * JSON, and turn change kinds and rollback result codes into words.
 */
#include "ConfigFormat.h"

#include "JsonObject.h"
#include "TextFormat.h"

namespace zqctl {

namespace {
using zq::wire::ChangeRecord;
using zq::wire::FileRecord;
using zq::wire::VersionRecord;

// High nibble first, in lowercase: the byte 0xA3 becomes "a3", so 32 bytes give 64 characters.
std::string Hex(const std::array<uint8_t, 32>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A negative time is clamped to 0, and the milliseconds are multiplied by 1000 before IsoTimeUtcMs
// formats them.
std::string When(int64_t ms) { return IsoTimeUtcMs(static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1000); }

// Used both in history's list and as show's nested "version"; number and bytes are cast to int64_t
// because JsonObject::Number takes that type.
std::string VersionJson(const VersionRecord& v) {
    return JsonObject()
        .Number("version", static_cast<int64_t>(v.number))
        .Number("time_ms", v.timeMs)
        .Text("time", When(v.timeMs))
        .Text("origin", v.origin)
        .Number("value1", v.value1)
        .Number("value2", v.value2)
        .Number("files", v.files)
        .Number("bytes", static_cast<int64_t>(v.bytes))
        .Str();
}

std::string VersionLine(const VersionRecord& v) {
    return "version " + std::to_string(v.number) + "  " + When(v.timeMs) + "  from " + v.origin + "  value1 " +
           std::to_string(v.value1) + "  value2 " + std::to_string(v.value2) + "  " + std::to_string(v.files) +
           " file(s), " + std::to_string(v.bytes) + " bytes";
}

const char* ChangeName(uint8_t change) {
    switch (change) {
        case zq::wire::kChanged: return "changed";
        case zq::wire::kAdded: return "added";
        case zq::wire::kRemoved: return "removed";
    }
    return "unknown";
}

// Words for the rollback result codes; these numbers match the ones Run in ConfigCommand.cpp turns
// into exit statuses, and any other code reads "unknown code".
const char* CodeText(uint32_t code) {
    switch (code) {
        case 0: return "done";
        case 1: return "queue full";
        case 2: return "refused (no folder, or over the limits)";
        case 3: return "a sync of the module is still running";
        case 4: return "not confirmed in time, or a notice could not be sent";
        case 17: return "no space";
    }
    return "unknown code";
}
}  // namespace

std::string FormatConfigHistory(uint16_t module, const std::vector<VersionRecord>& versions, bool json) {
    if (json) {
        std::string list;
        // A comma goes before every entry but the first, so an empty list yields "[]".
        for (const VersionRecord& v : versions) list += (list.empty() ? "" : ",") + VersionJson(v);
        return JsonObject().Number("module", module).Raw("versions", "[" + list + "]").Str() + "\n";
    }
    std::string out = "module " + std::to_string(module) + ": " + std::to_string(versions.size()) + " version(s)\n";
    for (const VersionRecord& v : versions) out += "  " + VersionLine(v) + "\n";
    return out;
}

std::string FormatConfigShow(uint16_t module, const VersionRecord& version, const std::vector<FileRecord>& files, bool json) {
    if (json) {
        std::string list;
        for (const FileRecord& f : files)
            list += (list.empty() ? "" : ",") +
                    JsonObject().Text("name", f.name).Number("size", static_cast<int64_t>(f.size)).Text("sha256", Hex(f.sha256)).Str();
        // The version object goes in unquoted through Raw, so it nests inside the outer object.
        return JsonObject().Number("module", module).Raw("version", VersionJson(version)).Raw("files", "[" + list + "]").Str() +
               "\n";
    }
    std::string out = "module " + std::to_string(module) + " " + VersionLine(version) + "\n";
    // Prints the hash, size and name of each file, in the order the pages delivered them.
    for (const FileRecord& f : files) out += "  " + Hex(f.sha256) + "  " + std::to_string(f.size) + "  " + f.name + "\n";
    return out;
}

std::string FormatConfigDiff(uint16_t module, uint64_t from, uint64_t to, const std::vector<ChangeRecord>& changes, bool json) {
    if (json) {
        std::string changed, added, removed;
        for (const ChangeRecord& c : changes) {
            // Each change is appended to one of three arrays according to its kind, and the order
            // within each array is kept.
            std::string& list = c.change == zq::wire::kChanged ? changed : c.change == zq::wire::kAdded ? added : removed;
            list += (list.empty() ? "" : ",") + JsonQuote(c.name);
        }
        return JsonObject()
                   .Number("module", module)
                   .Number("from", static_cast<int64_t>(from))
                   .Number("to", static_cast<int64_t>(to))
                   .Raw("changed", "[" + changed + "]")
                   .Raw("added", "[" + added + "]")
                   .Raw("removed", "[" + removed + "]")
                   .Str() +
               "\n";
    }
    // The text form counts all changes together and labels each one with ChangeName.
    std::string out = "module " + std::to_string(module) + ": version " + std::to_string(from) + " to " + std::to_string(to) +
                      ": " + std::to_string(changes.size()) + " file(s) differ\n";
    for (const ChangeRecord& c : changes) out += std::string("  ") + ChangeName(c.change) + "  " + c.name + "\n";
    return out;
}

std::string FormatConfigRollback(uint16_t module, uint64_t from, uint64_t number, uint32_t code, bool json) {
    // The JSON form always carries the code and its words, "done" for 0; the text form chooses a
    // failure line or a success line by the code.
    if (json)
        return JsonObject()
                   .Number("module", module)
                   .Number("from", static_cast<int64_t>(from))
                   .Number("version", static_cast<int64_t>(number))
                   .Number("code", code)
                   .Text("code_text", CodeText(code))
                   .Str() +
               "\n";
    if (code != 0)
        return "module " + std::to_string(module) + ": version " + std::to_string(from) + " not synced again: code " +
               std::to_string(code) + " (" + CodeText(code) + ")\n";
    return "module " + std::to_string(module) + ": version " + std::to_string(from) + " synced again as version " +
           std::to_string(number) + "\n";
}

}  // namespace zqctl
