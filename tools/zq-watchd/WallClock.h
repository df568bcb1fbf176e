#pragma once
#include <chrono>
#include <cstdint>

namespace zq::watchd {

// Milliseconds since 1970 UTC: arrival times are shown and stored as such.
inline int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zq::watchd
