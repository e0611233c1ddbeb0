// Item records: reading a row back, looking an item up, and recording a saved file.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/base/log.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

namespace {

uint32_t to_u32(int64_t v) { return v < 1 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v); }

naming::LocalDateTime local_from_millis(int64_t ms, store::OffsetCache* cache) {
    using namespace std::chrono;
    int64_t ns;
    if (__builtin_mul_overflow(ms, int64_t(1'000'000), &ns)) return naming::local_now();
    const sys_time<nanoseconds> t{nanoseconds(ns)};
    const sys_seconds secs = floor<seconds>(t);
    if (!cache) return naming::LocalDateTime::from_sys_time(t, naming::local_offset_at(secs));
    // A day that starts and ends on the same offset keeps it throughout: zones change their
    // offset at most once a day.
    const int64_t day = floor<days>(secs).time_since_epoch().count();
    const auto midnight = [&](int64_t d) {
        auto [it, fresh] = cache->at_midnight.try_emplace(d, seconds(0));
        if (fresh) it->second = naming::local_offset_at(sys_seconds(days(d)));
        return it->second;
    };
    if (const seconds start = midnight(day); start == midnight(day + 1))
        return naming::LocalDateTime::from_sys_time(t, start);
    const int64_t mins = floor<minutes>(secs).time_since_epoch().count();
    const int64_t quarter = mins >= 0 ? mins / 15 : -((-mins + 14) / 15);
    auto [it, fresh] = cache->by_quarter.try_emplace(quarter, seconds(0));
    if (fresh) it->second = naming::local_offset_at(sys_seconds(minutes(quarter * 15)));
    return naming::LocalDateTime::from_sys_time(t, it->second);
}

struct FileFacts {
    uint64_t size = 0;
    int64_t modified_ms = 0;
};

Result<FileFacts> stat_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("stat {}", utf8_display(path)));
    const auto mtime = fs::last_write_time(path, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("stat {}", utf8_display(path)));
    return FileFacts{size, unix_millis(mtime)};
}

}  // namespace

void log_skipped_row(std::string_view where, const Error& error) {
    log::warn(kTarget, "history: {} skipped a row of the index: {}", where, error.to_string());
}

namespace store {

Result<HistoryItem> item_from_row(const sql::Stmt& row, OffsetCache* offsets) {
    HistoryItem item;
    item.id = QM_TRY(row.get_int(0));
    item.path = fs::path(QM_TRY(row.get_text(1)));
    const int64_t kind = QM_TRY(row.get_int(2));
    item.kind = kind == 1 ? ItemKind::Video : kind == 2 ? ItemKind::Gif : ItemKind::Image;
    item.created = local_from_millis(QM_TRY(row.get_int(3)), offsets);
    item.width = to_u32(QM_TRY(row.get_int(4)));
    item.height = to_u32(QM_TRY(row.get_int(5)));
    item.app = QM_TRY(row.get_text(6));
    item.window_title = QM_TRY(row.get_text(7));
    item.starred = QM_TRY(row.get_int(8)) != 0;
    item.ocr_text = QM_TRY(row.get_opt_text(9));
    const int64_t bytes = QM_TRY(row.get_int(10));
    item.bytes = bytes < 1 ? 0 : uint64_t(bytes);
    item.mode = QM_TRY(row.get_text(11));
    return item;
}

}  // namespace store

Result<std::optional<HistoryItem>> HistoryStore::get(int64_t id) const {
    std::optional<HistoryItem> item;
    {
        auto db = lock();
        auto st = QM_TRY(db->prepare(fmt::format("SELECT {} FROM items WHERE id = ?1", ITEM_COLUMNS)));
        QM_TRY(st.bind(1, id));
        if (QM_TRY(st.step())) item = QM_TRY(store::item_from_row(st));
    }
    if (item && !is_library_file(item->path)) item.reset();
    return item;
}

