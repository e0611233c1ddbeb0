// A file that lives only in memory and has no name in any folder, for code that reads files by
// name (a parser fed bytes that never touch the disk): the bytes are readable through `path()`
// while the object lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/base/result.hpp"

namespace qm::files {

class MemoryFile {
public:
    static Result<MemoryFile> create(std::span<const uint8_t> bytes);
    MemoryFile(MemoryFile&& o) noexcept;
    MemoryFile& operator=(MemoryFile&& o) noexcept;
    ~MemoryFile();

    const std::filesystem::path& path() const { return path_; }

private:
    MemoryFile() = default;
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace qm::files
