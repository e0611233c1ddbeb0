// The history store: the index of one history folder. A SQLite database with a full-text table
// (in the folder ".quillmark" of the history folder) lists every saved capture and recording
// with its thumbnail, star, recognised text and source; the store searches it, keeps it within
// the retention limits and brings it back in line with the folder's files.
//
// One HistoryStore owns one database connection behind a lock and is shared by reference count
// (std::shared_ptr) between everyone who needs it. Every operation may run on any thread; each
// holds the lock only while its SQL runs, never while it reads, decodes or deletes files.
//
// Paths on Linux are case-sensitive while the index compares stored paths without regard to
// the case of ASCII letters. The store treats two paths as the same file only when their texts
// are equal (and a folder as the history folder only when it is spelt exactly as the root), so
// two files whose names differ only in letter case are never merged into one item: the first
// one indexed keeps the row and the other is reported instead of being indexed. A file renamed
// only in letter case keeps its item when the rescan re-points the row to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"
#include "core/naming/local_time.hpp"
#include "history/sqlite.hpp"

namespace qm::history {

inline constexpr int64_t SCHEMA_VERSION = 1;

// The twelve columns every whole-item query selects, in the order item_from_row reads them.
inline constexpr std::string_view ITEM_COLUMNS =
    "id, path, kind, created, width, height, app, window_title, starred, ocr_text, bytes, mode";

enum class ItemKind : int { Image = 0, Video = 1, Gif = 2 };

struct HistoryItem {
    int64_t id = 0;
    std::filesystem::path path;
    ItemKind kind = ItemKind::Image;
    naming::LocalDateTime created;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string app;
    std::string window_title;
    bool starred = false;
    std::optional<std::string> ocr_text;
    uint64_t bytes = 0;
    std::string mode;
};

struct NewHistoryItem {
    std::filesystem::path path;
    std::string app;
    std::string window_title;
    std::string mode;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<ItemKind> kind;
};

struct HistoryQuery {
    std::optional<std::string> text;
    std::optional<std::string> app;
    std::optional<naming::LocalDateTime> since;
    uint64_t limit = 0;
    uint64_t offset = 0;
    bool starred_only = false;
    std::optional<ItemKind> kind;
};

struct AppFacet {
    std::string app;
    int64_t count = 0;
    friend bool operator==(const AppFacet&, const AppFacet&) = default;
};

struct HistoryStats {
    int64_t total = 0;
    int64_t starred = 0;
    int64_t recordings = 0;
    int64_t bytes = 0;
    friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

struct RetentionPreview {
    uint32_t count = 0;
    uint64_t bytes = 0;
    friend bool operator==(const RetentionPreview&, const RetentionPreview&) = default;
};

// What open uses for its waits: the busy timeout of the connection, the pause between two
// attempts and the call that pauses. Tests shorten the waits; the program uses the defaults.
struct OpenTiming {
    std::chrono::milliseconds busy_timeout{5000};
    std::chrono::milliseconds retry_wait{400};
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the calling thread sleeps
};

class HistoryStore {
public:
    // Opens (creating or repairing when needed) the index of the history folder `root`.
    static Result<std::shared_ptr<HistoryStore>> open(const std::filesystem::path& root);
    static Result<std::shared_ptr<HistoryStore>> open(const std::filesystem::path& root, const OpenTiming& timing);

    const std::filesystem::path& root() const { return root_; }
    // True when the index was found corrupt and rebuilt (by open, or when a later statement found
    // it damaged); cleared by the next rescan.
    bool rebuilt() const { return rebuilt_.load(); }
    // Called, on whichever thread found the damage and after the store's lock is released, when
    // the open index was found corrupt, set aside and replaced by a new empty one: its owner has
    // the rescan fill it again. An empty function removes the listener.
    void set_rebuilt_listener(std::function<void()> listener) const;

    // ---- Library files and the star list ----
    bool is_library_file(const std::filesystem::path& path) const;
    std::filesystem::path thumb_path(int64_t id) const;
    // Rewrites starred.json from the database; failures are logged.
    void write_starred_json() const;

    // ---- Items ----
    Result<std::optional<HistoryItem>> get(int64_t id) const;
    Result<int64_t> record_saved(NewHistoryItem item) const;
    Status update_after_edit(int64_t id, uint32_t width, uint32_t height) const;

