/*
 * Finds the running executable's path by reading the /proc/self/exe link.
 */
#include "platform/Process.h"

#include <unistd.h>

namespace zq::platform {

std::string ExecutablePath() {
    char buf[261];
    const ssize_t n = ::readlink("/proc/self/exe", buf, 260);
    if (n <= 0) return {};
    // readlink writes no terminator, so n alone bounds the string.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace zq::platform
