/*
 * Gathers the program's state, turns it into one text, masks the home folder in it and writes it
 * to a new file. save_report drives the steps in order: flush the log, fill ReportInputs, call
 * build_report, mask the finished text, then call write_report. A log or settings file that cannot
 * be read becomes a line in the text instead of an error, so the report is still made; a failed
 * write ends in an error notice. One local time, taken at the start, feeds both the Created line
 * and the file name. Showing the file is left to a worker thread.
 */
#include "app/shell/diagnostics/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "platform/capture/session.hpp"
#include "platform/files/files.hpp"
#include "platform/shell/shell.hpp"
#include "platform/system/sysinfo.hpp"

namespace qm::shell::diagnostics {
namespace {

constexpr std::string_view kVersion = QM_VERSION;

// Works on ASCII letters whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged and lengths stay the same.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string replace_all(std::string_view text, char from, std::string_view to) {
    std::string out;
    for (char c : text) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

std::string unreadable(const std::error_code& ec) { return fmt::format("(not readable: {})\n", ec.message()); }

Result<std::string> read_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    // A failed open that leaves errno at 0 is reported as a missing file.
    if (!f) return Error(std::error_code(errno ? errno : ENOENT, std::generic_category()).message());
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return Error(std::error_code(EIO, std::generic_category()).message());
    return ss.str();
}

}  // namespace

std::string read_tail(const std::filesystem::path& path, std::optional<std::size_t> limit) {
    // read_bytes words a failed open from errno, so a value left by some earlier call must not
    // reach it.
    errno = 0;
    std::error_code ec;
    // On Linux a directory can be opened like a file and fails only when read, so it is answered
    // up front.
    if (std::filesystem::is_directory(path, ec)) return unreadable(std::make_error_code(std::errc::is_a_directory));
    auto bytes = read_bytes(path);
    if (!bytes) return "(not readable: " + bytes.error().to_string() + ")\n";
    std::string_view all = *bytes;
    const bool cut = limit && all.size() > *limit;
    if (cut) all.remove_prefix(all.size() - *limit);
    // Converted after the cut: a character split by it turns into U+FFFD at the start, which then
    // goes with the partial line. The limit counts file bytes, so the returned text can be longer,
    // as one invalid byte becomes three.
    std::string text = utf8::to_lossy(all);
    if (cut) {
        const auto lf = text.find('\n');
        if (lf != std::string::npos) text.erase(0, lf + 1);
    }
    return text;
}

