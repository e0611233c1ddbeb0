// Files that must not be lost: the safe replace of a user's file (the two names exchanged in one
// step, or the old file parked beside itself under a name with the process id until the new one
// is in place), the repair of a swap that a dead process left half done, the comparison form of a path, background priority, and
// the append-only file the log writes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::files {

enum class ReplaceOutcome { Replaced = 0, InUse = 1, Changed = 2 };
// "Replaced", "InUse", "Changed".
std::string_view to_string(ReplaceOutcome outcome);

// The target as the caller saw it when it read the file.
struct ExpectedState {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // last modification, nanoseconds since 1970 UTC
};

// What current_state reads: the expected state and the number of names (hard links) the file has.
struct FileState : ExpectedState {
    std::uint64_t links = 1;
};

// The state to expect of `path` now (size and modification time, following links); an error
// when it cannot be read.
Result<FileState> current_state(const std::filesystem::path& path);

// The parked name of `target` for process `pid`: "shot.png.812.quillmark-old".
std::string parked_name(std::string_view file_name, std::uint32_t pid);

// A file this process made for a safe replace: created exclusively, never through a link, with
// mode 0600 and a name that others cannot guess, its bytes flushed to the disk. Its descriptor
// stays open, so that replace_file moves only this file and discard removes only this file,
// whatever was put under its name meanwhile. Dropping it closes the descriptor and leaves the
// file where it is.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile&& o) noexcept;
    NewFile& operator=(NewFile&& o) noexcept;
    ~NewFile();
    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_; }
    // Removes the file when its name still leads to it.
    void discard();

private:
    friend Result<NewFile> write_temp_beside(const std::filesystem::path&, std::uint32_t, std::string_view,
                                             std::span<const uint8_t>);
    std::filesystem::path path_;
    int fd_ = -1;
};

// Writes `bytes` into a new file beside `target` named after the target's file name, a dot, 16
// random lower-case hexadecimal digits, a dot, `pid` in decimal and `suffix`
// ("shot.png.3f09a1c27b5e8d04.812.quillmark-tmp"). Error: the system's, for the create or a write,
// with the context "write {}" naming the new file.
Result<NewFile> write_temp_beside(const std::filesystem::path& target, std::uint32_t pid, std::string_view suffix,
                                  std::span<const uint8_t> bytes);

// Puts `replacement` (made by write_temp_beside for this target) in place of `target` when the
// target still has the expected size and modification time. The new file takes the target's
// modification time, permission bits and, where this user may set it, group. Targets that are
// links, that have a second name (hard link) or belong to another user are left alone
// (`Changed`). A target that another descriptor has open, in any program and even only for
// reading, is left alone (`InUse`), as is one that another holder has locked. The swap is one exchange of the two names where the file system offers it (else
// the target is parked beside itself meanwhile); a save of the target that lands before the old
// file is gone (in place through its name or a descriptor, or by putting another file under the
// name) undoes the swap, so the newer save always stays (`Changed`). The replacement is never
// deleted here: unless the result is Replaced it is still at its path and the caller discards it.
Result<ReplaceOutcome> replace_file(const std::filesystem::path& target, const NewFile& replacement,
                                    const ExpectedState& expected);

// A new folder only this user can enter (0700), named `prefix` followed by six random
// characters, inside `parent`. Never an existing folder. Error: "create {}: {}".
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent, std::string_view prefix);

namespace testing {
// Called by replace_file at the moments where another program could touch the target, so tests
// can do so at exactly that point: after every check, just before the swap; after the new file
// took the name, before the old one goes; and, on the parking path, between parking the target
// and moving the replacement in.
extern std::function<void()> before_swap;
extern std::function<void()> after_swap;
extern std::function<void()> after_park;
// Takes the parking path, as on a file system that cannot exchange two names.
extern bool park_only;
// Finds the target's other openers by looking at the descriptors of every process, as where the
// system grants no leases.
extern bool no_leases;
}  // namespace testing

// Gives the atomic file write the system calls that flush a file and its folder to the storage
// device; done at process entry.
void install_durable_calls();

// Lowers the calling thread's CPU and I/O priority for background work.
void background_priority();

// A file opened for appending (created when missing), shared with other processes that append
// to it: each write lands whole at the current end.
class AppendFile {
public:
    static Result<AppendFile> open(const std::filesystem::path& path);
    AppendFile() = default;
    AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    AppendFile& operator=(AppendFile&& o) noexcept;
    ~AppendFile();

    // Writes all of `bytes`, repeating interrupted and short writes; false when a write fails or
    // writes nothing.
    bool write_all(std::string_view bytes);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Creates `path` (0600: for its owner only) only when nothing of that name exists, never following
// a link, holding all of `bytes`: the name appears with the whole file (where the file system
// has unnamed files). False when the name is taken; a write that fails leaves nothing.
Result<bool> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Whether another open file holds an exclusive lock on `path` (the recorder holds one on the
// file it writes); false when the file cannot be opened.
bool held_by_other(const std::filesystem::path& path);

}  // namespace qm::files

namespace qm::portable::files {

// One entry of a scanned folder: when it is a parked copy left by another process that is no
// longer running, restores it to its home name (or removes it when the home name is taken) and
// answers true; false for every other entry.
bool restore_swaps(const std::filesystem::path& path);

// The form in which two paths are compared: the resolved absolute path when it can be had, else
// the path made absolute and normalised.
std::string path_key(const std::filesystem::path& path);

}  // namespace qm::portable::files
