/*
 * Turns command-line text into checked numbers, addresses, hex bytes and watch records. Any bad
 * input throws BadInput with a message naming the field. ParseUnsigned does the digit work, and
 * the other parsers narrow its result and add their own range rules.
 */
#include "Parse.h"

#include "link/Address.h"

#include <limits>

namespace zqctl {

namespace {
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Returns -1 for anything that is not a hex digit; callers treat that as an error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

uint64_t ParseUnsigned(std::string_view text, uint64_t max, std::string_view what) {
    const std::string name(what);
    uint64_t base = 10;
    std::string_view digits = text;
    // The 0x prefix counts only with a digit after it, so "0x" alone is read as decimal and fails
    // on the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) throw BadInput(name + " is empty");
    uint64_t value = 0;
    for (const char c : digits) {
        const int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) throw BadInput(name + " " + Quoted(text) + " is not a number");
        // Anything above `max` is refused, so stop before the sum can overflow.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base)
            throw BadInput(name + " " + Quoted(text) + " is out of range (0 to " + std::to_string(max) + ")");
        // With base 10 and max 65535, "65536" builds 65536 and is refused below. A 25-digit string
        // is refused by the overflow test above before it can wrap.
        value = value * base + static_cast<uint64_t>(d);
    }
    if (value > max)
        throw BadInput(name + " " + Quoted(text) + " is out of range (0 to " + std::to_string(max) + ")");
    return value;
}

uint16_t ParseModuleId(std::string_view text) {
    // Hex is accepted too: "0xFFFF" gives 65535.
    return static_cast<uint16_t>(ParseUnsigned(text, 0xFFFF, "module id"));
}

uint16_t ParseOwnModuleId(std::string_view text) {
    const uint16_t id = ParseModuleId(text);
    if (id == 0) throw BadInput("module id 0 is the proxy's own; choose 1 to 65535");
    return id;
}

uint16_t ParsePort(std::string_view text) {
    const uint16_t port = static_cast<uint16_t>(ParseUnsigned(text, 0xFFFF, "port"));
    if (port == 0) throw BadInput("port 0 is not a port a proxy listens on; choose 1 to 65535");
    return port;
}

uint32_t ParseU32(std::string_view text, std::string_view what) {
    return static_cast<uint32_t>(ParseUnsigned(text, 0xFFFFFFFFu, what));
}

uint32_t ParseAddress(std::string_view text, std::string_view what) {
    uint32_t address = 0;
    if (!zq::ParseAddress(std::string(text), address))
        throw BadInput(std::string(what) + " " + Quoted(text) + " is not an address: a number, or a dotted quad like 10.0.0.2");
    return address;
}

uint32_t ParseTimeout(std::string_view text) {
    const uint32_t ms = ParseU32(text, "time-out");
    if (ms == 0) throw BadInput("a time-out of 0 ms gives up before anything is asked; give 1 or more (ms)");
    return ms;
}

// The value stays a uint64_t but is limited to the 32-bit range.
uint64_t ParseCount(std::string_view text) { return ParseUnsigned(text, 0xFFFFFFFFu, "count"); }

int32_t ParseResultCode(std::string_view text) {
    std::string_view digits = text;
    // Only one leading minus is taken, so "--5" fails in ParseUnsigned as not a number.
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        throw BadInput("result code " + Quoted(text) + " is not a decimal number");
    // The negative limit is one larger, so "-2147483648" parses to the int32_t minimum; the
    // negation goes through int64_t so it cannot overflow.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    // Any BadInput from ParseUnsigned, including the one for an empty string, is rethrown as one
    // message about the whole text.
    try {
        magnitude = ParseUnsigned(digits, limit, "result code");
    } catch (const BadInput&) {
        throw BadInput("result code " + Quoted(text) + " is not a 32-bit signed decimal number");
    }
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

std::vector<uint8_t> ParseHex(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Blanks, tabs, colons and dashes may separate bytes anywhere, so "de:ad be-ef" gives four
        // bytes.
        if (c == ' ' || c == ':' || c == '-' || c == '\t') {
            ++i;
            continue;
        }
        const int high = HexDigit(c);
        if (high < 0) throw BadInput("hex payload: '" + std::string(1, c) + "' is not a hex digit");
        // Both digits of a byte must be adjacent, so "d e" fails here because a blank follows the
        // d.
        if (i + 1 >= text.size() || HexDigit(text[i + 1]) < 0)
            throw BadInput("hex payload: digits must come in pairs (one byte each)");
        bytes.push_back(static_cast<uint8_t>(high * 16 + HexDigit(text[i + 1])));
        i += 2;
    }
    return bytes;
}

ZQWatchRecord ParseWatchRecord(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        throw BadInput("watch record " + Quoted(text) + " is not KEYID=VALUE[:PRO[:TYPE]]");
    // KEYID is what comes before the first '=', and the rest splits at every colon. "5=7" gives
    // two fields, while "5=7::" gives four, and its empty fields fail as empty numbers.
    std::vector<std::string_view> fields{text.substr(0, eq)};
    std::string_view rest = text.substr(eq + 1);
    for (;;) {
        const auto colon = rest.find(':');
        fields.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (fields.size() > 4)
        throw BadInput("watch record " + Quoted(text) + " has too many fields (KEYID=VALUE[:PRO[:TYPE]])");
    // The record is zero-initialized, so an omitted PRO or TYPE stays 0.
    ZQWatchRecord record{};
    record.keyId = ParseU32(fields[0], "KeyID");
    record.keyValue = ParseU32(fields[1], "KeyValue");
    if (fields.size() > 2) record.keyPro = static_cast<uint16_t>(ParseUnsigned(fields[2], 0xFFFF, "KeyPro"));
    if (fields.size() > 3) record.keyValueType = static_cast<uint16_t>(ParseUnsigned(fields[3], 0xFFFF, "KeyValueType"));
    return record;
}

}  // namespace zqctl
