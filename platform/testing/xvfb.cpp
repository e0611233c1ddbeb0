// Xvfb for tests, and running helper programs.
#include "platform/testing/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qm::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(out_fd >= 0 ? out_fd : devnull, 1);  // dup2 clears close-on-exec on the copy
        dup2(err_fd >= 0 ? err_fd : devnull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The process id written in an X server's lock file, or -1.
pid_t lock_owner(const std::string& lock) {
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[32] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? pid_t(std::strtol(buf, nullptr, 10)) : -1;
}

}  // namespace

int run_command(const std::vector<std::string>& argv, std::string* out) {
    int fds[2] = {-1, -1};
    // Close-on-exec: a process started meanwhile on another thread must not keep the write end
    // open, or the read below would never see the end of the output.
    if (out && pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(argv, out ? fds[1] : -1);
    if (out) {
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, std::size_t(n));
        close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_command(args);
}

Xvfb::Xvfb(int width, int height) {
    if (const char* d = std::getenv("DISPLAY")) {
        had_display_ = true;
        old_display_ = d;
    }
    // A display number nobody holds; the lock file of a running server claims it.
    for (int n = 140 + int(getpid() % 500);; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
        display_ = ":" + std::to_string(n);
        pid_ = spawn({"Xvfb", display_, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                      "-noreset", "-nolisten", "tcp", "+extension", "RANDR"},
                     -1);
        for (int i = 0; i < 800; ++i) {  // up to 20 s on a busy machine
            // The server is ours once its lock file names our child: two test processes may pick
            // the same number at once, and the one that loses must not use the winner's server.
            if (stat(sock.c_str(), &st) == 0 && lock_owner(lock) == pid_) {
                setenv("DISPLAY", display_.c_str(), 1);
                // Wait until the server answers, not only until its socket exists.
                if (run_command({"xdpyinfo"}) == 0) return;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // lost the race for this number
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (n > 2000) throw std::runtime_error("cannot start Xvfb");
    }
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (had_display_)
        setenv("DISPLAY", old_display_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

std::string xdotool_search(std::vector<std::string> args) {
    args.insert(args.begin(), {"xdotool", "search"});
    for (int tries = 0;; ++tries) {
        // Its error output goes to a file: read only once it ended, it cannot fill a pipe.
        char err_path[] = "/tmp/qm-xdotool-XXXXXX";
        const int err = mkstemp(err_path);
        if (err < 0) return {};
        unlink(err_path);
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) {
            close(err);
            return {};
        }
        const pid_t pid = spawn(args, fds[1], err);
        close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        std::string text;
        while ((n = pread(err, buf, sizeof buf, off_t(text.size()))) > 0) text.append(buf, std::size_t(n));
        close(err);
        if (text.find("X Error of failed request") == std::string::npos || tries == 50) return out;
    }
}

std::optional<std::string> find_window(const std::string& pattern, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string ids = xdotool_search({"--name", pattern});
        if (const auto id = ids.substr(0, ids.find('\n')); !id.empty()) return id;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<std::pair<int, int>> window_origin(const std::string& title) {
    const std::string ids = xdotool_search({"--onlyvisible", "--name", title});
    if (ids.empty()) return std::nullopt;
    // xwininfo's absolute position is the inner window's.
    std::string info;
    run_command({"xwininfo", "-id", ids.substr(0, ids.find('\n'))}, &info);
    int x = -1, y = -1;
    if (auto p = info.find("Absolute upper-left X:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left X: %d", &x);
    if (auto p = info.find("Absolute upper-left Y:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left Y: %d", &y);
    if (x < 0 || y < 0) return std::nullopt;
    return std::pair{x, y};
}

}  // namespace qm::testing
