/*
 * Converts addresses between text and their 32-bit values. ParseAddress accepts either one plain
 * number or a dotted quad, and AddressText writes the dotted quad back out.
 */
#include "link/Address.h"

#include <charconv>
#include <cstdio>

namespace zq {

bool ParseAddress(const std::string& text, uint32_t& address) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (text.empty()) return false;
    // Without a dot the text is one number. "0x" on its own is too short to count as hex, so it is
    // parsed as decimal and fails.
    if (text.find('.') == std::string::npos) {
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const auto [at, ec] = std::from_chars(begin + (hex ? 2 : 0), end, address, hex ? 16 : 10);
        // The whole text must be consumed. A value above 32 bits makes from_chars report an error,
        // and the parse fails.
        return ec == std::errc() && at == end;
    }
    uint32_t value = 0;
    const char* at = begin;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at == end || *at != '.') return false;
            ++at;
        }
        unsigned byte = 0;
        const auto [next, ec] = std::from_chars(at, end, byte);
        if (ec != std::errc() || next == at || byte > 255) return false;
        value = (value << 8) | byte;
        at = next;
    }
    // Trailing characters such as ".5" in "1.2.3.4.5" are rejected.
    if (at != end) return false;
    // On failure in the dotted branch, address is left unchanged.
    address = value;
    return true;
}

std::string AddressText(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

}  // namespace zq
