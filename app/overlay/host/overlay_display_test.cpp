// `qmtool overlay show` on a 1920x1080 Xvfb with openbox: the overlay window as a user meets
// it, driven by xdotool and read back through xwininfo, a screenshot and the clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/overlay/test_screen.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using overlay::test::overlay_window_info;
using overlay::test::screen_image;
using Desk = overlay::test::OverlayDesk;  // `qmtool overlay show` on a 1920x1080 screen with openbox

void pause(std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }

// A drag over the overlay and Enter copy the exact crop; at any desktop scale (Xft.dpi) the
// overlay covers the screen pixel for pixel, draws the frozen desktop 1:1 and takes the drag at
// its pixels.
// `quick`: the drag as one jump with no pause (press, one move, release before the next frame).
void drag_and_enter_copy_the_exact_crop(int dpi, bool quick = false) {
    Desk desk;
    if (dpi != 96) testing::run_command({"sh", "-c", "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge"});
    const fs::path& dir = desk.dir.path();
    const Rgba fix = screen_image();
    auto child = desk.show_image(fix);
    ASSERT_TRUE(child) << child.error().to_string();
    const std::string info = overlay_window_info();
    EXPECT_NE(info.find("Absolute upper-left X:  0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1920\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 1080\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;

    // A person's quick drag: press, one motion of the whole distance, release (the overlay
    // handles them whenever its frames come; each keeps the place of its own event). `quick`
    // sends all three in one go, before the overlay's next frame.
    testing::xdotool({"mousemove", "100", "100"});
    if (quick) {
        testing::xdotool({"mousedown", "1", "mousemove", "300", "250", "mouseup", "1"});
    } else {
        testing::xdotool({"mousedown", "1"});
        testing::xdotool({"mousemove", "300", "250"});
        testing::xdotool({"mouseup", "1"});
    }
    // Inside the region the fixture as it is; outside it, away from the bars and their shadows,
    // under black at alpha 148.
    // (At twice the scale the size badge and the handles cover more of the region.)
    const std::vector<std::pair<uint32_t, uint32_t>> inside =
        dpi == 96 ? std::vector<std::pair<uint32_t, uint32_t>>{{110, 110}, {150, 170}, {290, 240}}
                  : std::vector<std::pair<uint32_t, uint32_t>>{{150, 170}, {240, 200}, {130, 225}};
    const std::vector<std::pair<uint32_t, uint32_t>> outside = {{500, 800}, {1000, 700}, {50, 1000}, {1900, 20}};
    auto dimmed = [&](const Rgba& shot, uint32_t x, uint32_t y, int c) {
        return std::abs(shot.pixel(x, y)[c] - fix.pixel(x, y)[c] * (255 - 148) / 255.0) <= 1.0;
    };
    // The whole picture is awaited: a just-mapped overlay that has not painted yet shows the
    // desktop beneath it, which is the fixture everywhere, undimmed.
    std::optional<Rgba> shot;
    const bool drawn = qm::testing::wait_for([&] {
        if (testing::run_command({"import", "-window", "root", (dir / "shot.png").string()}) != 0) return false;
        auto loaded = image::load_file(dir / "shot.png");
        if (!loaded) return false;
        shot = std::move(*loaded);
        for (auto [x, y] : inside)
            if (shot->pixel(x, y) != fix.pixel(x, y)) return false;
        for (auto [x, y] : outside)
            for (int c = 0; c < 3; ++c)
                if (!dimmed(*shot, x, y, c)) return false;
        return true;
    });
    ASSERT_TRUE(shot);
    if (const char* keep = std::getenv("QM_KEEP_SHOTS"))
        fs::copy_file(dir / "shot.png", fs::path(keep) / ("overlay-" + std::to_string(dpi) + ".png"),
                      fs::copy_options::overwrite_existing);
    EXPECT_TRUE(drawn) << "the overlay never showed the region clear and the rest dimmed";
    for (auto [x, y] : inside) EXPECT_EQ(shot->pixel(x, y), fix.pixel(x, y)) << x << "," << y;
    for (auto [x, y] : outside)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(dimmed(*shot, x, y, c)) << x << "," << y << " channel " << c << ": " << int(shot->pixel(x, y)[c])
                                                << " for " << int(fix.pixel(x, y)[c]);

    testing::xdotool({"key", "Return"});
    ASSERT_TRUE(qm::testing::wait_for([&] {
        return qm::testing::read_file(dir / "out.txt").find("cmd CaptureDone") != std::string::npos;
    }));
    EXPECT_EQ(qm::testing::read_file(dir / "out.txt"), "cmd CaptureDone action=copy rect=100,100,200,150 shapes=0\n");
    testing::run_command({"sh", "-c", "xclip -selection clipboard -t image/png -o > '" + (dir / "clip.png").string() + "'"});
    auto clip = image::load_file(dir / "clip.png");
    ASSERT_TRUE(clip) << qm::testing::read_file(dir / "err.txt");
    EXPECT_EQ(*clip, fix.crop({100, 100, 200, 150}));

    // Another owner takes the clipboard: the tool stops serving it and ends (xclip goes with
    // the X server).
    testing::run_command({"sh", "-c", "echo taken | xclip -selection clipboard"});
    EXPECT_TRUE(child->wait(10000ms));
}

TEST(OverlayShowDisplay, DragAndEnterCopyTheExactCrop) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    drag_and_enter_copy_the_exact_crop(96);
}

TEST(OverlayShowDisplay, AQuickDragSelectsFromThePressPoint) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    drag_and_enter_copy_the_exact_crop(96, true);
}

