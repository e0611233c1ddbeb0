// Opening the index: the folder ".quillmark", the schema of version 1, the retries of an index
// that cannot be opened yet and the rebuild of a corrupt one, found so by the open or by any
// later statement.
#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

namespace {

constexpr int kAttempts = 3;

constexpr std::string_view kSchema = R"(
    CREATE TABLE items (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        path TEXT NOT NULL UNIQUE COLLATE NOCASE,
        name TEXT NOT NULL,
        kind INTEGER NOT NULL,
        created INTEGER NOT NULL,
        width INTEGER NOT NULL DEFAULT 0,
        height INTEGER NOT NULL DEFAULT 0,
        app TEXT NOT NULL DEFAULT '',
        window_title TEXT NOT NULL DEFAULT '',
        starred INTEGER NOT NULL DEFAULT 0,
        ocr_text TEXT,
        bytes INTEGER NOT NULL DEFAULT 0,
        mode TEXT NOT NULL DEFAULT ''
    );
    CREATE INDEX items_created ON items(created DESC);
    CREATE INDEX items_app ON items(app COLLATE NOCASE);
    CREATE VIRTUAL TABLE items_fts USING fts5(
        ocr_text, window_title, app, name,
        content='items', content_rowid='id',
        tokenize='unicode61 remove_diacritics 2'
    );
    CREATE TRIGGER items_ai AFTER INSERT ON items BEGIN
        INSERT INTO items_fts(rowid, ocr_text, window_title, app, name)
        VALUES (new.id, new.ocr_text, new.window_title, new.app, new.name);
    END;
    CREATE TRIGGER items_ad AFTER DELETE ON items BEGIN
        INSERT INTO items_fts(items_fts, rowid, ocr_text, window_title, app, name)
        VALUES ('delete', old.id, old.ocr_text, old.window_title, old.app, old.name);
    END;
    CREATE TRIGGER items_au AFTER UPDATE OF ocr_text, window_title, app, name ON items BEGIN
        INSERT INTO items_fts(items_fts, rowid, ocr_text, window_title, app, name)
        VALUES ('delete', old.id, old.ocr_text, old.window_title, old.app, old.name);
        INSERT INTO items_fts(rowid, ocr_text, window_title, app, name)
        VALUES (new.id, new.ocr_text, new.window_title, new.app, new.name);
    END;
)";

Result<int64_t> query_int(sql::Db& db, std::string_view text) {
    auto st = QM_TRY(db.prepare(text));
    if (!QM_TRY(st.step())) return Error("the query returned no row");
    return st.get_int(0);
}

// True when the connection keeps its changes in a write-ahead log (a file system that cannot do
// that leaves SQLite in another journal mode).
bool keeps_wal(sql::Db& db) {
    auto st = db.prepare("PRAGMA journal_mode");
    if (!st) return false;
    auto row = st->step();
    return row.ok() && *row && st->get_text(0).value_or("") == "wal";
}

// Makes the folder ".quillmark" (and the history folder above it when it is missing): the user's
// alone, unless another account made it.
Status make_meta_folder(const fs::path& meta) {
    std::error_code ec;
    fs::create_directories(meta.parent_path(), ec);
    if (ec) return Error::from_code(ec).context(fmt::format("create {}", utf8_display(meta)));
    set_aside_unless_folder(meta);
    const std::optional<Error> shared =
        QM_TRY_CTX(image::make_private_folder_unless_shared(meta), fmt::format("create {}", utf8_display(meta)));
    if (shared)
        log::warn(kTarget, "history: {} stays as it is, readable as its owner set it: {}", utf8_display(meta),
                  shared->to_string());
    return ok();
}

// The counter from which the index numbers its next item, 0 when it cannot be read.
int64_t item_sequence(sql::Db& db) {
    auto st = db.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'items'");
    if (!st) return 0;
    auto row = st->step();
    if (!row.ok() || !*row) return 0;
    return st->get_int(0).value_or(0);
}

