// The real program under Xvfb with openbox: one of its windows destroyed by another client
// (XDestroyWindow, not the close button) is a closed window: the instance keeps running, opens
// its other windows and that one again, prints no X error and ends normally. And its windows, the
// Settings window among them, ask the window manager for the frame of the theme in use.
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
    ids = qm::testing::xdotool_search({"--onlyvisible", "--name", "^" + title + "$"});
    return ids;
}

// The first visible window titled exactly `title`, once there is one; empty when none came.
std::string window_titled(const std::string& title) {
    std::string ids;
    qm::testing::wait_for([&] { return !(ids = windows_titled(title)).empty(); });
    return ids.substr(0, ids.find('\n'));
}

// The instance on an X server of its own, with private folders; the first launch runs in the tray
// and stays, the later ones hand their command lines to it.
class ProgramWindows : public ::testing::Test {
protected:
    ProgramWindows() {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::create_directories(dir / "home");
        fs::create_directories(data);
    }

    process::SpawnOptions options(std::vector<std::string> args) {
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
    }
    void start() {
        auto started = process::spawn(options({"--tray"}));
        ASSERT_TRUE(started.ok());
        instance.emplace(std::move(*started));
        ASSERT_TRUE(qm::testing::wait_for([&] { return read_log().find("first frame") != std::string::npos; }, 60s))
            << read_log();
    }
    // Hands a command line to the running instance; the forwarding launch ends at once.
    void forward(std::vector<std::string> args) {
        auto child = process::spawn(options(std::move(args)));
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(child->wait(60s), std::optional<int>(0));
    }
    std::string read_log() const { return fs::exists(log) ? qm::testing::read_file(log) : std::string(); }
    void quit() {
        forward({"quit"});
        EXPECT_EQ(instance->wait(60s), std::optional<int>(0)) << read_log();
    }

    qm::testing::Xvfb xvfb{1024, 768};
    qm::testing::WindowManager wm;
    qm::testing::TempDir dir;
    const fs::path data = dir / "appdata" / "Quillmark";
    const fs::path log = data / "quillmark.log";
    int runs = 0;
    std::optional<process::Child> instance;
};

TEST_F(ProgramWindows, AWindowDestroyedFromOutsideIsClosedAndTheInstanceGoesOn) {
    start();
    forward({"history"});
    const std::string history = window_titled("Quillmark History");
    ASSERT_FALSE(history.empty());
    ASSERT_EQ(qm::testing::run_command({"xdotool", "windowclose", history}), 0);
    EXPECT_TRUE(qm::testing::wait_for([&] { return windows_titled("Quillmark History").empty(); }));

    // The next window is made (where the lost one used to end the process), and the closed
    // one opens again on request.
    forward({"settings"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return !windows_titled("Quillmark Settings").empty(); }));
    forward({"history"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return !windows_titled("Quillmark History").empty(); }))
        << read_log();
    EXPECT_EQ(instance->wait(1s), std::nullopt) << "the instance ended";

    quit();
    const std::string errors = qm::testing::read_file(dir / "err0");
    EXPECT_EQ(errors.find("X error"), std::string::npos) << errors;
    EXPECT_EQ(read_log().find("panic"), std::string::npos) << read_log();
}

TEST_F(ProgramWindows, TheSettingsWindowHasTheDarkFrameAsTheOthersDo) {
    qm::testing::write_file(data / "config.toml", "[general]\ntheme = \"dark\"\n");
    start();
    const auto variant = [](const std::string& id) {
        std::string out;
        qm::testing::run_command({"xprop", "-id", id, "_GTK_THEME_VARIANT"}, &out);
        return out;
    };
    const std::string want = "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"\n";
    for (const auto& [command, title] : {std::pair{"settings", "Quillmark Settings"}, {"history", "Quillmark History"}}) {
        forward({command});
        const std::string id = window_titled(title);
        ASSERT_FALSE(id.empty()) << title;
        std::string got;
        EXPECT_TRUE(qm::testing::wait_for([&] { return (got = variant(id)) == want; })) << title << ": " << got;
    }
    quit();
}

}  // namespace
}  // namespace qm::shell
