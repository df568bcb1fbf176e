/*
 * Accepts a relative path of parts joined by slashes, each part non-empty, not "." or "..", and
 * free of NUL; "a/b" passes, while "/a", "a//b" and "a/" fail.
 */
#include "ConfigName.h"

namespace zq::configd {

bool IsValidConfigName(std::string_view name) {
    if (name.empty() || name.size() > kMaxConfigNameBytes) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace zq::configd
