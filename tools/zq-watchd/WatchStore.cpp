/*
 * Keeps the latest value and a bounded history for each (module, key) in one map under one mutex.
 * Apply and Restore write through Put with the lock held. Values, History, Holds and Size read
 * under the same lock and return copies. Ids sort by module, then key, so one module's keys form a
 * contiguous range of the map.
 */
#include "WatchStore.h"

namespace zq::watchd {

bool WatchStore::Put(uint16_t module, const WatchRecord& record, int64_t timeMs) {
    // For example, module 3 and key 5 give id 0x0000000300000005.
    const uint64_t id = Id(module, record.key);
    auto it = m_entries.lower_bound(id);
    if (it == m_entries.end() || it->first != id) {
        // The cap refuses only new keys; a key already held is always updated.
        if (m_entries.size() >= m_maxKeys) return false;
        it = m_entries.emplace_hint(it, id, Entry(m_historyPoints));
    }
    Entry& entry = it->second;
    entry.value = record.value;
    entry.pro = record.pro;
    entry.type = record.type;
    entry.timeMs = timeMs;
    entry.history.Add({timeMs, record.value});
    return true;
}

WatchStore::Applied WatchStore::Apply(const WatchReport& report, int64_t nowMs) {
    Applied applied;
    // One lock covers the whole report, so a reader sees all of its records or none.
    const std::lock_guard lock(m_mutex);
    for (const WatchRecord& record : report.records) {
        if (Put(report.module, record, nowMs))
            ++applied.taken;
        else
            ++applied.refused;
    }
    return applied;
}

bool WatchStore::Restore(uint16_t module, const WatchRecord& record, int64_t timeMs) {
    const std::lock_guard lock(m_mutex);
    return Put(module, record, timeMs);
}

KeyValueSnapshot WatchStore::Snapshot(uint64_t id, const Entry& entry) {
    return {static_cast<uint16_t>(id >> 32), static_cast<uint32_t>(id), entry.value, entry.pro, entry.type,
            entry.timeMs};
}

std::vector<KeyValueSnapshot> WatchStore::Values(std::optional<uint16_t> module) const {
    std::vector<KeyValueSnapshot> out;
    const std::lock_guard lock(m_mutex);
    auto it = m_entries.begin();
    auto end = m_entries.end();
    if (module) {
        // Id(m, 0) to Id(m, UINT32_MAX) spans exactly module m's keys.
        it = m_entries.lower_bound(Id(*module, 0));
        end = m_entries.upper_bound(Id(*module, UINT32_MAX));
    }
    // 16 is only a starting capacity for one module's keys.
    out.reserve(module ? 16 : m_entries.size());
    for (; it != end; ++it) out.push_back(Snapshot(it->first, it->second));
    return out;
}

std::optional<KeyHistorySnapshot> WatchStore::History(uint16_t module, uint32_t key) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(Id(module, key));
    if (it == m_entries.end()) return std::nullopt;
    return KeyHistorySnapshot{Snapshot(it->first, it->second), it->second.history.Points()};
}

bool WatchStore::Holds(uint16_t module, uint32_t key) const {
    const std::lock_guard lock(m_mutex);
    return m_entries.count(Id(module, key)) != 0;
}

size_t WatchStore::Size() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace zq::watchd
