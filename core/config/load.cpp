// Config::load and Config::save. Loading never fails: a missing file is created with the
// defaults, a file that cannot be read leaves the defaults in force for the run (and is copied
// aside before the first save overwrites it), and a malformed file is repaired key by key or set
// aside as a .bad- copy. Backup copies never replace an existing file: each is created
// exclusively, with a counter after the stamp when a backup of the same second exists.
#include "core/config/load.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/naming/local_time.hpp"
#include "core/toml/parser.hpp"

namespace qm::config {

namespace fs = std::filesystem;
using tomldoc::Path;
using tomldoc::Value;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::string local_stamp() {
    const naming::LocalDateTime t = naming::local_now();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_of_day).count();
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", int(t.date.year()), unsigned(t.date.month()),
                       unsigned(t.date.day()), secs / 3600, (secs / 60) % 60, secs % 60);
}

detail::SleepFn g_sleep = real_sleep;
detail::StampFn g_stamp = local_stamp;
// Set by a load that left the file untouched although the run does not use what it says; read
// and cleared by the next save. Load runs before the UI starts and save on the main thread.
bool g_unread = false;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A FIFO, a socket or a device where the settings file should be: refused from its file
// information, never opened (opening a FIFO for reading waits for a writer for ever). A folder
// fails its read as any unreadable file does.
bool is_not_regular(const Error& e) { return e.code() == std::errc::invalid_argument; }

Result<std::string> read_once(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && st.type() != fs::file_type::regular && st.type() != fs::file_type::directory &&
        st.type() != fs::file_type::not_found)
        return Error("not a regular file", std::make_error_code(std::errc::invalid_argument));
    errno = 0;
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return Error::from_errno(errno ? errno : EIO);
    std::string out;
    char buf[65536];
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
        out.append(buf, n);
        if (n < sizeof buf) {
            if (std::ferror(f.get())) return Error::from_errno(errno ? errno : EIO);
            break;
        }
    }
    return out;
}

bool is_invalid_data(const Error& e) { return e.code() == std::errc::illegal_byte_sequence; }

std::string_view drop_bom(std::string_view text) {
    if (text.substr(0, 3) == kBom) text.remove_prefix(3);
    return text;
}

// The file-information check of load and save: only "does not exist" counts as missing, so an
// unexpected failure never makes the load write defaults over the user's file.
enum class Presence { Missing, Present, Unknown };
Presence presence(const fs::path& path, std::error_code& ec) {
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        ec.clear();
        return Presence::Missing;
    }
    if (ec) return Presence::Unknown;
    return Presence::Present;
}

// `base` (the settings path's name plus ".bad-" or ".unread-" and the stamp), then "-1", "-2"
// and so on while a file of that name exists.
template <class Make>
Result<fs::path> create_backup(const fs::path& base, Make make) {
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = base;
        if (n > 0) candidate += "-" + std::to_string(n);
        Status st = make(candidate);
        if (st.ok()) return candidate;
        if (st.error().code() != std::errc::file_exists) return std::move(st).error();
    }
    return Error::from_errno(EEXIST);
}

// Copies `from` to `to`, creating `to` exclusively; a partial copy is removed.
Status copy_exclusive(const fs::path& from, const fs::path& to) {
    auto bytes = read_once(from);
    if (!bytes.ok()) return std::move(bytes).error();
    errno = 0;
    File f(std::fopen(to.c_str(), "wbx"));
    if (!f) return Error::from_errno(errno ? errno : EIO);
    const std::string& b = bytes.value();
    // The copy reaches the disk before the caller goes on to replace the original with it gone.
    const bool written = std::fwrite(b.data(), 1, b.size(), f.get()) == b.size() && std::fflush(f.get()) == 0;
    const int err = errno;
    Status flushed = written ? image::flush_file_durably(f.get()) : Status(ok());
    f.reset();
    if (!written || !flushed) {
        std::error_code ec;
        fs::remove(to, ec);
        if (!flushed) return flushed;
        return Error::from_errno(err ? err : EIO);
    }
    image::flush_folder_after_rename(to.parent_path().empty() ? fs::path(".") : to.parent_path());
    return ok();
}

Result<fs::path> backup_copy(const fs::path& from, const fs::path& base) {
    return create_backup(base, [&](const fs::path& to) { return copy_exclusive(from, to); });
}

