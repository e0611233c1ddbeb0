// The rescan: brings the index back in line with the files of the history folder. Files without
// a row are added (mode "external"), rows whose file now lies in the folder under the same name
// are re-pointed to it, rows whose file is gone are dropped, and after a rebuilt index the stars
// come back from starred.json.
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "core/base/log.hpp"
#include "core/naming/naming.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

namespace {

struct Listed {
    fs::path path;
    std::string text;
    ItemKind kind;
    int64_t created = 0;
    uint64_t size = 0;
};

struct Indexed {
    int64_t id = 0;
    fs::path path;
};

// The key under which two paths name one file on a file system that ignores letter case: the
// text lower-cased, where malformed bytes stay as they are, so that names differing in those
// bytes (which display alike) never pass for one file.
std::string caseless_key(const fs::path& path) {
    const std::string& raw = path.native();
    if (utf8::is_valid(raw)) return naming::path_key(path);
    std::string key;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t end = i;
        char32_t c = 0;
        while (end < raw.size()) {
            std::size_t next = end;
            if (!utf8::decode(raw, next, c)) break;
            end = next;
        }
        if (end > i) key += naming::path_key(fs::path(raw.substr(i, end - i)));
        if (end >= raw.size()) break;
        std::size_t past = end;
        utf8::decode(raw, past, c);
        key.append(raw, end, past - end);
        i = past;
    }
    return key;
}

std::unordered_set<std::string> read_starred_names(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream buf;
    buf << in.rdbuf();
    const auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return {};
    std::unordered_set<std::string> names;
    for (const auto& v : doc) {
        if (!v.is_string()) return {};
        names.insert(v.get<std::string>());
    }
    return names;
}

}  // namespace