Result<int64_t> HistoryStore::record_saved(NewHistoryItem item) const {
    // The index keeps absolute paths; a relative one would name no file of the library.
    if (item.path.is_relative()) {
        std::error_code ec;
        auto absolute = fs::absolute(item.path, ec);
        if (ec) return Error::from_code(ec).context(fmt::format("record {}", utf8_display(item.path)));
        item.path = absolute.lexically_normal();
    }
    const FileFacts facts = QM_TRY(stat_file(item.path));
    ItemKind kind = item.kind.value_or(store::kind_from_extension(item.path).value_or(ItemKind::Image));
    if (kind != ItemKind::Video && (item.width == 0 || item.height == 0))
        std::tie(item.width, item.height) = store::image_dimensions(item.path);
    const std::string path = store::stored_path(item.path);
    const std::string name = store::name_text(item.path);
    // Linux keeps no creation time that portable code can read: the last write stands in for it.
    const int64_t created = facts.modified_ms;

    // The index finds stored paths without regard to ASCII case. A stored path that differs from
    // this one only in letter case names another file on Linux: while that file exists the two
    // must not share a row, so this save is refused rather than merged into the other item;
    // once that file is gone, its row is taken over as an overwrite of this path.
    std::string vanished;
    bool retried_after_repair = false;
    for (int round = 0; round < 3; ++round) {
        std::optional<int64_t> inserted, overwritten;
        bool was_starred = false;
        std::string other;
        const uint32_t repairs = repairs_.load();
        Status written = ok();
        {
            auto db = lock();
            written = sql::write_transaction(*db, [&]() -> Status {
                auto look = QM_TRY(db->prepare("SELECT id, starred, path FROM items WHERE path = ?1"));
                QM_TRY(look.bind(1, path));
                if (!QM_TRY(look.step())) {
                    auto ins = QM_TRY(db->prepare(
                        "INSERT INTO items (path, name, kind, created, width, height, app, window_title, bytes, mode) "
                        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"));
                    QM_TRY(ins.bind(1, path));
                    QM_TRY(ins.bind(2, name));
                    QM_TRY(ins.bind(3, int64_t(kind)));
                    QM_TRY(ins.bind(4, created));
                    QM_TRY(ins.bind(5, int64_t(item.width)));
                    QM_TRY(ins.bind(6, int64_t(item.height)));
                    QM_TRY(ins.bind(7, std::string_view(item.app)));
                    QM_TRY(ins.bind(8, std::string_view(item.window_title)));
                    QM_TRY(ins.bind(9, int64_t(facts.size)));
                    QM_TRY(ins.bind(10, std::string_view(item.mode)));
                    QM_TRY(ins.run());
                    inserted = db->last_insert_rowid();
                    return ok();
                }
                const int64_t id = QM_TRY(look.get_int(0));
                was_starred = QM_TRY(look.get_int(1)) != 0;
                const std::string stored = QM_TRY(look.get_text(2));
                if (stored != path && (vanished.empty() || stored != vanished)) {
                    other = stored;
                    return ok();
                }
                const bool repoint = stored != path;
                auto up = QM_TRY(db->prepare(
                    repoint ? "UPDATE items SET kind=?2, width=?3, height=?4, app=?5, window_title=?6, mode=?7, "
                              "bytes=?8, name=?9, ocr_text=NULL, created=?10, starred=0, path=?11 WHERE id=?1"
                            : "UPDATE items SET kind=?2, width=?3, height=?4, app=?5, window_title=?6, mode=?7, "
                              "bytes=?8, name=?9, ocr_text=NULL, created=?10, starred=0 WHERE id=?1"));
                QM_TRY(up.bind(1, id));
                QM_TRY(up.bind(2, int64_t(kind)));
                QM_TRY(up.bind(3, int64_t(item.width)));
                QM_TRY(up.bind(4, int64_t(item.height)));
                QM_TRY(up.bind(5, std::string_view(item.app)));
                QM_TRY(up.bind(6, std::string_view(item.window_title)));
                QM_TRY(up.bind(7, std::string_view(item.mode)));
                QM_TRY(up.bind(8, int64_t(facts.size)));
                QM_TRY(up.bind(9, name));
                QM_TRY(up.bind(10, created));
                if (repoint) QM_TRY(up.bind(11, path));
                QM_TRY(up.run());
                overwritten = id;
                return ok();
            });
            // This run's items are carried into a new index should this one be deleted.
            if (written && (inserted || overwritten)) {
                const int64_t id = inserted ? *inserted : *overwritten;
                if (std::find(session_ids_.begin(), session_ids_.end(), id) == session_ids_.end())
                    session_ids_.push_back(id);
            }
        }
        if (!written) {
            // The index this save met was damaged and has just been replaced by a new one (when
            // the guard above let the lock go): the record goes into the new index rather than
            // being lost with the old one.
            if (store::is_corrupt(written.error()) && repairs_.load() != repairs && !retried_after_repair) {
                retried_after_repair = true;
                --round;
                continue;
            }
            return std::move(written).error();
        }
        if (inserted) return *inserted;
        if (overwritten) {
            (void)remove_file(thumb_path(*overwritten));
            if (was_starred) write_starred_json();
            return *overwritten;
        }
        if (metadata_readable(fs::path(other)))
            return Error(fmt::format("history index already holds {}, whose name differs only in letter case",
                                     other))
                .context(fmt::format("record {}", utf8_display(item.path)));
        vanished = other;
    }
    return Error("the index kept changing while the item was recorded")
        .context(fmt::format("record {}", utf8_display(item.path)));
}

Status HistoryStore::update_after_edit(int64_t id, uint32_t width, uint32_t height) const {
    auto item = QM_TRY(get(id));
    if (!item) return Error(fmt::format("history item {} not found", id));
    const FileFacts facts = QM_TRY(stat_file(item->path));
    {
        auto db = lock();
        auto st = QM_TRY(db->prepare("UPDATE items SET width=?2, height=?3, bytes=?4, ocr_text=NULL WHERE id=?1"));
        QM_TRY(st.bind(1, id));
        QM_TRY(st.bind(2, int64_t(width)));
        QM_TRY(st.bind(3, int64_t(height)));
        QM_TRY(st.bind(4, int64_t(facts.size)));
        QM_TRY(st.run());
    }
    (void)remove_file(thumb_path(id));
    return ok();
}

}  // namespace qm::history
