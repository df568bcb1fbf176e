/*
 * Keeps every module's configuration versions in a SQLite database: one row per version, one per
 * file of a version, and each distinct content once, keyed by its SHA-256 so that versions sharing
 * a file share its stored bytes. Open must run first; it creates the database's folder, switches
 * to a write-ahead log with full sync and creates the three tables. Record writes a version and
 * its files inside one immediate transaction, numbering it or recognising it as already held,
 * while Latest, Info, History and Load read back summaries or whole versions. The public readers
 * and writers take m_lock; the private helpers LatestNumber, Holds and Files take none and are
 * called with it held.
 */
#include "ConfigStore.h"

#include <filesystem>
#include <memory>

namespace zq::configd {

namespace {
// The primary keys make a second row with the same (module, number) or (module, number, name) fail
// its insert, while contents is keyed by the hash alone, so files of different versions and
// modules can point at one stored blob.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS versions (module INTEGER NOT NULL, number INTEGER NOT NULL, time_ms INTEGER NOT NULL,"
    " origin TEXT NOT NULL, value1 INTEGER NOT NULL, value2 INTEGER NOT NULL, PRIMARY KEY (module, number));"
    "CREATE TABLE IF NOT EXISTS files (module INTEGER NOT NULL, number INTEGER NOT NULL, name TEXT NOT NULL,"
    " size INTEGER NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY (module, number, name));"
    "CREATE TABLE IF NOT EXISTS contents (sha256 TEXT PRIMARY KEY, content BLOB NOT NULL);";

// Deleter that finalizes a prepared statement whenever its Statement leaves scope, including on
// every early return below.
struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Returns an empty Statement when SQLite cannot compile the text; callers then read the reason
// from the connection's error code or message.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Statement(s);
}

// Copies the text with the byte length from sqlite3_column_bytes, so the copy does not stop at an
// embedded zero byte; a NULL column gives an empty string.
std::string Text(sqlite3_stmt* s, int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// The length is passed rather than found by scanning, and SQLITE_TRANSIENT makes SQLite copy the
// bytes at bind time, so `text` need not outlive the call.
void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Ends the transaction it began unless told it went through.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once rather than at the first write, so a busy
    // database fails here, after the busy timeout, instead of midway; m_begun records whether
    // there is anything to roll back.
    explicit Transaction(sqlite3* db) : m_db(db) { m_begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Any return before a successful Commit rolls every insert back, so a version is never left
    // half written.
    ~Transaction() {
        if (m_begun) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Begun() const { return m_begun; }
    // Only a successful COMMIT clears m_begun; after a failed one the destructor still issues
    // ROLLBACK.
    int Commit() {
        const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) m_begun = false;
        return rc;
    }

private:
    sqlite3* m_db;
    bool m_begun = false;
};
}  // namespace

// A store never opened holds null and closes nothing.
ConfigStore::~ConfigStore() {
    if (m_db != nullptr) sqlite3_close(m_db);
}

// Runs one or more semicolon-separated statements; on failure it prefers the message sqlite3_exec
// allocated, falls back to the connection's, and frees the former with sqlite3_free, which accepts
// null.
bool ConfigStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message != nullptr ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return false;
}

bool ConfigStore::Open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The default lives in /var/lib/zq, which a fresh machine may lack.
    if (const std::filesystem::path parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
        // Errors making the folder are ignored here; if it still cannot be made, sqlite3_open_v2
        // fails below and the error names the path.
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even on failure, whose message is used; a null
        // handle means SQLite could not allocate one.
        error = path + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : "cannot open");
        return false;
    }
    // Waits up to 2000 ms for another connection's lock before a statement gives SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 2000);
    // A version confirmed is on the disk: full sync of the write-ahead log.
    return Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error) && Exec(kSchema, error);
}

