// Helpers shared by the store's source files; not part of the module's interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/naming/utf8.hpp"
#include "history/store.hpp"

namespace qm::history {

inline constexpr std::string_view kTarget = "quillmark_history::store";
inline constexpr std::string_view kExternal = "external";

inline std::string utf8_display(const std::filesystem::path& p) { return utf8::display(p); }

// True when the path's metadata can be read (following links): the file or folder exists.
inline bool metadata_readable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(p, ec));
}

// A regular file, following links (a folder or anything else is not).
inline bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(p, ec));
}

// The components of a path as is_library_file compares them.
std::vector<std::string> library_components(const std::filesystem::path& p);

// Milliseconds since 1970-01-01 00:00:00 UTC of a file time.
int64_t unix_millis(std::filesystem::file_time_type t);
int64_t now_millis();

// Logs a row that a read skips because a column holds a value of the wrong type (written by
// another program or a damaged file): one bad row never hides the rest.
void log_skipped_row(std::string_view where, const Error& error);

// Clears the name of one of the store's own folders (".quillmark", its "thumbs") for the folder
// to be made: a file, or a link to no folder, that holds it is moved aside to the name with
// ".corrupt" appended (replacing an earlier one), as a damaged index is. Left in place, it would
// keep the folder from being made until someone removed it. A failure is logged; the making of
// the folder then reports it.
void set_aside_unless_folder(const std::filesystem::path& dir);
// The same for the index file: a folder, or a link to no file, that holds its name is moved
// aside, so that a new index can be made there instead of every open failing.
void set_aside_unless_file(const std::filesystem::path& file);

// Deletes a file; a file that is already gone is not an error.
Status remove_file(const std::filesystem::path& p);

}  // namespace qm::history
