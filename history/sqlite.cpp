/*
 * Wraps the SQLite C library in owning connection and statement objects that return failures as
 * values. Opening a connection creates a corruption flag, and prepare passes it on with the
 * handle, so damage met by a statement marks the flag of its connection. A statement is bound,
 * stepped and then read by column, and a value of the wrong type is an error instead of being
 * converted.
 */
#include "history/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qm::history::sql {

namespace {

class SqliteCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "sqlite"; }
    std::string message(int code) const override { return sqlite3_errstr(code); }
};

sqlite3* h(void* p) { return static_cast<sqlite3*>(p); }
sqlite3_stmt* s(void* p) { return static_cast<sqlite3_stmt*>(p); }

// An error from the connection's last failure: its message and its extended result code.
Error db_error(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte of an extended code is its primary code: 517 & 0xff is 5, so a busy-snapshot
    // error still matches a plain busy result and the more exact code is kept.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    // The connection's own code can be stale when the failure did not come from it.
    const int use = (code & 0xff) == (rc & 0xff) ? code : rc;
    return Error(msg ? msg : sqlite3_errstr(rc), std::error_code(use, sqlite_category()));
}

// Marks the connection when the error says that its file is damaged.
Error noted(Error e, const CorruptFlag& corrupt) {
    const int primary = primary_code(e);
    // The flag holds the primary code of the damage and starts at 0, which means none has been
    // seen.
    if (corrupt && (primary == kCorrupt || primary == kNotADb)) corrupt->store(primary);
    return e;
}

Error type_error(int column, int type) {
    // SQLite numbers its column types from 1 to 5 in this order, so slot 0 is only a filler.
    const char* names[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
    return Error(fmt::format("invalid column type {} at index {}", type >= 1 && type <= 5 ? names[type] : "?",
                             column));
}

}  // namespace

const std::error_category& sqlite_category() {
    // Error categories are compared by address, so there must be exactly one object.
    static const SqliteCategory category;
    return category;
}

int library_version() { return sqlite3_libversion_number(); }

int primary_code(const Error& error) {
    // Codes of other categories give 0. Otherwise a system error numbered 11 would pass for
    // SQLITE_CORRUPT, which has the same number.
    if (error.code().category() != sqlite_category()) return 0;
    return error.code().value() & 0xff;
}

Db::~Db() {
    // The v2 close accepts statements that are still open; SQLite then frees the connection once
    // the last of them is finalized.
    if (handle_) sqlite3_close_v2(h(handle_));
}

