// The freedesktop.org Trash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/trash/trash.hpp"

namespace qm::trash {
namespace fs = std::filesystem;
namespace {

Error errno_error(int err, const std::string& what) { return Error::from_errno(err).context(what); }

// The top of the file system holding `dir`: the last ancestor on the same device.
fs::path mount_top(const fs::path& dir, dev_t dev) {
    fs::path top = dir;
    for (;;) {
        fs::path parent = top.parent_path();
        if (parent == top) return top;
        struct stat st;
        if (lstat(parent.c_str(), &st) != 0 || st.st_dev != dev) return top;
        top = parent;
    }
}

Status make_dir(const fs::path& dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return ok();
    return errno_error(errno, "create " + dir.string());
}

Status make_trash_dirs(const fs::path& trash, mode_t mode) {
    QM_TRY(make_dir(trash, mode));
    QM_TRY(make_dir(trash / "files", mode));
    QM_TRY(make_dir(trash / "info", mode));
    return ok();
}

// The trash for a file on another file system than the home trash, with the prefix its
// Path= values are relative to.
Result<std::pair<fs::path, fs::path>> top_trash(const fs::path& top) {
    const std::string uid = std::to_string(getuid());
    const fs::path admin = top / ".Trash";
    struct stat st;
    if (lstat(admin.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        fs::path mine = admin / uid;
        if (make_trash_dirs(mine, 0700).ok() && lstat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == getuid())
            return std::pair{mine, top};
    }
    fs::path own = top / (".Trash-" + uid);
    QM_TRY(make_trash_dirs(own, 0700));
    if (lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return Error("trash folder " + own.string() + " is not the user's own");
    return std::pair{own, top};
}

std::string local_date_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// "name", then "name.2.ext", "name.3.ext" ... (the extension after the counter). The name in
// the trash is the trash's own: where the info file's name (this name and ".trashinfo") would
// pass the 255 bytes a file name may have, the name is cut short before its extension, at a
// character. The info file keeps the whole path, and restoring puts the file back under it.
std::string candidate_name(const std::string& name, int n) {
    constexpr std::size_t kRoom = 255 - std::string_view(".trashinfo").size();
    auto dot = name.rfind('.');
    if (dot == 0 || (dot != std::string::npos && name.size() - dot > kRoom / 2)) dot = std::string::npos;
    std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
    const std::string counter = n == 1 ? "" : "." + std::to_string(n);
    if (stem.size() + counter.size() + ext.size() > kRoom) {
        std::size_t keep = kRoom - counter.size() - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem.resize(keep);
    }
    return dot == std::string::npos ? stem + counter : stem + counter + ext;
}

}  // namespace

std::error_code probe(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

fs::path home_trash() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return fs::path(d) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share" / "Trash";
}

std::string url_encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string trash_info(const std::string& encoded_path, const std::string& deletion_date) {
    return "[Trash Info]\nPath=" + encoded_path + "\nDeletionDate=" + deletion_date + "\n";
}

Result<Trashed> move_to_trash(const fs::path& given) {
    std::error_code ec;
    const fs::path path = fs::absolute(given, ec).lexically_normal();
    if (ec) return Error::from_code(ec).context("resolve " + given.string());
    struct stat file_st;
    if (lstat(path.c_str(), &file_st) != 0) return errno_error(errno, "read " + path.string());

    // The home trash when the file lives on its file system, else the trash of the file's own.
    fs::path trash = home_trash();
    fs::path relative_to;  // empty: absolute Path= values
    fs::path home_parent = trash.parent_path();
    struct stat home_st;
    while (stat(home_parent.c_str(), &home_st) != 0 && home_parent.has_relative_path())
        home_parent = home_parent.parent_path();
    if (home_st.st_dev == file_st.st_dev) {
        std::error_code mk;
        fs::create_directories(trash.parent_path(), mk);
        QM_TRY(make_trash_dirs(trash, 0700));
    } else {
        auto top = QM_TRY(top_trash(mount_top(path.parent_path(), file_st.st_dev)));
        trash = top.first;
        relative_to = top.second;
    }

    const std::string name = path.filename().string();
    std::string stored = relative_to.empty() ? path.string() : path.lexically_relative(relative_to).string();
    const std::string info = trash_info(url_encode_path(stored), local_date_now());
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = candidate_name(name, n);
        const fs::path info_path = trash / "info" / (candidate + ".trashinfo");
        // The info file claims the name: created exclusively, before the move.
        int fd = open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno_error(errno, "write " + info_path.string());
        }
        ssize_t written = write(fd, info.data(), info.size());
        int write_err = errno;
        if (close(fd) != 0 && written == ssize_t(info.size())) written = -1, write_err = errno;
        if (written != ssize_t(info.size())) {
            unlink(info_path.c_str());
            return errno_error(written < 0 ? write_err : EIO, "write " + info_path.string());
        }
        const fs::path target = trash / "files" / candidate;
        struct stat taken;
        if (lstat(target.c_str(), &taken) == 0) {
            unlink(info_path.c_str());
            continue;
        }
        if (rename(path.c_str(), target.c_str()) != 0) {
            const int err = errno;
            unlink(info_path.c_str());
            return errno_error(err, "move " + path.string() + " to " + target.string());
        }
        return Trashed{trash, candidate};
    }
    return Error("no free name in " + trash.string());
}

}  // namespace qm::trash
