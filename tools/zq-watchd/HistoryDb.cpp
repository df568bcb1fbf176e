/*
 * Wraps one SQLite connection holding a single points table indexed by time. Open must succeed
 * before any other call, since all of them use m_db; it switches the file to WAL and creates the
 * schema when it is missing. Write inserts a batch through one prepared statement inside BEGIN and
 * COMMIT and rolls back on any failed step, Prune deletes by time, and Load passes the rows from a
 * given time onward to a callback, skipping rows whose values do not fit their fields.
 */
#include "HistoryDb.h"

#include <sqlite3.h>

#include <memory>

namespace zq::watchd {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Returns null with `error` set from the connection when the SQL does not compile.
Statement Prepare(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    return Statement(raw);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS points ("
    " module INTEGER NOT NULL, key INTEGER NOT NULL, time_ms INTEGER NOT NULL,"
    " value INTEGER NOT NULL, pro INTEGER NOT NULL, type INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS points_by_time ON points (time_ms);";

}  // namespace

HistoryDb::~HistoryDb() {
    if (m_db != nullptr) sqlite3_close(m_db);
}

bool HistoryDb::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // Prefers the message sqlite3_exec allocated and frees it; sqlite3_free accepts null, so the
    // success-less path without one is covered too.
    error = message != nullptr ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return false;
}

bool HistoryDb::Open(const std::string& path, std::string& error) {
    // NOMUTEX leaves the connection without SQLite's own locking, so one HistoryDb must not be
    // used by two threads at once.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
        // closed.
        if (m_db != nullptr) sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Waits up to 2000 ms on a locked file before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    // WAL: readers of the file (sqlite3 on the command line) do not stop the writer.
    return Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error) && Exec(kSchema, error);
}

bool HistoryDb::Write(const std::vector<StoredSample>& samples, std::string& error) {
    if (samples.empty()) return true;
    if (!Exec("BEGIN", error)) return false;
    // A prepare failure after BEGIN leaves `ok` false, so the open transaction is rolled back
    // below.
    Statement insert = Prepare(m_db, "INSERT INTO points VALUES (?1, ?2, ?3, ?4, ?5, ?6)", error);
    bool ok = insert != nullptr;
    for (size_t i = 0; ok && i < samples.size(); ++i) {
        const StoredSample& s = samples[i];
        sqlite3_bind_int64(insert.get(), 1, s.module);
        sqlite3_bind_int64(insert.get(), 2, s.record.key);
        sqlite3_bind_int64(insert.get(), 3, s.timeMs);
        sqlite3_bind_int64(insert.get(), 4, s.record.value);
        sqlite3_bind_int64(insert.get(), 5, s.record.pro);
        sqlite3_bind_int64(insert.get(), 6, s.record.type);
        ok = sqlite3_step(insert.get()) == SQLITE_DONE;
        if (!ok) error = sqlite3_errmsg(m_db);
        // Reset lets the same statement run again for the next sample.
        sqlite3_reset(insert.get());
    }
    // The statement is finalized before the transaction ends, on both paths.
    insert.reset();
    if (!ok) {
        std::string ignored;
        // The rollback's own error goes to a throwaway string, so `error` keeps the failed step's
        // message.
        Exec("ROLLBACK", ignored);
        return false;
    }
    return Exec("COMMIT", error);
}

int64_t HistoryDb::Prune(int64_t beforeMs, std::string& error) {
    Statement del = Prepare(m_db, "DELETE FROM points WHERE time_ms < ?1", error);
    if (del == nullptr) return -1;
    sqlite3_bind_int64(del.get(), 1, beforeMs);
    if (sqlite3_step(del.get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return -1;
    }
    // Counts the rows deleted by this statement on the connection.
    return sqlite3_changes(m_db);
}

bool HistoryDb::Load(int64_t sinceMs, const std::function<void(const StoredSample&)>& each, std::string& error) {
    Statement select = Prepare(
        m_db, "SELECT module, key, time_ms, value, pro, type FROM points WHERE time_ms >= ?1 ORDER BY time_ms, rowid",
        error);
    if (select == nullptr) return false;
    sqlite3_bind_int64(select.get(), 1, sinceMs);
    int step = 0;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        const auto column = [&](int i) { return sqlite3_column_int64(select.get(), i); };
        // Rows written by another program may hold anything: out-of-range ones are skipped.
        if (column(0) < 0 || column(0) > UINT16_MAX || column(1) < 0 || column(1) > UINT32_MAX || column(3) < 0 ||
            column(3) > UINT32_MAX || column(4) < 0 || column(4) > UINT16_MAX || column(5) < 0 ||
            column(5) > UINT16_MAX)
            continue;
        // The time column is passed through unchecked, as a full int64.
        each({static_cast<uint16_t>(column(0)),
              {static_cast<uint32_t>(column(1)), static_cast<uint32_t>(column(3)), static_cast<uint16_t>(column(4)),
               static_cast<uint16_t>(column(5))},
              column(2)});
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

}  // namespace zq::watchd
