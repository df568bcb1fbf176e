#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zq::platform {

// Size of a file in bytes, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);

// Writes text at the end of a file, creating it when missing; with
// truncateFirst the file is emptied before. False when it cannot be opened.
bool AppendToFile(const std::string& path, std::string_view text, bool truncateFirst = false);

}  // namespace zq::platform