TEST(OverlayShowDisplay, DragAndEnterCopyTheExactCropOnAScaledDesktop) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    drag_and_enter_copy_the_exact_crop(192);
}

// The screen as it is now.
std::optional<Rgba> screenshot(const fs::path& dir) {
    if (testing::run_command({"import", "-window", "root", (dir / "shot.png").string()}) != 0) return std::nullopt;
    auto shot = image::load_file(dir / "shot.png");
    if (!shot) return std::nullopt;
    return std::move(*shot);
}

// Runs xdotool steps one after the other, each given time to reach the overlay.
void script(const std::vector<std::vector<std::string>>& steps) {
    for (const auto& step : steps) {
        testing::xdotool(step);
        pause(100ms);
    }
}

void keep_shot(const fs::path& dir, const std::string& name) {
    if (const char* keep = std::getenv("QM_KEEP_SHOTS"))
        fs::copy_file(dir / "shot.png", fs::path(keep) / name, fs::copy_options::overwrite_existing);
}

Rgba::Pixel dimmed(Rgba::Pixel p) {
    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::lround(p[c] * (255 - 148) / 255.0));
    return p;
}

// Equal colours but for rounding.
bool near(Rgba::Pixel a, Rgba::Pixel b) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 1) return false;
    return true;
}

// The bars under a region cast their drop shadow over the dimmed picture; two regions joined by
// a tool key show the joined image, its gaps in the surface colour.
TEST(OverlayShowDisplay, BarsCastShadowsAndJoinedRegionsShowTheJoinedImage) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Desk desk;
    const fs::path& dir = desk.dir.path();
    const Rgba fix = screen_image();
    auto child = desk.show_image(fix);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([&] {
        const auto shot = screenshot(dir);
        // The frozen picture is up (dimmed or not, as the hover decides).
        return shot && (near(shot->pixel(1500, 200), fix.pixel(1500, 200)) || near(shot->pixel(1500, 200), dimmed(fix.pixel(1500, 200))));
    }));

    script({{"mousemove", "100", "100"}, {"mousedown", "1"}, {"mousemove", "300", "250"}, {"mouseup", "1"}});
    // The tools bar hangs below the region. Down the column x = 400: the bar's flat surface
    // (dark theme), then its shadow, darker than the dimmed picture.
    std::optional<Rgba> shot;
    int bottom = -1;
    const uint32_t x = 400;
    const auto bar = [&](uint32_t y) {
        const auto s = shot->pixel(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(s[c]) - 42) > 6) return false;
        return true;
    };
    // A frame taken while the bars settle into place may show a bar before its shadow: the
    // picture looked for is the one the overlay settles on.
    const auto shadowed = [&] {
        for (uint32_t y = uint32_t(bottom) + 4; y < uint32_t(bottom) + 11; ++y) {
            const auto s = shot->pixel(x, y), d = dimmed(fix.pixel(x, y));
            for (int c = 0; c < 3; ++c)
                if (d[c] > 6 && int(s[c]) >= int(d[c]) - 2) return false;
        }
        return true;
    };
    EXPECT_TRUE(qm::testing::wait_for([&] {
        shot = screenshot(dir);
        if (!shot || shot->pixel(150, 170) != fix.pixel(150, 170)) return false;
        bottom = -1;
        for (uint32_t y = 255; y < 500; ++y)
            if (bar(y) && bar(y + 1)) bottom = int(y) + 1;
        return bottom > 0 && shadowed();
    })) << "no bar with its shadow below the region (bar bottom " << bottom << ")";
    keep_shot(dir, "overlay-bar-shadow.png");

    script({{"keydown", "shift"}, {"mousemove", "600", "500"}, {"mousedown", "1"}, {"mousemove", "800", "650"},
            {"mouseup", "1"}, {"keyup", "shift"}, {"key", "a"}});
    // Regions (100,100 200x150) and (600,500 200x150) join into 416 x 316 with the second part at
    // (216, 166); the edited image is centred at (752, 342) over the monitor less 80 rows.
    const std::vector<std::pair<PxRect, PxRect>> parts = {{{100, 100, 200, 150}, {752, 342, 200, 150}},
                                                          {{600, 500, 200, 150}, {968, 508, 200, 150}}};
    ASSERT_TRUE(qm::testing::wait_for([&] {
        shot = screenshot(dir);
        return shot && shot->pixel(762, 352) == fix.pixel(110, 110);
    })) << "the joined image is not on screen";
    keep_shot(dir, "overlay-joined.png");
    for (const auto& [from, to] : parts)
        for (auto [dx, dy] : std::vector<std::pair<int, int>>{{10, 10}, {100, 70}, {190, 140}})
            EXPECT_EQ(shot->pixel(uint32_t(to.x + dx), uint32_t(to.y + dy)), fix.pixel(uint32_t(from.x + dx), uint32_t(from.y + dy)))
                << to.x + dx << "," << to.y + dy;
    // The gap between the parts and the transparent corners show the surface colour.
    const Rgba::Pixel surface{0x27, 0x27, 0x27, 255};
    for (auto [x2, y2] : std::vector<std::pair<uint32_t, uint32_t>>{{752 + 208, 342 + 60}, {752 + 300, 342 + 50}, {752 + 50, 342 + 250}})
        EXPECT_EQ(shot->pixel(x2, y2), surface) << x2 << "," << y2;

    // Esc walks back its chain (the tool, then the session).
    EXPECT_TRUE(qm::testing::wait_for([&] {
        testing::xdotool({"key", "Escape"});
        return child->wait(300ms);
    }));
}

