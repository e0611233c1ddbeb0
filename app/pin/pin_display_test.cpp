// `qmtool pin` on an Xvfb with openbox: the colours of the hover toolbar and of the hint box as
// they reach the screen, over a black picture (where a premultiplied colour shows as its own
// channels: #e61d1d1d as 29, #dc111111 as 17; premultiplied twice they would come out 26 and 14);
// the keyboard focus when a pin opens and once it is clicked; the wheel zoom about a still pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xterm.hpp"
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

// `qmtool pin` of a picture of one grey level (300 x 200 unless given), saved as "black.png" in
// `dir` (the pin's title names the file), with more arguments after the picture; `mark` paints
// the picture's pixels for which it answers true red.
Result<process::Child> start_pin(const qm::testing::TempDir& dir, uint8_t level, std::vector<std::string> args,
                                 uint32_t width = 300, uint32_t height = 200,
                                 std::function<bool(uint32_t, uint32_t)> mark = {}) {
    Rgba picture = Rgba::new_(width, height);
    const Rgba::Pixel grey{level, level, level, 255}, red{255, 0, 0, 255};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) picture.set_pixel(x, y, mark && mark(x, y) ? red : grey);
    if (auto saved = image::save_file(picture, dir.path() / "black.png", ImageFormat::Png, 90); !saved) return saved.error();
    process::SpawnOptions o;
    o.program = qm::testing::bin_dir() / "qmtool";
    o.args = {"pin", (dir.path() / "black.png").string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"MESA_SHADER_CACHE_DISABLE", "true"}, {"APPDATA", dir.path().string()}};
    o.stdout_path = dir.path() / "out.txt";
    o.stderr_path = dir.path() / "err.txt";
    return process::spawn(o);
}

// Pins a 600 x 400 picture with a red 10 x 10 square around its point (300, 200) where it was
// taken, the picture at (400, 300) and the toolbar strip above it, and waits until it shows there.
void open_marked_pin(const qm::testing::TempDir& dir, std::optional<process::Child>& child) {
    auto started = start_pin(dir, 0x80, {"--rect", "400,300,600,400"}, 600, 400,
                             [](uint32_t x, uint32_t y) { return x >= 295 && x < 305 && y >= 195 && y < 205; });
    ASSERT_TRUE(started) << started.error().to_string();
    child.emplace(std::move(*started));
    std::optional<PxRect> win;
    ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()) && win->w == 600 && win->h == 438; }, 60s))
        << qm::testing::read_file(dir.path() / "err.txt");
    ASSERT_EQ(win->x, 400);
    ASSERT_EQ(win->y, 262);
    ASSERT_TRUE(lit_pixel(win->x + 10, win->y + 38 + 10)) << "the picture never showed";
}