Db& Db::operator=(Db&& other) noexcept {
    // Without this test, assigning an object to itself would close the handle it goes on using.
    if (this != &other) {
        if (handle_) sqlite3_close_v2(h(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
        corrupt_ = std::move(other.corrupt_);
    }
    return *this;
}

Error Db::failure(int rc) const { return noted(db_error(h(handle_), rc), corrupt_); }

Error Db::closed_error() {
    return Error("the history index is not open", std::error_code(SQLITE_MISUSE, sqlite_category()));
}

Result<Db> Db::open(const std::string& path) {
    // The C string would end at the NUL, and a different, shorter path would be opened.
    if (path.find('\0') != std::string::npos)
        return Error("the path contains a NUL character", std::error_code(SQLITE_CANTOPEN, sqlite_category()));
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so callers must keep two threads
    // from using it at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails. Its message must be read
        // before the close, which frees it.
        Error e = db_error(db, rc);
        sqlite3_close_v2(db);
        return e;
    }
    sqlite3_extended_result_codes(db, 1);
    return Db(db, std::make_shared<std::atomic<int>>(0));
}

Status Db::set_busy_timeout(std::chrono::milliseconds timeout) {
    if (!handle_) return closed_error();
    const int rc = sqlite3_busy_timeout(h(handle_), int(timeout.count()));
    if (rc != SQLITE_OK) return failure(rc);
    return ok();
}

Status Db::exec(std::string_view sql) {
    if (!handle_) return closed_error();
    // sqlite3_exec needs a terminated string, which a view does not promise.
    const std::string text(sql);
    const int rc = sqlite3_exec(h(handle_), text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure(rc);
    return ok();
}

Result<Stmt> Db::prepare(std::string_view sql) {
    if (!handle_) return closed_error();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled, and the rest is ignored; exec runs them
    // all.
    const int rc = sqlite3_prepare_v2(h(handle_), sql.data(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return failure(rc);
    }
    return Stmt(handle_, stmt, corrupt_);
}

// True when the database file was renamed, moved or deleted after it was opened. A closed
// connection or a failed query counts as not moved.
bool Db::file_moved() const {
    if (!handle_) return false;
    int moved = 0;
    if (sqlite3_file_control(h(handle_), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

void Db::keep_journal_files_on_close() {
    if (!handle_) return;
    // Without this setting, the last connection to close normally deletes the write-ahead log.
    int keep = 1;
    (void)sqlite3_file_control(h(handle_), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

// Compares the start of the log that SQLite holds open with the file now at the log's path. Most
// cases that cannot be decided return true, but a log that cannot be opened at its path returns
// false.
bool Db::log_at_path() const {
    if (!handle_) return true;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(h(handle_), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
        return true;
    const char* name = sqlite3_db_filename(h(handle_), "main");
    if (!name || !*name) return true;
    // The header: magic number, format, page size, checkpoint sequence, salts and checksum.
    constexpr int kHeader = 32;
    char ours[kHeader], there[kHeader];
    sqlite3_int64 size = 0;
    if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return true;
    // A log shorter than the header is compared as far as it goes. The read below still asks for
    // 32 bytes, so with an empty log n is 0 and only an empty file matches.
    const int n = int(std::min<sqlite3_int64>(size, kHeader));
    if (n > 0 && log->pMethods->xRead(log, ours, n, 0) != SQLITE_OK) return true;
    std::ifstream in(sqlite3_filename_wal(name), std::ios::binary);
    if (!in) return false;
    in.read(there, kHeader);
    return in.gcount() == n && std::memcmp(ours, there, std::size_t(n)) == 0;
}

int64_t Db::last_insert_rowid() const { return handle_ ? sqlite3_last_insert_rowid(h(handle_)) : 0; }
int Db::changes() const { return handle_ ? sqlite3_changes(h(handle_)) : 0; }

Stmt::~Stmt() {
    if (stmt_) sqlite3_finalize(s(stmt_));
}

Error Stmt::error_here(int rc) const { return noted(db_error(h(db_), rc), corrupt_); }

Status Stmt::bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(s(stmt_), index, value);
    if (rc != SQLITE_OK) return error_here(rc);
    return ok();
}

Status Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
    // away before the statement is stepped.
    const int rc = sqlite3_bind_text64(s(stmt_), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return error_here(rc);
    return ok();
}

Result<bool> Stmt::step() {
    const int rc = sqlite3_step(s(stmt_));
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_here(rc);
}

// Steps to the end and discards any rows; the first error stops it.
Status Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::move(r).error();
        if (!*r) return ok();
    }
}

bool Stmt::is_null(int column) const { return sqlite3_column_type(s(stmt_), column) == SQLITE_NULL; }

Result<int64_t> Stmt::get_int(int column) const {
    // The type is checked first because sqlite3_column_int64 converts silently and would return 0
    // for the text 'lots'.
    const int type = sqlite3_column_type(s(stmt_), column);
    if (type != SQLITE_INTEGER) return type_error(column, type);
    return int64_t(sqlite3_column_int64(s(stmt_), column));
}

Result<std::string> Stmt::get_text(int column) const {
    const int type = sqlite3_column_type(s(stmt_), column);
    if (type != SQLITE_TEXT) return type_error(column, type);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s(stmt_), column));
    // The length is asked for after the text, so it matches the UTF-8 form just fetched. Using it
    // also keeps any NUL inside the value.
    const int n = sqlite3_column_bytes(s(stmt_), column);
    return std::string(p ? p : "", p ? std::size_t(n) : 0);
}

Result<std::optional<std::string>> Stmt::get_opt_text(int column) const {
    // NULL becomes an empty optional, while any other type that is not text is still an error.
    if (is_null(column)) return std::optional<std::string>();
    auto t = get_text(column);
    if (!t) return std::move(t).error();
    return std::optional<std::string>(std::move(*t));
}

}  // namespace qm::history::sql
