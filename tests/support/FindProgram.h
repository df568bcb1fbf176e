#pragma once
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace zq::test {

// The first executable `name` on PATH, else `fallback` when that is
// executable (PATH may lack the sbin folders), else empty.
inline std::string FindProgram(const std::string& name, const std::string& fallback = {}) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (!fallback.empty() && ::access(fallback.c_str(), X_OK) == 0) return fallback;
    return {};
}

}  // namespace zq::test
