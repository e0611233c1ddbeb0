// The log file sink, its set-up and the level switches.
#include "app/logger/logger.hpp"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <array>
#include <cstdio>
#include <exception>

#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "platform/process/process.hpp"

namespace qm::logger {
namespace {

// The switches are atomic because any thread that logs reads them without taking the lock of
// `FileLogger`.
std::atomic<bool> g_instance_owner{false};
std::atomic<log::Level> g_base_level{log::Level::Info};
std::atomic<std::int64_t> g_detailed_until{0};
std::atomic<bool> g_installed{false};
// Set once, by the first `init_logger` that opens the file. The installed sink holds a share of
// its own.
std::shared_ptr<FileLogger> g_logger;
std::terminate_handler g_previous_terminate = nullptr;

constexpr std::string_view kVersion = QM_VERSION;

// Targets of the GUI toolkit, its windowing layer and the GPU layer: only their errors and
// warnings are worth a line in the log.
constexpr std::array<std::string_view, 4> kQuietTargets = {"imgui", "glfw", "opengl", "mesa"};

// Whole seconds, the unit of `g_detailed_until`, so the two can be compared directly.
std::int64_t utc_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string to_lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Logs an uncaught exception (the program's form of a panic) before the previous handler runs.
[[noreturn]] void on_terminate() {
    // Without the file sink there is nowhere to write the line, so only the previous handler runs.
    if (g_installed.load()) {
        std::string what = "terminate called without an active exception";
        // The pointer is null when terminate was called with no exception in flight, and the
        // default text stays. Rethrowing is the way to get at the exception's type and its
        // message.
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = fmt::format("uncaught exception: {}", ex.what());
            } catch (...) {
                what = "uncaught exception of unknown type";
            }
        }
        log::error("quillmark::logger", "panic: {}", what);
    }
    // A terminate handler must not return. The abort covers a missing previous handler and one
    // that comes back.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

void set_instance_owner() { g_instance_owner.store(true); }
bool instance_owner() { return g_instance_owner.load(); }
log::Level base_log_level() { return g_base_level.load(); }
std::int64_t detailed_until() { return g_detailed_until.load(); }

log::Level level_from_env(const std::optional<std::string>& value) {
    if (!value) return log::Level::Info;
    const std::string v = to_lower_ascii(*value);
    if (v == "trace") return log::Level::Trace;
    if (v == "debug") return log::Level::Debug;
    return log::Level::Info;
}

void flush_log() {
    if (auto l = g_logger) l->flush();
}

std::filesystem::path log_path() { return config::data_dir() / "quillmark.log"; }

std::filesystem::path rotated_path(const std::filesystem::path& log) {
    auto p = log;
    // Replaces ".log" as the extension, so "quillmark.log" becomes "quillmark.log.1" in the same
    // folder.
    p.replace_extension("log.1");
    return p;
}

std::string format_line(std::chrono::system_clock::time_point when, log::Level level, std::string_view target,
                        std::string_view message, const std::optional<std::string>& home) {
    const auto secs = std::chrono::system_clock::to_time_t(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::string line = fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03} {:<5} {} - {}\n", fmt::localtime(secs),
                                   ms < 0 ? ms + 1000 : ms, log::level_name(level), target, message);
    // An empty home would match at every position, and each "~" put in would make the line longer,
    // so the loop would never end.
    if (home && !home->empty()) {
        // Works on the finished line, so the target is masked as well as the message. With home
        // "/home/u", "/home/u/a.png" becomes "~/a.png"; the search goes on behind the inserted
        // "~".
        for (std::size_t at = line.find(*home); at != std::string::npos; at = line.find(*home, at + 1))
            line.replace(at, home->size(), "~");
    }
    return line;
}

Result<std::unique_ptr<FileLogger>> FileLogger::create(Options options) {
    // The constructor is private, so `std::make_unique` cannot call it.
    std::unique_ptr<FileLogger> logger(new FileLogger(std::move(options)));
    std::error_code ec;
    // Starts the count at what earlier runs left in the file, so the limit holds across restarts.
    // A file that does not exist yet gives an error and counts as 0.
    auto size = std::filesystem::file_size(logger->options_.path, ec);
    logger->size_ = ec ? 0 : size;
    auto file = logger->options_.open(logger->options_.path);
    if (!file) return std::move(file).error();
    logger->file_ = std::move(*file);
    return logger;
}

bool FileLogger::enabled(log::Level level, std::string_view target) const {
    // Compares the start of the target, so "imgui::draw" is quiet too. A smaller level is more
    // severe, hence `<=` for Warn and Error.
    for (auto quiet : kQuietTargets)
        if (target.substr(0, quiet.size()) == quiet) return level <= log::Level::Warn;
    return true;
}

void FileLogger::log(log::Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    // Read once, so the time stamp, the end of detailed logging and the pause after a failed
    // rotation are judged by the same instant.
    const auto now = options_.now();
    // Lines above the base level exist only while detailed logging runs; they stop at its end
    // even before the facade's level is lowered again.
    if (level > base_log_level()) {
        const auto until = detailed_until();
        // With base Info and an end of 1000, a Debug line passes at second 999 and is dropped at
        // 1000. Trace passes only when it is the base level itself.
        if (level != log::Level::Debug || until == 0 || utc_seconds(now) >= until) return;
    }
    const std::string line = format_line(now, level, target, message, options_.home);
    std::lock_guard lock(mu_);
    // A failed write is not counted. The rotation check comes after the write, so the line that
    // reaches the limit still goes to the old file.
    if (file_.write_all(line)) size_ += line.size();
    if (size_ >= options_.rotate_at && instance_owner() && (!reopen_again_ || now >= *reopen_again_)) rotate(now);
}

// The caller must hold `mu_`, since this replaces `file_` and resets `size_`.
void FileLogger::rotate(std::chrono::system_clock::time_point now) {
    const auto& path = options_.path;
    const auto old = rotated_path(path);
    std::error_code ec;
    std::filesystem::remove(old, ec);
    // `file_` stays open across the rename and goes on writing to the same file under its new
    // name, so no line is lost if the new file cannot be opened.
    std::filesystem::rename(path, old, ec);
    if (ec) return;  // keep writing the current file; the next line tries again
    auto fresh = options_.open(path);
    if (!fresh) {
        // Put the name back, so the next attempt does not delete the file still being written.
        std::filesystem::rename(old, path, ec);
        // What refused the file (a process out of descriptors, most often) seldom passes within
        // a line: the next attempt waits a while rather than making every line rename the log
        // twice and fail to open it.
        reopen_again_ = now + kReopenPause;
        return;
    }
    reopen_again_.reset();
    // The old file is given up only now that its successor is open.
    file_ = std::move(*fresh);
    size_ = 0;
}

// Lines are written inside `log` and none are held back here, so taking the lock just waits for a
// line another thread is still writing.
void FileLogger::flush() { std::lock_guard lock(mu_); }

std::uint64_t FileLogger::size() const {
    std::lock_guard lock(mu_);
    return size_;
}

void init_logger() {
    const auto dir = config::data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        fmt::print(stderr, "quillmark: cannot create {}: {}\n", dir.string(), ec.message());
        // An empty sink replaces the facade's own only if no file sink is installed, so a failed
        // second call does not silence a working log.
        if (!g_installed.load()) log::set_sink([](log::Level, std::string_view, std::string_view) {});
        return;
    }
    FileLogger::Options options;
    options.path = dir / "quillmark.log";
    // The home folder is masked only when it is text and long enough to be a real path.
    if (auto home = process::env("HOME"); home && home->size() >= 4 && utf8::is_valid(*home)) options.home = home;
    auto logger = FileLogger::create(std::move(options));
    if (!logger) {
        fmt::print(stderr, "quillmark: cannot open {}: {}\n", (dir / "quillmark.log").string(),
                   logger.error().message());
        if (!g_installed.load()) log::set_sink([](log::Level, std::string_view, std::string_view) {});
        return;
    }
    // Only the first call that opened the file installs its logger. A later call drops the one it
    // just made, and a failed call leaves the flag unset so another can succeed.
    if (!g_installed.exchange(true)) {
        g_logger = std::shared_ptr<FileLogger>(std::move(*logger));
        log::set_sink([l = g_logger](log::Level level, std::string_view target, std::string_view message) {
            l->log(level, target, message);
        });
        const auto level = level_from_env(process::env("QUILLMARK_LOG"));
        g_base_level.store(level);
        log::set_max_level(level);
    }
    // A second call must not record `on_terminate` as its own predecessor, or it would call itself
    // without end.
    if (std::get_terminate() != &on_terminate) g_previous_terminate = std::set_terminate(&on_terminate);
    log::info("quillmark::logger", "Quillmark {} starting (pid {})", kVersion, process::current_pid());
}

