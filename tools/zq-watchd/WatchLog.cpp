#include "WatchLog.h"

#include <cstdarg>
#include <cstdio>

namespace zq::watchd {

void LogLine(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call, so lines of several threads never mix.
    std::fprintf(stderr, "zq-watchd: %s\n", text);
}

}  // namespace zq::watchd