    // ---- Thumbnails ----
    Status write_thumbnail(int64_t id, const Rgba& image) const;
    // As write_thumbnail for raw RGBA bytes that may be longer than width x height x 4.
    Status write_thumbnail_raw(int64_t id, uint32_t width, uint32_t height, std::span<const uint8_t> data) const;
    Result<std::optional<std::filesystem::path>> ensure_thumbnail(int64_t id, uint32_t largest_edge) const;

    // ---- Search, facets and statistics ----
    Result<std::vector<HistoryItem>> search(const HistoryQuery& query) const;
    Result<std::vector<AppFacet>> app_facets() const;
    Result<HistoryStats> stats() const;
    Result<std::vector<HistoryItem>> pending_ocr(uint64_t limit) const;

    // ---- Stars, OCR text and deletion ----
    Status set_starred(int64_t id, bool starred) const;
    Status set_ocr_text(int64_t id, std::string_view text) const;
    Status refresh_bytes(int64_t id) const;
    Status delete_(int64_t id) const;
    void delete_sidecars(int64_t id, const std::filesystem::path& path) const;
    void checkpoint() const;
    // Gives back the connection's page cache and other memory SQLite can spare (the pages are
    // read again from the file when next needed). Never waits: false when the store is busy.
    bool release_memory() const;

    // ---- Retention ----
    Result<uint32_t> apply_retention(uint32_t keep_days, uint64_t byte_cap) const;
    Result<RetentionPreview> retention_preview(uint32_t keep_days, uint64_t byte_cap) const;
    int64_t item_footprint(int64_t id, const std::filesystem::path& path, int64_t stored_bytes) const;

    // ---- Rescan ----
    Result<std::pair<uint32_t, uint32_t>> rescan() const;

    // The connection under the store's lock, for the operations of this module. The guard
    // holds the lock for as long as it lives. When SQLite answered one of the statements run
    // under it as corrupt, the guard sets the damaged index aside and opens a new one before it
    // lets the lock go (once in the store's life), whatever the operation made of the error.
    // Before any statement runs, it makes sure that the connection still has the index at the
    // folder's path open (see follow_index_locked).
    class Locked {
    public:
        explicit Locked(const HistoryStore& s);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        sql::Db& operator*() const { return db_; }
        sql::Db* operator->() const { return &db_; }

    private:
        const HistoryStore& store_;
        std::unique_lock<std::mutex> guard_;
        sql::Db& db_;
        bool reopened_ = false;
    };
    Locked lock() const { return Locked(*this); }

    HistoryStore(std::filesystem::path root, sql::Db db, bool rebuilt,
                 std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000));

private:
    std::filesystem::path meta_dir() const { return root_ / ".quillmark"; }
    // With the lock held: the connection's index found corrupt (SQLite's result code) is set
    // aside and a new one opened in its place. False when nothing was done: the store already
    // did this once, or the new index could not be opened (the connection then stays closed).
    bool set_aside_locked(int code) const;
    // With the lock held, before a statement runs: when the index file the connection has open is
    // no longer at its path (deleted, alone or with its folder, or replaced by another file), a new
    // index is opened there (the folder made again), this run's saved items are carried into it
    // from the old one, and true is returned: the owner then has the rescan fill it from the
    // folder. When only the write-ahead log or its shared-memory index was deleted, the log is
    // written into the index and the connection opened again, losing nothing. When no new index
    // can be opened there (a file in the folder's way), the connection goes on in its old file and
    // the next operation tries again, carrying over what was saved meanwhile.
    bool follow_index_locked() const;
    // Opens the index at its path for follow_index_locked: created or repaired like open does.
    Result<sql::Db> reopen_index_locked(bool& fresh) const;
    // One item a retention pass chose, and its deletion unless it changed since.
    struct Candidate;
    Result<bool> retire(const Candidate& candidate, std::optional<int64_t> cutoff) const;

