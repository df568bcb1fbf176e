#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "StoreLimits.h"

namespace zq::configd {

struct ConfigdOptions {
    std::string root;  // empty: config/modules under the installation folder the settings store names
    std::string db = "/var/lib/zq/configd.db";
    StoreLimits limits;
    size_t queue = 64;
    std::chrono::milliseconds syncDeadline{2500};
    // Across hosts (the same values as zq-proxy's); empty: this host only.
    std::string fabric;
    std::string fabricPrefix;
    std::string fabricConfig;
    // This host's name among them (the origin of its versions); empty: the
    // machine's name up to its first dot.
    std::string hostName;
    // Test seam: a pause in every apply, after staging and before the swap.
    std::chrono::milliseconds applyPause{0};
};

// Parses the command line. Returns -1 to go on, else the exit status (after
// --help, --version or a usage error, which it prints).
inline constexpr int kExitUsage = 64;
int ParseOptions(int argc, char** argv, ConfigdOptions& options);

// The default --root: "<installation folder>/config/modules", the folder
// named by the settings store the library's discovery reads (ZQ_SETTINGS,
// else the machine-wide one). Empty with a reason when there is none.
std::string DefaultRoot(std::string& why);

}  // namespace zq::configd