std::string mask_path(std::string_view text, std::string_view path) {
    // An empty path would match everywhere without moving i forward, and the loop would never end.
    if (path.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Keeps text[i + k] inside the text. What follows a match is not looked at, so a longer
        // name that starts with the path is masked in part.
        if (text.size() - i >= path.size()) {
            bool same = true;
            for (std::size_t k = 0; k < path.size() && same; ++k) same = lower(text[i + k]) == lower(path[k]);
            if (same) {
                out += '~';
                i += path.size();
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string mask_profile(std::string text, std::string_view profile) {
    // A path as short as "/" or "C:\" would match all over the report and garble it.
    if (profile.size() < 4 || !utf8::is_valid(profile)) return text;
    const std::string forms[] = {std::string(profile), replace_all(profile, '\\', "/")};
    for (const auto& form : forms) {
        text = mask_path(text, form);
        // The doubled form is how a quoted string in the settings file spells a backslash. For a
        // path without backslashes all passes look for the same text, and the later ones find
        // nothing left.
        text = mask_path(text, replace_all(form, '\\', "\\\\"));
    }
    return text;
}

std::string stamp_minutes(const naming::LocalDateTime& t) {
    const auto hm = std::chrono::hh_mm_ss(t.time_of_day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", int(t.date.year()), unsigned(t.date.month()), unsigned(t.date.day()),
                       hm.hours().count(), hm.minutes().count());
}

std::string stamp_file(const naming::LocalDateTime& t) {
    const auto hm = std::chrono::hh_mm_ss(t.time_of_day);
    // No colon between hours and minutes, because Windows does not allow one in a file name.
    return fmt::format("{:04}-{:02}-{:02} {:02}{:02}", int(t.date.year()), unsigned(t.date.month()), unsigned(t.date.day()),
                       hm.hours().count(), hm.minutes().count());
}

std::string stamp_seconds(const naming::LocalDateTime& t) {
    const auto hm = std::chrono::hh_mm_ss(t.time_of_day);
    const auto off = t.offset.count();
    // The sign is split off first so that the divisions work on a positive number: 3600 seconds
    // gives 1 and 60 % 60 = 0, printed as +01:00.
    const auto a = off < 0 ? -off : off;
    return fmt::format("{} {:02}:{:02}:{:02} {}{:02}:{:02}", stamp_minutes(t).substr(0, 10), hm.hours().count(),
                       hm.minutes().count(), hm.seconds().count(), off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

// Paths and file contents go in unmasked; the caller masks the whole text afterwards.
std::string build_report(const ReportInputs& in) {
    std::string r = "Quillmark diagnostics\n";
    r += fmt::format("Created: {}\n", stamp_seconds(in.now));
    r += fmt::format("Version: {} ({})\n", in.version, in.packaged ? "system package" : "installer or portable");
    r += fmt::format("Detailed logging: {}\n", in.detailed_until ? "on until " + stamp_minutes(*in.detailed_until) : "off");
    r += fmt::format("Language setting: {}\n", in.language);
    r += "\n== PC ==\n";
    r += in.system_text;
    r += "\n== Capture ==\n";
    for (const auto& line : in.capture_status) r += line + "\n";
    r += fmt::format("\n== Settings ({}) ==\n", utf8::display(in.settings_path));
    std::error_code ec;
    // Settings are shown exactly or not at all, unlike the logs, where bad bytes are replaced. The
    // variable text is still in scope in the else branch, which uses it to tell a failed read from
    // invalid UTF-8.
    if (auto text = read_bytes(in.settings_path); text && utf8::is_valid(*text)) r += *text;
    else r += "(not readable: " + (text ? std::string("not UTF-8 text") : text.error().to_string()) + ")\n";
    r += fmt::format("\n== Log ({}) ==\n", utf8::display(in.log_path));
    r += read_tail(in.log_path, std::nullopt);
    // With no rotated log the section is left out entirely. The status call fills ec before the
    // last condition reads it.
    if (std::filesystem::status(in.previous_log_path, ec).type() != std::filesystem::file_type::not_found && !ec) {
        r += fmt::format("\n== Previous log ({}, last {} KB) ==\n", utf8::display(in.previous_log_path),
                         kPreviousLogLimit / 1024);
        r += read_tail(in.previous_log_path, kPreviousLogLimit);
    }
    return r;
}

std::string report_name(std::string_view stamp, uint32_t n) {
    return n < 2 ? fmt::format("Quillmark Diagnostics {}.txt", stamp) : fmt::format("Quillmark Diagnostics {} ({}).txt", stamp, n);
}

Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view stamp,
                                           std::string_view report) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(report.data()), report.size());
    for (uint32_t n = 1;; ++n) {
        const auto path = folder / report_name(stamp, n);
        // Created exclusively: a name that appeared after it was chosen is skipped, never
        // truncated or followed.
        auto made = files::write_new_file(path, bytes);
        // An error, such as a missing folder, ends the search; a false result means the name is
        // taken and the next number is tried.
        if (!made) return made.error();
        if (*made) return path;
        // Tested before the increment, which would wrap n to 0 and start the names over.
        if (n == std::numeric_limits<uint32_t>::max()) return Error("no free file name for the report");
    }
}

void save_report(Shell& shell) {
    log::info("quillmark::diagnostics", "saving diagnostics");
    // Has to precede build_report, which reads the log from disk: lines still buffered by then
    // would be absent from the report.
    shell.platform->flush_log();

    ReportInputs in;
    in.now = naming::local_now();
    in.version = std::string(kVersion);
    in.packaged = shell.platform->packaged();
    if (const auto until = shell.state.config.general.detailed_logging_until) {
        const auto end = std::chrono::sys_seconds(std::chrono::seconds(*until));
        // An end time already past leaves detailed_until empty, so the report says "off". The
        // offset is looked up for the end time itself, since daylight saving may change before
        // then.
        if (end > std::chrono::system_clock::now())
            in.detailed_until = naming::LocalDateTime::from_sys_time(end, naming::local_offset_at(end));
    }
    in.language = shell.state.config.general.language;
    in.system_text = system::collect_system_info().to_text();
    in.capture_status = capture::service().session_status();
    in.settings_path = config::config_path();
    in.log_path = logger::log_path();
    in.previous_log_path = logger::rotated_path(in.log_path);
    std::string report = build_report(in);

    // The profile folder: $USERPROFILE, else $HOME.
    const char* profile = std::getenv("USERPROFILE");
    if (!profile || !*profile) profile = std::getenv("HOME");
    // Done on the finished text, so that section headings, system details, settings and logs are
    // all covered by one pass.
    if (profile) report = mask_profile(std::move(report), profile);

    std::filesystem::path folder = config::data_dir();
    std::error_code ec;
    // The desktop folder counts only if it exists as a directory; otherwise the data folder stays.
    if (auto desktop = system::known_folder(); desktop && std::filesystem::is_directory(*desktop, ec)) folder = *desktop;

    auto written = write_report(folder, stamp_file(in.now), report);
    if (!written) {
        std::string body = errors::log_and_describe("saving diagnostics", written.error().to_string(),
                                                    l10n::tr("shell.diagnostics.failed.body"));
        shell.notify_owned("shell.diagnostics.failed", std::move(body), true);
        return;
    }
    // The file manager (or the desktop's opener that shows the folder) takes its time to answer;
    // the shell goes on meanwhile.
    shell.spawn_worker("diagnostics-reveal", [path = *written] {
        // The worker has its own copy of the path, since written is gone once save_report returns.
        // A failure here is only a debug line, because the report is already on disk.
        if (Status shown = system::reveal_in_explorer(path); !shown)
            log::debug("quillmark::shell", "show diagnostics file: {}", shown.error().to_string());
    });
    shell.notify_owned("shell.diagnostics.saved",
                       l10n::fill_placeholders(l10n::tr("shell.diagnostics.saved.body"),
                                               {{"name", utf8::display(written->filename())}}),
                       false);
}

void install_diagnostics_handlers(ShellHandlers& h) {
    h.save_diagnostics = [](Shell& s) { save_report(s); };
}

}  // namespace qm::shell::diagnostics
