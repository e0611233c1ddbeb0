// `qmtool hotkeys listen` on a private X server, driven by xdotool: the default chords are
// registered with the real manager and bridges, reach the tool as their actions (also with Num
// Lock on, once per hold), and a second listener gets them on retry once the first lets go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::hotkeys {
namespace {

using namespace std::chrono_literals;

void xdotool(std::vector<std::string> args) { ASSERT_EQ(testing::xdotool(std::move(args)), 0); }

class HotkeysListen : public ::testing::Test {
protected:
    testing::Xvfb xvfb{320, 240};
    testing::TempDir home;
    // The PrintScreen takeover writes the user's data folder: keep it in the test's folder.
    testing::ScopedEnv env_home{"HOME", home.path().string()};
    testing::ScopedEnv env_data{"XDG_DATA_HOME", (home / "data").string()};
    testing::ScopedEnv env_config{"XDG_CONFIG_HOME", (home / "config").string()};

    std::vector<std::string> listen(const char* secs) {
        return {(testing::bin_dir() / "qmtool").string(), "hotkeys", "listen", secs};
    }
};

TEST_F(HotkeysListen, ChordsReachTheToolAndASecondListenerGetsThemOnRetry) {
    auto first = std::make_unique<testing::Child>(listen("30"));
    ASSERT_EQ(first->next_line(), "ready");
    xdotool({"key", "ctrl+Print"});
    EXPECT_EQ(first->next_line(), "hotkey fullscreen");
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+Print"});
    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(first->next_line(), "hotkey fullscreen") << "with Num Lock on";
    xdotool({"keydown", "ctrl+Print"});
    xdotool({"keydown", "Print"});  // a repeat while held
    xdotool({"keyup", "Print"});
    xdotool({"keyup", "ctrl"});
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_EQ(first->next_line(), "hotkey fullscreen");
    EXPECT_EQ(first->next_line(), "hotkey ocr") << "a held chord gives one line";

    testing::Child second(listen("30"));
    std::vector<std::string> problems;
    for (std::string l = second.next_line(); l != "ready" && !l.empty(); l = second.next_line()) problems.push_back(l);
    ASSERT_EQ(problems.size(), 8u);
    EXPECT_EQ(problems[2], "problem: Ctrl+Print Screen (Full Screen) is already used by another program. Close that "
                           "program or pick another key in Settings > Hotkeys.");

    first.reset();  // the first listener ends; its grabs go with its connection
    std::vector<std::string> retried;
    for (int i = 0; i < 8; ++i) retried.push_back(second.next_line());
    EXPECT_EQ(retried.front(), "hotkey Print Screen for Region registered on retry");
    EXPECT_EQ(retried.back(), "hotkey Ctrl+Alt+G for Record GIF registered on retry");
    xdotool({"key", "ctrl+Print"});
    EXPECT_EQ(second.next_line(), "hotkey fullscreen");
}

}  // namespace
}  // namespace qm::hotkeys
