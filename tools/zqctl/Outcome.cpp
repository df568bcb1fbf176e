#include "Outcome.h"

#include <cstdio>

#include "zq_cmder_helper.h"

namespace zqctl {

int LibraryFailure(int32_t code, const std::string& what) {
    std::fprintf(stderr, "zqctl: %s: %s (result %d)\n", what.c_str(), GET_ERRSTR(code), code);
    return code > 0 && code < kExitUsage ? code : 1;
}

int UsageFailure(const std::string& message, const std::string& commandPath) {
    std::fprintf(stderr, "zqctl: %s\nRun '%s --help' for usage.\n", message.c_str(), commandPath.c_str());
    return kExitUsage;
}

}  // namespace zqctl
