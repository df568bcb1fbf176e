#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "ConfigStore.h"
#include "StoreWalker.h"
#include "VersionChannel.h"

namespace zq::configd {

class ServiceLog;

// One module's sync: its folder's files become a new version unless they
// equal the latest, and the channel takes the new version to every host.
// Also the rollback: a recorded version's files made the newest again.
class ModuleSyncer {
public:
    ModuleSyncer(int rootFd, const StoreWalker& walker, ConfigStore& store, VersionChannel& channel, std::string origin,
                 ServiceLog& log);

    uint32_t Sync(uint16_t module, uint32_t value1, uint32_t value2, std::chrono::steady_clock::time_point deadline);
    // kSyncRefused when the version is not recorded; `number` is the new one.
    uint32_t Rollback(uint16_t module, uint64_t version, std::chrono::steady_clock::time_point deadline, uint64_t& number);

private:
    int m_root;
    const StoreWalker& m_walker;
    ConfigStore& m_store;
    VersionChannel& m_channel;
    const std::string m_origin;
    ServiceLog& m_log;
};

}  // namespace zq::configd