// The name of the window that has the keyboard focus, empty when none has.
std::string focused_name() {
    std::string out;
    testing::run_command({"xdotool", "getwindowfocus", "getwindowname"}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(PinDisplay, HoverToolbarAndHintTakeTheirPremultipliedColoursOnce) {
    testing::Xvfb xvfb{1920, 1080};
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    // The toolbar only on hover: it lies over the picture.
    fs::create_directories(dir.path() / "Quillmark");
    qm::testing::write_file(dir.path() / "Quillmark" / "config.toml", "[pins]\nalways_show_toolbar = false\n");
    auto child = start_pin(dir, 0, {"--rect", "400,300,300,200"});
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

    // A pin takes the keys once it has been clicked.
    testing::xdotool({"click", "1"});
    ASSERT_TRUE(qm::testing::wait_for([] { return focused_name() == "Pin: black"; }, 30s)) << focused_name();
    testing::xdotool({"key", "Escape"});
    EXPECT_TRUE(child->wait(10000ms));
}

// The hint box of a pin's bottom-left corner (grabbed 120 x 50) as dark text on white, four
// times the size, for the tesseract program to read as one line.
Rgba readable(const Rgba& corner) {
    Rgba out = Rgba::new_(80 * 4, 36 * 4);
    for (uint32_t y = 0; y < out.height(); ++y)
        for (uint32_t x = 0; x < out.width(); ++x) {
            const auto p = corner.pixel(4 + x / 4, 12 + y / 4);
            const uint8_t v = uint8_t(255 - std::max({p[0], p[1], p[2]}));
            out.set_pixel(x, y, {v, v, v, 255});
        }
    return out;
}

// A pin of a history item zooms as a whole: one notch of the wheel grows the window from
// 300 x 238 to 330 x 258 (the picture at 110 % under the 38-pixel toolbar strip), and the new
// window shows the picture to its new corner, the "110%" hint and the strip's close button at its
// new right end; that button closes the pin. No X error on the way.
TEST(PinDisplay, AZoomRedrawsThePictureTheHintAndTheButtons) {
    testing::Xvfb xvfb{1920, 1080};
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    auto child = start_pin(dir, 0x80, {"--item", "7", "--rect", "400,300,300,200"});
    ASSERT_TRUE(child) << child.error().to_string();
    std::optional<PxRect> win;
    ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()) && win->w == 300 && win->h == 238; }, 60s))
        << qm::testing::read_file(dir.path() / "err.txt");
    ASSERT_TRUE(lit_pixel(win->x + 150, win->y + 38 + 100)) << "the picture never showed";

    testing::xdotool({"mousemove", std::to_string(win->x + 150), std::to_string(win->y + 138)});
    testing::xdotool({"mousemove", std::to_string(win->x + 151), std::to_string(win->y + 139)});
    // The hint shows for 0.9 s from the zoom: its corner of the window is taken at once and read
    // afterwards. A zoom that outlasts it on a busy machine is made again.
    const PxRect before = *win;
    const auto zoom_in = [&] {
        testing::xdotool({"click", "4"});
        return qm::testing::wait_for([&] { return (win = pin_window()) && win->w == 330 && win->h == 258; }, 60s);
    };
    ASSERT_TRUE(zoom_in());
    auto hint_box = capture::grab_gdi({win->x, win->y + 258 - 50, 120, 50});
    // The picture reaches the new bottom-right corner (anchored at the pointer, the window grew
    // by 10 % on each side of it).
    EXPECT_EQ(win->x, before.x - 15);
    EXPECT_EQ(win->y, before.y - 10);
    const auto corner = [&] {
        auto g = capture::grab_gdi({win->x + 325, win->y + 253, 1, 1});
        return g ? std::optional(g->pixel(0, 0)) : std::nullopt;
    };
    std::optional<Rgba::Pixel> seen;
    EXPECT_TRUE(qm::testing::wait_for([&] { return (seen = corner()) && (*seen)[0] == 0x80 && (*seen)[1] == 0x80; }, 10s))
        << "the corner shows " << (seen ? int((*seen)[0]) : -1);
    // The close button at the strip's new right end: the middle of its cross is drawn light.
    int32_t close_x = win->x + 330 - 31 + 14, close_y = win->y + 3 + 14;
    const auto cross = [&] {
        auto g = capture::grab_gdi({close_x, close_y, 1, 1});
        return g && g->pixel(0, 0)[0] > 0x80;
    };
    EXPECT_TRUE(qm::testing::wait_for(cross, 10s)) << "no close button at the new right end";
    std::string hint;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(hint_box);
        ASSERT_TRUE(image::save_file(readable(*hint_box), dir.path() / "hint.png", ImageFormat::Png, 90));
        hint.clear();
        testing::run_command({"tesseract", (dir.path() / "hint.png").string(), "-", "--psm", "7"}, &hint);
        if (hint.find("110%") != std::string::npos) break;
        testing::xdotool({"click", "5"});
        ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()) && win->w == 300; }, 60s));
        ASSERT_TRUE(zoom_in());
        hint_box = capture::grab_gdi({win->x, win->y + 258 - 50, 120, 50});
    }
    EXPECT_NE(hint.find("110%"), std::string::npos) << hint;
    close_x = win->x + 330 - 31 + 14;
    close_y = win->y + 3 + 14;

    testing::xdotool({"mousemove", std::to_string(close_x), std::to_string(close_y)});
    testing::xdotool({"mousemove", std::to_string(close_x + 1), std::to_string(close_y)});
    testing::xdotool({"click", "1"});
    EXPECT_TRUE(child->wait(10000ms));
    EXPECT_EQ(qm::testing::read_file(dir.path() / "err.txt").find("X error"), std::string::npos)
        << qm::testing::read_file(dir.path() / "err.txt");
}

