// The dialogs over the program's file chooser and zenity.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/base/log.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/process/process.hpp"

namespace qm::dialogs {
namespace {

// Builds command lines for separate dialog programs, runs them, and turns exit status and printed
// text into results. The argument builders stand apart from the running, so a list can be checked
// without showing a window. Save and folder dialogs go through chosen_path to the program named by
// file_dialog_program, while ask_yes_no runs the one named by zenity_program. Both ways meet in
// run_program, which blocks the calling thread until the dialog has ended. The window icon is kept
// between calls and read afresh whenever arguments are built, so a new one takes effect from the
// next dialog on.
struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
};

// Runs the program with `args`, standard output read into the outcome, standard error
// discarded. Errors come from starting it.
Result<Outcome> run_program(const std::string& program, const std::vector<std::string>& args) {
    int pipefd[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; an inherited write
    // end would hold off the end of file that the loop below waits for.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return Error::from_errno(errno);
    process::ProgramStart start;
    start.program = program;
    start.search_path = true;
    start.argv = {program};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.fds = {{STDOUT_FILENO, pipefd[1], {}, false},
                 {STDERR_FILENO, -1, "/dev/null", true},
                 {STDIN_FILENO, -1, "/dev/null", false}};
    auto started = process::start_program(start);
    // The parent drops its own write end before reading: while it stayed open, read would never
    // report the end of the output.
    close(pipefd[1]);
    if (!started) {
        close(pipefd[0]);
        return std::move(started.error().context(program));
    }
    const auto pid = static_cast<pid_t>(*started);
    Outcome outcome;
    char buf[4096];
    // The output is drained before waitpid, because a child that fills the pipe blocks in its
    // write and would never exit.
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) {
            outcome.out.append(buf, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137, so it cannot pass for 0 (chosen) or 1
    // (cancelled).
    outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return outcome;
}

// "PNG Image | *.png" from ("PNG Image", "*.png"); several patterns separated by blanks.
std::string filter_arg(const FileType& type) {
    std::string patterns = type.patterns;
    for (char& c : patterns)
        if (c == ';') c = ' ';
    return "--file-filter=" + type.label + " | " + patterns;
}

// Guards g_icon. window_icon returns a copy, so its callers use the path without holding the lock.
std::mutex g_icon_mutex;
std::filesystem::path g_icon;

// The title and, once one is set, the window icon: the arguments every dialog starts with.
std::vector<std::string> window_args(std::string_view title) {
    std::vector<std::string> args = {"--title=" + std::string(title)};
    if (auto icon = window_icon(); !icon.empty()) args.push_back("--window-icon=" + icon.string());
    return args;
}

}  // namespace

void set_window_icon(const std::filesystem::path& png) {
    std::lock_guard lock(g_icon_mutex);
    g_icon = png;
}

std::filesystem::path window_icon() {
    std::lock_guard lock(g_icon_mutex);
    return g_icon;
}

std::string zenity_program() {
    if (const char* p = std::getenv("QUILLMARK_ZENITY"); p && *p) return p;
    return "zenity";
}

std::string file_dialog_program() {
    if (const char* p = std::getenv("QUILLMARK_FILE_DIALOG"); p && *p) return p;
    auto exe = process::exe_path();
    // If the executable's path cannot be found, the parent is empty and the bare name remains,
    // which run_program then looks up on the search path.
    return ((exe ? exe->parent_path() : std::filesystem::path()) / "quillmark-file-dialog").string();
}

std::vector<std::string> save_dialog_args(const SaveRequest& request) {
    std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite"};
    for (auto& a : window_args(request.title)) args.push_back(std::move(a));
    std::error_code ec;
    std::filesystem::path start = request.file_name;
    // The error_code overload does not throw, so a folder that is missing or cannot be examined
    // just leaves the bare file name as the start.
    if (!request.folder.empty() && std::filesystem::is_directory(request.folder, ec))
        start = request.folder / request.file_name;
    args.push_back("--filename=" + start.string());
    for (const auto& t : request.types) args.push_back(filter_arg(t));
    return args;
}

namespace {
// A file-selection run: status 0 with a path is the choice, 1 a cancel, anything else a failure.
Result<std::optional<std::filesystem::path>> chosen_path(const std::vector<std::string>& args, const char* what) {
    auto run = run_program(file_dialog_program(), args);
    if (!run.ok()) return std::move(run).error().context(what);
    // A cancel is a success holding no path, so callers can tell it from an error.
    if (run->status == 1) return std::optional<std::filesystem::path>();
    std::string path = run->out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    // Status 0 with nothing printed is an error too, not a cancel.
    if (run->status != 0 || path.empty())
        return Error(run->status != 0 ? "the dialog ended with status " + std::to_string(run->status)
                                      : std::string("the dialog gave no path"))
            .context(what);
    return std::optional<std::filesystem::path>(std::filesystem::path(path));
}
}  // namespace

Result<std::optional<std::filesystem::path>> save_file(const SaveRequest& request) {
    return chosen_path(save_dialog_args(request), "show save dialog");
}

std::vector<std::string> folder_dialog_args(const std::filesystem::path& start, std::optional<unsigned long> attach,
                                            std::string_view title) {
    std::vector<std::string> args = {"--file-selection", "--directory"};
    for (auto& a : window_args(title)) args.push_back(std::move(a));
    std::string s = start.string();
    // The chooser takes a name ending in a slash as the folder to open in, so /home/u/Pictures
    // becomes /home/u/Pictures/. An empty start stays empty and adds no argument.
    if (!s.empty() && s.back() != '/') s += '/';
    if (!s.empty()) args.push_back("--filename=" + s);
    if (attach) args.push_back("--attach=" + std::to_string(*attach));
    return args;
}

Result<std::optional<std::filesystem::path>> pick_folder(const std::filesystem::path& start,
                                                        std::optional<unsigned long> attach, std::string_view title) {
    return chosen_path(folder_dialog_args(start, attach, title), "show folder dialog");
}

std::vector<std::string> question_args(std::string_view title, std::string_view text) {
    std::vector<std::string> args = {"--question", "--default-cancel", "--icon-name=dialog-warning"};
    for (auto& a : window_args(title)) args.push_back(std::move(a));
    args.push_back("--text=" + std::string(text));
    // The text is shown literally, so a tag such as <b> in a name appears as typed.
    args.push_back("--no-markup");
    return args;
}

bool ask_yes_no(std::string_view title, std::string_view text) {
    auto run = run_program(zenity_program(), question_args(title, text));
    if (!run.ok()) {
        log::debug("quillmark::workers", "question dialog: {}", run.error().to_string());
        return false;
    }
    // Only status 0 is a yes; closing the window, a crash or a failed start all count as no.
    return run->status == 0;
}

}  // namespace qm::dialogs
