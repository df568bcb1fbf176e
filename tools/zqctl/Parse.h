#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zq_cmder_helper.h"

// Parsing of command-line values. Every function either returns a value that
// fits its field or throws BadInput with a one-line reason; nothing is cut to
// fit.
namespace zqctl {

class BadInput : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Decimal, or hexadecimal after "0x"; no sign, blanks or trailing bytes.
// `what` names the value in the error text.
uint64_t ParseUnsigned(std::string_view text, uint64_t max, std::string_view what);

uint16_t ParseModuleId(std::string_view text);      // 0 to 65535
uint16_t ParseOwnModuleId(std::string_view text);   // 1 to 65535: 0 is the proxy's own
uint16_t ParsePort(std::string_view text);          // 1 to 65535
uint32_t ParseU32(std::string_view text, std::string_view what);
// A proxy or device address: a number, or a dotted quad a.b.c.d.
uint32_t ParseAddress(std::string_view text, std::string_view what);
uint32_t ParseTimeout(std::string_view text);       // milliseconds, 1 to 2^32-1
uint64_t ParseCount(std::string_view text);         // 0 to 2^32-1

// A result code as GET_ERRSTR takes it: a signed 32-bit decimal number.
int32_t ParseResultCode(std::string_view text);

// Pairs of hex digits; bytes may be separated by blanks, ':' or '-'.
std::vector<uint8_t> ParseHex(std::string_view text);

// KEYID=VALUE[:PRO[:TYPE]]: two 32-bit and two 16-bit fields; PRO and TYPE
// default to 0.
ZQWatchRecord ParseWatchRecord(std::string_view text);

}  // namespace zqctl
