// The desktop's trash (the freedesktop.org Trash): a file moved there can be restored by the
// file manager. Files in the home trash's file system go to $XDG_DATA_HOME/Trash; files on
// another file system go to the trash at the top of that file system ($top/.Trash/$uid when an
// administrator prepared it, else $top/.Trash-$uid). A file that cannot be trashed is never
// deleted instead.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/result.hpp"

namespace qm::trash {

// Where a trashed file went: the trash folder (holding "files" and "info") and its name there.
struct Trashed {
    std::filesystem::path trash_dir;
    std::string name;
};

// Moves the file (or folder) into the trash, its ".trashinfo" written first. Errors carry the
// system error code of the step that failed.
Result<Trashed> move_to_trash(const std::filesystem::path& path);

// What reading the facts of `path` (a final link not followed) gives: no error when it exists,
// no_such_file_or_directory only when it is missing, else the system's error.
std::error_code probe(const std::filesystem::path& path);

// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path home_trash();

// The "Path=" value of a path: every byte outside the unreserved set and "/" written as %XX.
std::string url_encode_path(const std::string& path);

// The text of a ".trashinfo" file.
std::string trash_info(const std::string& encoded_path, const std::string& deletion_date);

}  // namespace qm::trash
