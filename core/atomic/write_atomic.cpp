// The atomic file write: temporary sibling created exclusively, written in one pass, flushed,
// renamed over the target, and the folder flushed after the rename.
#include "core/atomic/write_atomic.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"

namespace qm::image {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmark_core::atomic";

// Each call is installed separately, so one atomic per call keeps installing lock-free.
std::atomic<Status (*)(std::FILE*)> g_flush_file{nullptr};
std::atomic<Status (*)(const fs::path&)> g_flush_folder{nullptr};
std::atomic<uint32_t (*)()> g_process_id{nullptr};
std::atomic<bool (*)(uint32_t)> g_process_running{nullptr};

// The folders this process has already cleared of stale temporary files.
std::mutex g_cleared_mu;
std::set<fs::path> g_cleared;

// How many temporary names a call tries before it gives up. A clash means a file (or link) of
// that name already exists, left by a crashed run or planted by someone else; both are rare.
constexpr int kMaxTempAttempts = 1000;

std::string shown(const fs::path& p) { return utf8::display(p); }

uint32_t fallback_process_id() {
    // Portable code has no call for the process id; /proc/self names it where it exists.
    static const uint32_t pid = [] {
        std::error_code ec;
        const std::string self = fs::read_symlink("/proc/self", ec).native();
        uint32_t v = 0;
        if (ec || std::from_chars(self.data(), self.data() + self.size(), v).ec != std::errc()) return 0u;
        return v;
    }();
    return pid;
}

uint32_t process_id() {
    auto f = g_process_id.load();
    return f ? f() : fallback_process_id();
}

bool process_running(uint32_t pid) {
    if (auto f = g_process_running.load()) return f(pid);
    std::error_code ec;
    return fs::exists(fs::path("/proc") / std::to_string(pid), ec) || ec;
}

constexpr std::string_view kMarker = ".quillmark-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTokenDigits = 16;
// The longest file name the usual file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// The unsigned decimal number that is all of `digits` (no sign, no leading zero unless it is 0).
std::optional<uint32_t> decimal(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// The bytes the usual temporary name adds to a target's name for process `pid`.
std::size_t long_suffix_size(uint32_t pid) { return kMarker.size() + fmt::formatted_size("{}", pid) + 1 + kTokenDigits + kTempSuffix.size(); }

// The process id in a short temporary name "<target>.tmp<pid>-<n>", which is given only where the
// usual name would be too long; any shorter name of that form is a person's file.
std::optional<uint32_t> short_temp_owner(std::string_view name) {
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || !decimal(name.substr(dash + 1))) return std::nullopt;
    const std::string_view head = name.substr(0, dash);
    const std::size_t digits_at = head.find_last_not_of("0123456789") + 1;
    const auto pid = decimal(head.substr(digits_at));
    if (!pid || !head.substr(0, digits_at).ends_with(kTempSuffix)) return std::nullopt;
    const std::size_t target_size = digits_at - kTempSuffix.size();
    if (target_size + long_suffix_size(*pid) <= kNameMax) return std::nullopt;
    return pid;
}

// The process id in a temporary name "<target>.quillmark-<pid>-<16 hex digits>.tmp" (or its short
// form), or none for every other name: only names of exactly that form are ours to remove.
std::optional<uint32_t> temp_owner(std::string_view name) {
    if (!name.ends_with(kTempSuffix)) return short_temp_owner(name);
    name.remove_suffix(kTempSuffix.size());
    if (name.size() < kTokenDigits + 1) return std::nullopt;
    const std::string_view token = name.substr(name.size() - kTokenDigits);
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    name.remove_suffix(kTokenDigits);
    if (!name.ends_with('-')) return std::nullopt;
    name.remove_suffix(1);
    const std::size_t digits_at = name.find_last_not_of("0123456789") + 1;
    const auto pid = decimal(name.substr(digits_at));
    if (!pid || !name.substr(0, digits_at).ends_with(kMarker)) return std::nullopt;
    return pid;
}

// Counts the short temporary names of this process.
std::atomic<uint32_t> g_short_counter{0};

// The random part of temporary names: others who can write into the folder cannot guess the
// next name, so nothing can be planted there in advance.
std::atomic<uint64_t (*)()> g_token_source{nullptr};

uint64_t random_token() {
    if (auto f = g_token_source.load()) return f();
    static std::mutex mu;
    static std::optional<std::random_device> device;
    std::lock_guard lock(mu);
    try {
        if (!device) device.emplace();
        return (uint64_t((*device)()) << 32) | uint64_t((*device)());
    } catch (const std::exception&) {
        // No entropy source: a mix of the clock and a counter still differs between calls, and
        // exclusive creation keeps a clash harmless.
        static uint64_t n = 0;
        uint64_t z = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) + 0x9e3779b97f4a7c15 * ++n;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
}

std::size_t remove_stale_in(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    const uint32_t self = process_id();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto owner = temp_owner(it->path().filename().native());
        if (!owner || *owner == self || process_running(*owner)) continue;
        std::error_code st_ec;
        if (!it->is_regular_file(st_ec)) continue;
        if (fs::remove(it->path(), st_ec)) ++removed;
    }
    return removed;
}

