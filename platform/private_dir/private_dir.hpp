// A folder only this user can enter, worked on through its descriptor: made 0700, refused when
// it is a link or belongs to another user, its files created exclusively and never through a
// link. A file can be checked and then run through the one descriptor that was checked, so
// nothing swapped in after the check runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace qm::private_dir {

class File;

class Folder {
public:
    // Creates the folder (and missing parents) or opens it when it exists; refuses a link, a
    // non-folder and a folder of another user, and sets the mode 0700.
    static Result<Folder> open(const std::filesystem::path& path);
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    ~Folder();

    const std::filesystem::path& path() const { return path_; }

    // Removes every entry below the folder (links themselves, never what they point at).
    Status clear();
    // Creates `name` for writing, 0600; an existing entry of that name is an error.
    Result<File> create(const std::string& name);
    Status rename(const std::string& from, const std::string& to);
    Status remove(const std::string& name);
    std::vector<std::string> names() const;

private:
    Folder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    friend class Executable;
    std::filesystem::path path_;
    int fd_ = -1;
};

class File {
public:
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();
    // Writes all bytes, repeating interrupted and short writes.
    Status write_all(std::span<const uint8_t> bytes);
    Status close();

private:
    friend class Folder;
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A file of a private folder opened once for reading, never through a link: its size and bytes
// are read through that descriptor and the same descriptor is run.
class Executable {
public:
    static Result<Executable> open(const Folder& folder, const std::string& name);
    Executable(Executable&&) noexcept;
    Executable& operator=(Executable&&) noexcept;
    ~Executable();

    Result<uint64_t> size() const;
    // Reads the whole content from the start in `chunk`-sized pieces.
    Status read_all(const std::function<void(std::span<const uint8_t>)>& sink, size_t chunk = 262144) const;
    // Makes it runnable by this user (0700) and runs it with `args` (argv[0] is the path); the
    // started process's id.
    Result<int> run(const std::vector<std::string>& args);

private:
    explicit Executable(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// Waits for a started process; its exit code, or none when waiting failed or it was killed.
std::optional<int> wait_exit(int pid);

}  // namespace qm::private_dir