namespace {
std::atomic<std::int64_t> g_timing_start{0};  // steady-clock nanoseconds; 0 = not set

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void set_timing_start() {
    std::int64_t unset = 0;
    // Succeeds only while the value is still 0, so the earliest start stands and later calls
    // change nothing.
    g_timing_start.compare_exchange_strong(unset, steady_ns());
}

void timing_mark(std::string_view label) {
    // Returns before touching the start, so a mark made while Debug is off does not begin the
    // count.
    if (!log::enabled(log::Level::Debug)) return;
    set_timing_start();
    const double elapsed_ms = double(steady_ns() - g_timing_start.load()) / 1e6;
    const double mb = double(process::private_memory_bytes()) / double(1 << 20);
    log::debug("quillmark::timing", "timing: +{:.1f} ms [priv {:.0f} MB] {}", elapsed_ms, mb, label);
}

void apply_detailed_logging(std::optional<std::int64_t> end_utc_secs, const std::function<std::string()>& system_info,
                            bool packaged) {
    const auto now = utc_seconds(std::chrono::system_clock::now());
    if (end_utc_secs && *end_utc_secs > now) {
        // The end is stored before the level is raised; otherwise the sink would drop Debug lines
        // arriving in between. The base level is left alone, as it is what gets restored later.
        g_detailed_until.store(*end_utc_secs);
        log::set_max_level(base_log_level() == log::Level::Trace ? log::Level::Trace : log::Level::Debug);
        const auto end = static_cast<std::time_t>(*end_utc_secs);
        log::info("quillmark::shell", "detailed logging on until {:%Y-%m-%d %H:%M}; Quillmark {}{}\n{}",
                  fmt::localtime(end), kVersion, packaged ? " (system package)" : "",
                  system_info ? system_info() : std::string());
        return;
    }
    g_detailed_until.store(0);
    log::set_max_level(base_log_level());
}

}  // namespace qm::logger