// A pin opens without taking the keyboard from the program the user types in, with a window
// manager and without one (an Escape meant for that program must not close the pin); a click on
// the pin gives it the keyboard, and Escape then closes it.
TEST(PinDisplay, ANewPinLeavesTheFocusWhereItIsUntilItIsClicked) {
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "with a window manager" : "without a window manager");
        testing::Xvfb xvfb{1920, 1080};
        std::optional<testing::WindowManager> wm;
        if (managed) wm.emplace();
        qm::testing::TempDir dir;
        testing::Xterm term("typing here", 40, 40, 60, 8);
        testing::xdotool({"windowfocus", "--sync", std::to_string(term.window)});
        ASSERT_TRUE(qm::testing::wait_for([] { return focused_name() == "typing here"; }, 10s)) << focused_name();

        auto child = start_pin(dir, 0x80, {"--rect", "400,300,300,200"});
        ASSERT_TRUE(child) << child.error().to_string();
        std::optional<PxRect> win;
        ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()).has_value(); }, 60s))
            << qm::testing::read_file(dir.path() / "err.txt");
        ASSERT_TRUE(lit_pixel(win->x + 150, win->y + 38 + 100)) << "the picture never showed";
        EXPECT_EQ(focused_name(), "typing here") << "the new pin took the keyboard";

        testing::xdotool({"mousemove", std::to_string(win->x + 150), std::to_string(win->y + 38 + 100)});
        testing::xdotool({"mousemove", std::to_string(win->x + 151), std::to_string(win->y + 38 + 100), "click", "1"});
        EXPECT_TRUE(qm::testing::wait_for([] { return focused_name() == "Pin: black"; }, 30s))
            << "a click left the keyboard with " << focused_name();
        testing::xdotool({"key", "Escape"});
        EXPECT_TRUE(child->wait(30000ms)) << "Escape did not close the clicked pin";
    }
}

