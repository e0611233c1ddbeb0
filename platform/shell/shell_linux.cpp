// Reveal, open, the Desktop folder, the accent colour and the memory trim on a freedesktop
// desktop. Programs are started with an argument list as the session started this process;
// nothing goes through a shell, and a small named thread reaps each one so no zombie is left
// behind.
#include "platform/shell/shell.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/clipboard/payloads.hpp"
#include "platform/process/process.hpp"
#include "platform/shell/session_bus.hpp"

namespace qm::system {
namespace {

constexpr const char* kLog = "quillmark_platform::system";
constexpr auto kRevealWait = std::chrono::seconds(4);

std::atomic<int64_t> g_open_wait_ms{2000};

// Starts xdg-open with the one argument, as the session started this process (see
// `process::start_program`), and waits, for at most the open wait, for its verdict: its exit code
// when it ends in that time, 0 when it still runs then (on a desktop without an opener service it
// runs the handler, a browser or a viewer started afresh, in the foreground until that program
// closes, and the item is open by then) or when its status cannot be read. A failure that comes
// after the wait is logged by the thread that reaps it.
Result<int> run_opener(const std::string& arg) {
    process::ProgramStart start;
    start.program = "xdg-open";
    start.search_path = true;
    start.argv = {"xdg-open", arg};
    auto started = process::start_program(start);
    // The opener missing is a desktop without one, not a missing item: its "No such file or
    // directory" would tell the user that the file or the folder they wanted is gone.
    if (!started && started.error().is_not_found()) return Error("xdg-open is not installed");
    if (!started) return started.error();
    const auto pid = static_cast<pid_t>(*started);
    auto [tx, rx] = channel<int>();
    spawn_named("xdg-open-wait", [pid, arg, tx = std::move(tx)] {
        int status = 0;
        int code = 0;
        if (waitpid(pid, &status, 0) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (tx.send(code) || code == 0) return;
        log::warn(kLog, "xdg-open failed for {} (code {})", arg, code);
    }).detach();
    int code = 0;
    if (rx.recv_timeout(code, std::chrono::milliseconds(g_open_wait_ms.load())) == RecvStatus::Value ||
        rx.try_recv(code) == RecvStatus::Value)
        return code;
    return 0;
}

// The opener's outcome for `shown` (the text the caller gave): it could not be started, or it
// ended with a failure, such as 3 when no program on this desktop opens that kind of item.
Status opened(const Result<int>& code, std::string_view shown) {
    if (!code.ok()) return Error(fmt::format("xdg-open failed for {} ({})", shown, code.error().to_string()));
    if (*code != 0) return Error(fmt::format("xdg-open failed for {} (code {})", shown, *code));
    return ok();
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::filesystem::path absolute_or_given(const std::filesystem::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs;
}

bool is_web_address(std::string_view text) {
    const auto starts = [&](std::string_view prefix) {
        if (text.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

Status reveal_in_explorer(const std::filesystem::path& path) {
    const auto abs = absolute_or_given(path);
    std::error_code ec;
    if (abs.empty() || !std::filesystem::exists(abs, ec)) return Error("path does not exist: " + abs.string());

    auto [tx, rx] = channel<Status>();
    try {
        spawn_named("quillmark-reveal", [abs, tx = std::move(tx)]() mutable { reveal_thread(abs, std::move(tx)); })
            .detach();
    } catch (const std::system_error& e) {
        return Error("spawn reveal thread: " + std::string(e.what()));
    }
    Status result;
    switch (rx.recv_timeout(result, kRevealWait)) {
        case RecvStatus::Value:
            if (result.ok()) return ok();
            break;
        default:
            // No answer in time, or the thread ended without one: the file manager is slow, not
            // broken, and a second window would only confuse.
            return ok();
    }
    log::warn(kLog, "ShowItems failed ({}); opening the folder instead", result.error().to_string());
    const auto folder = std::filesystem::is_directory(abs, ec) ? abs : abs.parent_path();
    return opened(run_opener(folder.string()), folder.string());
}

void reveal_thread(std::filesystem::path absolute, Sender<Status> result) {
    // The file manager may take its time to open a window; the caller stops waiting at 4 s.
    result.send(bus::show_items(clipboard::file_uri(absolute), 10000));
}

Status shell_open(std::string_view text) {
    const std::string given(text);
    if (is_web_address(text)) return opened(run_opener(given), given);
    // Anything that is not a web address must be an existing file or folder; a text such as
    // "mailto:" or "file:..." never reaches the opener, and the absolute form never starts
    // with "-", so it cannot pass for an option.
    const auto abs = absolute_or_given(std::filesystem::path(given));
    struct stat st {};
    if (abs.empty() || stat(abs.c_str(), &st) != 0)
        return Error(fmt::format("cannot open {}: {}", given,
                                 abs.empty() ? std::string("empty path") : Error::from_errno(errno).to_string()));
    const bool dir = S_ISDIR(st.st_mode);
    if (!dir && !S_ISREG(st.st_mode))
        return Error(fmt::format("cannot open {}: neither a file nor a folder", given));
    // Opening an executable or a desktop launcher would run a program chosen by the text.
    if (!dir && ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || ends_with_nocase(given, ".desktop")))
        return Error(fmt::format("cannot open {}: programs and launchers are not opened", given));
    return opened(run_opener(abs.string()), given);
}

std::chrono::milliseconds set_open_wait(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(g_open_wait_ms.exchange(wait.count()));
}

std::optional<std::filesystem::path> desktop_from_user_dirs(std::string_view text, const std::string& home) {
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        static constexpr std::string_view key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        const auto end = v.find_last_not_of(" \t\r");
        v = end == std::string::npos ? "" : v.substr(0, end + 1);
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
        v = v.substr(1, v.size() - 2);
        // The file's own escapes: a backslash keeps the next character.
        std::string unescaped;
        for (std::size_t i = 0; i < v.size(); ++i) unescaped += v[i] == '\\' && i + 1 < v.size() ? v[++i] : v[i];
        if (unescaped.rfind("$HOME", 0) == 0) return std::filesystem::path(home + unescaped.substr(5));
        if (!unescaped.empty() && unescaped[0] == '/') return std::filesystem::path(unescaped);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> known_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const auto dirs = (config && *config ? std::filesystem::path(config) : std::filesystem::path(home) / ".config") /
                      "user-dirs.dirs";
    std::ifstream f(dirs);
    if (f) {
        std::stringstream s;
        s << f.rdbuf();
        if (auto p = desktop_from_user_dirs(s.str(), home)) return p;
    }
    return std::filesystem::path(home) / "Desktop";
}

std::optional<std::array<uint8_t, 4>> accent_color() { return bus::portal_accent(1000); }

// malloc_trim cannot fail; it only reports whether there was anything to give back.
void trim_working_set() { malloc_trim(0); }

// mallopt only refuses values it does not know; M_ARENA_MAX with a positive value is always taken.
// One arena rather than two: malloc_trim shrinks the top of the main heap alone, and a second
// arena keeps the free space at its top (the orb's frames, freed by their reaper thread, some
// 8 MB) until it exceeds twice the allocator's raised mmap threshold.
void limit_heap_arenas() { mallopt(M_ARENA_MAX, 1); }

}  // namespace qm::system
