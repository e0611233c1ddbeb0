// One private world for the program as real processes: runtime folder, home, data folder and
// log; and the helper that sends a message as another user.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "app/startup/startup.hpp"
#include "core/testing/testing.hpp"
#include "platform/instance/instance.hpp"
#include "platform/process/process.hpp"

namespace qm::startup {
namespace {

using namespace std::chrono_literals;
using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;
using List = std::vector<std::string>;

// Sends one message to the socket named in the environment and prints whether it was answered.
// The real-process test runs this test binary again, as another user, to play a foreign client.
TEST(Helper, SendAsAnotherUser) {
    auto socket = process::env("QM_TEST_SEND_SOCKET");
    if (!socket) GTEST_SKIP() << "only run by RealProcess.ConnectionFromAnotherUserIsRefused";
    const bool answered = system::send_raw(*socket, system::kIpcTag, "region");
    std::printf("%s\n", answered ? "answered" : "refused");
}

// Connects to the instance's socket; -1 when nobody listens on it.
int connect_socket(const std::filesystem::path& sock) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One private world for the program: runtime folder, home, data folder and log.
class RealProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path run_dir = dir / "run";
    std::filesystem::path home = dir / "home";
    std::filesystem::path data = dir / "appdata" / "Quillmark";
    std::filesystem::path log = data / "quillmark.log";
    int counter = 0;
    // The instance needs an X server for its user interface; headless commands run without.
    bool display = false;

    void SetUp() override {
        std::filesystem::create_directories(run_dir);
        std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home);
    }

    struct Ran {
        int status;
        std::string out, err;
    };

    process::SpawnOptions options(List args) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "quillmark";
        o.args = std::move(args);
        o.env = {{"XDG_RUNTIME_DIR", run_dir.string()},
                 {"HOME", home.string()},
                 {"APPDATA", (dir / "appdata").string()},
                 {"QUILLMARK_PROFILE", std::nullopt},
                 {"QUILLMARK_LOG", "debug"},
                 {"QUILLMARK_NO_ERROR_DIALOG", "1"},
                 {"QUILLMARK_RESTART_AFTER", std::nullopt},
                 {"QUILLMARK_GPU_RESTARTS", std::nullopt},
                 {"DISPLAY", display ? process::env("DISPLAY") : std::nullopt},
                 {"MESA_SHADER_CACHE_DISABLE", "true"}};
        const int n = counter++;
        o.stdout_path = dir / ("out" + std::to_string(n));
        o.stderr_path = dir / ("err" + std::to_string(n));
        return o;
    }

    process::Child start(List args) {
        auto o = options(std::move(args));
        o.own_process_group = true;  // tests stop it with SIGSTOP
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        return std::move(child).value();
    }

    Ran run(List args, std::chrono::milliseconds limit = 60s) {
        auto o = options(std::move(args));
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        auto status = child->wait(limit);
        EXPECT_TRUE(status) << "still running after the limit";
        return {status.value_or(-1), read_file(o.stdout_path), read_file(o.stderr_path)};
    }

    // Waits until an instance listens: its socket takes a connection. The socket file alone
    // proves nothing: it appears before the instance listens, and an instance that ended leaves
    // it behind.
    void wait_listening() {
        const auto sock = run_dir / "QuillMark.IPC.sock";
        const bool listening = qm::testing::wait_for(
            [&] {
                const int fd = connect_socket(sock);
                if (fd >= 0) ::close(fd);
                return fd >= 0;
            },
            60s);
        ASSERT_TRUE(listening) << log_text();
    }

    // Whether process `pid`, which need not be a child of this one, has ended: it is gone, or a
    // zombie that nobody has reaped yet.
    static bool process_ended(const std::string& pid) {
        std::ifstream in(std::filesystem::path("/proc") / pid / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
        const char state = stat[paren + 2];
        return state == 'Z' || state == 'X';
    }

    // Whether every thread of process `pid` has stopped. A stop signal is not acted on at once:
    // the kernel hands it to one thread, and while that one waits on the disk the others run on.
    static bool process_stopped(std::uint32_t pid) {
        const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
        std::error_code ec;
        bool any = false;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "stat");
            const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const auto paren = stat.rfind(')');
            if (paren == std::string::npos || paren + 2 >= stat.size()) continue;  // the thread ended
            if (stat[paren + 2] != 'T') return false;
            any = true;
        }
        return any;
    }

    std::string log_text() { return std::filesystem::exists(log) ? read_file(log) : std::string(); }
};

}  // namespace
}  // namespace qm::startup
