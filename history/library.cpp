// Library files and the star list: which paths belong to the history folder, where thumbnails
// lie, the item kinds by extension, and starred.json.
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/naming/naming.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

// The components of a path as compared for library membership: the root name and root folder,
// a leading ".", ".." and the names between separators; empty names (repeated or trailing
// separators) and "." after the start do not count. Each keeps its own bytes: two folders whose
// names differ only in malformed bytes are two folders.
std::vector<std::string> library_components(const fs::path& p) {
    std::vector<std::string> out;
    bool first = true;
    for (const fs::path& c : p) {
        const std::string& s = c.native();
        if (s.empty() || (s == "." && !first)) continue;
        out.push_back(s);
        first = false;
    }
    return out;
}

namespace {

// Rewrites of starred.json share one temporary file, so they run one at a time; the query is
// part of the turn, so the rewrite that runs last has seen every star change committed before
// it started and the file ends up equal to the database.
std::mutex& starred_file_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

int64_t unix_millis(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

int64_t now_millis() {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Status remove_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) return Error::from_code(ec);
    return ok();
}

namespace {
// Moves `path` aside to the name with ".corrupt" appended, replacing an earlier one; `was` says
// what it was not.
void move_aside(const fs::path& path, std::string_view was) {
    std::error_code ec;
    fs::path aside = path;
    aside += ".corrupt";
    fs::remove_all(aside, ec);
    fs::rename(path, aside, ec);
    if (ec) {
        log::warn(kTarget, "history: {} is no {} and cannot be moved aside: {}", utf8_display(path), was, ec.message());
        return;
    }
    log::warn(kTarget, "history: {} was no {}; moved aside to {}", utf8_display(path), was, utf8_display(aside));
}
}  // namespace

void set_aside_unless_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(fs::status(dir, ec))) return;
    if (!fs::exists(fs::symlink_status(dir, ec))) return;
    move_aside(dir, "folder");
}

void set_aside_unless_file(const fs::path& file) {
    std::error_code ec;
    if (fs::is_regular_file(fs::status(file, ec))) return;
    if (!fs::exists(fs::symlink_status(file, ec))) return;
    move_aside(file, "file");
}

Result<fs::path> scratch_folder(const fs::path& root) {
    const fs::path meta = root / ".quillmark";
    const fs::path dir = meta / "tmp";
    set_aside_unless_folder(meta);
    set_aside_unless_folder(dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::error_code look;
    if (!ec && !fs::is_directory(dir, look)) ec = look ? look : std::make_error_code(std::errc::not_a_directory);
    if (ec) return Error::from_code(ec).context(fmt::format("create {}", utf8_display(dir)));
    return dir;
}

namespace store {

std::string stored_path(const fs::path& path) { return path.native(); }

std::string name_text(const fs::path& path) { return utf8::to_lossy(path.filename().native()); }

std::string lower_name(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty()) return {};
    return naming::path_key(name);
}

std::optional<ItemKind> kind_from_extension(const fs::path& path) { return kind_from_name(path.filename().native()); }

std::optional<ItemKind> kind_from_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // An export's temporary keeps the output's extension but holds no whole file.
    if (naming::is_partial_export(name)) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    if (ext.empty() || !utf8::is_valid(ext)) return std::nullopt;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp") return ItemKind::Image;
    if (ext == "mp4") return ItemKind::Video;
    if (ext == "gif") return ItemKind::Gif;
    return std::nullopt;
}

}  // namespace store

bool HistoryStore::is_library_file(const fs::path& path) const {
    // The paths the store writes are the root's own text, a separator and the name: those need
    // no splitting into components.
    const std::string& text = path.native();
    if (!root_prefix_.empty() && text.size() > root_prefix_.size() && text.starts_with(root_prefix_) &&
        text.find('/', root_prefix_.size()) == std::string::npos) {
        const std::string_view name = std::string_view(text).substr(root_prefix_.size());
        return name.find_first_of("*?") == std::string_view::npos && store::kind_from_name(name).has_value();
    }
    const std::string name = store::name_text(path);
    if (name.empty() || name.find_first_of("*?") != std::string::npos) return false;
    if (!store::kind_from_extension(path)) return false;
    if (!path.has_parent_path() && !path.has_filename()) return false;
    // Linux folder names are case-sensitive: only the root spelt exactly as given is the
    // history folder, so a same-named folder in another letter case is never treated as ours.
    return library_components(path.parent_path()) == root_components_;
}

fs::path HistoryStore::thumb_path(int64_t id) const { return meta_dir() / "thumbs" / fmt::format("{}.png", id); }

void HistoryStore::write_starred_json() const {
    std::lock_guard<std::mutex> turn(starred_file_mutex());
    nlohmann::json names = nlohmann::json::array();
    {
        auto db = lock();
        auto st = db->prepare("SELECT path FROM items WHERE starred = 1");
        if (!st) return;
        for (;;) {
            auto row = st->step();
            if (!row || !*row) break;
            auto path = st->get_text(0);
            if (!path) continue;
            names.push_back(store::lower_name(fs::path(*path)));
        }
    }
    const std::string bytes = names.dump();
    const fs::path target = meta_dir() / "starred.json";
    if (Status st = image::write_atomic(target, bytes, image::FileAccess::Private); !st)
        log::warn(kTarget, "history: could not write {}: {}", utf8_display(target), st.error().to_string());
}

}  // namespace qm::history