// A region with a shape in it, moved by Ctrl+Right 10 pixels at a time: every frame shows the
// picture under the region where it now is, never the rendered picture of the previous crop
// (which would put the desktop 10 pixels to the left under it). The screen is read many times
// a frame, from the key on, until the region stands at its new place.
TEST(OverlayShowDisplay, ANudgedRegionWithShapesNeverShowsThePreviousCrop) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Desk desk;
    const Rgba fix = screen_image();
    auto child = desk.show_image(fix);
    ASSERT_TRUE(child) << child.error().to_string();
    script({{"mousemove", "100", "100"}, {"mousedown", "1"}, {"mousemove", "700", "500"}, {"mouseup", "1"},
            {"key", "r"}, {"mousemove", "450", "320"}, {"mousedown", "1"}, {"mousemove", "600", "440"}, {"mouseup", "1"},
            {"key", "Escape"}});  // the new rectangle unselected: the arrows move the region
    // The band y = 250 .. 254 inside the region, clear of the rectangle, the handles and the bars;
    // its probes sit just right of the fixture's 40-pixel squares, where the picture 10 pixels to
    // the left has another colour.
    const PxRect band{100, 250, 550, 5};
    std::vector<uint32_t> probes;
    for (uint32_t x = 205; x < 600; x += 40) probes.push_back(x);
    const auto grab = [&] { return capture::grab_gdi(band); };
    // The rectangle's outline is on screen.
    ASSERT_TRUE(qm::testing::wait_for([&] {
        auto g = capture::grab_gdi({440, 370, 20, 1});
        if (!g) return false;
        for (uint32_t x = 0; x < 20; ++x)
            if (g->pixel(x, 0) != fix.pixel(440 + x, 370)) return true;
        return false;
    })) << "no rectangle drawn";
    for (int step = 1; step <= 5; ++step) {
        const uint32_t left = uint32_t(100 + 10 * step);
        testing::xdotool({"key", "ctrl+Right"});
        // Read every 2 ms (a frame lasts longer), until the region has moved or a minute passed.
        bool moved = false;
        const auto look = [&] {
            auto g = grab();
            if (!g) return false;
            for (uint32_t x : probes)
                for (uint32_t y = 0; y < uint32_t(band.h); ++y) {
                    const auto want = fix.pixel(x, band.y + y), got = g->pixel(x - uint32_t(band.x), y);
                    EXPECT_EQ(got, want) << "nudge " << step << " at " << x << "," << band.y + y << ": the desktop at "
                                         << (got == fix.pixel(x - 10, band.y + y) ? "10 pixels to the left" : "another place");
                    if (got != want) return true;  // reported: stop looking
                }
            // The region's left edge has reached its new place: dimmed left of it, clear right of it.
            const auto out = g->pixel(left - 4 - uint32_t(band.x), 2), in = g->pixel(left + 4 - uint32_t(band.x), 2);
            moved = near(out, dimmed(fix.pixel(left - 4, band.y + 2))) && in == fix.pixel(left + 4, band.y + 2);
            return moved;
        };
        for (const auto end = std::chrono::steady_clock::now() + 60s; !look() && std::chrono::steady_clock::now() < end;)
            pause(2ms);
        if (HasFailure()) break;
        ASSERT_TRUE(moved) << "the region never reached x = " << left << " after nudge " << step;
    }
    EXPECT_TRUE(qm::testing::wait_for([&] {
        testing::xdotool({"key", "Escape"});
        return child->wait(300ms);
    }));
}

