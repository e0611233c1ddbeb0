// Keeping the system awake (a logind inhibitor), free space, and the in-use lock of a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/log.hpp"
#include "platform/dbus/dbus.hpp"
#include "platform/recording/recording.hpp"

namespace qm::screenrec {

// Failure is not an error for the caller: fd_ stays -1 and held() tells. The inhibitor lasts as
// long as the descriptor is open, so closing it in the destructor lets the system sleep again.
KeepAwake::KeepAwake() {
    auto bus = dbus::system_bus();
    if (!bus) return;
    auto fd = dbus::logind_inhibit(bus->get(), "idle:sleep", "Quillmark", "Recording the screen", "block");
    if (fd)
        fd_ = *fd;
    else
        log::debug("quillmark_platform::recording", "no logind inhibitor: {}", fd.error().to_string());
}

KeepAwake::~KeepAwake() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> free_bytes(const std::filesystem::path& folder) {
    struct statvfs s{};
    if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 bytes give 4096000. Both are
    // widened before multiplying so that large volumes do not overflow.
    return uint64_t(s.f_bavail) * uint64_t(s.f_frsize);
}

Result<FileLock> FileLock::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::move(Error::from_errno(errno).context("cannot create " + path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        return std::move(Error::from_errno(e).context("cannot lock " + path.string()));
    }
    FileLock l;
    l.fd_ = fd;
    return l;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        // Gives up the lock held so far before taking over the other; the self-check above keeps a
        // self-move from dropping its own lock.
        release();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the lock as dropped, so a second release, or the destructor after one, closes nothing.
    fd_ = -1;
}

bool is_in_use(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds an exclusive one, so simultaneous testers
    // do not see each other as holders. Other failures count as not in use.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

}  // namespace qm::screenrec
