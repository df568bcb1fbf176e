#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConfigVersion.h"

namespace zq::configd {

// A file of a version as the history lists it, without its content.
struct FileInfo {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
};

// A version as the history lists it.
struct VersionInfo {
    uint16_t module = 0;
    uint64_t number = 0;
    int64_t timeMs = 0;
    std::string origin;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint64_t fileCount = 0;
    uint64_t bytes = 0;
    std::vector<FileInfo> files;  // only where asked for
};

// The versions of every module, kept in SQLite: each file's content once
// per distinct SHA-256, so that show and rollback have it. Safe to use from
// several threads; each change is one transaction.
class ConfigStore {
public:
    enum class Saved { Recorded, Known, NoSpace, Failed };

    ConfigStore() = default;
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    bool Open(const std::string& path, std::string& error);

    // Records the version, numbering it (one past the module's latest) when
    // its number is 0, or when that number or a later one is taken by
    // another version; Known when the version is recorded already.
    Saved Record(ConfigVersion& version, std::string& error);

    std::optional<VersionInfo> Latest(uint16_t module, bool withFiles);
    std::optional<VersionInfo> Info(uint16_t module, uint64_t number, bool withFiles);
    // Oldest first.
    std::vector<VersionInfo> History(uint16_t module);
    // With every file's content.
    std::optional<ConfigVersion> Load(uint16_t module, uint64_t number);

private:
    bool Exec(const char* sql, std::string& error);
    std::vector<FileInfo> Files(uint16_t module, uint64_t number);
    uint64_t LatestNumber(uint16_t module);
    // Whether version `number` of the module is `v`: time, origin, values, files.
    bool Holds(uint64_t number, const ConfigVersion& v);
    std::optional<VersionInfo> InfoWhere(const char* sql, uint16_t module, uint64_t number, bool withFiles);

    std::mutex m_lock;
    sqlite3* m_db = nullptr;
};

}  // namespace zq::configd