// Six notches of the wheel, one after the other, in and out, keep the point of the picture under
// a still pointer where it was: the window moves under the pointer with every notch, and the
// server reports no motion for that. The picture's red mark lies under the pointer at the start;
// after the notches the window's geometry and the mark on the screen both put it within 2 pixels
// of the pointer. On the smaller screen the grown window reaches past the screen's bottom edge,
// where the window manager would push a window that only grew back onto the screen.
TEST(PinDisplay, WheelNotchesKeepThePointUnderAStillPointer) {
    struct Case {
        const char* button;
        int screen_w, screen_h;
    };
    for (const Case& c : {Case{"4", 1920, 1080}, Case{"5", 1920, 1080}, Case{"4", 1280, 800}}) {
        const char* button = c.button;
        SCOPED_TRACE(std::string("wheel button ") + button + " on " + std::to_string(c.screen_w) + "x" +
                     std::to_string(c.screen_h));
        testing::Xvfb xvfb{c.screen_w, c.screen_h};
        testing::WindowManager wm;
        qm::testing::TempDir dir;
        std::optional<process::Child> child;
        ASSERT_NO_FATAL_FAILURE(open_marked_pin(dir, child));
        std::optional<PxRect> win = pin_window();
        const int px = 700, py = 500;
        testing::xdotool({"mousemove", std::to_string(px - 20), std::to_string(py)});
        testing::xdotool({"mousemove", std::to_string(px), std::to_string(py)});
        for (int notch = 0; notch < 6; ++notch) {
            const PxRect before = *win;
            testing::xdotool({"click", button});
            ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()) && win->w != before.w; }, 60s))
                << "notch " << notch;
        }
        // The size settles with the last notch; the place follows it.
        ASSERT_TRUE(qm::testing::wait_for([&] {
            const auto a = pin_window();
            std::this_thread::sleep_for(100ms);
            const auto b = pin_window();
            return a && b && *a == *b && (win = b);
        }));
        const double zx = win->w / 600.0, zy = (win->h - 38) / 400.0;
        EXPECT_NEAR(win->x + 300 * zx, px, 2.0) << win->x << "," << win->y << " " << win->w << "x" << win->h;
        EXPECT_NEAR(win->y + 38 + 200 * zy, py, 2.0) << win->x << "," << win->y << " " << win->w << "x" << win->h;

        // The mark's middle on the screen, from the red pixels around the pointer.
        std::optional<std::pair<double, double>> mark;
        EXPECT_TRUE(qm::testing::wait_for([&] {
            auto g = capture::grab_gdi({px - 40, py - 40, 80, 80});
            if (!g) return false;
            double sx = 0, sy = 0, n = 0;
            for (uint32_t y = 0; y < g->height(); ++y)
                for (uint32_t x = 0; x < g->width(); ++x) {
                    const auto c = g->pixel(x, y);
                    if (c[0] > 0xc0 && c[1] < 0x60 && c[2] < 0x60) {
                        sx += x + 0.5;
                        sy += y + 0.5;
                        ++n;
                    }
                }
            if (n == 0) return false;
            mark = std::pair{px - 40 + sx / n, py - 40 + sy / n};
            return true;
        }, 10s)) << "no mark near the pointer";
        if (mark) {
            EXPECT_NEAR(mark->first, px, 2.0);
            EXPECT_NEAR(mark->second, py, 2.0);
        }
    }
}

// Notches of the wheel while the window manager is held up, as on a busy machine: the pin's
// requests for its new place and size wait in the manager's queue while the pin draws more frames,
// and once the manager goes on the window still ends where the anchor puts it, the point under the
// pointer kept, rather than grown from the corner it had before.
TEST(PinDisplay, ZoomsWhileTheWindowManagerIsSlowKeepThePointUnderThePointer) {
    testing::Xvfb xvfb{1920, 1080};
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    std::optional<process::Child> child;
    ASSERT_NO_FATAL_FAILURE(open_marked_pin(dir, child));
    const auto red = [](int32_t x, int32_t y) {
        auto g = capture::grab_gdi({x, y, 1, 1});
        return g && g->pixel(0, 0)[0] > 0xc0 && g->pixel(0, 0)[1] < 0x60 && g->pixel(0, 0)[2] < 0x60;
    };
    testing::xdotool({"mousemove", "690", "500"});
    testing::xdotool({"mousemove", "700", "500"});

    wm.hold(true);
    // Each notch is drawn into the window the pin still has, its top-left at (400, 300): at 110 %
    // and then 121 % the picture's mark lies a tenth and a fifth of its place further on.
    testing::xdotool({"click", "4"});
    const bool first = qm::testing::wait_for([&] { return red(730, 520); }, 30s);
    testing::xdotool({"click", "4"});
    const bool second = first && qm::testing::wait_for([&] { return red(763, 542); }, 30s);
    wm.hold(false);
    ASSERT_TRUE(first) << "the pin did not draw the first notch";
    ASSERT_TRUE(second) << "the pin did not draw the second notch";

    std::optional<PxRect> win;
    ASSERT_TRUE(qm::testing::wait_for([&] {
        const auto a = pin_window();
        std::this_thread::sleep_for(100ms);
        const auto b = pin_window();
        return a && b && *a == *b && b->w == 726 && (win = b);
    }, 30s));
    EXPECT_EQ(win->x, 337) << win->x << "," << win->y << " " << win->w << "x" << win->h;
    EXPECT_EQ(win->y, 220) << win->x << "," << win->y << " " << win->w << "x" << win->h;
    EXPECT_TRUE(qm::testing::wait_for([&] { return red(700, 500); }, 10s)) << "the mark left the pointer's place";
}