// Once per folder and process, before the first temporary file there.
void clear_stale_once(const fs::path& folder) {
    {
        std::lock_guard lock(g_cleared_mu);
        if (!g_cleared.insert(folder).second) return;
    }
    remove_stale_in(folder);
}

Status flush_file(std::FILE* file) {
    if (auto f = g_flush_file.load()) return f(file);
    if (std::fflush(file) != 0) return Error::from_errno(errno);
    return ok();
}

Status flush_folder(const fs::path& folder) {
    if (auto f = g_flush_folder.load()) return f(folder);
    return ok();
}

Error last_errno_error() {
    const int e = errno;
    return e != 0 ? Error::from_errno(e) : Error("unknown error");
}

// The file opened for writing under a fresh temporary name: exclusive creation, so an existing
// file or link of that name is never opened, followed or truncated; a clash takes another name.
struct TempFile {
    std::FILE* file = nullptr;
    fs::path path;
};

Result<TempFile> create_temp(const fs::path& target, FileAccess access) {
    const uint32_t pid = process_id();
    // A target name too long for the usual temporary name gets the short one, so that every
    // name that leaves room for ".tmp<pid>-<n>" can be written; a name that leaves no room even
    // for that (up to the 255 bytes a name may have) gets a temporary name of its own, without the
    // target's name in it.
    const bool short_name = target.filename().native().size() + long_suffix_size(pid) > kNameMax;
    for (int attempt = 0;; ++attempt) {
        fs::path tmp = short_name ? short_temp_path_for(target, pid, g_short_counter.fetch_add(1))
                                  : temp_path_for(target, pid, random_token());
        if (tmp.filename().native().size() > kNameMax) tmp = temp_path_for(target.parent_path() / "", pid, random_token());
        errno = 0;
        // "x": fail when anything exists at the name, a dangling link included.
        std::FILE* f = std::fopen(tmp.c_str(), "wbx");
        if (f) {
            // Unbuffered: the caller's bytes go to the system in one pass with no extra copy.
            std::setvbuf(f, nullptr, _IONBF, 0);
            if (access == FileAccess::Private) {
                std::error_code ec;
                fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
                if (ec) {
                    std::fclose(f);
                    fs::remove(tmp, ec);
                    return std::move(Error::from_code(ec).context("creating " + shown(tmp)));
                }
            }
            return TempFile{f, std::move(tmp)};
        }
        const int e = errno;
        if (e == EEXIST && attempt + 1 < kMaxTempAttempts) continue;
        errno = e;
        return std::move(last_errno_error().context("creating " + shown(tmp)));
    }
}

Status write_all(std::FILE* f, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const std::size_t n = std::fwrite(bytes.data() + done, 1, bytes.size() - done, f);
        done += n;
        if (done == bytes.size()) break;
        if (errno == EINTR) {
            std::clearerr(f);
            continue;
        }
        if (n == 0 && errno == 0) return Error("failed to write whole buffer");
        if (errno != 0) return last_errno_error();
    }
    return ok();
}

fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Steps shared by both writes: create the folder and the temporary file, write, flush and
// close. On failure nothing of this call is left behind.
Result<fs::path> write_temp(const fs::path& path, std::span<const uint8_t> bytes, FileAccess access) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::move(Error::from_code(ec).context("creating " + shown(parent)));
    }
    clear_stale_once(folder_of(path));
    TempFile tmp = QM_TRY(create_temp(path, access));
    const auto discard = [&](Error e) {
        std::error_code ignored;
        fs::remove(tmp.path, ignored);
        return e;
    };
    Status written = write_all(tmp.file, bytes);
    if (!written) {
        std::fclose(tmp.file);
        return discard(std::move(written).error());
    }
    // A flush that fails means the data may not be on the disk: the save has failed.
    Status flushed = flush_file(tmp.file);
    if (!flushed) {
        std::fclose(tmp.file);
        return discard(std::move(flushed).error().context("flushing " + shown(tmp.path)));
    }
    errno = 0;
    if (std::fclose(tmp.file) != 0) return discard(std::move(last_errno_error().context("flushing " + shown(tmp.path))));
    return tmp.path;
}

