// Linux implementation of the safe replace: renameat2 with RENAME_EXCHANGE, so the target's name
// always holds a whole file, or with RENAME_NOREPLACE where names cannot be exchanged, so no step
// ever replaces a file that someone else put under a name meanwhile. Every check compares files
// by device and inode through the descriptors this process holds.
#include "platform/files/files.hpp"
#include "platform/files/unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <fmt/core.h>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "platform/process/process.hpp"

namespace qm::files {

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent, std::string_view prefix) {
    std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(templ.data()))  // mkdtemp makes it 0700
        return Error(fmt::format("create {}: {}", templ, std::strerror(errno)));
    return std::filesystem::path(templ);
}
namespace {

constexpr std::string_view kTarget = "quillmark_platform::files";

using Fd = UniqueFd;

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

std::int64_t mtime_ns(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `bytes`, repeating interrupted and short writes.
bool write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether a descriptor other than `own` (of this process or another) has the file `st` open: a
// look at the descriptors of every process this user may inspect.
bool open_in_a_process(int own, const struct stat& st) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;  // processes that end meanwhile, or that are not ours to look at
        for (const auto& entry : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
            if (pid == self && entry.path().filename() == std::to_string(own)) continue;
            struct stat there {};
            if (::stat(entry.path().c_str(), &there) == 0 && same_file(there, st)) return true;
        }
    }
    return false;
}

// Whether another descriptor has the file behind `fd` open, for reading only too, in any process
// (this one included). The kernel grants a write lease only to the sole opener of a file; the
// lease is given back at once, and its break (someone opening the file in between) is announced
// by a signal that is ignored unless handled and goes to nobody once the owner is cleared. Where
// leases are refused for another reason (a file system without them, a file of another user),
// the open descriptors of every process are looked at instead.
bool opened_elsewhere(int fd, const struct stat& st) {
    if (!testing::no_leases && ::fcntl(fd, F_SETSIG, SIGURG) == 0) {
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            (void)::fcntl(fd, F_SETOWN, 0);
            // Closing the descriptor gives the lease back as well, should this fail.
            (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
            return false;
        }
        if (errno == EAGAIN) return true;
    }
    return open_in_a_process(fd, st);
}

// "shot (original).png", then "shot (original 2).png", ...: a free name beside the target under
// which an original is kept when it cannot go back to its own name.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& parked, const std::filesystem::path& target) {
    const auto dir = target.parent_path();
    const std::string stem = target.stem().string(), ext = target.extension().string();
    for (int n = 1; n < 1000; ++n) {
        auto name = n == 1 ? fmt::format("{} (original){}", stem, ext) : fmt::format("{} (original {}){}", stem, n, ext);
        auto candidate = dir / name;
        if (rename_noreplace(parked, candidate) == 0) return candidate;
        if (errno != EEXIST) return Error::from_errno(errno);
    }
    return Error("no free name to keep the original under");
}

}  // namespace

std::function<void()> testing::before_swap;
std::function<void()> testing::after_swap;
std::function<void()> testing::after_park;
bool testing::park_only = false;
bool testing::no_leases = false;

std::string_view to_string(ReplaceOutcome outcome) {
    switch (outcome) {
        case ReplaceOutcome::Replaced: return "Replaced";
        case ReplaceOutcome::InUse: return "InUse";
        case ReplaceOutcome::Changed: return "Changed";
    }
    return "Changed";
}

Result<FileState> current_state(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::move(Error::from_errno(errno).context("reading " + path.string()));
    FileState s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = mtime_ns(st);
    s.links = static_cast<std::uint64_t>(st.st_nlink);
    return s;
}

std::string parked_name(std::string_view file_name, std::uint32_t pid) {
    return fmt::format("{}.{}.quillmark-old", file_name, pid);
}

NewFile::NewFile(NewFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::discard() {
    struct stat mine {}, there {};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::lstat(path_.c_str(), &there) != 0 || !same_file(mine, there)) return;
    ::unlink(path_.c_str());
}

Result<NewFile> write_temp_beside(const std::filesystem::path& target, std::uint32_t pid, std::string_view suffix,
                                  std::span<const uint8_t> bytes) {
    for (int attempt = 0;; ++attempt) {
        std::uint64_t token = 0;
        if (::getrandom(&token, sizeof token, 0) != ssize_t(sizeof token)) return Error::from_errno(errno ? errno : EIO);
        NewFile f;
        f.path_ = target.parent_path() / fmt::format("{}.{:016x}.{}{}", target.filename().string(), token, pid, suffix);
        f.fd_ = ::open(f.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f.fd_ < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            return Error::from_errno(errno).context(fmt::format("write {}", f.path_.string()));
        }
        // The mode is narrowed whatever the umask; the swap gives the file the target's.
        if (::fchmod(f.fd_, 0600) != 0 ||
            !write_fd(f.fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) || ::fsync(f.fd_) != 0) {
            const int e = errno ? errno : EIO;
            f.discard();
            return Error::from_errno(e).context(fmt::format("write {}", f.path_.string()));
        }
        return f;
    }
}

