// The widgets demo on a private X server with a window manager: its margin in the window fill
// of each look, and a click by xdotool reaching an action button.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::theme {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qm::testing::wait_for;

std::optional<std::pair<int, int>> demo_window_origin() { return testing::window_origin("QuillMark.WidgetsDemo"); }

TEST(ThemeWidgetsDemo, MarginInTheWindowFillAndClicksReachButtons) {
    const fs::path qmtool = qm::testing::bin_dir() / "qmtool";
    if (!fs::exists(qmtool)) GTEST_SKIP() << "qmtool is not built";
    for (const auto& [look, fill] : {std::pair{"dark", 0x20}, std::pair{"light", 0xF3}}) {
        std::optional<testing::Xvfb> xvfb(std::in_place, 1280, 900);
        std::thread wm([] { testing::run_command({"openbox", "--sm-disable"}); });
        std::this_thread::sleep_for(200ms);
        qm::testing::TempDir dir;
        process::SpawnOptions o;
        o.program = qmtool;
        o.args = {"widgets-demo", "30", "--theme", look};
        o.env = {{"MESA_SHADER_CACHE_DISABLE", "true"}};
        o.stdout_path = dir.path() / "out.txt";
        o.stderr_path = dir.path() / "err.txt";
        auto child = process::spawn(o);
        ASSERT_TRUE(child) << child.error().to_string();
        std::optional<std::pair<int, int>> at;
        ASSERT_TRUE(wait_for([&] { return (at = demo_window_origin()).has_value(); })) << look;
        // The margin 12 points wide round the content shows the window fill.
        bool filled = wait_for([&] {
            auto shot = capture::grab_gdi(PxRect{at->first, at->second, 12, 12});
            if (!shot) return false;
            const uint8_t* px = shot->row(4) + 4 * 4;
            return px[0] == fill && px[1] == fill && px[2] == fill;
        });
        EXPECT_TRUE(filled) << look;
        // "Keep" is the first action button: 120 x 32 at the start of the fifth row.
        testing::run_command({"xdotool", "mousemove", std::to_string(at->first + 72), std::to_string(at->second + 191)});
        std::this_thread::sleep_for(100ms);
        testing::run_command({"xdotool", "click", "1"});
        EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(dir.path() / "out.txt").find("click: Keep\n") != std::string::npos; }))
            << qm::testing::read_file(dir.path() / "out.txt");
        child->signal(process::Child::Signal::Terminate);
        child->wait(5000ms);
        capture::release_connections();
        xvfb.reset();
        wm.join();
    }
}

}  // namespace
}  // namespace qm::theme
