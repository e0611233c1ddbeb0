// A process that takes no end from the file size signal: its own write past the limit fails,
// and the programs it starts, however it starts them, get the signal's usual meaning.
#include <fcntl.h>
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
    // Through a plain posix_spawnp with no attributes, as the desktop's opener and the file
    // dialog helper are started.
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

}  // namespace
}  // namespace qm::process