TEST(OverlayShowDisplay, MovingOverAWindowOfTheDesktopSnapsToIt) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    // No accessibility bus: the hover snaps to whole windows.
    qm::testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    qm::testing::ScopedEnv a11y{"AT_SPI_BUS_ADDRESS", std::nullopt};
    qm::testing::ScopedEnv no_bridge{"NO_AT_BRIDGE", "1"};
    Desk desk;
    const fs::path& dir = desk.dir.path();
    // A focused window of another program under the overlay: the overlay keeps asking for
    // frames while its keyboard grab waits, and must still see the pointer move.
    qm::testing::write_file(dir / "window.py", testing::GtkWindow::program("Hover target", 300, 200, 400, 260, ""));
    testing::GtkWindow window(dir / "window.py");
    const Rgba fix = screen_image();
    ASSERT_TRUE(image::save_file(fix, dir / "fixture.png", ImageFormat::Png, 90));
    auto child = desk.show({(dir / "fixture.png").string(), "--windows"});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([] { return overlay_window_info().find("IsViewable") != std::string::npos; }));
    pause(300ms);
    for (const char* x : {"340", "350", "360"}) {
        testing::xdotool({"mousemove", x, "260"});
        pause(100ms);
    }
    pause(400ms);
    ASSERT_EQ(testing::run_command({"import", "-window", "root", (dir / "shot.png").string()}), 0);
    auto shot = image::load_file(dir / "shot.png");
    ASSERT_TRUE(shot);
    // The window (with its frame, from 300,200) shows the picture as it is, but for the loupe
    // by the pointer; the rest is dimmed.
    for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{310, 230}, {650, 250}, {310, 440}, {690, 450}})
        EXPECT_EQ(shot->pixel(x, y), fix.pixel(x, y)) << x << "," << y << " " << qm::testing::read_file(dir / "err.txt");
    for (auto [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{1000, 700}, {250, 300}}) {
        const auto f = fix.pixel(x, y);
        const auto s = shot->pixel(x, y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s[c], f[c] * (255 - 148) / 255.0, 1.0) << x << "," << y;
    }
    testing::xdotool({"key", "Escape"});
    EXPECT_TRUE(child->wait(10000ms));
}

// The tools bar in a screenshot: its left edge and vertical middle, found as the leftmost place
// where rows 20 or more apart hold runs of 60 or more nearly equal pixels (the bars' fill above
// and below their buttons, which lets the picture through a little; the fixture's squares never
// run that long) between rows y0 and y1.
bool near_fill(const Rgba::Pixel& a, const Rgba::Pixel& b) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 3) return false;
    return true;
}
std::optional<std::pair<int, int>> tools_bar(const Rgba& shot, uint32_t y0, uint32_t y1) {
    int left = 1 << 30;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // (row, start)
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = 0; x < shot.width();) {
            uint32_t e = x + 1;
            while (e < shot.width() && near_fill(shot.pixel(e, y), shot.pixel(x, y))) ++e;
            if (e - x >= 60 && e - x < shot.width() / 2) runs.emplace_back(y, x);
            x = e;
        }
    for (const auto& [y, x] : runs) left = std::min(left, int(x));
    int top = 1 << 30, bottom = -1;
    for (const auto& [y, x] : runs)
        if (int(x) <= left + 12) {
            top = std::min(top, int(y));
            bottom = std::max(bottom, int(y));
        }
    // A panel, not a line (the region's outline): many rows of it.
    if (bottom < top + 20 || runs.size() < 6) return std::nullopt;
    return std::pair{left, (top + bottom) / 2};
}

