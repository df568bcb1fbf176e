#pragma once
#include <cstdint>

namespace zq::platform {

// Milliseconds since an arbitrary start (the system's uptime), cut to 32 bits.
uint32_t SystemTickMs();

void SleepMs(uint32_t ms);

}  // namespace zq::platform