namespace qm::timing {

Status date_stamp(std::string_view expiry, Date today) {
    constexpr std::string_view kWhat = "release manifest failed verification";
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!expiry.empty() && is_space(expiry.front())) expiry.remove_prefix(1);
    while (!expiry.empty() && is_space(expiry.back())) expiry.remove_suffix(1);
    // Tested after trimming, so an expiry of blanks alone counts as empty.
    if (expiry.empty()) return ok();
    // "%Y-%m-%d": a year of four digits, a month and a day of one or two digits, a real date.
    auto number = [&](std::string_view& s, std::size_t min, std::size_t max, int& out) {
        // Takes at most `max` digits off the front of `s` and fails if there were fewer than
        // `min`. The cap also keeps `out` from overflowing.
        std::size_t n = 0;
        out = 0;
        while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') out = out * 10 + (s[n++] - '0');
        s.remove_prefix(n);
        return n >= min;
    };
    std::string_view s = expiry;
    int y, m, d;
    // "2025-6-30" passes; in "2025-123-1" the month takes "12" and the "3" is not the expected
    // "-". The chain stops at the first failure, so the three numbers are read later only when all
    // are set.
    bool parsed = number(s, 4, 4, y) && !s.empty() && s[0] == '-' && (s.remove_prefix(1), number(s, 1, 2, m)) &&
                  !s.empty() && s[0] == '-' && (s.remove_prefix(1), number(s, 1, 2, d)) && s.empty();
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (parsed) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The month is checked before it indexes the table, so 0 or 13 never reaches it. February
        // has 29 there and is cut to 28 outside leap years: 2000 is one, 1900 is not.
        parsed = m >= 1 && m <= 12 && d >= 1 && d <= (m == 2 && !leap ? 28 : kDays[m - 1]);
    }
    if (!parsed) return Error(fmt::format("{}: manifest expiry {} is not a date", kWhat, expiry));
    // Compares year, then month, then day, so 2024-12-31 is before 2025-01-01. An expiry equal to
    // today still passes.
    if (std::tie(y, m, d) < std::tie(today.year, today.month, today.day))
        return Error(fmt::format("{}: release info expired on {}", kWhat, expiry));
    return ok();
}

}  // namespace qm::timing
