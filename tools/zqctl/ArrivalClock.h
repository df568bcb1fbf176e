#pragma once
#include <chrono>
#include <cstdint>

namespace zqctl {

// Now, in microseconds since 1970 UTC: when a packet reached zqctl.
inline uint64_t NowMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace zqctl
