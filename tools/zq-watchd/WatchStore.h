#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "KeyHistory.h"
#include "WatchReport.h"

namespace zq::watchd {

// The latest state of one (module, key).
struct KeyValueSnapshot {
    uint16_t module = 0;
    uint32_t key = 0;
    uint32_t value = 0;
    uint16_t pro = 0;
    uint16_t type = 0;
    int64_t timeMs = 0;  // arrival of the latest value
};

struct KeyHistorySnapshot {
    KeyValueSnapshot latest;
    std::vector<HistoryPoint> points;  // oldest first
};

// Every (module, KeyID) seen, with its latest value and a bounded history.
// The number of keys is bounded too: a record of a new key finds no room
// once the store holds `maxKeys`. Safe to use from several threads.
class WatchStore {
public:
    WatchStore(size_t maxKeys, size_t historyPoints) : m_maxKeys(maxKeys), m_historyPoints(historyPoints) {}

    struct Applied {
        size_t taken = 0;
        size_t refused = 0;  // records of new keys that found no room
    };
    Applied Apply(const WatchReport& report, int64_t nowMs);
    // One point read back from persistence; false when it found no room.
    bool Restore(uint16_t module, const WatchRecord& record, int64_t timeMs);

    // Ordered by module, then key; `module` keeps only that module's.
    std::vector<KeyValueSnapshot> Values(std::optional<uint16_t> module = std::nullopt) const;
    std::optional<KeyHistorySnapshot> History(uint16_t module, uint32_t key) const;
    bool Holds(uint16_t module, uint32_t key) const;
    size_t Size() const;
    size_t MaxKeys() const { return m_maxKeys; }

private:
    struct Entry {
        explicit Entry(size_t capacity) : history(capacity) {}
        uint32_t value = 0;
        uint16_t pro = 0;
        uint16_t type = 0;
        int64_t timeMs = 0;
        KeyHistory history;
    };
    static uint64_t Id(uint16_t module, uint32_t key) { return (static_cast<uint64_t>(module) << 32) | key; }
    static KeyValueSnapshot Snapshot(uint64_t id, const Entry& entry);
    bool Put(uint16_t module, const WatchRecord& record, int64_t timeMs);  // with m_mutex held

    const size_t m_maxKeys;
    const size_t m_historyPoints;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
};

}  // namespace zq::watchd
