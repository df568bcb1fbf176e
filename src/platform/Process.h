#pragma once
#include <string>

namespace zq::platform {

// Full path of the running executable, at most 260 bytes; empty when unknown.
std::string ExecutablePath();

}  // namespace zq::platform
