// The key store file: parsing, serialising, and the flock that serialises changes.
#include "platform/keystore/keystore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/core.h>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/atomic/write_atomic.hpp"
#include "core/config/folders.hpp"

namespace qm::keystore {
namespace {

// Turns the key store's text file into sections of typed entries and back, and builds the get,
// set, remove and registry-style calls on top. Nothing is cached between calls: a call takes the
// lock beside the file, loads and parses the whole store, then looks a value up or edits the list
// and writes it out again. Set and remove share one path, where an absent value means removal. The
// lock has to be held from before the load until after the write, and a file that does not parse
// stops a change before anything is written.
struct Entry {
    std::string name;
    Value value;
};
struct Section {
    std::string subkey;
    std::vector<Entry> entries;
};
using Store = std::vector<Section>;

// Only A to Z are folded, so bytes of non-ASCII letters must match exactly. Folding keeps the
// length, which is why differing sizes can be turned down first.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Inverse of unquote. Line breaks have to be escaped because parse works line by line: a raw one
// inside a text would split its entry in two.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be escaped too; with it, UTF-8 text stays readable in the file. Byte 0x01
                // becomes \x01.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text at s[i]; advances i past it.
std::optional<std::string> unquote(std::string_view s, std::size_t& i) {
    // On success i ends just after the closing quote: for "ab" starting at 0 it ends at 4. Callers
    // check there for the ']' or '=' or the end of the line.
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // i stands on the 'x', so the two digits are at i + 1 and i + 2 and both must lie
                // inside the text.
                if (i + 2 >= s.size()) return std::nullopt;
                unsigned v = 0;
                for (int k = 1; k <= 2; ++k) {
                    char h = s[i + k];
                    v = v * 16 + (h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : 99);
                }
                if (v > 255) return std::nullopt;
                out += static_cast<char>(v);
                // Moves to the second digit; the loop's own step then goes past it.
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

void skip_blanks(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Strict on purpose of the callers: one bad line fails the whole load, since a change rewrites the
// file from the parsed list and a skipped line would be lost.
Result<Store> parse(const std::string& text, const std::filesystem::path& path) {
    Store store;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // Captures n by reference, so the message names the line being read when it is called. Blank
    // and comment lines count too.
    auto bad = [&] { return Error(fmt::format("parsing {}: line {} is not a key store entry", path.string(), n)); };
    while (std::getline(in, line)) {
        ++n;
        std::size_t i = 0;
        skip_blanks(line, i);
        if (i == line.size() || line[i] == '#') continue;
        if (line[i] == '[') {
            ++i;
            auto subkey = unquote(line, i);
            if (!subkey || i >= line.size() || line[i] != ']') return bad();
            store.push_back({*subkey, {}});
            continue;
        }
        // An entry belongs to the section header above it, so one before the first header has
        // nowhere to go.
        if (store.empty()) return bad();
        auto name = unquote(line, i);
        skip_blanks(line, i);
        if (!name || i >= line.size() || line[i] != '=') return bad();
        ++i;
        skip_blanks(line, i);
        std::string_view rest = std::string_view(line).substr(i);
        if (rest.rfind("dword:", 0) == 0) {
            std::uint64_t v = 0;
            std::string_view digits = rest.substr(6);
            // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. The range
            // check after the loop then refuses ten-digit numbers that are too large, such as
            // 4294967296.
            if (digits.empty() || digits.size() > 10) return bad();
            for (char c : digits) {
                if (c < '0' || c > '9') return bad();
                v = v * 10 + static_cast<unsigned>(c - '0');
            }
            if (v > UINT32_MAX) return bad();
            store.back().entries.push_back({*name, static_cast<std::uint32_t>(v)});
        } else if (rest.rfind("sz:", 0) == 0) {
            // k indexes the whole line, not rest: i is where "sz:" starts, and the quoted text
            // follows three characters later. It must end exactly at the end of the line.
            std::size_t k = i + 3;
            auto text_value = unquote(line, k);
            if (!text_value || k != line.size()) return bad();
            store.back().entries.push_back({*name, *text_value});
        } else {
            return bad();
        }
    }
    return store;
}

// Rebuilds the file from the list alone, so comments added by hand do not survive a change.
std::string serialise(const Store& store) {
    std::string out = "# Quillmark's saved values. Written by the program; edit only while it does not run.\n";
    for (const auto& s : store) {
        // A section whose last value was removed disappears from the file here.
        if (s.entries.empty()) continue;
        out += "\n[" + quote(s.subkey) + "]\n";
        for (const auto& e : s.entries) {
            out += quote(e.name) + " = ";
            if (auto* d = std::get_if<std::uint32_t>(&e.value))
                out += fmt::format("dword:{}\n", *d);
            else
                out += "sz:" + quote(std::get<std::string>(e.value)) + "\n";
        }
    }
    return out;
}

// The lock beside the store: shared for reading, exclusive for changes.
class FileLock {
public:
    static Result<FileLock> take(const std::filesystem::path& store, bool exclusive) {
        std::error_code ec;
        // The error is left aside because a folder that could not be made shows up as a failure of
        // the open below.
        std::filesystem::create_directories(store.parent_path(), ec);
        auto path = store;
        // The lock is a file of its own that this code does not replace, so processes keep meeting
        // on the same file while the store itself is rewritten.
        path += ".lock";
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock after this process closed it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return std::move(Error::from_errno(errno).context("opening " + path.string()));
        FileLock l;
        l.fd_ = fd;
        int r;
        // Waits until the lock is free; a signal that interrupts the wait only starts it again.
        do r = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
        while (r != 0 && errno == EINTR);
        if (r != 0) return std::move(Error::from_errno(errno).context("locking " + path.string()));
        return l;
    }
    // The source gives up its descriptor, so it is closed once. A second close would drop the lock
    // early or hit an unrelated file that got the same number.
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ~FileLock() {
        // Closing the descriptor is what releases the flock.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    FileLock() = default;
    int fd_ = -1;
};

Result<Store> load(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file is an empty store, which lets the first set create it. If the check itself
    // fails, the code goes on to the open, so the trouble is reported rather than read as "no
    // values".
    if (!std::filesystem::exists(path, ec) && !ec) return Store{};
    std::ifstream f(path, std::ios::binary);
    if (!f) return Error(fmt::format("reading {}: cannot open the file", path.string()));
    std::ostringstream ss;
    ss << f.rdbuf();
    return parse(ss.str(), path);
}

Status change(const std::filesystem::path& path, std::string_view subkey, std::string_view name,
              const std::optional<Value>& value) {
    // Taken before the load and held until return. Otherwise two writers could load the same list,
    // and the later write would drop the earlier one's value.
    auto lock = QM_TRY(FileLock::take(path, true));
    auto store = QM_TRY(load(path));
    Section* section = nullptr;
    for (auto& s : store)
        if (same_name(s.subkey, subkey)) section = &s;
    if (!section) {
        if (!value) return ok();
        store.push_back({std::string(subkey), {}});
        // Taken after the push_back, which may move the sections in memory.
        section = &store.back();
    }
    auto& entries = section->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return same_name(e.name, name); });
    if (!value) {
        // Nothing to remove, so the file is neither rewritten nor created.
        if (it == entries.end()) return ok();
        entries.erase(it);
    } else if (it != entries.end()) {
        // Only the value changes; the entry keeps its place and the spelling its name was first
        // saved with.
        it->value = *value;
    } else {
        entries.push_back({std::string(name), *value});
    }
    // The saved values are the user's alone, as its lock file is.
    return image::write_atomic(path, serialise(store), image::FileAccess::Private);
}

}  // namespace

KeyStore KeyStore::user() { return KeyStore(config::data_dir() / "keystore.txt"); }

Result<std::optional<Value>> KeyStore::get(std::string_view subkey, std::string_view name) const {
    // Readers can share the lock with each other but wait for a writer. Even a read therefore
    // creates the folder and the lock file when they are missing.
    auto lock = QM_TRY(FileLock::take(path_, false));
    auto store = QM_TRY(load(path_));
    for (const auto& s : store)
        if (same_name(s.subkey, subkey))
            for (const auto& e : s.entries)
                if (same_name(e.name, name)) return std::optional<Value>(e.value);
    // A successful result holding nothing, which callers can tell from a failed read.
    return std::optional<Value>();
}

Status KeyStore::set(std::string_view subkey, std::string_view name, const Value& value) const {
    return change(path_, subkey, name, value);
}

Status KeyStore::remove(std::string_view subkey, std::string_view name) const {
    return change(path_, subkey, name, std::nullopt);
}

}  // namespace qm::keystore

namespace qm::util {

Status reg_write_dword(std::string_view subkey, std::string_view name, std::uint32_t value) {
    auto r = keystore::KeyStore::user().set(subkey, name, value);
    // The cause stays underneath as the inner error; this adds the outer text.
    if (!r) return std::move(std::move(r).error().context(fmt::format("registry write {}\\{}", subkey, name)));
    return ok();
}

Status reg_delete_value(std::string_view subkey, std::string_view name) {
    auto r = keystore::KeyStore::user().remove(subkey, name);
    if (!r) return std::move(std::move(r).error().context(fmt::format("registry delete {}\\{}", subkey, name)));
    return ok();
}

std::optional<std::uint32_t> reg_read_dword(RegRoot root, std::string_view subkey, std::string_view name) {
    if (root != RegRoot::CurrentUser) return std::nullopt;
    auto v = keystore::KeyStore::user().get(subkey, name);
    // The first test is a failed read, the second a missing value; both come back as none.
    if (!v || !*v) return std::nullopt;
    // Unwraps the result, then the optional, to reach the variant. get_if gives null when a text
    // is stored, so types are not converted.
    if (auto* d = std::get_if<std::uint32_t>(&**v)) return *d;
    return std::nullopt;
}

std::optional<std::string> reg_read_string(RegRoot root, std::string_view subkey, std::string_view name) {
    if (root != RegRoot::CurrentUser) return std::nullopt;
    auto v = keystore::KeyStore::user().get(subkey, name);
    if (!v || !*v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&**v)) return *s;
    return std::nullopt;
}

}  // namespace qm::util