void flush_folder_of(const fs::path& path) { flush_folder_after_rename(folder_of(path)); }

// Moves `from` to `to` only when nothing stands at `to`. A hard link appears complete in one
// step and fails when the name is taken.
Status move_unless_taken(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec) {
        fs::remove(from, ec);  // the data now lives under `to`; a stray old name is only clutter
        return ok();
    }
    if (ec == std::errc::file_exists) return Error::from_code(ec);
    // File systems without hard links: claim the name by creating it exclusively, then move the
    // file over the claimed (empty) name. Readers may see the empty file for that moment, but
    // no existing file is ever replaced.
    if (ec != std::errc::operation_not_permitted && ec != std::errc::operation_not_supported &&
        ec != std::errc::function_not_supported && ec != std::errc::too_many_links)
        return Error::from_code(ec);
    errno = 0;
    std::FILE* claim = std::fopen(to.c_str(), "wbx");
    if (!claim) return last_errno_error();
    std::fclose(claim);
    fs::rename(from, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return Error::from_code(ec);
    }
    return ok();
}

}  // namespace

fs::path temp_path_for(const fs::path& target, uint32_t process_id, uint64_t token) {
    std::string name = target.filename().native();
    name += fmt::format("{}{}-{:016x}{}", kMarker, process_id, token, kTempSuffix);
    return target.parent_path() / name;
}

fs::path short_temp_path_for(const fs::path& target, uint32_t process_id, uint32_t counter) {
    std::string name = target.filename().native();
    name += fmt::format("{}{}-{}", kTempSuffix, process_id, counter);
    return target.parent_path() / name;
}

void flush_folder_after_rename(const fs::path& folder) {
    // The rename has taken effect: the write is done, only its survival of a crash is unsure.
    if (Status s = flush_folder(folder); !s)
        log::warn(kTarget, "flushing {}: {}", shown(folder), s.error().to_string());
}

Status write_atomic(const fs::path& path, std::span<const uint8_t> bytes, FileAccess access) {
    const fs::path tmp = QM_TRY(write_temp(path, bytes, access));
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return std::move(Error::from_code(ec).context("renaming into " + shown(path)));
    }
    flush_folder_of(path);
    return ok();
}

Status write_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
    return write_atomic(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), access);
}

Status make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::move(Error::from_code(ec).context("creating " + shown(folder)));
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return std::move(Error::from_code(ec).context("creating " + shown(folder)));
    return ok();
}

Result<std::optional<Error>> make_private_folder_unless_shared(const fs::path& folder) {
    std::error_code ec;
    const bool existed = fs::is_directory(folder, ec);
    Status made = make_private_folder(folder);
    if (made) return std::optional<Error>{};
    if (!existed || !fs::is_directory(folder, ec)) return std::move(made).error();
    return std::optional<Error>{std::move(made).error()};
}

Status flush_file_durably(std::FILE* file) { return flush_file(file); }

Status write_atomic_new(const fs::path& path, std::span<const uint8_t> bytes) {
    const fs::path tmp = QM_TRY(write_temp(path, bytes, FileAccess::Shared));
    Status moved = rename_no_replace(tmp, path);
    if (!moved) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }
    return moved;
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
    Status moved = move_unless_taken(from, to);
    if (!moved) return std::move(std::move(moved).error().context("renaming into " + shown(to)));
    flush_folder_of(to);
    return ok();
}

DurableCalls install_durable_calls(DurableCalls calls) {
    DurableCalls old;
    old.flush_file = g_flush_file.exchange(calls.flush_file);
    old.flush_folder = g_flush_folder.exchange(calls.flush_folder);
    old.process_id = g_process_id.exchange(calls.process_id);
    old.process_running = g_process_running.exchange(calls.process_running);
    return old;
}

namespace detail {
uint64_t (*install_temp_token_source(uint64_t (*source)()))() { return g_token_source.exchange(source); }
std::size_t remove_stale_temp_files(const fs::path& folder) { return remove_stale_in(folder); }
}  // namespace detail

}  // namespace qm::image
