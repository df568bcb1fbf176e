#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "ConfigStore.h"
#include "ConfigVersion.h"
#include "CopyWriter.h"
#include "ModuleNotifier.h"
#include "StoreWalker.h"

namespace zq::configd {

class ServiceLog;

// What every version goes through on this host, made here or elsewhere
// (the channel's Apply): make the module's folder equal to it, record it in
// the history, tell the module what changed since the version before.
class Applier {
public:
    // Runs after staging, before the swap (also when nothing is to be
    // written); a test seam (--apply-pause-ms).
    using Pause = std::function<void(uint16_t module)>;

    Applier(ConfigStore& store, int rootFd, const StoreWalker& walker, CopyWriter& writer, ModuleNotifier& notifier,
            ServiceLog& log, Pause pause = {});

    // kSyncDone, kSyncNoSpace (the folder and the history stay as they
    // were), kSyncNotConfirmed (a notice could not go, or the disk failed
    // otherwise) or kSyncRefused (a name that cannot be a file of it).
    uint32_t Apply(const ConfigVersion& version);

private:
    uint32_t ApplyLocked(const ConfigVersion& version);
    bool OnDisk(const ConfigVersion& version) const;

    ConfigStore& m_store;
    int m_root;
    const StoreWalker& m_walker;
    CopyWriter& m_writer;
    ModuleNotifier& m_notifier;
    ServiceLog& m_log;
    Pause m_pause;
    std::array<std::mutex, 64> m_locks;  // by module id, modulo
};

}  // namespace zq::configd