// The screen pixel at (x, y), none when the screen cannot be read.
std::optional<Rgba::Pixel> screen_pixel(int32_t x, int32_t y) {
    auto g = capture::grab_gdi({x, y, 1, 1});
    return g ? std::optional(g->pixel(0, 0)) : std::nullopt;
}

// Whether the pixel is within `tolerance` of (r, g, b) in every channel.
bool near(const std::optional<Rgba::Pixel>& p, int r, int g, int b, int tolerance) {
    return p && std::abs((*p)[0] - r) <= tolerance && std::abs((*p)[1] - g) <= tolerance &&
           std::abs((*p)[2] - b) <= tolerance;
}

// The toolbar's Opacity button sets the picture to 80 %. With a compositing manager the picture
// is blended with the desktop below it at that opacity; without one nothing blends the window, and
// the picture is drawn whole, never darkened towards black. The hint over the picture says the
// click was taken either way.
TEST(PinDisplay, TheOpacityShowsWhereACompositorBlendsThePictureAndNeverDarkensIt) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
        {
            testing::Xvfb xvfb{1280, 800};
            testing::WindowManager wm;
            testing::run_command({"xsetroot", "-solid", "#3060a0"});
            std::optional<testing::Compositor> compositor;
            if (composited) compositor.emplace();
            qm::testing::TempDir dir;
            auto child = start_pin(dir, 0x80, {"--rect", "400,300,300,200"});
            ASSERT_TRUE(child) << child.error().to_string();
            std::optional<PxRect> win;
            ASSERT_TRUE(qm::testing::wait_for([&] { return (win = pin_window()) && win->w == 300 && win->h == 238; }, 60s))
                << qm::testing::read_file(dir.path() / "err.txt");
            ASSERT_EQ(win->x, 400);
            ASSERT_EQ(win->y, 262);
            ASSERT_TRUE(qm::testing::wait_for([] { return near(screen_pixel(550, 400), 0x80, 0x80, 0x80, 2); }, 60s))
                << "the picture never showed";
            // What lies below the pin, as the screen shows it beside the pin.
            const auto below = screen_pixel(390, 400);
            ASSERT_TRUE(below);

            testing::xdotool({"mousemove", "416", "279"});
            testing::xdotool({"mousemove", "417", "279", "click", "1"});
            // The hint's dark box at the picture's bottom left.
            EXPECT_TRUE(qm::testing::wait_for([] {
                const auto p = screen_pixel(412, 488);
                return p && (*p)[0] < 0x40 && (*p)[1] < 0x40 && (*p)[2] < 0x40;
            }, 30s)) << "no hint after the click";
            std::optional<Rgba::Pixel> seen;
            if (composited) {
                const auto blend = [&](int c) { return int(std::lround(0.8 * 0x80 + 0.2 * (*below)[c])); };
                EXPECT_TRUE(qm::testing::wait_for([&] { return near(seen = screen_pixel(550, 400), blend(0), blend(1), blend(2), 3); }, 30s))
                    << "the picture shows " << (seen ? int((*seen)[0]) : -1) << "," << (seen ? int((*seen)[1]) : -1) << ","
                    << (seen ? int((*seen)[2]) : -1);
            } else {
                EXPECT_TRUE(near(seen = screen_pixel(550, 400), 0x80, 0x80, 0x80, 2))
                    << "the picture shows " << (seen ? int((*seen)[0]) : -1);
            }
            testing::xdotool({"mousemove", "550", "400", "click", "1"});
            ASSERT_TRUE(qm::testing::wait_for([] { return focused_name() == "Pin: black"; }, 30s)) << focused_name();
            testing::xdotool({"key", "Escape"});
            EXPECT_TRUE(child->wait(30000ms));
        }
        capture::release_connections();
    }
}