    std::filesystem::path root_;
    std::vector<std::string> root_components_;  // as is_library_file compares them
    // The root's own text and a separator, when a path of that text plus a plain name is sure to
    // compare equal to root_components_ (empty otherwise): the quick test of is_library_file.
    std::string root_prefix_;
    mutable std::mutex mutex_;
    mutable sql::Db db_;
    mutable std::atomic<bool> rebuilt_;
    std::chrono::milliseconds busy_timeout_;
    mutable bool set_aside_ = false;         // under mutex_: the one set-aside was done
    mutable std::atomic<uint32_t> repairs_{0};  // set-asides while open (record_saved retries after one)
    mutable bool lost_ = false;                // under mutex_: the index vanished, none opened since
    mutable bool wal_ = false;                 // under mutex_: the connection keeps a write-ahead log
    mutable bool log_lost_ = false;            // under mutex_: closed, as no log could be made again
    mutable std::vector<int64_t> session_ids_; // under mutex_: items record_saved wrote since the open
    mutable std::mutex listener_mutex_;
    mutable std::function<void()> rebuilt_listener_;
};

// The scratch folder ".quillmark/tmp" of the history folder `root`, in which recordings are
// written and exports made: made when missing, and a file (or a link to no folder) in the place
// of it or of ".quillmark" is moved aside first, as the store does with its own folders.
Result<std::filesystem::path> scratch_folder(const std::filesystem::path& root);

namespace test_hooks {
// Called by a retention pass just before it deletes an item it chose (with the item's id), so
// tests can change the item at that moment the way another window or process could.
extern std::function<void(int64_t)> before_retention_delete;
}  // namespace test_hooks

// Module functions that the operations share.
namespace store {

// Opens one index file and brings it to schema version 1.
Result<sql::Db> open_index(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout);
inline Result<sql::Db> open_index(const std::filesystem::path& path) {
    return open_index(path, std::chrono::milliseconds(5000));
}
// True when the error is SQLite's SQLITE_CORRUPT or SQLITE_NOTADB.
bool is_corrupt(const Error& error);
// True when the error is SQLite's SQLITE_BUSY or SQLITE_LOCKED: another connection held the
// index's lock beyond the busy timeout; the same write can succeed later.
bool is_busy(const Error& error);
// Sets a corrupt index file aside as index.sqlite.corrupt in its folder (replacing an older one),
// drops its write-ahead log and shared-memory files and opens a new empty index in its place.
// `why` is logged as the cause.
Result<sql::Db> set_aside_corrupt(const std::filesystem::path& index, const Error& why,
                                  std::chrono::milliseconds busy_timeout);

std::optional<ItemKind> kind_from_extension(const std::filesystem::path& path);
// The same for a file name.
std::optional<ItemKind> kind_from_name(std::string_view name);
// Width and height from the file's header; (0, 0) when they cannot be read.
std::pair<uint32_t, uint32_t> image_dimensions(const std::filesystem::path& path);
// The local offsets already looked up while reading one list of rows, since reading the zone is
// a system call: at each UTC midnight met, and by quarter hour (every change of a zone's offset
// falls on a quarter hour) within a day whose two midnights differ, the day of a change.
struct OffsetCache {
    std::unordered_map<int64_t, std::chrono::seconds> at_midnight;
    std::unordered_map<int64_t, std::chrono::seconds> by_quarter;
};
// One row of ITEM_COLUMNS.
Result<HistoryItem> item_from_row(const sql::Stmt& row, OffsetCache* offsets = nullptr);
// The search terms of a text: its runs of letters and digits, in order.
std::vector<std::string_view> fts_terms(std::string_view text);
// The statement of a search and its parameters, bound by position in order.
struct SearchStatement {
    std::string sql;
    std::vector<std::variant<int64_t, std::string>> params;
};
SearchStatement search_statement(const HistoryQuery& query);
// The full-text expression of a search: every term in double quotes, the last one followed by
// "*" (a prefix).
std::string fts_expression(const std::vector<std::string_view>& terms);

// The path as the index keeps it: its own bytes. A Linux file name is any string of bytes, not
// always UTF-8, and SQLite keeps the bytes of a text as they are given, so every file operation on
// a stored path reaches the very file that was indexed.
std::string stored_path(const std::filesystem::path& path);
// The file name as text, malformed UTF-8 replaced ("" when none): what is shown and searched.
std::string name_text(const std::filesystem::path& path);
// The file name as text in the full Unicode lower-case mapping, as starred.json keeps it.
std::string lower_name(const std::filesystem::path& path);

}  // namespace store

}  // namespace qm::history
