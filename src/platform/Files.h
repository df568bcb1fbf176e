#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zq::platform {

// Size of a file in bytes, or -1 when it cannot be read.
int64_t FileSize(const std::string& path);

// Opens a regular file for reading as a stream of `mode` ("r", "rb").
// Null when it cannot be opened or is anything else: a folder (what a bind
// mount of a missing file makes), a pipe (opened without waiting for a
// writer), a device. The caller closes the stream.
std::FILE* OpenRegularFile(const std::string& path, const char* mode);

// Writes text at the end of a file, creating it when missing; with
// truncateFirst the file is emptied before. False when it cannot be opened.
bool AppendToFile(const std::string& path, std::string_view text, bool truncateFirst = false);

}  // namespace zq::platform
