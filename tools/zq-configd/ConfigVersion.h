#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zq::configd {

// One file of a module's configuration: its name relative to the module's
// folder ('/' between folders), the SHA-256 of its content (64 hex digits).
struct ConfigFile {
    std::string name;
    std::string sha256;
    std::string content;
};

// A module's whole configuration at one moment, as every host keeps it.
struct ConfigVersion {
    uint16_t module = 0;
    // The module's version number. 0 until it is numbered: across hosts by
    // the order the cluster gave it, on one host by the local history.
    uint64_t number = 0;
    int64_t timeMs = 0;          // when it was made, ms since the epoch
    std::string origin;          // the host that made it
    uint32_t value1 = 0;         // the caller's reference, from the sync request
    uint32_t value2 = 0;
    std::vector<ConfigFile> files;  // sorted by name
};

// Per-module codes of a sync reply.
enum SyncCode : uint32_t {
    kSyncDone = 0,
    kSyncQueueFull = 1,
    kSyncRefused = 2,        // no folder, or over the limits
    kSyncRepeated = 3,       // a sync of the module is still running
    kSyncNotConfirmed = 4,   // a host did not confirm in time, or a notice could not go
    kSyncNoSpace = 17,       // a host could not write its copy
};

}  // namespace zq::configd
