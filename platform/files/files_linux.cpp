// Linux implementation of the safe replace: renameat2 with RENAME_NOREPLACE, so no step ever
// replaces a file that someone else put under a name meanwhile.
#include "platform/files/files.hpp"
#include "platform/files/unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::function<void()> testing::after_park;

std::string_view to_string(ReplaceOutcome outcome) {
    switch (outcome) {
        case ReplaceOutcome::Replaced: return "Replaced";
        case ReplaceOutcome::InUse: return "InUse";
        case ReplaceOutcome::Changed: return "Changed";
    }
    return "Changed";
}

Result<ExpectedState> current_state(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::move(Error::from_errno(errno).context("reading " + path.string()));
    return ExpectedState{static_cast<std::uint64_t>(st.st_size), mtime_ns(st)};
}

std::string parked_name(std::string_view file_name, std::uint32_t pid) {
    return fmt::format("{}.{}.quillmark-old", file_name, pid);
}

Result<ReplaceOutcome> replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement,
                                    const ExpectedState& expected) {
    // 1. Open the target and take its lock, so that cooperating writers keep away during the swap.
    Fd t(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (t.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ReplaceOutcome::Changed;
        return Error::from_errno(errno).context("opening " + target.string());
    }
    if (::flock(t.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return ReplaceOutcome::InUse;
        return Error::from_errno(errno).context("locking " + target.string());
    }
    // 2. The file must still be what the caller read.
    struct stat ts {};
    if (::fstat(t.fd, &ts) != 0) return Error::from_errno(errno).context("reading " + target.string());
    if (static_cast<std::uint64_t>(ts.st_size) != expected.size || mtime_ns(ts) != expected.mtime_ns)
        return ReplaceOutcome::Changed;
    // 3. Open the replacement.
    Fd r(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC));
    if (r.fd < 0) {
        log::debug(kTarget, "replace: open {}: {}", replacement.string(), Error::from_errno(errno).message());
        return ReplaceOutcome::InUse;
    }
    // 4. The new file carries the old modification time; access time is left alone.
    timespec times[2] = {{0, UTIME_OMIT}, ts.st_mtim};
    if (::futimens(r.fd, times) != 0) return Error::from_errno(errno).context("setting times of " + replacement.string());
    // 5, 6. The parked path beside the absolute target.
    std::error_code ec;
    auto abs = std::filesystem::absolute(target, ec);
    if (ec) return Error::from_code(ec).context("resolving " + target.string());
    if (!abs.has_filename()) return ReplaceOutcome::Changed;
    auto parked = abs.parent_path() / parked_name(abs.filename().string(), process::current_pid());
    // The name must still lead to the file we hold; otherwise someone replaced it meanwhile.
    struct stat now {};
    if (::stat(abs.c_str(), &now) != 0 || !same_file(now, ts)) return ReplaceOutcome::Changed;
    // 7. Park.
    if (rename_noreplace(abs, parked) != 0) {
        log::debug(kTarget, "replace: park {}: {}", target.string(), Error::from_errno(errno).message());
        return ReplaceOutcome::InUse;
    }
    if (testing::after_park) testing::after_park();
    // 8. Move in.
    if (rename_noreplace(replacement, abs) == 0) {
        if (::unlink(parked.c_str()) != 0)
            log::warn(kTarget, "replace: delete {}: {}", parked.string(), Error::from_errno(errno).message());
        return ReplaceOutcome::Replaced;
    }
    log::debug(kTarget, "replace {}: {}", target.string(), Error::from_errno(errno).message());
    if (rename_noreplace(parked, abs) == 0) return ReplaceOutcome::InUse;
    // Someone created a new file under the target's name meanwhile. Theirs stays; the original is
    // kept under a free name of its own rather than deleted, so nothing of the user's is lost.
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

namespace {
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
}  // namespace

bool AppendFile::write_all(std::string_view bytes) { return fd_ >= 0 && write_fd(fd_, bytes); }

Status write_file_durable(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0) return Error::from_errno(errno);
    if (!write_fd(f.fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) return Error::from_errno(errno ? errno : EIO);
    if (::fsync(f.fd) != 0) return Error::from_errno(errno);
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return Error::from_errno(errno);
    return ok();
}

Result<bool> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.fd < 0) {
        if (errno == EEXIST) return false;
        return Error::from_errno(errno);
    }
    const bool written = write_fd(f.fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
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