// Example: a module holds versions 1 to 4. A version handed with number 0 gets 5 from the MAX
// query; one numbered 3 that matches neither stored 3 nor the latest, 4, becomes 5; one numbered 7
// keeps 7. The caller's `v.number` is changed in place and stays changed even if a later step
// fails and the transaction rolls back.
ConfigStore::Saved ConfigStore::Record(ConfigVersion& v, std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    Transaction tx(m_db);
    // Maps SQLite's disk-full and write I/O errors to NoSpace and anything else to Failed; the
    // message comes from the connection, so it describes the last failing call.
    auto failed = [&](int rc) {
        error = sqlite3_errmsg(m_db);
        return rc == SQLITE_FULL || rc == SQLITE_IOERR_WRITE ? Saved::NoSpace : Saved::Failed;
    };
    // Numbering happens only once the write lock is held, so the MAX read and the inserts see the
    // same state of the table.
    if (!tx.Begun()) return failed(sqlite3_errcode(m_db));

    if (v.number == 0) {
        // COALESCE turns an empty history into 0, so a module's first version gets number 1.
        Statement s = Prepare(m_db, "SELECT COALESCE(MAX(number), 0) + 1 FROM versions WHERE module = ?");
        if (!s) return failed(sqlite3_errcode(m_db));
        sqlite3_bind_int(s.get(), 1, v.module);
        if (sqlite3_step(s.get()) != SQLITE_ROW) return failed(sqlite3_errcode(m_db));
        v.number = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
    } else {
        // A version handed again (a catch-up starts from the latest) is
        // known, under its number or under the one this host gave it below.
        const uint64_t latest = LatestNumber(v.module);
        // Returning Known lets the destructor roll back a transaction in which nothing was
        // written.
        if (Holds(v.number, v) || Holds(latest, v)) return Saved::Known;
        // Versions applied here alone while the cluster was out of reach took
        // numbers of their own: one from the cluster that comes after them
        // goes after them, so that none is lost or hidden and the latest is
        // what the folder holds.
        if (v.number <= latest) v.number = latest + 1;
    }

    Statement version = Prepare(m_db, "INSERT INTO versions VALUES (?, ?, ?, ?, ?, ?)");
    // A file name repeated within one version breaks this table's primary key and fails the whole
    // version.
    Statement file = Prepare(m_db, "INSERT INTO files VALUES (?, ?, ?, ?, ?)");
    // INSERT OR IGNORE leaves an existing row for the same hash untouched, so content already
    // stored by any version is not written again.
    Statement content = Prepare(m_db, "INSERT OR IGNORE INTO contents VALUES (?, ?)");
    // All three statements are compiled before any step, so a compile failure writes nothing.
    if (!version || !file || !content) return failed(sqlite3_errcode(m_db));
    sqlite3_bind_int(version.get(), 1, v.module);
    sqlite3_bind_int64(version.get(), 2, static_cast<int64_t>(v.number));
    sqlite3_bind_int64(version.get(), 3, v.timeMs);
    BindText(version.get(), 4, v.origin);
    sqlite3_bind_int64(version.get(), 5, v.value1);
    sqlite3_bind_int64(version.get(), 6, v.value2);
    if (const int rc = sqlite3_step(version.get()); rc != SQLITE_DONE) return failed(rc);
    for (const ConfigFile& f : v.files) {
        // A statement that ran to SQLITE_DONE must be reset before it runs again; every parameter
        // is then bound anew for this file.
        sqlite3_reset(file.get());
        sqlite3_bind_int(file.get(), 1, v.module);
        sqlite3_bind_int64(file.get(), 2, static_cast<int64_t>(v.number));
        BindText(file.get(), 3, f.name);
        sqlite3_bind_int64(file.get(), 4, static_cast<int64_t>(f.content.size()));
        BindText(file.get(), 5, f.sha256);
        if (const int rc = sqlite3_step(file.get()); rc != SQLITE_DONE) return failed(rc);
        sqlite3_reset(content.get());
        BindText(content.get(), 1, f.sha256);
        // sqlite3_bind_blob64 takes the length as a 64-bit count, and SQLITE_TRANSIENT copies the
        // bytes.
        sqlite3_bind_blob64(content.get(), 2, f.content.data(), f.content.size(), SQLITE_TRANSIENT);
        if (const int rc = sqlite3_step(content.get()); rc != SQLITE_DONE) return failed(rc);
    }
    // A failed commit leaves m_begun set, so the destructor rolls back and the version counts as
    // not recorded.
    if (const int rc = tx.Commit(); rc != SQLITE_OK) return failed(rc);
    return Saved::Recorded;
}

// Runs inside Record's transaction; 0 means either no versions or a query that could not run,
// which the caller cannot tell apart.
uint64_t ConfigStore::LatestNumber(uint16_t module) {
    Statement s = Prepare(m_db, "SELECT COALESCE(MAX(number), 0) FROM versions WHERE module = ?");
    if (!s) return 0;
    sqlite3_bind_int(s.get(), 1, module);
    return sqlite3_step(s.get()) == SQLITE_ROW ? static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

// The files are compared name and hash, pairwise in order, which relies on Files sorting by name
// and `v.files` being sorted by name too; sizes and contents are not compared.
bool ConfigStore::Holds(uint64_t number, const ConfigVersion& v) {
    Statement s = Prepare(m_db, "SELECT time_ms, origin, value1, value2 FROM versions WHERE module = ? AND number = ?");
    // Number 0 is never a stored version, so it matches nothing; this keeps an empty history's
    // latest, 0, from matching in Record.
    if (!s || number == 0) return false;
    sqlite3_bind_int(s.get(), 1, v.module);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(number));
    if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
    if (sqlite3_column_int64(s.get(), 0) != v.timeMs || Text(s.get(), 1) != v.origin ||
        static_cast<uint32_t>(sqlite3_column_int64(s.get(), 2)) != v.value1 ||
        static_cast<uint32_t>(sqlite3_column_int64(s.get(), 3)) != v.value2)
        return false;
    const std::vector<FileInfo> files = Files(v.module, number);
    if (files.size() != v.files.size()) return false;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].name != v.files[i].name || files[i].sha256 != v.files[i].sha256) return false;
    return true;
}

