// Linux implementation of the process facts: /proc, pidfd and pthread names.
#include "platform/process/process.hpp"
#include "platform/process/thread_time.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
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

namespace {
extern "C" void on_file_size_signal(int) {}
}  // namespace

// Caught by a handler that does nothing rather than ignored: the write still fails with EFBIG,
// and exec gives a caught signal its usual meaning back in every program this process starts,
// however it starts it (an ignored one would stay ignored there).
void ignore_file_size_signal() {
    struct sigaction sa {};
    sa.sa_handler = on_file_size_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

namespace {
// The soft limit of open files this process was given, while it runs with a raised one (0: not
// raised); the programs it starts get it back.
std::atomic<rlim_t> g_given_open_files{0};

// The signals this process was started with ignored (`nohup`'s SIGHUP, a background job's
// SIGINT), read before main runs; one ignored later, by this process or by a library it uses (the
// D-Bus library ignores SIGPIPE), is not handed on to the programs it starts.
const sigset_t g_ignored_at_start = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}();
}  // namespace

OpenFileLimit raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
    OpenFileLimit out{lim.rlim_cur, lim.rlim_cur};
    if (lim.rlim_cur >= lim.rlim_max) return out;
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return out;
    // Only the first raise knows what the process was given.
    rlim_t unset = 0;
    g_given_open_files.compare_exchange_strong(unset, lim.rlim_cur);
    out.after = raised.rlim_cur;
    return out;
}

Status room_for_descriptors(int count) {
    // The descriptors are taken and given back at once: nothing else tells how many are free.
    SpareDescriptors probe(count);
    if (const int err = probe.take(); err != 0)
        return std::move(Error::from_errno(err).context(std::to_string(count) + " more file descriptors are not free"));
    return ok();
}

Status room_for_glib() { return room_for_descriptors(kGlibDescriptorRoom); }

