#pragma once
#include <cstdint>

namespace zq::platform {

// The kernel's id of the calling thread, as shown in logs.
int32_t CurrentThreadId();

}  // namespace zq::platform
