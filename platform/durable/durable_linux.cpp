// fsync of files and folders for the atomic write.
#include "platform/durable/durable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/atomic/write_atomic.hpp"

namespace qm::platform {
namespace {

Status flush_file(std::FILE* f) {
    if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) return Error::from_errno(errno);
    return {};
}

Status flush_folder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    // Some file systems cannot sync a folder; that is no failure of the write.
    const int rc = fsync(fd);
    const int err = errno;
    close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) return Error::from_errno(err);
    return {};
}

uint32_t process_id() { return uint32_t(getpid()); }

}  // namespace

void install_durable_writes() { image::install_durable_calls({flush_file, flush_folder, process_id}); }

}  // namespace qm::platform
