/*
 * Turns a module's folder into a version and hands it to the channel, or sends a recorded version
 * again as a rollback. Sync walks <root>/<module>, returns kSyncDone without sending when the
 * files match the store's latest version, and otherwise builds a version stamped with this host's
 * origin and the wall-clock time. Rollback loads a recorded version, sets its number to 0,
 * restamps its time and origin, and reads the store's latest number once the channel returns.
 */
#include "ModuleSyncer.h"

#include "ServiceLog.h"

namespace zq::configd {

namespace {
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Pairs entries by position, so the same files in another order count as different; the walked
// list is always sorted by name.
bool SameFiles(const std::vector<FileInfo>& recorded, const std::vector<ConfigFile>& files) {
    if (recorded.size() != files.size()) return false;
    for (size_t i = 0; i < files.size(); ++i)
        if (recorded[i].name != files[i].name || recorded[i].sha256 != files[i].sha256) return false;
    return true;
}
}  // namespace

ModuleSyncer::ModuleSyncer(int rootFd, const StoreWalker& walker, ConfigStore& store, VersionChannel& channel,
                           std::string origin, ServiceLog& log)
    : m_root(rootFd), m_walker(walker), m_store(store), m_channel(channel), m_origin(std::move(origin)), m_log(log) {}

uint32_t ModuleSyncer::Sync(uint16_t module, uint32_t value1, uint32_t value2, std::chrono::steady_clock::time_point deadline) {
    WalkResult walk = m_walker.Walk(m_root, std::to_string(module));
    if (walk.status != WalkResult::Status::Ok) {
        m_log.Line("module " + std::to_string(module) + ": not synced: " + StatusText(walk.status) + ": " + walk.detail);
        return kSyncRefused;
    }
    if (const auto latest = m_store.Latest(module, true); latest && SameFiles(latest->files, walk.files)) return kSyncDone;
    ConfigVersion v;
    v.module = module;
    v.timeMs = NowMs();
    v.origin = m_origin;
    v.value1 = value1;
    v.value2 = value2;
    v.files = std::move(walk.files);
    return m_channel.Distribute(v, deadline);
}

uint32_t ModuleSyncer::Rollback(uint16_t module, uint64_t version, std::chrono::steady_clock::time_point deadline,
                                uint64_t& number) {
    std::optional<ConfigVersion> v = m_store.Load(module, version);
    if (!v) return kSyncRefused;
    v->number = 0;
    v->timeMs = NowMs();
    v->origin = m_origin;
    const uint32_t code = m_channel.Distribute(*v, deadline);
    // `number` is left as it was when the store has no latest version, and it is read whatever
    // code Distribute returned.
    if (const auto latest = m_store.Latest(module, false)) number = latest->number;
    return code;
}

}  // namespace zq::configd
