#pragma once
#include <string>
#include <string_view>

namespace zq::configd {

// The SHA-256 of a file's content as 64 lowercase hex digits.
std::string ContentHash(std::string_view bytes);

}  // namespace zq::configd
