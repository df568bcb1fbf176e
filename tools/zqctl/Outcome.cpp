/*
 * Writes zqctl's one-line error messages to stderr and maps library result codes to exit statuses.
 */
#include "Outcome.h"

#include <cstdio>

#include "api/ResultText.h"

namespace zqctl {

const char* ResultName(int32_t code) {
    const char* text = zq::KnownResultText(code);
    return text != nullptr ? text : "Unknown";
}

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "zqctl: %s\n", message.c_str());
    return status;
}

int LibraryFailure(int32_t code, const std::string& what, const std::string& hint) {
    std::fprintf(stderr, "zqctl: %s: %s (result %d)%s\n", what.c_str(), ResultName(code), code, hint.c_str());
    // Codes 1 to 63 pass through as the exit status. Any other code, such as -5 or 64, becomes 1,
    // so it never collides with kExitUsage or the statuses above it.
    return code > 0 && code < kExitUsage ? code : 1;
}

int UsageFailure(const std::string& message, const std::string& commandPath) {
    std::fprintf(stderr, "zqctl: %s (see '%s --help')\n", message.c_str(), commandPath.c_str());
    return kExitUsage;
}

}  // namespace zqctl
