#pragma once
#include <string_view>

namespace zq::configd {

// A file entry of a notice holds 260 bytes with the terminating zero.
inline constexpr size_t kMaxConfigNameBytes = 259;

// Whether `name` may name a file of a module's configuration: relative,
// folders split by single '/', no "." or ".." part, no zero byte, at most
// 259 bytes. Names of versions from elsewhere are checked with it before
// anything is written.
bool IsValidConfigName(std::string_view name);

}  // namespace zq::configd
