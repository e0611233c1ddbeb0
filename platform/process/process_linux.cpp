// Linux implementation of the process facts: /proc, pidfd and pthread names.
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/thread.hpp"

namespace qm::process {
namespace {

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The process state letter and the start time (clock ticks after boot) from /proc/PID/stat.
bool read_stat(std::uint32_t pid, char& state, unsigned long long& start_ticks) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s)) return false;
    // The command name is in parentheses and may hold blanks; fields follow the last ')'.
    auto close = s.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    rest >> state;
    // Field 3 is the state; the start time is field 22.
    for (int i = 4; i <= 21; ++i) rest >> field;
    rest >> start_ticks;
    return !rest.fail();
}

}  // namespace

std::uint32_t current_pid() { return static_cast<std::uint32_t>(getpid()); }
std::uint32_t current_uid() { return static_cast<std::uint32_t>(getuid()); }

void install_thread_namer() { install_os_thread_namer(&name_thread); }

double age_ms() {
    char state;
    unsigned long long start = 0;
    if (!read_stat(current_pid(), state, start)) return 0;
    long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    double now_ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    double start_ms = double(start) * 1000.0 / double(hz);
    return now_ms > start_ms ? now_ms - start_ms : 0.0;
}

std::uint64_t private_memory_bytes() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            std::istringstream s(line.substr(8));
            std::uint64_t kb = 0;
            s >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

std::optional<std::filesystem::path> exe_path() { return exe_path_of(current_pid()); }

std::optional<std::filesystem::path> exe_path_of(std::uint32_t pid) {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

bool is_running(std::uint32_t pid) {
    if (pid == 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    unsigned long long start;
    if (!read_stat(pid, state, start)) return false;
    return state != 'Z' && state != 'X';
}

WaitResult wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
    if (!is_running(pid)) return WaitResult::NoProcess;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do r = poll(&p, 1, static_cast<int>(timeout.count()));
        while (r < 0 && errno == EINTR);
        close(fd);
        return r > 0 ? WaitResult::Exited : WaitResult::TimedOut;
    }
    // Without pidfd (old kernels), look every 20 ms.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (is_running(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WaitResult::Exited;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { unsetenv(name); }

void ensure_std_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

}  // namespace qm::process
