// Names of saved captures and exported recordings: the file-name template with its tokens,
// cleaning of file names, and free paths in a folder that no other save of this process was
// handed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/naming/local_time.hpp"

namespace qm::naming {

// The facts of one save handed to the template.
struct NameContext {
    LocalDateTime time;  // local time of the save with its offset
    std::string app;     // source application ("" for recordings)
    std::string title;   // source window title ("" for recordings)
    uint32_t w = 0;
    uint32_t h = 0;
};

// Replaces each character that file names may not hold (" * / : < > ? \ | and the control
// characters U+0000-U+001F, U+007F-U+009F) by "_", trims white space from both ends, then drops
// trailing dots and blanks. The result may be empty.
std::string sanitize_file_name(std::string_view text);

// Expands the tokens {yyyy} {MM} {dd} {HH} {mm} {ss} {fff} {w} {h} {app} {title} of `pattern`
// and cleans the result into a base name (no extension) that is never empty: at most 150
// characters, no reserved device name, "Quillmark" when nothing is left. Pure.
std::string expand_pattern(std::string_view pattern, const NameContext& ctx);

// A path in `folder` named from the template, with " (2)", " (3)" ... up to " (9999)" before
// the extension when needed, that neither exists nor was handed out earlier by this process
// (compared without regard to case). The extension may be given with or without leading dots;
// an empty one gives names without a dot. Safe to call from any thread.
std::filesystem::path unique_save_path(const std::filesystem::path& folder, std::string_view pattern,
                                       const NameContext& ctx, std::string_view extension);

// The final write of a name handed out by unique_save_path: writes `bytes` atomically to
// `path`, never replacing a file. When a file of that name appeared after it was handed out
// (another instance saving into the same folder, say), the next free name of the same template
// is taken instead. Returns the path written; errors are those of image::write_atomic_new.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                             const std::filesystem::path& folder, std::string_view pattern,
                                             const NameContext& ctx, std::string_view extension);

// As write_new_file for a finished file that already lies elsewhere (a recording's temporary
// file): moves `from` to `path` or, when that name was taken meanwhile, to the next free name.
Result<std::filesystem::path> move_to_new_file(const std::filesystem::path& from, const std::filesystem::path& path,
                                               const std::filesystem::path& folder, std::string_view pattern,
                                               const NameContext& ctx, std::string_view extension);

// The key under which a handed-out path is remembered: its text (malformed UTF-8 replaced) in
// the full Unicode lower-case mapping.
std::string path_key(const std::filesystem::path& path);

// The suffixes of the temporaries a trim, a GIF export and a recording's copy write before their
// file is whole. A file named so is never a capture, and one an interrupted job left is removed
// at start.
inline constexpr std::string_view kTrimTempSuffix = ".trim.tmp.mp4";
inline constexpr std::string_view kGifTempSuffix = ".gif.tmp";
inline constexpr std::string_view kRemuxTempSuffix = ".remux.tmp";
bool is_partial_export(std::string_view name);

}  // namespace qm::naming
