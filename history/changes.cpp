// Changes to single items after they were saved: stars, recognised text, the file size, and
// deletion with the item's file, thumbnail and editable sidecar.
#include <fmt/format.h>

#include <exception>

#include "core/base/log.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

// Stores the flag, then rewrites the star list. An id without a row updates nothing yet still
// succeeds, so the rewrite happens either way.
Status HistoryStore::set_starred(int64_t id, bool starred) const {
    {
        // The inner block finalises the statement and then releases the store lock before
        // write_starred_json runs.
        auto db = lock();
        auto st = QM_TRY(db->prepare("UPDATE items SET starred = ?2 WHERE id = ?1"));
        QM_TRY(st.bind(1, id));
        QM_TRY(st.bind(2, int64_t(starred ? 1 : 0)));
        QM_TRY(st.run());
    }
    write_starred_json();
    return ok();
}

// An empty text is stored as an empty string, not as NULL, so an image without words still counts
// as recognised. An unknown id is no error.
Status HistoryStore::set_ocr_text(int64_t id, std::string_view text) const {
    auto db = lock();
    auto st = QM_TRY(db->prepare("UPDATE items SET ocr_text = ?2 WHERE id = ?1"));
    QM_TRY(st.bind(1, id));
    QM_TRY(st.bind(2, text));
    return st.run();
}

Status HistoryStore::refresh_bytes(int64_t id) const {
    // The lookup and the stat both come before the lock is taken, and a failed stat returns before
    // the row is touched, so the old size stays.
    const auto item = QM_TRY(get(id));
    if (!item) return Error(fmt::format("history item {} not found", id));
    std::error_code ec;
    const auto size = fs::file_size(item->path, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("stat {}", utf8_display(item->path)));
    auto db = lock();
    auto st = QM_TRY(db->prepare("UPDATE items SET bytes=?2 WHERE id=?1"));
    QM_TRY(st.bind(1, id));
    QM_TRY(st.bind(2, int64_t(size)));
    return st.run();
}

// The file goes first: if it cannot be removed, the row, thumbnail and sidecar all stay and the
// call can be repeated. An id that get does not find counts as already deleted.
Status HistoryStore::delete_(int64_t id) const {
    const auto item = QM_TRY(get(id));
    if (!item) return ok();
    if (Status s = remove_file(item->path); !s)
        return std::move(s).error().context(fmt::format("delete {}", utf8_display(item->path)));
    delete_sidecars(id, item->path);
    {
        auto db = lock();
        auto st = QM_TRY(db->prepare("DELETE FROM items WHERE id = ?1"));
        QM_TRY(st.bind(1, id));
        QM_TRY(st.run());
    }
    // `item` was read before the row went, so its flag is still known here; the rewrite comes
    // after the DELETE so that the list no longer names the item.
    if (item->starred) write_starred_json();
    return ok();
}

// Best effort: nothing here is reported to delete_, which goes on to remove the row. The thumbnail
// is found by id, the sidecar by the image's path.
void HistoryStore::delete_sidecars(int64_t id, const fs::path& path) const {
    (void)remove_file(thumb_path(id));
    if (!is_library_file(path)) return;
    // An exception escaping here would leave the row behind for a file that is already gone.
    try {
        Status s = annotate::delete_sidecar(path);
        if (!s) log::warn(kTarget, "history: delete sidecar for {}: {}", utf8_display(path), s.error().to_string());
    } catch (...) {
        log::warn(kTarget, "history: delete sidecar for {} panicked", utf8_display(path));
    }
}

// TRUNCATE copies the log into the database and cuts the log file to zero bytes. A failure is only
// logged.
void HistoryStore::checkpoint() const {
    auto db = lock();
    Status s = db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!s) log::debug(kTarget, "history: checkpoint: {}", s.error().message());
}

bool HistoryStore::release_memory() const {
    std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return false;
    Status s = db_.exec("PRAGMA shrink_memory");
    if (!s) log::debug(kTarget, "history: shrink memory: {}", s.error().message());
    return s.ok();
}

}  // namespace qm::history
