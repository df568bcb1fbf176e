#pragma once
#include <chrono>
#include <cstddef>

namespace zq::watchd {

// Bounds of the HTTP listener. URLs longer than 8192 bytes get 414 from
// httplib itself.
struct HttpLimits {
    size_t threads = 4;                                 // connections served at once
    size_t maxWaiting = 64;                             // accepted connections waiting for a thread
    std::chrono::milliseconds requestTimeout{5000};     // the whole request must arrive within this
    std::chrono::milliseconds writeTimeout{5000};       // each write may wait this long for room
    size_t maxRequestBytes = 65536;                     // request line, headers and body
};

}  // namespace zq::watchd
