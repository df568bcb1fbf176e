#pragma once
#include <string>
#include <string_view>

namespace zq::configd {

// The SHA-256 of `data` as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view data);

}  // namespace zq::configd