Result<fs::path> backup_rename(const fs::path& from, const fs::path& base) {
    return create_backup(base, [&](const fs::path& to) { return image::rename_no_replace(from, to); });
}

fs::path backup_base(const fs::path& settings, std::string_view kind, const std::string& stamp) {
    fs::path p = settings;
    p += std::string(kind) + stamp;
    return p;
}

ReadError parse_failure(const tomldoc::ParseError& e, std::string_view text) {
    ReadError r(e.message);
    r.set_position_if_none(e.span);
    r.attach_document(std::string(text));
    return r;
}

std::string rendered(const ReadError& e) {
    std::string s = e.render();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The node at `path` in `root`, removed; false when a key on the way is missing or no table.
bool remove_path(Value& root, const std::vector<std::string>& path) {
    if (path.empty()) return false;
    Value* t = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto it = t->table.find(path[i]);
        if (it == t->table.end() || !it->second.is_table()) return false;
        t = &it->second;
    }
    return t->table.erase(path.back()) > 0;
}

std::string dotted(const std::vector<std::string>& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) out += (i ? "." : "") + path[i];
    return out;
}

struct Repaired {
    Config config;
    std::vector<std::string> dropped;
};

// The key-by-key repair: each leaf is tried alone, those that cannot be read where they stand are
// dropped, and what is left is read once more. It fails when the text is no valid plain TOML (an
// integer beyond 64 bits, a float that overflowed), when no key was dropped (every value reads
// alone, so the fault lies in the whole and dropping nothing cannot mend it), or when what is
// left still does not read; the load then sets the whole file aside.
std::optional<Repaired> repair(const fs::path& path) {
    auto bytes = read_with_retry(path);
    if (!bytes.ok()) return std::nullopt;
    const std::string_view text = drop_bom(bytes.value());
    tomldoc::Parsed parsed = tomldoc::parse_plain(text);
    if (!parsed.ok()) return std::nullopt;
    Value root = std::move(parsed.root);

    std::vector<std::vector<std::string>> keys;
    std::vector<std::string> prefix;
    collect_key_paths(root, prefix, keys);
    std::vector<std::string> dropped;
    for (const auto& key : keys) {
        const Value* leaf = &root;
        bool found = true;
        for (const std::string& k : key) {
            if (!leaf->is_table()) {
                found = false;
                break;
            }
            auto it = leaf->table.find(k);
            if (it == leaf->table.end()) {
                found = false;
                break;
            }
            leaf = &it->second;
        }
        if (!found) continue;
        Value trial = *leaf;
        for (auto k = key.rbegin(); k != key.rend(); ++k) {
            Value wrap = Value::make_table();
            wrap.table.emplace(*k, std::move(trial));
            trial = std::move(wrap);
        }
        if (Config::deserialize_value(trial).ok()) continue;
        remove_path(root, key);
        dropped.push_back(dotted(key));
    }
    if (dropped.empty()) return std::nullopt;
    auto cfg = Config::deserialize_value(root);
    if (!cfg.ok()) return std::nullopt;
    Repaired out{std::move(cfg).value(), std::move(dropped)};
    out.config.normalize();
    return out;
}


}  // namespace

namespace detail {
SleepFn set_retry_sleep(SleepFn fn) { return std::exchange(g_sleep, fn ? fn : real_sleep); }
StampFn set_stamp_source(StampFn fn) { return std::exchange(g_stamp, fn ? fn : local_stamp); }
bool unread_flag() { return g_unread; }
void set_unread_flag(bool value) { g_unread = value; }
}  // namespace detail

Result<std::string> read_with_retry(const fs::path& path) {
    for (int attempt = 1;; ++attempt) {
        auto r = read_once(path);
        if (r.ok()) return r;
        if (r.error().is_not_found() || is_invalid_data(r.error()) || is_not_regular(r.error()) || attempt == 5)
            return r;
        g_sleep(std::chrono::milliseconds(150));
    }
}

ReadResult<Config> read_text_document(std::string_view text) {
    text = drop_bom(text);
    tomldoc::Parsed parsed = tomldoc::parse(text);
    if (!parsed.ok()) return parse_failure(*parsed.error, text);
    auto cfg = Config::deserialize_document(parsed.root);
    if (!cfg.ok()) cfg.error().attach_document(std::string(text));
    return cfg;
}

ReadResult<Config> read_text_value(std::string_view text) {
    text = drop_bom(text);
    tomldoc::Parsed parsed = tomldoc::parse_plain(text);
    if (!parsed.ok()) return parse_failure(*parsed.error, text);
    return Config::deserialize_value(parsed.root);
}

