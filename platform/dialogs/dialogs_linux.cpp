// The dialogs over the program's file chooser and zenity.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/base/log.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/process/process.hpp"

extern char** environ;

namespace qm::dialogs {
namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
};

// Runs the program with `args`, standard output read into the outcome, standard error
// discarded. Errors come from starting it.
Result<Outcome> run_program(const std::string& program, const std::vector<std::string>& args) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return Error::from_errno(errno);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return Error::from_errno(rc).context(program);
    }
    Outcome outcome;
    char buf[4096];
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
    return ((exe ? exe->parent_path() : std::filesystem::path()) / "quillmark-file-dialog").string();
}

std::vector<std::string> save_dialog_args(const SaveRequest& request) {
    std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite"};
    for (auto& a : window_args(request.title)) args.push_back(std::move(a));
    std::error_code ec;
    std::filesystem::path start = request.file_name;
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
    if (run->status == 1) return std::optional<std::filesystem::path>();
    std::string path = run->out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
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
    args.push_back("--no-markup");
    return args;
}

bool ask_yes_no(std::string_view title, std::string_view text) {
    auto run = run_program(zenity_program(), question_args(title, text));
    if (!run.ok()) {
        log::debug("quillmark::workers", "question dialog: {}", run.error().to_string());
        return false;
    }
    return run->status == 0;
}

}  // namespace qm::dialogs
