#include "sqlite_db.h"

namespace server {
namespace sql {

Db::~Db() { sqlite3_close(db_); }

bool Db::open(const std::string &path, bool read_only, std::string *error) {
    // Each connection is used by one thread at a time (the index's own
    // locks see to it), so SQLite's per-connection mutex is not needed.
    // Readers open it writable all the same: WAL readers write the shared
    // memory index; query_only keeps them from changing anything.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE | (read_only ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        *error = path + ": " + message();
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    // A reader may meet the writer's recovery or checkpoint for a moment.
    sqlite3_busy_timeout(db_, 5000);
    if (read_only) return exec("PRAGMA query_only=1", error);
    // WAL: readers never wait for the scanner, and a killed scanner leaves
    // only whole transactions.  NORMAL syncs at checkpoints: a power cut
    // may lose the last batches, never the file's consistency.
    Statement mode;
    if (!mode.prepare(*this, "PRAGMA journal_mode=WAL", error)) return false;
    std::string got = mode.step() ? mode.bytes(0) : "";
    if (got != "wal") {
        *error = path + ": cannot keep the database in WAL mode (" + (got.empty() ? message() : got) + ")";
        return false;
    }
    return exec("PRAGMA synchronous=NORMAL", error);
}

bool Db::exec(const char *sql, std::string *error) {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error) *error = msg ? msg : message();
    sqlite3_free(msg);
    return false;
}

bool Statement::prepare(const Db &db, const char *sql, std::string *error) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK) return true;
    *error = db.message() + " in: " + sql;
    return false;
}

}  // namespace sql
}  // namespace server
