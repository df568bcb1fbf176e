#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace zq::platform {

namespace {
// strerror_r comes in two shapes; both are handled so the build does not
// depend on feature macros.
[[maybe_unused]] const char* Pick(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* Pick(const char* text, const char*) { return text; }
}  // namespace

std::string SystemErrorText(int code) {
    char buf[256] = {};
    const char* text = Pick(strerror_r(code, buf, sizeof buf), buf);
    std::string out = (text != nullptr && *text != '\0') ? text : "Unknown error " + std::to_string(code);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

int LastSystemError() { return errno; }

}  // namespace zq::platform
