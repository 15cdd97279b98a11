#include "sqlite_db.h"

namespace server {
namespace sql {

Db::~Db() { sqlite3_close_v2(db_); }

namespace {

// A path as an SQLite URI's path: only these bytes mean something there.
std::string uri_path(const std::string &path) {
    std::string out = "file:";
    for (char c : path) {
        if (c == '%') out += "%25";
        else if (c == '?') out += "%3f";
        else if (c == '#') out += "%23";
        else out += c;
    }
    return out;
}

}  // namespace

bool Db::open(const std::string &path, Mode mode, std::string *error) {
    close();
    if (mode == Mode::Frozen) {
        // A WAL file with its shared memory left by the last writer is read
        // as usual; without them SQLite could only make them, and cannot
        // here: then the file is read as immutable (the folder cannot change).
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            exec("SELECT count(*) FROM sqlite_master")) {
            sqlite3_extended_result_codes(db_, 1);
            return exec("PRAGMA query_only=1", error);
        }
        close();
        if (sqlite3_open_v2((uri_path(path) + "?immutable=1").c_str(), &db_,
                            SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
            !exec("SELECT count(*) FROM sqlite_master", error)) {
            *error = path + ": " + message();
            return false;
        }
        sqlite3_extended_result_codes(db_, 1);
        return exec("PRAGMA query_only=1", error);
    }
    // Each connection is used by one thread at a time (the index's own
    // locks see to it), so SQLite's per-connection mutex is not needed.
    // Readers open it writable all the same: WAL readers write the shared
    // memory index; query_only keeps them from changing anything.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE | (mode == Mode::Write ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        *error = path + ": " + message();
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    // A reader may meet the writer's recovery or checkpoint for a moment.
    sqlite3_busy_timeout(db_, 5000);
    if (mode == Mode::Read) return exec("PRAGMA query_only=1", error);
    // WAL: readers never wait for the scanner, and a killed scanner leaves
    // only whole transactions.  NORMAL syncs at checkpoints: a power cut
    // may lose the last batches, never the file's consistency.
    Statement wal;
    if (!wal.prepare(*this, "PRAGMA journal_mode=WAL", error)) return false;
    std::string got = wal.step() ? wal.bytes(0) : "";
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