namespace {

// Whether the content of a file is as it was: the same file, size and modification time. Its
// change time tells more (a mode change too) but moves when the swap renames the file.
enum class Since { Check, Swap };
bool same_state(const struct stat& a, const struct stat& b, Since since) {
    const bool content = same_file(a, b) && a.st_size == b.st_size && mtime_ns(a) == mtime_ns(b);
    if (since == Since::Swap) return content;
    return content && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Whether the file behind `fd` is still as `before` found it (no write or truncation, and
// before the swap no mode change either).
bool unchanged(int fd, const struct stat& before, Since since) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && same_state(now, before, since);
}

// Whether `path` names the file `st` describes, without following a link.
bool names(const std::filesystem::path& path, const struct stat& st) {
    struct stat there {};
    return ::lstat(path.c_str(), &there) == 0 && same_file(there, st);
}

// The swap by exchanging the two names: at every moment the target's name holds a whole file.
// Nothing when the file system cannot exchange names.
std::optional<Result<ReplaceOutcome>> swap_by_exchange(const std::filesystem::path& abs, const std::filesystem::path& target,
                                                       const NewFile& r, int t, const struct stat& ts,
                                                       const struct stat& rs) {
    if (testing::park_only) return std::nullopt;
    if (testing::before_swap) testing::before_swap();
    if (rename_exchange(r.path(), abs) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::nullopt;
        log::debug(kTarget, "replace {}: {}", target.string(), Error::from_errno(errno).message());
        return ReplaceOutcome::InUse;
    }
    const auto undo = [&](std::string_view why) -> Result<ReplaceOutcome> {
        if (rename_exchange(r.path(), abs) != 0)
            return Error::from_errno(errno).context(
                fmt::format("putting {} back ({}); the other file is at {}", target.string(), why, r.path().string()));
        log::debug(kTarget, "replace {}: {}; put back", target.string(), why);
        return ReplaceOutcome::Changed;
    };
    // Someone may have put other files under either name since the checks.
    if (!names(abs, rs) || !names(r.path(), ts)) return undo("a name changed during the swap");
    if (testing::after_swap) testing::after_swap();
    // A save that reached the old file after the checks (through its name before the exchange,
    // or through a descriptor opened before it) is newer than what the replacement holds.
    if (!unchanged(t, ts, Since::Swap) || !names(r.path(), ts)) return undo("saved again during the swap");
    if (::unlink(r.path().c_str()) != 0)
        log::warn(kTarget, "replace: delete {}: {}", r.path().string(), Error::from_errno(errno).message());
    return ReplaceOutcome::Replaced;
}

// The swap by parking the target beside itself, for file systems that cannot exchange names;
// start-up repairs it when the process dies in between.
Result<ReplaceOutcome> swap_by_parking(const std::filesystem::path& abs, const std::filesystem::path& target,
                                       const NewFile& r, int t, const struct stat& ts, const struct stat& rs) {
    auto parked = abs.parent_path() / parked_name(abs.filename().string(), process::current_pid());
    if (testing::before_swap) testing::before_swap();
    if (rename_noreplace(abs, parked) != 0) {
        log::debug(kTarget, "replace: park {}: {}", target.string(), Error::from_errno(errno).message());
        return ReplaceOutcome::InUse;
    }
    const auto unpark = [&](std::string_view why) -> Result<ReplaceOutcome> {
        if (rename_noreplace(parked, abs) != 0)
            return Error::from_errno(errno).context(
                fmt::format("putting {} back ({}); it is at {}", target.string(), why, parked.string()));
        log::debug(kTarget, "replace {}: {}; put back", target.string(), why);
        return ReplaceOutcome::Changed;
    };
    if (!names(parked, ts) || !unchanged(t, ts, Since::Swap)) return unpark("saved again during the swap");
    if (testing::after_park) testing::after_park();
    if (!names(r.path(), rs)) return unpark("the replacement changed");
    if (rename_noreplace(r.path(), abs) != 0) {
        log::debug(kTarget, "replace {}: {}", target.string(), Error::from_errno(errno).message());
        if (rename_noreplace(parked, abs) == 0) return ReplaceOutcome::InUse;
        // Someone created a new file under the target's name meanwhile. Theirs stays; the
        // original is kept under a free name of its own rather than deleted, so nothing of the
        // user's is lost.
        const std::string why = Error::from_errno(errno).message();
        auto kept = keep_aside(parked, abs);
        if (kept)
            log::info(kTarget, "replace: {} was replaced meanwhile; keeping the original as {} ({})", target.string(),
                      kept->string(), why);
        else
            log::warn(kTarget, "replace: {} was replaced meanwhile; the original stays at {} ({})", target.string(),
                      parked.string(), kept.error().to_string());
        return ReplaceOutcome::Changed;
    }
    if (testing::after_swap) testing::after_swap();
    if (!unchanged(t, ts, Since::Swap) || !names(parked, ts)) {
        // The replacement goes back to its own name, the saved file back to the target's.
        if (names(abs, rs) && rename_noreplace(abs, r.path()) == 0) return unpark("saved again during the swap");
        log::warn(kTarget, "replace: {} was saved again during the swap; the saved file stays at {}", target.string(),
                  parked.string());
        return ReplaceOutcome::Changed;
    }
    if (::unlink(parked.c_str()) != 0)
        log::warn(kTarget, "replace: delete {}: {}", parked.string(), Error::from_errno(errno).message());
    return ReplaceOutcome::Replaced;
}

}  // namespace

Result<ReplaceOutcome> replace_file(const std::filesystem::path& target, const NewFile& replacement,
                                    const ExpectedState& expected) {
    // 1. Open the target (never through a link: the swap would put a file in the link's place)
    // and take its lock, so that cooperating writers keep away during the swap.
    Fd t(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (t.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return ReplaceOutcome::Changed;
        return Error::from_errno(errno).context("opening " + target.string());
    }
    if (::flock(t.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return ReplaceOutcome::InUse;
        return Error::from_errno(errno).context("locking " + target.string());
    }
    struct stat ts {};
    if (::fstat(t.fd, &ts) != 0) return Error::from_errno(errno).context("reading " + target.string());
    // A program that has the file open, even only for reading, may still be reading it or save it
    // back: the file is left to it and the replace is tried again later.
    if (S_ISREG(ts.st_mode) && opened_elsewhere(t.fd, ts)) return ReplaceOutcome::InUse;
    // 2. The file must still be what the caller read, a plain file of this user with one name.
    if (static_cast<std::uint64_t>(ts.st_size) != expected.size || mtime_ns(ts) != expected.mtime_ns)
        return ReplaceOutcome::Changed;
    if (!S_ISREG(ts.st_mode) || ts.st_nlink != 1 || ts.st_uid != ::geteuid()) {
        log::debug(kTarget, "replace: {} is linked, shared by several names or another user's; left alone",
                   target.string());
        return ReplaceOutcome::Changed;
    }
    // 3. The replacement must still be the file this process wrote under its name.
    struct stat rs {};
    const int r = replacement.descriptor();
    if (r < 0 || ::fstat(r, &rs) != 0 || !names(replacement.path(), rs) || rs.st_nlink != 1) {
        log::debug(kTarget, "replace: {} is not the file written for it", replacement.path().string());
        return ReplaceOutcome::InUse;
    }
    // 4. The new file carries the old one's permission bits, group (where this user may set it)
    // and modification time; access time is left alone.
    if (::fchmod(r, ts.st_mode & 0777) != 0) return Error::from_errno(errno).context("setting the mode of " + replacement.path().string());
    if (rs.st_gid != ts.st_gid && ::fchown(r, static_cast<uid_t>(-1), ts.st_gid) != 0)
        log::debug(kTarget, "replace: group of {}: {}", replacement.path().string(), Error::from_errno(errno).message());
    timespec times[2] = {{0, UTIME_OMIT}, ts.st_mtim};
    if (::futimens(r, times) != 0) return Error::from_errno(errno).context("setting times of " + replacement.path().string());
    if (::fsync(r) != 0) return Error::from_errno(errno).context("flushing " + replacement.path().string());
    if (::fstat(r, &rs) != 0) return Error::from_errno(errno).context("reading " + replacement.path().string());
    // 5. The name must still lead to the file we hold; otherwise someone replaced it meanwhile.
    std::error_code ec;
    auto abs = std::filesystem::absolute(target, ec);
    if (ec) return Error::from_code(ec).context("resolving " + target.string());
    if (!abs.has_filename()) return ReplaceOutcome::Changed;
    if (!names(abs, ts) || !unchanged(t.fd, ts, Since::Check)) return ReplaceOutcome::Changed;
    // 6. The swap.
    if (auto done = swap_by_exchange(abs, target, replacement, t.fd, ts, rs)) return std::move(*done);
    return swap_by_parking(abs, target, replacement, t.fd, ts, rs);
}

void install_durable_calls() {
    image::DurableCalls calls;
    calls.flush_file = [](std::FILE* f) -> Status {
        if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) return Error::from_errno(errno);
        return ok();
    };
    calls.flush_folder = [](const std::filesystem::path& folder) -> Status {
        Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (d.fd < 0 || ::fsync(d.fd) != 0) return Error::from_errno(errno);
        return ok();
    };
    calls.process_id = [] { return process::current_pid(); };
    calls.process_running = [](uint32_t pid) {
        if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
        // A zombie (killed, not yet reaped) writes nothing any more: its state letter follows the
        // parenthesised name in /proc/PID/stat.
        char buf[512];
        Fd f(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
        const ssize_t n = f.fd < 0 ? -1 : ::read(f.fd, buf, sizeof buf - 1);
        if (n <= 0) return true;
        const std::string_view stat(buf, std::size_t(n));
        const auto close = stat.rfind(')');
        return !(close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
    };
    image::install_durable_calls(calls);
}

void background_priority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, 10) != 0)
        log::debug(kTarget, "background thread priority: {}", Error::from_errno(errno).message());
    // The idle I/O class: disk work of this thread waits for everyone else's.
    constexpr int kIoprioClassIdle = 3, kIoprioClassShift = 13, kIoprioWhoProcess = 1;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), kIoprioClassIdle << kIoprioClassShift) != 0)
        log::debug(kTarget, "background thread priority: {}", Error::from_errno(errno).message());
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    // The log names the user's files and folders: for the user's eyes only, also when an older
    // run made it readable to others.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error::from_errno(errno);
    (void)::fchmod(fd, 0600);
    AppendFile f;
    f.fd_ = fd;
    return f;
}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}


