// Keeping the system awake (a logind inhibitor), free space, and the in-use lock of a file.
#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/log.hpp"
#include "platform/recording/recording.hpp"

namespace qm::screenrec {

KeepAwake::KeepAwake() {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!bus) {
        dbus_error_free(&err);
        return;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "idle:sleep";
    const char* who = "Quillmark";
    const char* why = "Recording the screen";
    const char* mode = "block";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, m, 2000, &err);
    dbus_message_unref(m);
    if (reply) {
        int fd = -1;
        if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) fd_ = fd;
        dbus_message_unref(reply);
    } else {
        log::debug("quillmark_platform::recording", "no logind inhibitor: {}", err.message ? err.message : "");
    }
    dbus_error_free(&err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
}

KeepAwake::~KeepAwake() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> free_bytes(const std::filesystem::path& folder) {
    struct statvfs s{};
    if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
    return uint64_t(s.f_bavail) * uint64_t(s.f_frsize);
}

Result<FileLock> FileLock::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::move(Error::from_errno(errno).context("cannot create " + path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
        release();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool is_in_use(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

}  // namespace qm::screenrec
