// `qmtool pin` on an Xvfb with openbox: the colours of the hover toolbar and of the hint box as
// they reach the screen, over a black picture (where a premultiplied colour shows as its own
// channels: #e61d1d1d as 29, #dc111111 as 17; premultiplied twice they would come out 26 and 14).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pin window's top-left corner on the screen.
std::optional<PxRect> pin_window() {
    std::string info;
    testing::run_command({"xwininfo", "-name", "Pin: black"}, &info);
    if (info.find("IsViewable") == std::string::npos) return std::nullopt;
    const auto field = [&](std::string_view key) { return std::atoi(info.c_str() + info.find(key) + key.size()); };
    return PxRect{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

// Waits until the screen pixel at (x, y) is no longer black, and returns it.
std::optional<Rgba::Pixel> lit_pixel(int32_t x, int32_t y) {
    std::optional<Rgba::Pixel> seen;
    qm::testing::wait_for([&] {
        auto g = capture::grab_gdi({x, y, 1, 1});
        if (!g || g->pixel(0, 0)[0] == 0) return false;
        seen = g->pixel(0, 0);
        return true;
    }, 60s);
    return seen;
}

TEST(PinDisplay, HoverToolbarAndHintTakeTheirPremultipliedColoursOnce) {
    testing::Xvfb xvfb{1920, 1080};
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    // The toolbar only on hover: it lies over the picture.
    fs::create_directories(dir.path() / "Quillmark");
    qm::testing::write_file(dir.path() / "Quillmark" / "config.toml", "[pins]\nalways_show_toolbar = false\n");
    Rgba black = Rgba::new_(300, 200);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x) black.set_pixel(x, y, {0, 0, 0, 255});
    ASSERT_TRUE(image::save_file(black, dir.path() / "black.png", ImageFormat::Png, 90));
    process::SpawnOptions o;
    o.program = qm::testing::bin_dir() / "qmtool";
    if (!fs::exists(o.program)) GTEST_SKIP() << "qmtool is not built";
    o.args = {"pin", (dir.path() / "black.png").string(), "--rect", "400,300,300,200"};
    o.env = {{"MESA_SHADER_CACHE_DISABLE", "true"}, {"APPDATA", dir.path().string()}};
    o.stdout_path = dir.path() / "out.txt";
    o.stderr_path = dir.path() / "err.txt";
    auto child = process::spawn(o);
    ASSERT_TRUE(child) << child.error().to_string();
    std::optional<PxRect> win;
    ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()).has_value(); }, 60s))
        << qm::testing::read_file(dir.path() / "err.txt");
    ASSERT_EQ(win->w, 300) << "the picture alone, no toolbar strip";

    // The pointer over the picture: the bar (3 buttons, 98 x 34) stands 6 inside the top-right
    // corner; between its first two buttons it shows its background alone.
    // (The pointer enters, then moves inside, as a hand would.)
    testing::xdotool({"mousemove", std::to_string(win->x + 150), std::to_string(win->y + 100)});
    testing::xdotool({"mousemove", std::to_string(win->x + 155), std::to_string(win->y + 105)});
    const auto bar = lit_pixel(win->x + 300 - 6 - 98 + 33, win->y + 6 + 17);
    ASSERT_TRUE(bar) << "no hover toolbar";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*bar)[c], 0x1d, 1) << "channel " << c;

    // Ctrl and the wheel down: opacity 95 %, its hint at the bottom left, whose padding below
    // the text shows the box's colour (the faded picture under it stays black).
    testing::xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
    const auto hint = lit_pixel(win->x + 8 + 12, win->y + 200 - 8 - 2);
    ASSERT_TRUE(hint) << "no hint";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*hint)[c], 0x11, 1) << "channel " << c;

    testing::xdotool({"key", "Escape"});
    EXPECT_TRUE(child->wait(10000ms));
}

}  // namespace
}  // namespace qm
