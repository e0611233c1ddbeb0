// The diagnostics report: one text file for a problem report, holding what the program is,
// the machine and its displays, the capture session's state, the settings file and the current
// and previous log, with the user's home folder masked as "~". It goes on the Desktop (else the
// data folder) under a name that no existing file has; the file manager shows it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/naming/local_time.hpp"

namespace qm::shell::diagnostics {

inline constexpr std::size_t kPreviousLogLimit = 1048576;

// The file's last `limit` bytes as UTF-8 (invalid sequences as U+FFFD), starting after the first
// line feed when bytes were cut off; "(not readable: {})\n" when it cannot be read.
std::string read_tail(const std::filesystem::path& path, std::optional<std::size_t> limit);
// `text` with every occurrence of `path` (ASCII letters compared without case) replaced by "~".
std::string mask_path(std::string_view text, std::string_view path);
// The profile masks: the path itself, its "\"-doubled form, and the same with "/" for "\".
std::string mask_profile(std::string text, std::string_view profile);

// "%Y-%m-%d %H:%M:%S %:z", "%Y-%m-%d %H:%M" and "%Y-%m-%d %H%M" of a local time.
std::string stamp_seconds(const naming::LocalDateTime& t);
std::string stamp_minutes(const naming::LocalDateTime& t);
std::string stamp_file(const naming::LocalDateTime& t);

// What the report shows, gathered by save_report.
struct ReportInputs {
    naming::LocalDateTime now;
    std::string version;
    bool packaged = false;
    std::optional<naming::LocalDateTime> detailed_until;  // set and in the future
    std::string language;
    std::string system_text;
    std::vector<std::string> capture_status;
    std::filesystem::path settings_path;
    std::filesystem::path log_path;
    std::filesystem::path previous_log_path;
};
std::string build_report(const ReportInputs& in);

// "Quillmark Diagnostics {stamp}.txt", then " (2)", " (3)" … before ".txt".
std::string report_name(std::string_view stamp, uint32_t n);

// Writes `report` into `folder` under the first free name; the path written.
Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view stamp,
                                           std::string_view report);

// The SaveDiagnostics command.
void save_report(Shell& shell);

void install_diagnostics_handlers(ShellHandlers& handlers);

}  // namespace qm::shell::diagnostics
