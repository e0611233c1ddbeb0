// One private world for the program as real processes: runtime folder, home, data folder and
// log; and the helper that sends a message as another user.
#pragma once

#include <gtest/gtest.h>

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

    Ran run(List args, std::chrono::milliseconds limit = 20s) {
        auto o = options(std::move(args));
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        auto status = child->wait(limit);
        EXPECT_TRUE(status) << "still running after the limit";
        return {status.value_or(-1), read_file(o.stdout_path), read_file(o.stderr_path)};
    }

    // Waits until the first instance listens.
    void wait_listening() {
        const auto sock = run_dir / "QuillMark.IPC.sock";
        for (int i = 0; i < 500 && !std::filesystem::exists(sock); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(sock));
    }

    std::string log_text() { return std::filesystem::exists(log) ? read_file(log) : std::string(); }
};

}  // namespace
}  // namespace qm::startup