// The tools bar as a person uses it: its grip dragged with one jump of the pointer moves both
// bars by that jump.
TEST(OverlayShowDisplay, TheGripDragsTheBarsWithOneJump) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Desk desk;
    const fs::path& dir = desk.dir.path();
    ASSERT_TRUE(image::save_file(screen_image(), dir / "fixture.png", ImageFormat::Png, 90));
    auto child = desk.show({(dir / "fixture.png").string()});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([] { return overlay_window_info().find("IsViewable") != std::string::npos; }));
    pause(300ms);
    for (auto step : std::vector<std::vector<std::string>>{
             {"mousemove", "100", "100"}, {"mousedown", "1"}, {"mousemove", "500", "400"}, {"mouseup", "1"}}) {
        testing::xdotool(step);
        pause(100ms);
    }
    // Once the region shows the picture as it is, the bars stand beside it.
    const Rgba fix = screen_image();
    std::optional<std::pair<int, int>> bar;
    ASSERT_TRUE(qm::testing::wait_for([&] {
        auto shot = screenshot(dir);
        if (!shot || shot->pixel(300, 250) != fix.pixel(300, 250)) return false;
        bar = tools_bar(*shot, 405, 1000);  // below the region
        return bar.has_value();
    })) << qm::testing::read_file(dir / "err.txt");
    keep_shot(dir, "overlay-bars.png");

    // The grip: 14 points at the bar's left end, inside its margin of 5.
    const auto [bx, by] = *bar;
    const int gx = bx + 11, gy = by;
    for (auto step : std::vector<std::vector<std::string>>{{"mousemove", std::to_string(gx), std::to_string(gy)},
                                                            {"mousedown", "1"},
                                                            {"mousemove", std::to_string(gx + 250), std::to_string(gy + 200)},
                                                            {"mouseup", "1"}})
        testing::xdotool(step);
    // The pointer then rests inside the region, so no tooltip covers the bar.
    testing::xdotool({"mousemove", "300", "250"});
    const std::pair<int, int> none{-1, -1};
    std::pair<int, int> moved = none;  // where the bar was last found
    EXPECT_TRUE(qm::testing::wait_for([&] {
        auto shot = screenshot(dir);
        moved = (shot ? tools_bar(*shot, 405, 1000) : std::nullopt).value_or(none);
        return moved != none && std::abs(moved.first - (bx + 250)) <= 2 && std::abs(moved.second - (by + 200)) <= 2;
    })) << "bar from " << bx << "," << by << " to " << moved.first << "," << moved.second;
    keep_shot(dir, "overlay-bars-dragged.png");
    ASSERT_NE(moved, none);

    testing::xdotool({"key", "Escape"});
    testing::xdotool({"key", "Escape"});
    EXPECT_TRUE(child->wait(10000ms));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

std::string editor_state() {
    std::string out;
    testing::run_command({"xwininfo", "-name", "Quillmark Editor"}, &out);
    return out.find("IsViewable") != std::string::npos ? "shown" : "gone";
}

// The editor's frame on the screen (x, y, w, h): its client from xwininfo grown by the window
// manager's frame extents.
std::optional<PxRect> editor_frame() {
    std::string info, extents;
    testing::run_command({"xwininfo", "-name", "Quillmark Editor"}, &info);
    testing::run_command({"xprop", "-name", "Quillmark Editor", "_NET_FRAME_EXTENTS"}, &extents);
    auto field = [&](std::string_view key) -> std::optional<int> {
        const auto at = info.find(key);
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(info.c_str() + at + key.size());
    };
    int l = 0, r = 0, t = 0, b = 0;
    const auto eq = extents.find('=');
    if (eq == std::string::npos || std::sscanf(extents.c_str() + eq + 1, "%d, %d, %d, %d", &l, &r, &t, &b) != 4) return std::nullopt;
    const auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    const auto w = field("Width:"), h = field("Height:");
    if (!x || !y || !w || !h) return std::nullopt;
    return PxRect{*x - l, *y - t, *w + l + r, *h + t + b};
}