// An unknown version or a failed compile gives an empty list, the same as a version with no files.
std::vector<FileInfo> ConfigStore::Files(uint16_t module, uint64_t number) {
    std::vector<FileInfo> out;
    Statement s = Prepare(m_db, "SELECT name, size, sha256 FROM files WHERE module = ? AND number = ? ORDER BY name");
    if (!s) return out;
    sqlite3_bind_int(s.get(), 1, module);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(number));
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.push_back({Text(s.get(), 0), static_cast<uint64_t>(sqlite3_column_int64(s.get(), 1)), Text(s.get(), 2)});
    return out;
}

namespace {
// Ends after the module filter so a caller can append an ORDER BY or a further AND condition; ?1
// is the module and ?2, when appended, the number. The subqueries give each version's file count
// and total size, 0 for a version with no files.
constexpr const char* kInfoColumns =
    "SELECT v.number, v.time_ms, v.origin, v.value1, v.value2,"
    " (SELECT COUNT(*) FROM files f WHERE f.module = v.module AND f.number = v.number),"
    " (SELECT COALESCE(SUM(size), 0) FROM files f WHERE f.module = v.module AND f.number = v.number)"
    " FROM versions v WHERE v.module = ?1 ";

// Column order follows kInfoColumns; value1 and value2 come back as 64-bit and are narrowed to 32
// bits.
VersionInfo ReadInfo(sqlite3_stmt* s, uint16_t module) {
    VersionInfo v;
    v.module = module;
    v.number = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    v.timeMs = sqlite3_column_int64(s, 1);
    v.origin = Text(s, 2);
    v.value1 = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
    v.value2 = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    v.fileCount = static_cast<uint64_t>(sqlite3_column_int64(s, 5));
    v.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 6));
    return v;
}
}  // namespace

// `number` is bound only when nonzero, so a `where` using ?2 must come with a nonzero number,
// which Info ensures; only the first row is read, the highest number under Latest's descending
// order.
std::optional<VersionInfo> ConfigStore::InfoWhere(const char* where, uint16_t module, uint64_t number, bool withFiles) {
    std::lock_guard<std::mutex> guard(m_lock);
    Statement s = Prepare(m_db, (std::string(kInfoColumns) + where).c_str());
    if (!s) return std::nullopt;
    sqlite3_bind_int(s.get(), 1, module);
    if (number != 0) sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(number));
    if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
    VersionInfo v = ReadInfo(s.get(), module);
    // Files takes no lock, so it runs under the one held here.
    if (withFiles) v.files = Files(module, v.number);
    return v;
}

std::optional<VersionInfo> ConfigStore::Latest(uint16_t module, bool withFiles) {
    return InfoWhere("ORDER BY v.number DESC LIMIT 1", module, 0, withFiles);
}

std::optional<VersionInfo> ConfigStore::Info(uint16_t module, uint64_t number, bool withFiles) {
    if (number == 0) return std::nullopt;
    return InfoWhere("AND v.number = ?2", module, number, withFiles);
}

std::vector<VersionInfo> ConfigStore::History(uint16_t module) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<VersionInfo> out;
    Statement s = Prepare(m_db, (std::string(kInfoColumns) + "ORDER BY v.number").c_str());
    if (!s) return out;
    sqlite3_bind_int(s.get(), 1, module);
    while (sqlite3_step(s.get()) == SQLITE_ROW) out.push_back(ReadInfo(s.get(), module));
    return out;
}

// Info takes m_lock itself, so it is taken here only after Info returns, and the summary and the
// file query run under separate holds of it.
std::optional<ConfigVersion> ConfigStore::Load(uint16_t module, uint64_t number) {
    const std::optional<VersionInfo> info = Info(module, number, false);
    if (!info) return std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    ConfigVersion v;
    v.module = module;
    v.number = info->number;
    v.timeMs = info->timeMs;
    v.origin = info->origin;
    v.value1 = info->value1;
    v.value2 = info->value2;
    // The join drops any file whose content row is missing.
    Statement s = Prepare(m_db,
                          "SELECT f.name, f.sha256, c.content FROM files f JOIN contents c ON c.sha256 = f.sha256"
                          " WHERE f.module = ? AND f.number = ? ORDER BY f.name");
    if (!s) return std::nullopt;
    sqlite3_bind_int(s.get(), 1, module);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(number));
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        // sqlite3_column_blob gives null for a zero-length blob, which becomes an empty content.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(s.get(), 2));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(s.get(), 2));
        v.files.push_back({Text(s.get(), 0), Text(s.get(), 1), blob != nullptr ? std::string(blob, size) : std::string()});
    }
    // A dropped file makes the count differ from the summary's, and the whole version is refused
    // rather than returned incomplete.
    if (v.files.size() != info->fileCount) return std::nullopt;
    return v;
}

}  // namespace zq::configd
