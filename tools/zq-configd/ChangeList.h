#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zq::configd {

// Name to SHA-256 of the files of a version.
using FileHashes = std::map<std::string, std::string>;

struct Change {
    enum Kind : uint8_t { Changed = 1, Added = 2, Removed = 3 };
    Kind kind;
    std::string name;
};

// What differs from `before` to `after`, by name.
std::vector<Change> Compare(const FileHashes& before, const FileHashes& after);

}  // namespace zq::configd
