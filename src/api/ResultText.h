#pragma once
#include <cstdint>

namespace zq {

// Text of a result code 0 to 32, or null for any other code.
const char* KnownResultText(int32_t code);

// GET_ERRSTR: the text, or "Unknown" after noting the code in
// "zq_cmd_helper.log".
const char* ResultText(int32_t code);

}  // namespace zq
