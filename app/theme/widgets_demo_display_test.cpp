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

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The window's inner top-left corner on the root window, once it is mapped.
std::optional<std::pair<int, int>> demo_window_origin() {
    std::string ids;
    testing::run_command({"xdotool", "search", "--onlyvisible", "--name", "QuillMark.WidgetsDemo"}, &ids);
    if (ids.empty()) return std::nullopt;
    const std::string id = ids.substr(0, ids.find('\n'));
    // xwininfo's absolute position is the inner window's, whatever frame the manager adds.
    std::string info;
    testing::run_command({"xwininfo", "-id", id}, &info);
    int x = -1, y = -1;
    if (auto p = info.find("Absolute upper-left X:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left X: %d", &x);
    if (auto p = info.find("Absolute upper-left Y:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left Y: %d", &y);
    if (x < 0 || y < 0) return std::nullopt;
    return std::pair{x, y};
}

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