// Ctrl held while the wheel turns over a pin the user has not clicked sets its opacity, however
// late the pin's process takes the turn: here it is held up until Ctrl is up again, as on a busy
// machine. The turn keeps the Ctrl it was made with: the opacity hint shows, and the window keeps
// its size (a zoom would shrink it).
TEST(PinDisplay, CtrlAndTheWheelSetTheOpacityThoughThePinTakesTheTurnLate) {
    testing::Xvfb xvfb{1280, 800};
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    testing::Xterm term("typing here", 40, 40, 60, 8);
    testing::xdotool({"windowfocus", "--sync", std::to_string(term.window)});
    auto child = start_pin(dir, 0x80, {"--rect", "400,300,300,200"});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([] { return near(screen_pixel(550, 400), 0x80, 0x80, 0x80, 2); }, 60s))
        << qm::testing::read_file(dir.path() / "err.txt");
    testing::xdotool({"mousemove", "549", "400"});
    testing::xdotool({"mousemove", "550", "400"});
    ASSERT_NE(focused_name(), "Pin: black");

    kill(pid_t(child->pid()), SIGSTOP);
    testing::xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
    kill(pid_t(child->pid()), SIGCONT);
    // The hint's dark box at the picture's bottom left.
    EXPECT_TRUE(qm::testing::wait_for([] {
        const auto p = screen_pixel(412, 488);
        return p && (*p)[0] < 0x40 && (*p)[1] < 0x40 && (*p)[2] < 0x40;
    }, 30s)) << "no hint";
    const auto win = pin_window();
    ASSERT_TRUE(win);
    EXPECT_EQ(win->w, 300) << "the turn zoomed the pin";
    EXPECT_EQ(win->h, 238) << "the turn zoomed the pin";
}

// A pin closed while the window manager is held up, as on a busy machine: the manager's frame
// around it stays on screen until the manager takes it down, and shows what the pin showed last
// (as other programs' windows do), never black.
TEST(PinDisplay, AClosedPinLeavesNoBlackWhileTheWindowManagerIsSlow) {
    testing::Xvfb xvfb{1280, 800};
    testing::WindowManager wm;
    testing::run_command({"xsetroot", "-solid", "#3060a0"});
    qm::testing::TempDir dir;
    auto child = start_pin(dir, 0x80, {"--rect", "400,300,300,200"});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([] { return near(screen_pixel(550, 400), 0x80, 0x80, 0x80, 2); }, 60s))
        << qm::testing::read_file(dir.path() / "err.txt");
    testing::xdotool({"mousemove", "549", "400"});
    testing::xdotool({"mousemove", "550", "400", "click", "1"});
    ASSERT_TRUE(qm::testing::wait_for([] { return focused_name() == "Pin: black"; }, 30s)) << focused_name();

    wm.hold(true);
    testing::xdotool({"key", "Escape"});
    const bool closed = child->wait(30000ms).has_value();
    std::optional<Rgba::Pixel> seen[3];
    for (int i = 0; i < 3; ++i) seen[i] = screen_pixel(410 + 100 * i, 270 + 60 * i);
    wm.hold(false);
    ASSERT_TRUE(closed) << "Escape did not close the pin";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(near(seen[i], 0, 0, 0, 8)) << "black at " << 410 + 100 * i << "," << 270 + 60 * i;
    // Once the manager goes on, the desktop shows again.
    EXPECT_TRUE(qm::testing::wait_for([] { return near(screen_pixel(550, 400), 0x30, 0x60, 0xa0, 2); }, 30s));
}

}  // namespace
}  // namespace qm