Result<std::pair<uint32_t, uint32_t>> HistoryStore::rescan() const {
    const uint32_t repairs_at_start = repairs_.load();
    // 1. The folder's capture files, in listing order.
    std::vector<Listed> listing;
    {
        std::error_code ec;
        fs::directory_iterator it(root_, ec);
        if (ec) return Error::from_code(ec).context(fmt::format("read {}", utf8_display(root_)));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            std::error_code e;
            // Symbolic links are skipped like folders: only the folder's own files are items.
            if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
            const std::string name = store::name_text(entry.path());
            if (name.empty() || name[0] == '.') continue;
            const auto kind = store::kind_from_extension(entry.path());
            if (!kind) continue;
            const auto size = entry.file_size(e);
            if (e) continue;
            const auto mtime = entry.last_write_time(e);
            if (e) continue;
            listing.push_back(Listed{entry.path(), store::stored_path(entry.path()), *kind, unix_millis(mtime), size});
        }
    }

    // 2. Every row, keyed by its path. Linux file names are case-sensitive, so the key is the
    // path's exact bytes: two files that differ only in letter case are two files.
    std::unordered_map<std::string, Indexed> map;
    {
        auto db = lock();
        auto st = QM_TRY(db->prepare("SELECT id, path FROM items"));
        while (QM_TRY(st.step())) {
            const int64_t id = QM_TRY(st.get_int(0));
            std::string text = QM_TRY(st.get_text(1));
            fs::path path(text);
            map.insert_or_assign(std::move(text), Indexed{id, std::move(path)});
        }
    }

    // 3. Rows whose file is not in place but whose name lies in the folder. A name that matches
    // only without regard to letter case (a file renamed from Shot.png to shot.png) is the same
    // file to the index, so its row moves there too instead of being dropped and re-added.
    std::unordered_map<std::string, const Listed*> listed_caseless;
    for (const Listed& l : listing) listed_caseless.try_emplace(caseless_key(l.path), &l);
    struct Candidate {
        std::string old_key;
        int64_t id;
        fs::path path;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, row] : map) {
        if (is_library_file(row.path) && metadata_readable(row.path)) continue;
        const fs::path name = row.path.filename();
        if (name.empty()) continue;
        const fs::path target = root_ / name;
        std::error_code ec;
        const auto st = fs::symlink_status(target, ec);
        if (is_library_file(target) && fs::is_regular_file(st)) {
            candidates.push_back(Candidate{key, row.id, target});
            continue;
        }
        const auto near = listed_caseless.find(caseless_key(target));
        if (near != listed_caseless.end() && is_library_file(near->second->path))
            candidates.push_back(Candidate{key, row.id, near->second->path});
    }

    // 4. Re-point them; a target that another row already holds is left to that row. The file
    // found by name may hold another picture than the one the row was made from, so its
    // recognised text is cleared (OCR runs again) and its thumbnail dropped (it is made again);
    // id, star, time, source and mode stay.
    for (const Candidate& c : candidates) {
        const std::string new_key = store::stored_path(c.path);
        if (map.contains(new_key)) continue;
        Status s = [&]() -> Status {
            auto db = lock();
            auto st = QM_TRY(db->prepare("UPDATE items SET path = ?2, name = ?3, ocr_text = NULL WHERE id = ?1"));
            QM_TRY(st.bind(1, c.id));
            QM_TRY(st.bind(2, new_key));
            QM_TRY(st.bind(3, store::name_text(c.path)));
            return st.run();
        }();
        if (!s) {
            log::warn(kTarget, "history: rescan could not re-point {}: {}", c.id, s.error().message());
            continue;
        }
        (void)remove_file(thumb_path(c.id));
        map.erase(c.old_key);
        map.insert_or_assign(new_key, Indexed{c.id, c.path});
    }

    // 5. The star list kept beside the index.
    const auto starred_names = read_starred_names(meta_dir() / "starred.json");

    // 6. Files without a row.
    uint32_t added = 0;
    const bool was_rebuilt = rebuilt_.load();
    for (const Listed& l : listing) {
        if (map.contains(l.text)) continue;
        std::string mode(kExternal);
        if (was_rebuilt && annotate::has_sidecar(l.path)) mode.clear();
        auto [w, h] = l.kind == ItemKind::Video ? std::pair<uint32_t, uint32_t>{0, 0} : store::image_dimensions(l.path);
        const bool starred = !starred_names.empty() && starred_names.contains(store::lower_name(l.path));
        Result<int> inserted = [&]() -> Result<int> {
            auto db = lock();
            auto st = QM_TRY(db->prepare(
                "INSERT OR IGNORE INTO items (path, name, kind, created, width, height, bytes, starred, mode) "
                "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
            QM_TRY(st.bind(1, l.text));
            QM_TRY(st.bind(2, store::name_text(l.path)));
            QM_TRY(st.bind(3, int64_t(l.kind)));
            QM_TRY(st.bind(4, l.created));
            QM_TRY(st.bind(5, int64_t(w)));
            QM_TRY(st.bind(6, int64_t(h)));
            QM_TRY(st.bind(7, int64_t(l.size)));
            QM_TRY(st.bind(8, int64_t(starred ? 1 : 0)));
            QM_TRY(st.bind(9, std::string_view(mode)));
            QM_TRY(st.run());
            return db->changes();
        }();
        if (!inserted) {
            log::warn(kTarget, "history: rescan could not add {}: {}", utf8_display(l.path), inserted.error().message());
            continue;
        }
        added += uint32_t(*inserted);
        if (*inserted == 0)
            log::warn(kTarget, "history: rescan could not add {}: another indexed file has the same name in other letter case",
                      utf8_display(l.path));
    }

    // 7. An index found damaged during this pass and replaced by a new one is not filled yet: the
    // rows read in step 2 were the old index's, so the next pass (which its owner starts) still
    // restores the stars.
    if (repairs_.load() == repairs_at_start) rebuilt_.store(false);

    // 8. Rows whose file is gone.
    uint32_t removed = 0;
    for (const auto& [key, row] : map) {
        if (is_library_file(row.path) && metadata_readable(row.path)) continue;
        delete_sidecars(row.id, row.path);
        Result<int> dropped = [&]() -> Result<int> {
            auto db = lock();
            auto st = QM_TRY(db->prepare("DELETE FROM items WHERE id = ?1"));
            QM_TRY(st.bind(1, row.id));
            QM_TRY(st.run());
            return db->changes();
        }();
        if (!dropped) {
            log::warn(kTarget, "history: rescan could not drop {}: {}", row.id, dropped.error().message());
            continue;
        }
        removed += uint32_t(*dropped);
    }

    if (removed > 0) checkpoint();
    return std::pair{added, removed};
}

}  // namespace qm::history
