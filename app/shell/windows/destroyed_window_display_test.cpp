// The real program under Xvfb with openbox: one of its windows destroyed by another client
// (XDestroyWindow, not the close button) is a closed window. The instance keeps running, opens
// its other windows and that one again, prints no X error and ends normally.
#include <gtest/gtest.h>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The ids of the visible windows titled exactly `title`, one a line.
std::string windows_titled(const std::string& title) {
    std::string ids;
    qm::testing::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &ids);
    return ids;
}

TEST(DestroyedWindowDisplay, AWindowDestroyedFromOutsideIsClosedAndTheInstanceGoesOn) {
    qm::testing::Xvfb xvfb{1024, 768};
    qm::testing::WindowManager wm;
    qm::testing::TempDir dir;
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::create_directories(dir / "home");
    const fs::path log = dir / "appdata" / "Quillmark" / "quillmark.log";
    int runs = 0;
    const auto options = [&](std::vector<std::string> args) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "quillmark";
        o.args = std::move(args);
        o.env = {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                 {"HOME", (dir / "home").string()},
                 {"XDG_CACHE_HOME", std::nullopt},
                 {"APPDATA", (dir / "appdata").string()},
                 {"QUILLMARK_PROFILE", std::nullopt},
                 {"QUILLMARK_LOG", "debug"},
                 {"QUILLMARK_NO_ERROR_DIALOG", "1"},
                 {"MESA_SHADER_CACHE_DISABLE", "true"}};
        o.stderr_path = dir / ("err" + std::to_string(runs++));
        return o;
    };
    // Hands a command line to the running instance; the forwarding launch ends at once.
    const auto forward = [&](std::vector<std::string> args) {
        auto child = process::spawn(options(std::move(args)));
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(child->wait(60s), std::optional<int>(0));
    };
    const auto read_log = [&] { return fs::exists(log) ? qm::testing::read_file(log) : std::string(); };

    auto started = process::spawn(options({"--tray"}));
    ASSERT_TRUE(started.ok());
    process::Child instance = std::move(*started);
    ASSERT_TRUE(qm::testing::wait_for([&] { return read_log().find("first frame") != std::string::npos; }, 60s))
        << read_log();

    forward({"history"});
    std::string history;
    ASSERT_TRUE(qm::testing::wait_for([&] { return !(history = windows_titled("Quillmark History")).empty(); }));
    history = history.substr(0, history.find('\n'));
    ASSERT_EQ(qm::testing::run_command({"xdotool", "windowclose", history}), 0);
    EXPECT_TRUE(qm::testing::wait_for([&] { return windows_titled("Quillmark History").empty(); }));

    // The next window is made (where the lost one used to end the process), and the closed
    // one opens again on request.
    forward({"settings"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return !windows_titled("Quillmark Settings").empty(); }));
    forward({"history"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return !windows_titled("Quillmark History").empty(); }))
        << read_log();
    EXPECT_EQ(instance.wait(1s), std::nullopt) << "the instance ended";

    forward({"quit"});
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0)) << read_log();
    const std::string errors = qm::testing::read_file(dir / "err0");
    EXPECT_EQ(errors.find("X error"), std::string::npos) << errors;
    EXPECT_EQ(read_log().find("panic"), std::string::npos) << read_log();
}

}  // namespace
}  // namespace qm::shell
