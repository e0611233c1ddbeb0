// Retention: the age limit and the size cap of the history folder. Only items the program saved
// itself are candidates; starred items and files a rescan found stay, and starred items still
// count towards the size.
#include <fmt/format.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/base/log.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

// Outside the anonymous namespace: a candidate, a class of the header, holds one. What a
// candidate's file looked like when the pass chose it: a file saved again since (or
// put in its place) is no longer the capture the pass meant to delete.
struct FileStamp {
    bool exists = false;
    uintmax_t size = 0;
    fs::file_time_type written{};
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t add_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t cutoff_ms(uint32_t keep_days) { return now_millis() - int64_t(keep_days) * kDayMs; }

int64_t cap_of(uint64_t byte_cap) { return byte_cap > uint64_t(kMax) ? kMax : int64_t(byte_cap); }

struct Row {
    int64_t id = 0;
    std::string path;
    int64_t bytes = 0;
    int64_t created = 0;
    bool starred = false;
};

// The columns id, path, bytes, created and starred. One value at a time: a return from the
// middle of a braced initialiser would leave the members built so far undestroyed.
Result<Row> read_row(const sql::Stmt& st) {
    Row r;
    r.id = QM_TRY(st.get_int(0));
    r.path = QM_TRY(st.get_text(1));
    r.bytes = QM_TRY(st.get_int(2));
    r.created = QM_TRY(st.get_int(3));
    r.starred = QM_TRY(st.get_int(4)) != 0;
    return r;
}

FileStamp stamp_of(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return {};
    FileStamp s{true, 0, {}};
    if (fs::is_regular_file(status)) s.size = fs::file_size(path, ec);
    s.written = fs::last_write_time(path, ec);
    return s;
}

}  // namespace

// One item the pass chose, as it was when chosen.
struct HistoryStore::Candidate {
    int64_t id = 0;
    std::string path;
    FileStamp file;
};

std::function<void(int64_t)> test_hooks::before_retention_delete;

// Deletes a chosen item unless it changed since it was chosen: starred, marked as found by a
// rescan, pointed at another file, made younger than `cutoff` (when given), or its file saved
// again. The look and the deletion of the file and the row share one write transaction, so a
// star set through any connection lands either before it (the item stays) or after it (on an
// item already gone). True when the item went.
Result<bool> HistoryStore::retire(const Candidate& c, std::optional<int64_t> cutoff) const {
    if (test_hooks::before_retention_delete) test_hooks::before_retention_delete(c.id);
    bool gone = false;
    {
        auto db = lock();
        gone = QM_TRY(sql::write_transaction(*db, [&]() -> Result<bool> {
            auto st = QM_TRY(db->prepare("SELECT starred, mode, path, created FROM items WHERE id = ?1"));
            QM_TRY(st.bind(1, c.id));
            if (!QM_TRY(st.step())) return false;
            if (QM_TRY(st.get_int(0)) != 0 || QM_TRY(st.get_text(1)) == kExternal || QM_TRY(st.get_text(2)) != c.path)
                return false;
            if (cutoff && QM_TRY(st.get_int(3)) >= *cutoff) return false;
            if (stamp_of(fs::path(c.path)) != c.file) return false;
            if (Status removed = remove_file(fs::path(c.path)); !removed)
                return std::move(removed).error().context(fmt::format("delete {}", utf8_display(fs::path(c.path))));
            auto del = QM_TRY(db->prepare("DELETE FROM items WHERE id = ?1"));
            QM_TRY(del.bind(1, c.id));
            QM_TRY(del.run());
            return true;
        }));
    }
    if (gone) delete_sidecars(c.id, fs::path(c.path));
    return gone;
}

int64_t HistoryStore::item_footprint(int64_t id, const fs::path& path, int64_t stored_bytes) const {
    uint64_t extra = 0;
    auto add_file = [&](const fs::path& p) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (!ec) extra = extra + size < extra ? UINT64_MAX : extra + size;
    };
    for (const fs::path& p : annotate::sidecar_files(path)) add_file(p);
    add_file(thumb_path(id));
    const int64_t extra_capped = extra > uint64_t(kMax) ? kMax : int64_t(extra);
    return add_sat(stored_bytes, extra_capped);
}

