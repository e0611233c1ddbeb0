// A small owner of one SQLite connection and its prepared statements. SQLite's own header stays
// in sqlite.cpp; failures become qm::Error values whose code carries SQLite's result code in the
// category sqlite_category(), so callers can tell a corrupt file from other failures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.hpp"

namespace qm::history::sql {

const std::error_category& sqlite_category();

// The primary result code (the low byte) of an error made by this wrapper; 0 for other errors.
int primary_code(const Error& error);

// The SQLite library's version as a number (3.40.1 is 3040001).
int library_version();

inline constexpr int kCorrupt = 11;  // SQLITE_CORRUPT
inline constexpr int kNotADb = 26;   // SQLITE_NOTADB
inline constexpr int kBusy = 5;      // SQLITE_BUSY
inline constexpr int kLocked = 6;    // SQLITE_LOCKED

// Set by every call on a connection (or one of its statements) that SQLite answers with
// SQLITE_CORRUPT or SQLITE_NOTADB, to that result code: the owner of the connection learns that
// the file is damaged whichever statement found it, and whatever its caller did with the error.
using CorruptFlag = std::shared_ptr<std::atomic<int>>;

class Stmt;

class Db {
public:
    Db() = default;
    ~Db();
    Db(Db&& other) noexcept : handle_(other.handle_), corrupt_(std::move(other.corrupt_)) { other.handle_ = nullptr; }
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens read-write, creating the file, with URI names and without SQLite's own mutex. The
    // text must not hold a NUL character.
    static Result<Db> open(const std::string& path);

    Status set_busy_timeout(std::chrono::milliseconds timeout);
    // Runs one or more statements without parameters, ignoring any rows.
    Status exec(std::string_view sql);
    Result<Stmt> prepare(std::string_view sql);

    // True when the database file this connection has open is no longer the one at its path:
    // the file was deleted (with its folder or alone) or another file took its name. The
    // connection still reads and writes the file it opened, which nobody else will find again.
    bool file_moved() const;

    // Makes the connection leave its write-ahead log and shared-memory files in place when it
    // closes. SQLite deletes those files by name, so a connection to a file that was deleted or
    // replaced would otherwise delete the files of the index that now has that name.
    void keep_journal_files_on_close();

    // False when the write-ahead log this connection writes is not the file at the log's path
    // (the database's path with "-wal"): that file was deleted, or another file took its name.
    // The connection would go on writing a log that nobody else finds. Told by the log's header,
    // which SQLite writes anew whenever it starts the log over (both empty count as one file);
    // true when the connection keeps no log or its log cannot be read.
    bool log_at_path() const;

    int64_t last_insert_rowid() const;
    int changes() const;
    bool is_open() const { return handle_ != nullptr; }
    void* raw() const { return handle_; }
    // The result code (SQLITE_CORRUPT or SQLITE_NOTADB) of the last call on this connection that
    // SQLite answered as corrupt since the mark was last taken, else 0; clears the mark.
    int take_corrupt() { return corrupt_ ? corrupt_->exchange(0) : 0; }

private:
    Db(void* handle, CorruptFlag corrupt) : handle_(handle), corrupt_(std::move(corrupt)) {}
    // The error of a failed call, marking the connection when SQLite found the file damaged.
    Error failure(int rc) const;
    // The error of a call on a connection that is not open (closed after a failed reopen).
    static Error closed_error();
    void* handle_ = nullptr;
    CorruptFlag corrupt_;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Stmt {
public:
    ~Stmt();
    Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_), corrupt_(std::move(other.corrupt_)) {
        other.stmt_ = nullptr;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& operator=(Stmt&&) = delete;

    Status bind(int index, int64_t value);
    Status bind(int index, std::string_view text);

    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps until the statement is done.
    Status run();

    bool is_null(int column) const;
    // Typed reads: a NULL or a value of another storage class is a column type error.
    Result<int64_t> get_int(int column) const;
    Result<std::string> get_text(int column) const;
    // As get_text, NULL giving nothing.
    Result<std::optional<std::string>> get_opt_text(int column) const;

private:
    friend class Db;
    Stmt(void* db, void* stmt, CorruptFlag corrupt) : db_(db), stmt_(stmt), corrupt_(std::move(corrupt)) {}
    Error error_here(int rc) const;
    void* db_ = nullptr;
    void* stmt_ = nullptr;
    CorruptFlag corrupt_;
};

// Runs `body` in a transaction that holds the write lock from its start (BEGIN IMMEDIATE): a
// transaction that reads first and writes later would meet another connection's lock where
// SQLite cannot wait for it, and fail at once although the busy timeout has seconds left. Commits
// when `body` succeeds, rolls back when it fails.
template <class F>
auto write_transaction(Db& db, F&& body) -> decltype(body()) {
    if (Status begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::move(begun).error();
    auto result = body();
    if (!result.ok()) {
        (void)db.exec("ROLLBACK");
        return result;
    }
    if (Status done = db.exec("COMMIT"); !done) {
        (void)db.exec("ROLLBACK");
        return std::move(done).error();
    }
    return result;
}

}  // namespace qm::history::sql
