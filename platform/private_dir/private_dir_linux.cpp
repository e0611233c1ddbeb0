// Private folders on Linux: descriptor-relative calls (openat, renameat, unlinkat) with
// O_NOFOLLOW, and fexecve of the checked descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <functional>

#include "platform/private_dir/private_dir.hpp"
#include "platform/process/process.hpp"

namespace qm::private_dir {
namespace {

Error sys(int err, std::string what) { return std::move(Error::from_errno(err).context(std::move(what))); }

// The entries of the folder open at `dirfd`, less "." and "..".
std::vector<std::string> list_names(int dirfd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the stream gets a copy and the caller's
    // `dirfd` stays open. The copy shares its read position with `dirfd`, hence the rewind:
    // without it, a second listing of the same folder would start where the first one ended.
    int dup_fd = ::dup(dirfd);
    if (dup_fd < 0) return names;
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
        ::close(dup_fd);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// Removes everything below the folder open at `dirfd`.
bool clear_at(int dirfd) {
    // The names are collected before anything is removed, so the listing never runs over a folder
    // that is changing.
    const std::vector<std::string> names = list_names(dirfd);
    bool ok = true;
    for (const auto& n : names) {
        // Unlinking comes first, with no look at the type: files, FIFOs and links go here, a link
        // without its target being touched. Only a folder should be refused with EISDIR (Linux) or
        // EPERM (POSIX) and go on to the descent below.
        if (::unlinkat(dirfd, n.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = false;
            continue;
        }
        // O_NOFOLLOW keeps the descent inside the tree if the entry has become a link since the
        // unlink attempt. Each level of nesting holds one descriptor open until it is done.
        int sub = ::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 || !clear_at(sub)) ok = false;
        if (sub >= 0) ::close(sub);
        if (::unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
    }
    return ok;
}

}  // namespace

Result<Folder> Folder::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // An existing entry is accepted here whatever it is; the open and the fstat below settle its
    // type, owner and mode.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sys(errno, "creating " + path.string());
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // With O_DIRECTORY and O_NOFOLLOW together, a link can be reported by either code. Only
        // the last part of the path is checked so; links among its parents are followed.
        if (err == ELOOP || err == ENOTDIR) return Error(fmt::format("{} is a link or not a folder", path.string()));
        return sys(err, "opening " + path.string());
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return sys(err, "reading " + path.string());
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        return Error(fmt::format("{} belongs to another user", path.string()));
    }
    // The mask takes in the setuid, setgid and sticky bits too: a folder found as 0755 or 02700 is
    // brought to 0700, and one already at 0700 is left alone.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        int err = errno;
        ::close(fd);
        return sys(err, "protecting " + path.string());
    }
    return Folder(path, fd);
}

// A descriptor of -1 marks an object that owns nothing, so the destructor of the moved-from one
// closes nothing.
Folder::Folder(Folder&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}
Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

// Goes on past entries that can't be removed, so a failure may leave the folder partly emptied.
// The folder itself stays, and its descriptor with it.
Status Folder::clear() {
    if (!clear_at(fd_)) return Error(fmt::format("{} could not be emptied", path_.string()));
    return ok();
}

Result<File> Folder::create(const std::string& name) {
    // O_EXCL makes an existing name an error, even a dangling link, so the file is always a new
    // one.
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return sys(errno, "creating " + (path_ / name).string());
    return File(fd);
}

Status Folder::rename(const std::string& from, const std::string& to) {
    // An existing file called `to` is replaced in one step.
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return sys(errno, "renaming " + (path_ / from).string());
    return ok();
}

Status Folder::remove(const std::string& name) {
    // A name that is already gone counts as removed; a folder is refused, as no AT_REMOVEDIR is
    // given.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return sys(errno, "removing " + (path_ / name).string());
    return ok();
}

std::vector<std::string> Folder::names() const { return list_names(fd_); }

File::File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}
File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Status File::write_all(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO rather than tried again for
        // ever. A short write just continues: if 4 of 10 bytes are taken, the next round offers
        // the other 6.
        if (n <= 0) return Error::from_errno(n < 0 ? errno : EIO);
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return ok();
}

Status File::close() {
    // Given up before the close, so neither the destructor nor a second call closes that number
    // again, by when it could belong to another file. The destructor drops a close error; this
    // call returns it.
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Error::from_errno(errno);
    return ok();
}

Result<Executable> Executable::open(const Folder& folder, const std::string& name) {
    // Not close-on-exec: a script run through /proc/self/fd/N needs the descriptor open.
    // Non-blocking, so that a FIFO or a device put there is refused by the type check below
    // instead of holding the open until a writer comes; the flag is cleared on a regular file.
    int fd = ::openat(folder.fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return sys(errno, "opening " + (folder.path_ / name).string());
    struct stat st{};
    // Checked on the open descriptor, which is also the one read and run, so replacing the name
    // afterwards changes nothing here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return Error(fmt::format("{} is not a file of this user", (folder.path_ / name).string()));
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return sys(err, "opening " + (folder.path_ / name).string());
    }
    return Executable(fd, folder.path_ / name);
}

Executable::Executable(Executable&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
Executable& Executable::operator=(Executable&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}
Executable::~Executable() {
    if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> Executable::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Error::from_errno(errno);
    return static_cast<uint64_t>(st.st_size);
}

// Reads at its own offset and leaves the descriptor's position alone, so it can be repeated. The
// span is valid only during the call to `sink`, as the buffer is reused. `chunk` must be above 0:
// a read of 0 bytes looks like the end of the file.
Status Executable::read_all(const std::function<void(std::span<const uint8_t>)>& sink, size_t chunk) const {
    std::vector<uint8_t> buf(chunk);
    off_t at = 0;
    while (true) {
        ssize_t n = ::pread(fd_, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return ok();
        sink({buf.data(), static_cast<size_t>(n)});
        at += n;
    }
}

Result<int> Executable::run(const std::vector<std::string>& args) {
    // Files made by `Folder::create` have mode 0600 and can't be executed until this.
    if (::fchmod(fd_, 0700) != 0) return sys(errno, "making " + path_.string() + " runnable");
    process::ProgramStart start;
    start.program = path_;
    // With this set, start_program runs the descriptor through fexecve; the path serves only as
    // the program's own name and in messages.
    start.program_fd = fd_;
    start.argv = {path_.string()};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    auto pid = process::start_program(start);
    if (!pid) return std::move(pid.error().context("starting " + path_.string()));
    // The caller has to reap this process, for instance with `wait_exit`.
    return static_cast<int>(*pid);
}

std::optional<int> wait_exit(int pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // An exit with code 3 gives 3; a program ended by a signal, or an id that is not a child of
    // this process, gives none.
    if (r != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace qm::private_dir
