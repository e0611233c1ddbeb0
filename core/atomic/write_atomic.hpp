// The one routine through which the program writes a whole file that must never be seen
// half-written (settings, saved captures, editable sidecars): the bytes go to a temporary file
// beside the target, are flushed to the disk and renamed over the target in one step.
//
// It lives apart from the image codecs so that the settings can use it without linking them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::image {

// Writes `bytes` to `path`, replacing any file there. On success the target holds exactly
// those bytes and its folder entry has been flushed (a folder flush that fails after the rename
// is logged at Warn, and the write is done); on failure the target is unchanged and no temporary
// file of this call is left behind. Missing parent folders are created.
// Error contexts: "creating {}" (the parent folder or the temporary file), "flushing {}" (the
// temporary file), "renaming into {}" (the target); a failed write carries the system error
// alone.
//
// Before its first write into a folder, a process removes the temporary files there that writes
// of processes no longer running left behind (a crash or a kill between creation and rename);
// see temp_path_for for the names it looks at.
//
// A private file is readable and writable by its owner only (0600) from before its first byte
// is written; a shared one gets the usual mode the system gives new files.
enum class FileAccess { Shared, Private };
Status write_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                    FileAccess access = FileAccess::Shared);
Status write_atomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access = FileAccess::Shared);

// Creates `folder` (and missing parents) and makes it private to its owner (0700), also when it
// already existed: for folders of the program's own that hold what others must not read.
Status make_private_folder(const std::filesystem::path& folder);

// As make_private_folder, for a folder that other accounts may share (a history folder on a
// family share): one this call creates is made private and any failure is an error, but one that
// already exists and cannot be narrowed (it belongs to another account) is used as its owner set
// it. Gives the reason it stayed as it was in that case (nothing when the folder is private), so
// the caller can say so.
Result<std::optional<Error>> make_private_folder_unless_shared(const std::filesystem::path& folder);

// Flushes an open file's data to the storage device through the installed durable calls (for
// files written by other means than write_atomic).
Status flush_file_durably(std::FILE* file);
// Flushes a folder's entries after a file was renamed (or created) in it. The rename has already
// taken effect, so a failure is no failed write: it is logged at Warn ("flushing {}: {}") and
// the caller goes on.
void flush_folder_after_rename(const std::filesystem::path& folder);

// As write_atomic, but never replaces an existing file: when a file (or anything else) already
// stands at `path` when the new file is moved into place, nothing is changed and the error has
// the code std::errc::file_exists with the context "renaming into {}". Used for saved captures,
// whose names must not clobber a file that appeared after the name was chosen.
Status write_atomic_new(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Moves the finished file `from` to `to` only when nothing stands at `to`, in one step where the
// file system allows it (a hard link, then `from` removed), and flushes the folder. Fails with
// std::errc::file_exists and the context "renaming into {}" when `to` is taken; `from` is then
// left where it was.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The name of the temporary file of a write, in the target's folder: the target's file name,
// ".quillmark-", the process id, "-", a random 64-bit token as 16 lower-case hexadecimal digits
// and ".tmp" ("config.toml.quillmark-4120-3f09a1c27b5e8d04.tmp"). The clean-up of stale files
// removes only names of exactly this form, so a file a person named never goes.
std::filesystem::path temp_path_for(const std::filesystem::path& target, uint32_t process_id, uint64_t token);
// The short name used where that one would pass 255 bytes: the target's file name, ".tmp", the
// process id, "-" and a per-process counter ("<long name>.tmp4120-0"), so any target name with
// room for that suffix can be written. Clean-up takes such a name for ours only when the usual
// name would not have fitted.
std::filesystem::path short_temp_path_for(const std::filesystem::path& target, uint32_t process_id, uint32_t counter);

// The operating-system calls that portable code cannot make: flushing a file's data and a
// folder's entries to the storage device, and the process id used in temporary names. The
// platform layer installs the real calls at start-up. Until then a file is flushed only to the
// operating system (std::fflush), folders are not flushed, and the process id is read from
// /proc/self where that exists (else 0; exclusive creation still keeps temporary files apart).
struct DurableCalls {
    Status (*flush_file)(std::FILE* file) = nullptr;
    Status (*flush_folder)(const std::filesystem::path& folder) = nullptr;
    uint32_t (*process_id)() = nullptr;
    // Whether a process of that id runs (fallback: its /proc entry exists).
    bool (*process_running)(uint32_t process_id) = nullptr;
};
// Replaces the installed calls; a null member restores that call's fallback. Returns the old set.
DurableCalls install_durable_calls(DurableCalls calls);

namespace detail {
// Replaces the source of the random part of temporary names (null: the system's random
// source) and returns the previous one (for tests).
uint64_t (*install_temp_token_source(uint64_t (*source)()))();
// Removes the stale temporary files in `folder` now, whether or not this process has written
// there before; returns how many went (for tests).
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);
}  // namespace detail

}  // namespace qm::image
