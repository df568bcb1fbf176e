#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "WatchReport.h"

struct sqlite3;

namespace zq::watchd {

// One stored point.
struct StoredSample {
    uint16_t module = 0;
    WatchRecord record;
    int64_t timeMs = 0;
};

// The points of every key in an SQLite database: written in batches, each
// batch one transaction (a kill leaves the last whole batch, never half of
// one), read back on start, pruned by age.
class HistoryDb {
public:
    HistoryDb() = default;
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    // Opens or creates the database; false with `error` set.
    bool Open(const std::string& path, std::string& error);
    bool Write(const std::vector<StoredSample>& samples, std::string& error);
    // Deletes the points older than `beforeMs`; how many went.
    int64_t Prune(int64_t beforeMs, std::string& error);
    // Every point since `sinceMs`, oldest first within each key.
    bool Load(int64_t sinceMs, const std::function<void(const StoredSample&)>& each, std::string& error);

private:
    bool Exec(const char* sql, std::string& error);

    sqlite3* m_db = nullptr;
};

}  // namespace zq::watchd