Result<Config> read_and_parse(const fs::path& path) {
    auto bytes = read_with_retry(path);
    if (!bytes.ok()) return std::move(bytes.error().context(fmt::format("reading {}", path.string())));
    auto cfg = read_text_document(bytes.value());
    if (!cfg.ok()) return std::move(Error(rendered(cfg.error())).context(fmt::format("parsing {}", path.string())));
    Config c = std::move(cfg).value();
    c.normalize();
    return c;
}

void collect_key_paths(const Value& table, std::vector<std::string>& prefix, std::vector<std::vector<std::string>>& out) {
    for (const auto& [key, value] : table.table) {
        prefix.push_back(key);
        if (value.is_table()) {
            collect_key_paths(value, prefix, out);
        } else {
            out.push_back(prefix);
        }
        prefix.pop_back();
    }
}

Config load_from(const fs::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const Presence there = presence(path, ec);
    Config config;
    if (there == Presence::Missing) {
        config = Config::default_();
        if (Status st = config.write_to(path); !st.ok())
            log::warn(kConfigLogTarget, "could not write default config to {}: {}", shown, st.error().to_string());
        g_unread = false;
        return config;
    }
    if (there == Presence::Unknown) {
        Error e = Error::from_code(ec);
        e.context(fmt::format("reading {}", shown));
        log::error(kConfigLogTarget, "config {} could not be read: {}; using defaults for this run", shown, e.to_string());
        g_unread = true;
        return Config::default_();
    }

    const fs::path bad_base = backup_base(path, ".bad-", g_stamp());
    Result<Config> first = read_and_parse(path);
    if (first.ok()) {
        g_unread = false;
        return std::move(first).value();
    }
    const Error& load_error = first.error();
    if (load_error.code() && !is_invalid_data(load_error)) {
        log::error(kConfigLogTarget, "config {} could not be read: {}; using defaults for this run", shown,
                   load_error.to_string());
        g_unread = true;
        return Config::default_();
    }

    if (std::optional<Repaired> fixed = repair(path)) {
        std::string keys;
        for (std::size_t i = 0; i < fixed->dropped.size(); ++i) keys += (i ? ", " : "") + fixed->dropped[i];
        log::error(kConfigLogTarget, "config {}: {}; reset to default: {}", shown, load_error.to_string(), keys);
        auto copied = backup_copy(path, bad_base);
        if (!copied.ok()) {
            log::warn(kConfigLogTarget, "could not back up config: {}", copied.error().message());
            g_unread = true;
            return std::move(fixed->config);
        }
        log::warn(kConfigLogTarget, "kept the config as it was in {}", copied.value().string());
        if (Status st = fixed->config.write_to(path); !st.ok())
            log::warn(kConfigLogTarget, "could not write repaired config: {}", st.error().to_string());
        g_unread = false;
        return std::move(fixed->config);
    }

    log::error(kConfigLogTarget, "config {} is unreadable: {}", shown, load_error.to_string());
    auto moved = backup_rename(path, bad_base);
    if (!moved.ok()) {
        log::warn(kConfigLogTarget, "could not back up malformed config: {}", moved.error().message());
        g_unread = true;
        return Config::default_();
    }
    log::warn(kConfigLogTarget, "backed up malformed config to {}", moved.value().string());
    config = Config::default_();
    if (Status st = config.write_to(path); !st.ok())
        log::warn(kConfigLogTarget, "could not write fresh config: {}", st.error().to_string());
    g_unread = false;
    return config;
}

Status save_to(const Config& config, const fs::path& path) {
    if (g_unread) {
        std::error_code ec;
        // Only a file that surely does not exist is skipped; any doubt means trying the copy.
        if (presence(path, ec) != Presence::Missing) {
            auto copied = backup_copy(path, backup_base(path, ".unread-", g_stamp()));
            if (!copied.ok())
                return std::move(copied.error().context(fmt::format("keeping a copy of {} before saving", path.string())));
            log::warn(kConfigLogTarget, "kept the unread config in {}", copied.value().string());
        }
        g_unread = false;
    }
    return config.write_to(path);
}

}  // namespace qm::config

namespace qm::config {

Config Config::load() { return load_from(config_path()); }
Status Config::save(const Config& config) { return save_to(config, config_path()); }

}  // namespace qm::config
