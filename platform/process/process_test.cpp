// A process that takes no end from the file size signal: its own write past the limit fails,
// and the programs it starts, however it starts them, get the signal's usual meaning. A process
// that raised its limit of open files starts programs with the limit it was given.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"

namespace qm::process {
namespace {

// A write past a 1-block limit: the signal ends the shell's child, and the shell reports its end
// by that signal (128 + 25) as its own status.
std::vector<std::string> write_past_limit(const qm::testing::TempDir& dir) {
    return {"-c", "ulimit -f 1; head -c 8192 /dev/zero > '" + (dir / "big").string() + "'; exit $?"};
}

TEST(Spawn, AStartedProgramIsEndedByTheFileSizeSignalAgain) {
    ignore_file_size_signal();
    qm::testing::TempDir dir;
    // This process itself: the write fails, and the process goes on.
    {
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit one = old;
        one.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &one), 0);
        const int fd = ::open((dir / "own").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::vector<char> bytes(4096, 'x');
        errno = 0;
        const ssize_t first = ::write(fd, bytes.data(), bytes.size());
        const ssize_t second = ::write(fd, bytes.data(), bytes.size());
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_EQ(first, 1024) << "written up to the limit";
        EXPECT_EQ(second, -1);
        EXPECT_EQ(error, EFBIG);
    }
    // Through `spawn`.
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = write_past_limit(dir);
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().to_string();
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), std::optional<int>(128 + 25));
    // Through a plain posix_spawnp with no attributes, as a library this process uses may start
    // one.
    std::vector<std::string> args = write_past_limit(dir);
    args.insert(args.begin(), "sh");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + 25);
}

// The soft limit of open files as the shell of a started program sees it.
std::string started_soft_limit(ProgramStart start, const qm::testing::TempDir& dir) {
    const auto out = dir / "limit";
    std::filesystem::remove(out);
    start.argv.insert(start.argv.end(), {"-c", "ulimit -Sn > '" + out.string() + "'"});
    auto pid = start_program(start);
    if (!pid) return "not started: " + pid.error().to_string();
    Child child(*pid);
    if (child.wait(std::chrono::seconds(60)) != std::optional<int>(0)) return "failed";
    std::string text = qm::testing::read_file(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(StartProgram, TheLimitOfOpenFilesIsTheOneThisProcessWasGiven) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 512) GTEST_SKIP() << "the hard limit of open files is " << old.rlim_max;
    struct rlimit given = old;
    given.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &given), 0);
    const OpenFileLimit raised = raise_open_file_limit();
    EXPECT_EQ(raised.before, 256u);
    EXPECT_EQ(raised.after, old.rlim_max);
    qm::testing::TempDir dir;
    // By path, by a name looked up on PATH, from an open file, and through `spawn`.
    ProgramStart by_path;
    by_path.program = "/bin/sh";
    by_path.argv = {"sh"};
    ProgramStart by_name = by_path;
    by_name.program = "sh";
    by_name.search_path = true;
    ProgramStart by_file = by_path;
    const int fd = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    by_file.program_fd = fd;
    for (const auto& start : {by_path, by_name, by_file}) EXPECT_EQ(started_soft_limit(start, dir), "256");
    ::close(fd);
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "ulimit -Sn"};
    o.stdout_path = dir / "spawned";
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().to_string();
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), std::optional<int>(0));
    EXPECT_EQ(qm::testing::read_file(dir / "spawned"), "256\n");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

// The signals ignored by a shell's answer: the mask of /proc/PID/status as a number.
unsigned long long ignored_signals(const std::string& status) {
    const auto at = status.find("SigIgn:");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + 7), nullptr, 16);
}

// A signal this process came to ignore after its start (as the D-Bus library ignores SIGPIPE)
// has its usual meaning in a started program.
TEST(StartProgram, ASignalIgnoredSinceTheStartIsNotHandedOn) {
    const unsigned long long pipe_bit = 1ull << (SIGPIPE - 1);
    if (ignored_signals(qm::testing::read_file("/proc/self/status")) & pipe_bit)
        GTEST_SKIP() << "this test was started with SIGPIPE ignored";
    struct sigaction old {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    qm::testing::TempDir dir;
    ProgramStart start;
    start.program = "/bin/sh";
    start.argv = {"sh", "-c", "cat /proc/$$/status"};
    start.fds = {{1, -1, dir / "status", true}};
    auto pid = start_program(start);
    ASSERT_TRUE(pid.ok()) << pid.error().to_string();
    EXPECT_EQ(Child(*pid).wait(std::chrono::seconds(60)), std::optional<int>(0));
    EXPECT_EQ(ignored_signals(qm::testing::read_file(dir / "status")) & pipe_bit, 0u);
    ::sigaction(SIGPIPE, &old, nullptr);
}

// A program's descriptors as asked, and the system's reason for one that cannot be run.
TEST(StartProgram, DescriptorsAndFailures) {
    qm::testing::TempDir dir;
    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    qm::testing::write_file(dir / "in", "from a file\n");
    ProgramStart start;
    start.program = "sh";
    start.search_path = true;
    start.argv = {"sh", "-c", "cat; echo to the null file >&2; echo $QM_START_TEST"};
    start.env = std::vector<std::string>{"QM_START_TEST=own environment", "PATH=/usr/bin:/bin"};
    start.fds = {{1, pipefd[1], {}, false}, {0, -1, dir / "in", false}, {2, -1, dir / "err", true}};
    auto pid = start_program(start);
    ::close(pipefd[1]);
    ASSERT_TRUE(pid.ok()) << pid.error().to_string();
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(pipefd[0]);
    EXPECT_EQ(Child(*pid).wait(std::chrono::seconds(60)), std::optional<int>(0));
    EXPECT_EQ(out, "from a file\nown environment\n");
    EXPECT_EQ(qm::testing::read_file(dir / "err"), "to the null file\n");

    ProgramStart missing;
    missing.program = "qm-no-such-program";
    missing.search_path = true;
    auto r = start_program(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory) << r.error().to_string();
    qm::testing::write_file(dir / "not-runnable", "#!/bin/sh\n");
    missing.program = dir / "not-runnable";
    r = start_program(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), std::errc::permission_denied) << r.error().to_string();
}

}  // namespace
}  // namespace qm::process
