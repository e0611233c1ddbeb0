// The program's log: one text file, quillmark.log in the data folder, written by every process
// of the program through the logging facade. This module holds the sink that writes and rotates
// it (`FileLogger`), its set-up (`init_logger`), the start-up timing marks and the switch of the
// temporary detailed logging.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/log.hpp"
#include "core/base/result.hpp"
#include "platform/files/files.hpp"

namespace qm::logger {

// The log file is rotated when this process's count of its bytes reaches 5 MiB. A rotation that
// could not open the new file is tried again with the first line after a pause.
inline constexpr std::uint64_t kRotateBytes = 5242880;
inline constexpr std::chrono::seconds kReopenPause{5};

// Set once this process holds the single-instance lock; only then does the sink rotate the log.
void set_instance_owner();
bool instance_owner();

// The level chosen at start from QUILLMARK_LOG, and the end of detailed logging in whole UTC
// seconds since 1970 (0 when off).
log::Level base_log_level();
std::int64_t detailed_until();

// QUILLMARK_LOG's meaning: "trace" or "debug" in any ASCII case, else Info.
log::Level level_from_env(const std::optional<std::string>& value);

// data_dir / "quillmark.log", and the rotated file beside it, "quillmark.log.1".
std::filesystem::path log_path();
std::filesystem::path rotated_path(const std::filesystem::path& log);

// One line of the file: local time "%Y-%m-%d %H:%M:%S%.3f", the level padded to 5, the target,
// " - ", the message and a line feed; every occurrence of `home` replaced by "~".
std::string format_line(std::chrono::system_clock::time_point when, log::Level level, std::string_view target,
                        std::string_view message, const std::optional<std::string>& home);

class FileLogger {
public:
    struct Options {
        std::filesystem::path path;
        std::optional<std::string> home;  // the user's home folder, masked in every line
        std::uint64_t rotate_at = kRotateBytes;
        // Opens the log for appending (tests make it fail).
        std::function<Result<files::AppendFile>(const std::filesystem::path&)> open = files::AppendFile::open;
        // The clock of the lines and of the detailed-logging check.
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    };

    // Opens the file; the error is the system's, for "cannot open {}: {}".
    static Result<std::unique_ptr<FileLogger>> create(Options options);

    // The target filter: the GUI toolkit's own chatter passes only at Error and Warn.
    bool enabled(log::Level level, std::string_view target) const;
    void log(log::Level level, std::string_view target, std::string_view message);
    void flush();

    std::uint64_t size() const;
    const std::filesystem::path& path() const { return options_.path; }

private:
    explicit FileLogger(Options options) : options_(std::move(options)) {}
    void rotate(std::chrono::system_clock::time_point now);

    Options options_;
    mutable std::mutex mu_;  // guards file_, size_ and reopen_again_ together
    files::AppendFile file_;
    std::uint64_t size_ = 0;
    // After a rotation that could not open the new file, none is tried before this time.
    std::optional<std::chrono::system_clock::time_point> reopen_again_;
};

// Sets up the log of this process: creates the data folder, opens the file, installs the sink,
// sets the level from QUILLMARK_LOG, hooks termination and logs the start line. Failures are
// reported on standard error; the program then runs without a log. A second call keeps the
// first sink and level.
void init_logger();
// Writes out what the installed log holds (before the process ends on its own).
void flush_log();

// The instant the timing marks count from: set at the start of the start-up sequence, or by the
// first mark.
void set_timing_start();
// One Debug line under quillmark::timing: "timing: +{:.1} ms [priv {:.0} MB] {}"; nothing when
// Debug is off.
void timing_mark(std::string_view label);

// Applies the detailed-logging setting: an end in the future raises the level to Debug (Trace
// stays Trace) until then and logs the system facts once; none or a past end restores the base
// level. `system_info` gives the text of the system facts (the program passes
// `system::system_info_text`); it is read only when detailed logging turns on. A copy installed
// by the package manager (`packaged`) says so after its version.
void apply_detailed_logging(std::optional<std::int64_t> end_utc_secs,
                            const std::function<std::string()>& system_info, bool packaged = false);

}  // namespace qm::logger

namespace qm::timing {

struct Date {
    int year, month, day;
};

// The release manifest's expiry check: an empty expiry passes; one that is no "%Y-%m-%d" date,
// or a date before `today`, fails.
Status date_stamp(std::string_view expiry, Date today);

}  // namespace qm::timing
