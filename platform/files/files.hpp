// Files that must not be lost: the safe replace of a user's file (the old file is parked beside
// itself under a name with the process id until the new one is in place), the repair of a swap
// that a dead process left half done, the comparison form of a path, background priority, and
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

// The state to expect of `path` now (size and modification time); an error when it cannot be read.
Result<ExpectedState> current_state(const std::filesystem::path& path);

// The parked name of `target` for process `pid`: "shot.png.812.quillmark-old".
std::string parked_name(std::string_view file_name, std::uint32_t pid);

// Puts `replacement` (a file on the same file system, normally a sibling) in place of `target`
// when the target still has the expected size and modification time; the new file takes the
// target's modification time. The replacement is never deleted here: unless the result is
// Replaced it is still at its path and the caller removes it.
Result<ReplaceOutcome> replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement,
                                    const ExpectedState& expected);

// A new folder only this user can enter (0700), named `prefix` followed by six random
// characters, inside `parent`. Never an existing folder. Error: "create {}: {}".
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent, std::string_view prefix);

namespace testing {
// Called by replace_file between parking the target and moving the replacement in, so tests can
// take the target's name in that window the way another program could.
extern std::function<void()> after_park;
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

// Creates or empties `path` (0600), writes all of `bytes`, flushes them to the storage device
// and closes the file. A failure can leave a partial file for the caller to remove.
Status write_file_durable(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Creates `path` (0600: for its owner only) only when nothing of that name exists, never following
// a link, and writes all of `bytes` into it. False when the name is taken; a write that fails
// removes the new file.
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
