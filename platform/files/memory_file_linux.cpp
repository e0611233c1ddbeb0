// The memory file over memfd_create; its name is the descriptor's entry under /proc/self/fd.
#include "platform/files/memory_file.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qm::files {

// Fills an anonymous in-memory file and hands it out as a path built from its descriptor number,
// so the path works only in this process and while the descriptor is open. An early error return
// closes the descriptor through the destructor of the local object. Moves take the descriptor and
// leave -1 behind, so it is closed once and the number in the path stays right.
Result<MemoryFile> MemoryFile::create(std::span<const uint8_t> bytes) {
    MemoryFile f;
    f.fd_ = ::memfd_create("quillmark-memory-file", MFD_CLOEXEC);
    if (f.fd_ < 0) return std::move(Error::from_code(std::error_code(errno, std::generic_category())).context("memfd_create"));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(f.fd_, bytes.data() + done, bytes.size() - done);
        // An interrupted write has stored nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::move(Error::from_code(std::error_code(errno ? errno : EIO, std::generic_category()))
                                         .context("write to a memory file"));
        done += std::size_t(n);
    }
    f.path_ = "/proc/self/fd/" + std::to_string(f.fd_);
    return f;
}

MemoryFile::MemoryFile(MemoryFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

MemoryFile& MemoryFile::operator=(MemoryFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qm::files
