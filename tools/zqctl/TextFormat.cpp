/*
 * Stateless text helpers. Hex output comes from a nibble lookup table, times go through gmtime_r
 * or localtime_r and fall back to the raw number when the system cannot break a time down, and the
 * status names map fixed codes.
 */
#include "TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

namespace zqctl {

namespace {
// Indexed by nibble, high nibble first: 0xA7 gives "a7".
constexpr char kDigits[] = "0123456789abcdef";
constexpr size_t kLineBytes = 16;

// "2024-12-13T08:30:00", or nothing for a time the system cannot break down.
std::optional<std::string> UtcDateTime(std::time_t t) {
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return std::nullopt;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string Offset(size_t offset) {
    char text[16];
    // At least four hex digits, more when needed: 0x1a gives "001a", 0x12345 gives "12345".
    std::snprintf(text, sizeof text, "%04zx", offset);
    return text;
}
}  // namespace

std::string HexString(std::span<const uint8_t> bytes) {
    std::string out;
    // Exactly two characters per byte.
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    std::string out;
    for (const uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::string HexDump(std::span<const uint8_t> bytes, size_t firstOffset, const std::string& indent) {
    std::string out;
    bool starred = false;
    for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
        const auto line = bytes.subspan(at, std::min(kLineBytes, bytes.size() - at));
        // A line counts as a repeat only if it is full and equals the 16 input bytes just before
        // it, even when those were themselves starred. The first line and a short last line always
        // print.
        const bool repeat = at >= kLineBytes && line.size() == kLineBytes &&
                            std::equal(line.begin(), line.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at - kLineBytes));
        if (repeat) {
            // One "*" per run; the flag is cleared when a differing line prints.
            if (!starred) out += indent + "*\n";
            starred = true;
            continue;
        }
        starred = false;
        out += indent + Offset(firstOffset + at) + "  " + HexBytes(line) + "\n";
    }
    // The end offset is always printed, so empty input with firstOffset 0 gives just "0000".
    out += indent + Offset(firstOffset + bytes.size()) + "\n";
    return out;
}

std::string IsoTimeUtc(uint32_t seconds) {
    const auto text = UtcDateTime(seconds);
    // Falls back to the decimal seconds.
    return text ? *text + "Z" : std::to_string(seconds);
}

std::string IsoTimeUtcMs(uint64_t micros) {
    const auto text = UtcDateTime(static_cast<std::time_t>(micros / 1000000));
    if (!text) return std::to_string(micros);
    char ms[8];
    // Milliseconds within the second: micros ending in 123456 give ".123".
    std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>(micros / 1000 % 1000));
    return *text + ms + "Z";
}

std::string LocalTimeOfDay(uint64_t micros) {
    const std::time_t t = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    // Falls back to the raw microseconds.
    if (localtime_r(&t, &local) == nullptr) return std::to_string(micros);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<unsigned>(micros / 1000 % 1000));
    return text;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

bool IsPrintableText(std::span<const uint8_t> bytes) {
    // Empty input is not text.
    if (bytes.empty()) return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n') continue;
        // A carriage return only as part of a line end: alone it would
        // overwrite the printed line.
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        return false;
    }
    return true;
}

const char* ModuleStatusName(int32_t status) {
    switch (status) {
        case 0: return "ok";
        case 1: return "error";
        case 2: return "severe";
        case 3: return "unreachable";
        default: return "unknown";
    }
}

const char* ClientStatusName(uint32_t status) {
    switch (status) {
        case 0: return "running";
        case 3: return "unlinked";
        default: return "unknown";
    }
}

}  // namespace zqctl
