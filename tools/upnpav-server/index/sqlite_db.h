// Thin owners of an SQLite connection and its prepared statements: each
// statement is prepared once and reset after every use.
#pragma once

#include <cstdint>
#include <string>

#include <sqlite3.h>

namespace server {
namespace sql {

class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    enum class Mode {
        Write,   // opens or creates the file, in WAL mode
        Read,    // a reader beside the writer (the WAL's shared memory is written)
        Frozen,  // a file on a read-only folder: nothing is written, not even a lock
    };
    // false with *error.
    bool open(const std::string &path, Mode mode, std::string *error);
    // Statements still prepared on the connection keep it until they are
    // finalized (or prepared again on another).
    void close() {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // The primary result code of the last failed call.
    int code() const { return db_ ? sqlite3_errcode(db_) & 0xff : SQLITE_CANTOPEN; }
    // Runs statements that return no rows; false with *error.
    bool exec(const char *sql, std::string *error = nullptr);
    sqlite3 *get() const { return db_; }
    std::string message() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

private:
    sqlite3 *db_ = nullptr;
};

class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepare(const Db &db, const char *sql, std::string *error);
    bool ready() const { return stmt_ != nullptr; }

    // Parameters count from 1.  Texts and blobs are not copied: they must
    // outlive the step.
    void bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind_null(int i) { sqlite3_bind_null(stmt_, i); }
    void bind_blob(int i, const std::string &v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    // An empty text is stored as NULL, so that "no value" has one form.
    void bind_text(int i, const std::string &v) {
        if (v.empty()) bind_null(i);
        else sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }

    // True for a row; false when done or failed (then rc() tells).
    bool step() {
        rc_ = sqlite3_step(stmt_);
        return rc_ == SQLITE_ROW;
    }
    // A text of static storage (a literal).
    void bind_literal(int i, const char *v) { sqlite3_bind_text(stmt_, i, v, -1, SQLITE_STATIC); }

    // Runs a statement without rows to its end; false when it failed.
    bool run() {
        step();
        bool ok = rc_ == SQLITE_DONE;
        reset();
        return ok;
    }
    int rc() const { return rc_; }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    // Column bytes into *out, reusing its storage.
    void bytes(int col, std::string *out) const {
        // NULL (most tags of most files) costs one call, not two.
        const void *p = sqlite3_column_blob(stmt_, col);
        int n = p == nullptr ? 0 : sqlite3_column_bytes(stmt_, col);
        if (n <= 0) out->clear();
        else out->assign(static_cast<const char *>(p), static_cast<size_t>(n));
    }
    std::string bytes(int col) const {
        std::string s;
        bytes(col, &s);
        return s;
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Resets a statement when the scope that used it ends.
class Use {
public:
    explicit Use(Statement &s) : s_(s) {}
    ~Use() { s_.reset(); }
    Statement *operator->() { return &s_; }

private:
    Statement &s_;
};

}  // namespace sql
}  // namespace server