Result<uint32_t> HistoryStore::apply_retention(uint32_t keep_days, uint64_t byte_cap) const {
    uint32_t removed = 0;
    auto remove_one = [&](const Candidate& c, std::optional<int64_t> cutoff) {
        Result<bool> r = retire(c, cutoff);
        if (r) {
            removed += *r ? 1 : 0;
            return *r;
        }
        log::warn(kTarget, "history: retention could not delete {}: {}", c.id, r.error().to_string());
        return false;
    };
    // A failed query ends the pass; what was removed before stays removed.
    auto fail = [&](Error e) -> Result<uint32_t> {
        checkpoint();
        return e;
    };

    if (keep_days != 0) {
        const int64_t cutoff = cutoff_ms(keep_days);
        std::vector<Candidate> old;
        {
            auto db = lock();
            auto st = db->prepare("SELECT id, path FROM items WHERE starred = 0 AND mode <> ?2 AND created < ?1");
            if (!st) return fail(std::move(st).error());
            Status b = st->bind(1, cutoff);
            if (b) b = st->bind(2, kExternal);
            if (!b) return fail(std::move(b).error());
            for (;;) {
                auto row = st->step();
                if (!row) return fail(std::move(row).error());
                if (!*row) break;
                auto id = st->get_int(0);
                if (!id) return fail(std::move(id).error());
                auto path = st->get_text(1);
                if (!path) return fail(std::move(path).error());
                if (is_library_file(fs::path(*path))) old.push_back({*id, std::move(*path), {}});
            }
        }
        for (Candidate& c : old) c.file = stamp_of(fs::path(c.path));
        for (const Candidate& c : old) remove_one(c, cutoff);
    }

    if (byte_cap != 0) {
        const int64_t cap = cap_of(byte_cap);
        std::vector<Row> rows;
        {
            auto db = lock();
            auto st = db->prepare(
                "SELECT id, path, bytes, created, starred FROM items WHERE mode <> ?1 ORDER BY created ASC, id ASC");
            if (!st) return fail(std::move(st).error());
            if (Status b = st->bind(1, kExternal); !b) return fail(std::move(b).error());
            for (;;) {
                auto row = st->step();
                if (!row) return fail(std::move(row).error());
                if (!*row) break;
                auto r = read_row(*st);
                if (r)
                    rows.push_back(std::move(*r));
                else
                    log_skipped_row("retention", r.error());
            }
        }
        int64_t total = 0;
        std::vector<std::pair<Candidate, int64_t>> candidates;
        for (const Row& r : rows) {
            if (!is_library_file(fs::path(r.path))) continue;
            const int64_t footprint = item_footprint(r.id, fs::path(r.path), r.bytes);
            total = add_sat(total, footprint);
            if (!r.starred) candidates.emplace_back(Candidate{r.id, r.path, stamp_of(fs::path(r.path))}, footprint);
        }
        for (const auto& [c, footprint] : candidates) {
            if (total <= cap) break;
            if (remove_one(c, std::nullopt)) total -= footprint;
        }
    }

    if (removed > 0) checkpoint();
    return removed;
}

Result<RetentionPreview> HistoryStore::retention_preview(uint32_t keep_days, uint64_t byte_cap) const {
    const int64_t cutoff = keep_days != 0 ? cutoff_ms(keep_days) : 0;
    std::vector<Row> rows;
    {
        auto db = lock();
        auto st = QM_TRY(db->prepare(
            "SELECT id, path, bytes, created, starred FROM items WHERE mode <> ?1                  "
            "ORDER BY created ASC, id ASC"));
        QM_TRY(st.bind(1, kExternal));
        while (QM_TRY(st.step())) {
            auto r = read_row(st);
            if (!r)
                log_skipped_row("retention", r.error());
            else if (is_library_file(fs::path(r->path)))
                rows.push_back(std::move(*r));
        }
    }
    uint32_t count = 0;
    int64_t freed = 0, total = 0;
    std::vector<int64_t> candidates;
    for (const Row& r : rows) {
        const bool aged = keep_days != 0 && !r.starred && r.created < cutoff;
        if (byte_cap == 0 && !aged) continue;
        const int64_t footprint = item_footprint(r.id, fs::path(r.path), r.bytes);
        if (aged) {
            ++count;
            freed = add_sat(freed, footprint);
        } else {
            if (!r.starred) candidates.push_back(footprint);
            total = add_sat(total, footprint);
        }
    }
    if (byte_cap != 0) {
        const int64_t cap = cap_of(byte_cap);
        for (int64_t footprint : candidates) {
            if (total <= cap) break;
            ++count;
            freed = add_sat(freed, footprint);
            total -= footprint;
        }
    }
    return RetentionPreview{count, freed < 0 ? 0 : uint64_t(freed)};
}

}  // namespace qm::history