int SpareDescriptors::take() {
    while (int(fds_.size()) < count_) {
        const int fd = fds_.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : ::fcntl(fds_.front(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno;
        fds_.push_back(fd);
    }
    return 0;
}

void SpareDescriptors::release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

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

Error exec(const std::filesystem::path& program, char* const* argv) {
    ::execv(program.c_str(), argv);
    return Error::from_errno(errno);
}

void prefer_large_heap_pages() {
    // Transparent huge pages where the system gives them on request, and the heap grown 32 MiB
    // at a time so that the pages can be large.
    constexpr std::pair<std::string_view, std::string_view> kWanted[] = {{"glibc.malloc.hugetlb", "1"},
                                                                        {"glibc.malloc.top_pad", "33554432"}};
    std::string tunables = env("GLIBC_TUNABLES").value_or("");
    const auto names = [&](std::string_view name) {
        for (std::size_t start = 0; start <= tunables.size();) {
            const std::size_t end = std::min(tunables.find(':', start), tunables.size());
            const std::string_view item = std::string_view(tunables).substr(start, end - start);
            if (item.substr(0, item.find('=')) == name) return true;
            start = end + 1;
        }
        return false;
    };
    for (const auto& [name, value] : kWanted) {
        if (names(name)) continue;
        if (!tunables.empty()) tunables += ':';
        tunables.append(name).append("=").append(value);
    }
    set_env("GLIBC_TUNABLES", tunables);
}

bool is_running(std::uint32_t pid) {
    if (pid == 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    unsigned long long start;
    if (!read_stat(pid, state, start)) return false;
    return state != 'Z' && state != 'X';
}

std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    char state = 0;
    unsigned long long start = 0;
    if (!read_stat(pid, state, start) || state == 'Z' || state == 'X') return std::nullopt;
    return start;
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

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        this->~Child();
        pid_ = std::exchange(o.pid_, 0);
        status_ = o.status_;
    }
    return *this;
}

Child::~Child() {
    if (pid_ == 0 || status_) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int st;
    ::waitpid(static_cast<pid_t>(pid_), &st, 0);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ == 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG);
        if (r == static_cast<pid_t>(pid_)) {
            if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
            else if (WIFSIGNALED(st)) status_ = 128 + WTERMSIG(st);
            else continue;
            return status_;
        }
        if (r < 0 && errno == ECHILD) {
            // Reaped by something else: its number is no longer this Child's to signal, and the
            // system may already have handed it to another program.
            pid_ = 0;
            return std::nullopt;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Child::signal(Signal s) {
    if (pid_ == 0 || status_) return;
    const int sig = s == Signal::Stop ? SIGSTOP : s == Signal::Continue ? SIGCONT : s == Signal::Terminate ? SIGTERM : SIGKILL;
    ::kill(static_cast<pid_t>(pid_), sig);
}

namespace {

// The places to try for a program: the path itself, or each folder of PATH for a bare name (the
// shell's default path when PATH is unset).
std::vector<std::string> candidates(const ProgramStart& start) {
    const std::string& name = start.program.native();
    if (!start.search_path || name.find('/') != std::string::npos) return {name};
    const char* path = std::getenv("PATH");
    const std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string_view folder = folders.substr(at, end - at);
        out.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + name);
        at = end + 1;
    }
    return out;
}

// The new process's end when its program cannot be run: the reason goes to the starter.
[[noreturn]] void report_and_end(int report, int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// In the new process, between fork and exec: only calls a signal handler may make. Writes the
// reason to `report` and ends when the program cannot be run.
[[noreturn]] void become_program(const ProgramStart& start, const std::vector<const char*>& paths,
                                 char* const* argv, char* const* envp, const rlimit* open_files,
                                 const sigset_t& mask, int report) {
    auto fail = [report](int err) { report_and_end(report, err); };
    // A handler of this process must not run in the new one before exec takes it away (the end
    // signals' handler would hand a signal meant for the new program to this one), and a signal
    // only this process came to ignore has its usual meaning there.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL) continue;
        if (sa.sa_handler == SIG_IGN && sigismember(&g_ignored_at_start, sig)) continue;
        sa = {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (open_files && ::setrlimit(RLIMIT_NOFILE, open_files) != 0) fail(errno);
    if (start.own_process_group && ::setpgid(0, 0) != 0) fail(errno);
    for (std::size_t i = 0; i < start.fds.size(); ++i) {
        const ChildFd& f = start.fds[i];
        int from = f.from;
        if (from < 0) {
            from = ::open(paths[i], f.write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY, 0644);
            if (from < 0) fail(errno);
        }
        if (from == f.fd) {
            if (::fcntl(from, F_SETFD, 0) != 0) fail(errno);
        } else {
            if (::dup2(from, f.fd) < 0) fail(errno);
            if (f.from < 0) ::close(from);
        }
    }
    int err = ENOENT;
    if (start.program_fd >= 0) {
        ::fexecve(start.program_fd, argv, envp);
        err = errno;
    } else {
        // As a shell looks a name up: a folder without it, or one that may not be searched, is
        // passed over; any other failure is the answer.
        for (std::size_t i = start.fds.size(); i < paths.size(); ++i) {
            ::execve(paths[i], argv, envp);
            if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
                err = errno;
                break;
            }
            if (errno == EACCES) err = EACCES;
        }
    }
    report_and_end(report, err);
}

}  // namespace

Result<std::uint32_t> start_program(const ProgramStart& start) {
    // Everything the new process needs is made here: between fork and exec it may not allocate.
    std::vector<std::string> args = start.argv;
    if (args.empty()) args.push_back(start.program.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    if (start.env) {
        env_strings = *start.env;
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    char* const* env = start.env ? envp.data() : environ;
    // The descriptors' files first, then the places to try for the program.
    std::vector<std::string> path_strings;
    for (const auto& f : start.fds) path_strings.push_back(f.path.string());
    for (auto& c : candidates(start)) path_strings.push_back(std::move(c));
    std::vector<const char*> paths;
    for (const auto& p : path_strings) paths.push_back(p.c_str());

    std::optional<rlimit> open_files;
    if (const rlim_t given = g_given_open_files.load(); given != 0) {
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) == 0) open_files = rlimit{std::min(given, now.rlim_max), now.rlim_max};
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Error::from_errno(errno);
    // No signal is handled in the new process until its handlers are the default ones again.
    sigset_t all, mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &mask);
    const pid_t pid = ::fork();
    if (pid == 0) become_program(start, paths, argv.data(), env, open_files ? &*open_files : nullptr, mask, report[1]);
    const int fork_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return Error::from_errno(fork_err);
    }
    int err = 0;
    ssize_t n;
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Error::from_errno(err);
    }
    return static_cast<std::uint32_t>(pid);
}

Result<Child> spawn(const SpawnOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    ProgramStart start;
    start.program = options.program;
    start.argv = {options.program.string()};
    start.argv.insert(start.argv.end(), options.args.begin(), options.args.end());
    start.env.emplace();
    for (const auto& [k, v] : env) start.env->push_back(k + "=" + v);
    if (!options.stdout_path.empty()) start.fds.push_back({1, -1, options.stdout_path, true});
    if (!options.stderr_path.empty()) start.fds.push_back({2, -1, options.stderr_path, true});
    start.own_process_group = options.own_process_group;
    auto pid = start_program(start);
    if (!pid) return std::move(pid.error().context("starting " + options.program.string()));
    return Child(*pid);
}

}  // namespace qm::process