// Copies the rows of these ids from one index into another, keeping each id unless the other
// index has given it to another row; a row whose path the other index already holds stays out.
// Returns the ids the rows have there.
std::vector<int64_t> carry_rows(sql::Db& from, sql::Db& to, const std::vector<int64_t>& ids) {
    constexpr std::string_view kColumns =
        "path, name, kind, created, width, height, app, window_title, starred, ocr_text, bytes, mode";
    std::vector<int64_t> out;
    for (const int64_t id : ids) {
        auto read = from.prepare(fmt::format("SELECT {} FROM items WHERE id = ?1", kColumns));
        if (!read || !read->bind(1, id) || !read->step().value_or(false)) continue;
        // The values are copied by their own storage class, as the other index stored them.
        auto copy = [&](bool with_id) -> Result<bool> {
            auto ins = QM_TRY(to.prepare(
                with_id ? fmt::format("INSERT OR IGNORE INTO items (id, {}) VALUES (?13,?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                                      kColumns)
                        : fmt::format("INSERT OR IGNORE INTO items ({}) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                                      kColumns)));
            for (int c = 0; c < 12; ++c) {
                if (read->is_null(c)) continue;
                if (auto n = read->get_int(c); n.ok())
                    QM_TRY(ins.bind(c + 1, *n));
                else
                    QM_TRY(ins.bind(c + 1, QM_TRY(read->get_text(c))));
            }
            if (with_id) QM_TRY(ins.bind(13, id));
            QM_TRY(ins.run());
            return to.changes() > 0;
        };
        auto kept = copy(true);
        if (kept.ok() && *kept) {
            out.push_back(id);
            continue;
        }
        auto moved = copy(false);
        if (moved.ok() && *moved) {
            out.push_back(to.last_insert_rowid());
        } else {
            const Error why = !kept.ok() ? kept.error() : !moved.ok() ? moved.error() : Error("the path is already indexed");
            log::warn(kTarget, "history: item {} not carried into the new index: {}", id, why.to_string());
        }
    }
    return out;
}

// Creates the schema unless another process did so first: the check and the creation share one
// write transaction.
Status create_schema(sql::Db& db) {
    return sql::write_transaction(db, [&]() -> Status {
        if (QM_TRY(query_int(db, "PRAGMA user_version")) == SCHEMA_VERSION) return ok();
        QM_TRY(db.exec(kSchema));
        return db.exec(fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION));
    });
}

// A new index gives its items ids from above `from`, so that an id a window or a job still holds
// from the index before finds no row instead of another file's.
void number_items_from(sql::Db& db, int64_t from) {
    if (Status numbered = db.exec(fmt::format("INSERT INTO sqlite_sequence(name, seq) VALUES('items', {})", from));
        !numbered)
        log::warn(kTarget, "history: new index numbers its items from 1: {}", numbered.error().to_string());
}

}  // namespace

namespace store {

Result<sql::Db> open_index(const fs::path& path, std::chrono::milliseconds busy_timeout) {
    const std::string text = path.native();
    auto opened = sql::Db::open(text);
    if (!opened) return std::move(opened).error().context(fmt::format("open {}", utf8_display(path)));
    sql::Db db = std::move(*opened);
    // SQLite gives its journal and shared-memory files the index's own mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        fs::permissions(fs::path(text + suffix), fs::perms::owner_read | fs::perms::owner_write, ec);
    }

    QM_TRY(db.set_busy_timeout(busy_timeout));
    {
        auto st = QM_TRY(db.prepare("PRAGMA journal_mode = WAL"));
        std::string mode;
        if (QM_TRY(st.step())) mode = st.get_text(0).value_or("");
        log::debug(kTarget, "history: journal mode {}", mode);
    }
    QM_TRY(db.exec("PRAGMA synchronous = NORMAL"));
    QM_TRY(db.exec("PRAGMA secure_delete = ON"));
    // Searches sort thousands of rows: in memory rather than through a temporary file.
    QM_TRY(db.exec("PRAGMA temp_store = MEMORY"));
    const int64_t version = QM_TRY(query_int(db, "PRAGMA user_version"));
    if (version >= 2)
        return Error(fmt::format("history index schema {} is newer than supported {}", version, SCHEMA_VERSION));
    if (version != 1) QM_TRY(create_schema(db));

    // SQLite before 3.42 does not know this option; the index works without it, only deleted
    // text may linger in free pages of the search index. It is not even tried there: the failed
    // write leaves the connection unable to wait for another's lock, so its later writes fail
    // with "database is locked" at once instead of waiting the busy timeout.
    if (sql::library_version() >= 3042000) {
        Status secure = db.exec("INSERT INTO items_fts(items_fts, rank) VALUES('secure-delete', 1)");
        // A damaged search index is a damaged index: the open repairs it as any other.
        if (!secure && is_corrupt(secure.error())) return std::move(secure).error();
        if (!secure) log::warn(kTarget, "history: search index secure-delete not set: {}", secure.error().message());
    } else {
        log::debug(kTarget, "history: search index secure-delete needs SQLite 3.42; not set");
    }
    return db;
}

bool is_corrupt(const Error& error) {
    const int code = sql::primary_code(error);
    return code == sql::kCorrupt || code == sql::kNotADb;
}

bool is_busy(const Error& error) {
    const int code = sql::primary_code(error);
    return code == sql::kBusy || code == sql::kLocked;
}

Result<sql::Db> set_aside_corrupt(const fs::path& index, const Error& why, std::chrono::milliseconds busy_timeout) {
    log::warn(kTarget, "history: index corrupt ({}); rebuilding", why.to_string());
    const fs::path meta = index.parent_path();
    std::error_code ec;
    fs::remove(meta / "index.sqlite.corrupt", ec);
    fs::rename(index, meta / "index.sqlite.corrupt", ec);
    if (ec) return Error::from_code(ec).context("move corrupt index aside");
    fs::remove(meta / "index.sqlite-wal", ec);
    fs::remove(meta / "index.sqlite-shm", ec);
    return open_index(index, busy_timeout);
}

}  // namespace store

HistoryStore::HistoryStore(fs::path root, sql::Db db, bool rebuilt, std::chrono::milliseconds busy_timeout)
    : root_(std::move(root)),
      root_components_(library_components(root_)),
      db_(std::move(db)),
      rebuilt_(rebuilt),
      busy_timeout_(busy_timeout),
      // An index rebuilt by the open that is damaged again is not rebuilt a second time.
      set_aside_(rebuilt),
      wal_(keeps_wal(db_)) {
    const std::string& text = root_.native();
    if (!text.empty() && text.back() != '/' && library_components(fs::path(text)) == root_components_)
        root_prefix_ = text + '/';
}

Result<std::shared_ptr<HistoryStore>> HistoryStore::open(const fs::path& root) { return open(root, OpenTiming{}); }

Result<std::shared_ptr<HistoryStore>> HistoryStore::open(const fs::path& root, const OpenTiming& timing) {
    // The folder holds the recognised text of every capture, thumbnails and edits: the user's
    // alone.
    // A folder made by another account (a family share, a history folder first used by someone
    // else) may be writable for us without being ours to narrow; the index still works there.
    const fs::path meta = root / ".quillmark";
    std::error_code ec;
    QM_TRY(make_meta_folder(meta));

    const fs::path index = meta / "index.sqlite";
    set_aside_unless_file(index);
    const bool fresh = !metadata_readable(index);

    std::optional<Result<sql::Db>> attempt;
    for (int n = 1; n <= kAttempts; ++n) {
        attempt.emplace(store::open_index(index, timing.busy_timeout));
        if (attempt->ok()) break;
        const Error& err = attempt->error();
        if (store::is_corrupt(err) || err.outermost().find("newer than supported") != std::string::npos) break;
        if (n < kAttempts) {
            log::warn(kTarget, "history: index not opened ({}); trying again", err.to_string());
            if (timing.sleep)
                timing.sleep(timing.retry_wait);
            else
                std::this_thread::sleep_for(timing.retry_wait);
        }
    }

    bool rebuilt = false;
    if (!attempt->ok()) {
        Error err = std::move(*attempt).error();
        if (!store::is_corrupt(err)) return err;
        attempt.emplace(store::set_aside_corrupt(index, err, timing.busy_timeout));
        if (!attempt->ok()) return std::move(*attempt).error();
        rebuilt = true;
    }

    // Thumbnails are named by item ids, and a new index numbers its items anew.
    if (fresh || rebuilt) fs::remove_all(meta / "thumbs", ec);

    auto store = std::make_shared<HistoryStore>(root, std::move(attempt->value()), rebuilt, timing.busy_timeout);
    if (!fresh && !rebuilt && !metadata_readable(meta / "starred.json")) store->write_starred_json();
    return store;
}

bool HistoryStore::set_aside_locked(int code) const {
    const std::error_code ec_code(code, sql::sqlite_category());
    const Error why(ec_code.message(), ec_code);
    if (set_aside_) {
        // The index that replaced a damaged one is damaged too (a failing disk, say): rebuilding
        // again and again would lose each capture's record as it came. The statements fail
        // until the next start, which repairs the file then.
        log::warn(kTarget, "history: index corrupt again ({}); left as it is until the next start", why.to_string());
        return false;
    }
    set_aside_ = true;
    // Windows and jobs still hold ids of the damaged index (a History list, a toast, a queued
    // re-compression), and a delete, star or edit goes by id: the new index numbers its items on
    // from above every id the old one gave out, so that an old id finds no row instead of
    // another file's. The old counter when it can still be read, else the clock in milliseconds
    // (more than any count of captures saved since an earlier such numbering).
    int64_t next_from = now_millis();
    if (auto st = db_.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'items'"); st.ok()) {
        if (auto row = st->step(); row.ok() && *row)
            if (auto seq = st->get_int(0); seq.ok() && *seq > 0) next_from = *seq;
    }
    // SQLite's files are closed before the damaged one moves and its journal files go.
    db_ = sql::Db();
    auto reopened = store::set_aside_corrupt(meta_dir() / "index.sqlite", why, busy_timeout_);
    if (!reopened) {
        log::warn(kTarget, "history: index not rebuilt: {}", reopened.error().to_string());
        return false;
    }
    db_ = std::move(reopened).value();
    number_items_from(db_, next_from);
    std::error_code ec;
    fs::remove_all(meta_dir() / "thumbs", ec);
    rebuilt_.store(true);
    repairs_.fetch_add(1);
    return true;
}

Result<sql::Db> HistoryStore::reopen_index_locked(bool& fresh) const {
    const fs::path meta = meta_dir();
    QM_TRY(make_meta_folder(meta));
    const fs::path index = meta / "index.sqlite";
    set_aside_unless_file(index);
    fresh = !metadata_readable(index);
    auto opened = store::open_index(index, busy_timeout_);
    if (opened || !store::is_corrupt(opened.error())) return opened;
    // What took the index's name is no index: set aside as a damaged one, and a new one made.
    fresh = true;
    return store::set_aside_corrupt(index, opened.error(), busy_timeout_);
}

bool HistoryStore::follow_index_locked() const {
    const fs::path index = meta_dir() / "index.sqlite";
    if (!db_.is_open()) {
        // A damaged index is left closed until the next start. One closed when no new log could
        // be made at its path (a folder in its place, no descriptor to spare) opens as soon as
        // one can: the saves refused meanwhile are in the folder, and the rescan that follows a
        // reopening finds them.
        if (!log_lost_) return false;
        bool fresh = false;
        auto again = reopen_index_locked(fresh);
        if (!again) return false;
        log::warn(kTarget, "history: the index {} is open again", utf8_display(index));
        db_ = std::move(again).value();
        // An index made anew meanwhile numbers on from above the ids windows and jobs still hold.
        if (fresh) {
            number_items_from(db_, now_millis());
            std::error_code ec;
            fs::remove_all(meta_dir() / "thumbs", ec);
        }
        wal_ = keeps_wal(db_);
        log_lost_ = false;
        rebuilt_.store(true);
        return true;
    }
    const fs::path wal(index.native() + "-wal"), shm(index.native() + "-shm");
    if (!db_.file_moved()) {
        if (!wal_ || (db_.log_at_path() && metadata_readable(shm))) return false;
        // The log was deleted or replaced under the connection, which still writes to its own:
        // nobody else would find those changes, and they would be lost with the process. They go
        // into the index file now, and the connection starts over with the log at the path (a
        // file that is no log is taken for an empty one, and written over).
        log::warn(kTarget, "history: the write-ahead log of {} was deleted or replaced; writing it into the index",
                  utf8_display(index));
        (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db_ = sql::Db();
        auto again = store::open_index(index, busy_timeout_);
        if (!again) {
            log::warn(kTarget, "history: index not opened again: {}", again.error().to_string());
            log_lost_ = true;
            return false;
        }
        db_ = std::move(again).value();
        wal_ = keeps_wal(db_);
        return false;
    }

    // The index file was deleted (alone or with its folder) or replaced. What the connection
    // wrote goes into its own file, whose log and shared-memory files, if still at the path,
    // would otherwise pass for those of the next index there.
    (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::error_code ec;
    fs::remove(wal, ec);
    fs::remove(shm, ec);
    bool fresh = false;
    auto opened = reopen_index_locked(fresh);
    if (!opened) {
        // The items saved meanwhile stay in the old file and are carried over once a new index
        // can be opened.
        if (!lost_)
            log::warn(kTarget, "history: the index {} is gone and no new one can be opened there: {}",
                      utf8_display(index), opened.error().to_string());
        lost_ = true;
        return false;
    }
    lost_ = false;
    log::warn(kTarget, "history: the index {} was deleted or replaced; a new one takes its place", utf8_display(index));
    sql::Db next = std::move(opened).value();
    // Windows and jobs still hold the old index's ids: a new index numbers on from above them.
    if (fresh) {
        number_items_from(next, std::max(item_sequence(db_), item_sequence(next)));
    }
    session_ids_ = carry_rows(db_, next, session_ids_);
    db_.keep_journal_files_on_close();
    db_ = std::move(next);
    wal_ = keeps_wal(db_);
    // Thumbnails are named by the old index's ids.
    fs::remove_all(meta_dir() / "thumbs", ec);
    rebuilt_.store(true);
    repairs_.fetch_add(1);
    return true;
}

HistoryStore::Locked::Locked(const HistoryStore& s) : store_(s), guard_(s.mutex_), db_(s.db_) {
    reopened_ = s.follow_index_locked();
}

HistoryStore::Locked::~Locked() {
    const int code = db_.take_corrupt();
    bool rebuilt = reopened_;
    if (code != 0 && store_.set_aside_locked(code)) rebuilt = true;
    guard_.unlock();
    if (!rebuilt) return;
    // A folder made again has lost the star list with the index.
    if (reopened_ && !metadata_readable(store_.meta_dir() / "starred.json")) store_.write_starred_json();
    std::function<void()> listener;
    {
        std::lock_guard lock(store_.listener_mutex_);
        listener = store_.rebuilt_listener_;
    }
    if (listener) listener();
}

void HistoryStore::set_rebuilt_listener(std::function<void()> listener) const {
    std::lock_guard lock(listener_mutex_);
    rebuilt_listener_ = std::move(listener);
}

}  // namespace qm::history
