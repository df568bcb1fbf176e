#pragma once
#include <charconv>
#include <cstdint>
#include <string>

namespace zq::watchd {

// Decimal numbers appended without a format string: /metrics for many keys
// is mostly numbers.
inline void AppendNumber(std::string& out, uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

inline void AppendSigned(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Milliseconds as seconds with three decimals, "12.345"; negative (a clock
// set back) as 0.
inline void AppendSeconds(std::string& out, int64_t ms) {
    if (ms < 0) ms = 0;
    AppendNumber(out, static_cast<uint64_t>(ms / 1000));
    const auto frac = static_cast<unsigned>(ms % 1000);
    const char tail[4] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                          static_cast<char>('0' + frac % 10)};
    out.append(tail, 4);
}

}  // namespace zq::watchd