bool AppendFile::write_all(std::string_view bytes) { return fd_ >= 0 && write_fd(fd_, bytes); }

Result<bool> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    // Written whole before it has a name: an unnamed file in the folder, linked under the name
    // once full, so nobody ever opens a part of it and a failed write leaves nothing. The link
    // fails rather than replaces a name that exists (a planted link included).
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.fd >= 0) {
        if (!write_fd(unnamed.fd, text)) return Error::from_errno(errno ? errno : EIO);
        const std::string self = fmt::format("/proc/self/fd/{}", unnamed.fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        return Error::from_errno(errno);
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Error::from_errno(errno);

    // A file system without unnamed files: created under its name and written there.
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.fd < 0) {
        if (errno == EEXIST) return false;
        return Error::from_errno(errno);
    }
    const bool written = write_fd(f.fd, text);
    const int err = errno ? errno : EIO;
    int fd = std::exchange(f.fd, -1);
    if (::close(fd) != 0 || !written) {
        const int e = written ? errno : err;
        ::unlink(path.c_str());
        return Error::from_errno(e);
    }
    return true;
}

bool held_by_other(const std::filesystem::path& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return false;
    if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

}  // namespace qm::files

namespace qm::portable::files {
namespace {
constexpr std::string_view kTarget = "quillmark_platform::portable::files";
constexpr std::string_view kSuffix = ".quillmark-old";
}  // namespace

bool restore_swaps(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.size() < kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    const std::string rest = name.substr(0, name.size() - kSuffix.size());
    const auto dot = rest.rfind('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return false;
    const std::string home_name = rest.substr(0, dot);
    std::string_view pid_text = std::string_view(rest).substr(dot + 1);
    if (pid_text[0] == '+') pid_text.remove_prefix(1);
    if (pid_text.empty()) return false;
    std::uint64_t pid = 0;
    for (char c : pid_text) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + static_cast<unsigned>(c - '0');
        if (pid > UINT32_MAX) return false;
    }
    if (home_name.empty() || pid == process::current_pid()) return false;
    // A process that is still running may be in the middle of its swap: its files are its own.
    if (process::is_running(static_cast<std::uint32_t>(pid))) return false;
    const auto home = path.parent_path() / home_name;
    struct stat st {};
    if (::lstat(home.c_str(), &st) == 0) {
        std::error_code ec;
        if (std::filesystem::remove(path, ec))
            log::info(kTarget, "removed leftover {}", path.string());
        else
            log::debug(kTarget, "leftover {}: {}", path.string(), ec ? ec.message() : "not found");
        return true;
    }
    if (::syscall(SYS_renameat2, AT_FDCWD, path.c_str(), AT_FDCWD, home.c_str(), RENAME_NOREPLACE) == 0)
        log::info(kTarget, "restored {} after an interrupted swap", home.string());
    else
        log::warn(kTarget, "restore {}: {}", home.string(), Error::from_errno(errno).message());
    return true;
}

std::string path_key(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) return canonical.string();
    auto abs = std::filesystem::absolute(path, ec);
    return (ec ? path : abs).lexically_normal().string();
}


}  // namespace qm::portable::files
