// The foreground window on a real desktop: the window the user made active is the one a window
// capture takes, also when it has no title the window list would show.
#include <gtest/gtest.h>

#include <chrono>

#include "app/capture_ops/capture_ops.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xterm.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture_ops {
namespace {
using namespace std::chrono_literals;

// Waits until `window` is the foreground window (none for 0).
bool active_is(uint64_t window) {
    return qm::testing::wait_for([&] { return windows_enum::foreground_window().value_or(0) == window; }, 5s);
}

TEST(CaptureOpsDisplay, ActiveWindowIsTakenWhateverItsTitle) {
    testing::Xvfb xvfb(640, 480);
    testing::WindowManager wm;
    testing::Xterm other("another window", 300, 200, 40, 10);
    testing::Xterm untitled("loses its title", 20, 20, 40, 10);
    ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", std::to_string(untitled.window)}), 0);
    ASSERT_TRUE(active_is(untitled.window));
    ASSERT_EQ(foreground_window_info()->hwnd, untitled.window) << "with its title";
    ASSERT_EQ(testing::run_command({"xprop", "-id", std::to_string(untitled.window), "-remove", "WM_NAME"}), 0);
    const auto fg = foreground_window_info();
    ASSERT_TRUE(fg.has_value());
    EXPECT_EQ(fg->hwnd, untitled.window) << "another window was taken for the untitled active one";
    EXPECT_EQ(fg->title, "");
    // Once the other window is active, it is the one.
    ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", std::to_string(other.window)}), 0);
    ASSERT_TRUE(active_is(other.window));
    EXPECT_EQ(foreground_window_info()->hwnd, other.window);
    // With every window minimised none is active, and none is to be captured: the window manager
    // keeps the focus on a window of its own then.
    for (uint64_t w : {other.window, untitled.window})
        ASSERT_EQ(testing::xdotool({"windowminimize", "--sync", std::to_string(w)}), 0);
    ASSERT_TRUE(active_is(0)) << "a window is still active";
    EXPECT_EQ(foreground_window_info(), std::nullopt);
    x11::close_shared_display();
}

}  // namespace
}  // namespace qm::capture_ops