TEST(EditorWindowDisplay, ThePromptGuardsUnsavedEditsOnly) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Desk desk;
    const fs::path& dir = desk.dir.path();
    ASSERT_TRUE(image::save_file(screen_image().crop({600, 300, 400, 200}), dir / "small.png", ImageFormat::Png, 90));
    auto child = desk.show({(dir / "small.png").string(), "--start", "edit"});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(qm::testing::wait_for([] { return editor_state() == "shown"; }));
    // Settled: the frame, decorations included, is centred on the screen (once the window
    // manager has placed it, which a busy machine does late).
    std::optional<PxRect> frame;
    qm::testing::wait_for([&] {
        frame = editor_frame();
        return frame && std::abs(frame->x - (1920 - frame->w) / 2) <= 1 && std::abs(frame->y - (1080 - frame->h) / 2) <= 1;
    });
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->x, (1920 - frame->w) / 2, 1);
    EXPECT_NEAR(frame->y, (1080 - frame->h) / 2, 1);

    // A point on the left edge of the rectangle drawn below, as it is before and after it.
    const auto edge_at = [] {
        auto g = capture::grab_gdi({850, 570, 1, 1});
        return g ? std::optional(g->pixel(0, 0)) : std::nullopt;
    };
    const std::optional<Rgba::Pixel> bare = edge_at();
    ASSERT_TRUE(bare);
    // A rectangle over the image, then Alt+F4: the prompt opens and the window stays.
    for (auto step : std::vector<std::vector<std::string>>{{"key", "r"}, {"mousemove", "850", "520"}, {"mousedown", "1"},
                                                            {"mousemove", "1050", "620"}, {"mouseup", "1"}}) {
        testing::xdotool(step);
        pause(200ms);
    }
    ASSERT_TRUE(qm::testing::wait_for([&] { return edge_at() != bare; })) << "no rectangle drawn";
    // The prompt's backdrop is black at alpha 100 over the whole window, whole at once: a point
    // near the window's corner keeps 155/255 of its colour (a lighter one, or one still fading
    // in, is not the backdrop).
    const int bx = frame->x + 40, by = frame->y + frame->h - 40;
    const auto screen_at = [&] {
        auto g = capture::grab_gdi({bx, by, 1, 1});
        return g ? std::optional(g->pixel(0, 0)) : std::nullopt;
    };
    const std::optional<Rgba::Pixel> plain = screen_at();
    ASSERT_TRUE(plain);
    const auto dimmed = [&](const std::optional<Rgba::Pixel>& p) {
        if (!p) return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int((*p)[c]) - int(std::lround((*plain)[c] * 155 / 255.0))) > 1) return false;
        return true;
    };
    testing::xdotool({"key", "alt+F4"});
    std::optional<Rgba::Pixel> seen;
    EXPECT_TRUE(qm::testing::wait_for([&] { return dimmed(seen = screen_at()); }, 10s))
        << "plain " << int((*plain)[0]) << "," << int((*plain)[1]) << "," << int((*plain)[2]) << ", with the prompt "
        << (seen ? int((*seen)[0]) : -1) << "," << (seen ? int((*seen)[1]) : -1) << "," << (seen ? int((*seen)[2]) : -1);
    EXPECT_EQ(editor_state(), "shown");
    testing::xdotool({"key", "Escape"});  // keep editing
    EXPECT_TRUE(qm::testing::wait_for([&] { return screen_at() == plain; }, 10s)) << "the backdrop stays";
    EXPECT_EQ(editor_state(), "shown");
    // The prompt again, closed by a click beside it: editing goes on (the undo below reaches
    // the session only once the prompt is gone).
    for (auto step : std::vector<std::vector<std::string>>{{"key", "alt+F4"}, {"mousemove", "420", "900"}, {"click", "1"}}) {
        testing::xdotool(step);
        pause(300ms);
    }
    EXPECT_TRUE(qm::testing::wait_for([&] { return screen_at() == plain; }, 10s)) << "the prompt stays";
    EXPECT_EQ(editor_state(), "shown");
    testing::xdotool({"key", "ctrl+z"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return edge_at() == bare; })) << "the rectangle stays";
    testing::xdotool({"key", "alt+F4"});  // nothing unsaved: closes at once
    EXPECT_TRUE(child->wait(10000ms));
    EXPECT_EQ(editor_state(), "gone");
    EXPECT_EQ(qm::testing::read_file(dir / "out.txt").find("cmd Cancelled"), std::string::npos);
}

}  // namespace
}  // namespace qm
