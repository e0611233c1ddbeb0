// Screen capture against a real X server of the test's own: monitors, plain grabs, the session's
// reads, damage tracking and the cursor.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/capture/monitors.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/session.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {

// Starts one X server of 640 by 480 before the first test and keeps it for the whole run, so
// anything a test leaves on it would be seen by the tests after it.
class Env : public ::testing::Environment {
public:
    void SetUp() override { xvfb = std::make_unique<testing::Xvfb>(640, 480); }
    void TearDown() override {
        // The kept connections are released first, while their server is still running.
        release_connections();
        xvfb.reset();
    }
    std::unique_ptr<testing::Xvfb> xvfb;
};
// Runs during static initialisation, before the tests start. GoogleTest owns the object and
// deletes it; the variable is there to have the call made.
const auto* const env = ::testing::AddGlobalTestEnvironment(new Env);

// A test window filled with one colour, mapped and drawn before the constructor returns.
class ColourWindow {
public:
    // Uses a display connection of its own for the window's whole life. Colours are given as
    // 0xRRGGBB.
    ColourWindow(PxRect r, unsigned long rgb) {
        dpy_ = x11::open_unowned_display();
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        // Keeps a window manager from moving or framing the window, so its pixels lie exactly at
        // `r`.
        a.override_redirect = True;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), r.x, r.y, unsigned(r.w), unsigned(r.h), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        // Expose events are asked for before the window is mapped; otherwise the event could be
        // missed and XWindowEvent would wait for good. When it arrives, the server has already
        // painted the background.
        XSelectInput(dpy_, win_, ExposureMask);
        XMapRaised(dpy_, win_);
        XEvent ev;
        XWindowEvent(dpy_, win_, ExposureMask, &ev);
        XSync(dpy_, False);
    }
    ~ColourWindow() {
        XDestroyWindow(dpy_, win_);
        x11::close_display(dpy_);
    }
    void recolour(unsigned long rgb) {
        // A new background leaves the visible pixels as they are. Clearing the window repaints
        // them, and XSync waits until the server has handled both requests.
        XSetWindowBackground(dpy_, win_, rgb);
        XClearWindow(dpy_, win_);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
    Window win_;
};

// Takes coordinates within the image, not on the screen, and returns red, green, blue and alpha.
std::array<uint8_t, 4> at(const Rgba& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}
using Px = std::array<uint8_t, 4>;

TEST(CaptureDisplay, GrabsMatchTheScreenAndSessionAgreesWithPlainGrab) {
    ColourWindow red({50, 60, 100, 80}, 0xFF0000);
    // Reaches the bottom right corner of the screen, as 600 + 40 = 640 and 400 + 80 = 480, so
    // pixel (639, 479) is blue. With a red and a blue window, swapped colour bytes would show.
    ColourWindow blue({600, 400, 40, 80}, 0x0000FF);
    auto plain = grab_gdi({0, 0, 640, 480});
    ASSERT_TRUE(plain.ok()) << plain.error().to_string();
    EXPECT_EQ(at(*plain, 60, 70), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(*plain, 639, 479), (Px{0, 0, 255, 255}));
    auto session = read_screen_rect({0, 0, 640, 480}, false);
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(*session, *plain) << "the session's picture equals the screen pixel for pixel";
    auto desk = capture_desktop(false);
    ASSERT_TRUE(desk.ok());
    EXPECT_EQ(desk->rect, (PxRect{0, 0, 640, 480}));
    EXPECT_EQ(desk->image, *plain);
}

TEST(CaptureDisplay, RectangleAcrossTheScreenEdge) {
    ColourWindow blue({600, 400, 40, 80}, 0x0000FF);
    for (bool via_session : {false, true}) {
        // The screen ends at 640 by 480, so the top left 20 by 20 pixels of this rectangle are on
        // it. Image point (5, 5) is screen (625, 465), inside the window, while (25, 5) has x 645
        // and (5, 25) has y 485. The parts outside come back as opaque black.
        auto img = via_session ? read_screen_rect({620, 460, 40, 40}, false) : grab_gdi({620, 460, 40, 40});
        ASSERT_TRUE(img.ok());
        EXPECT_EQ(at(*img, 5, 5), (Px{0, 0, 255, 255}));
        EXPECT_EQ(at(*img, 25, 5), (Px{0, 0, 0, 255})) << "right of the screen";
        EXPECT_EQ(at(*img, 5, 25), (Px{0, 0, 0, 255})) << "below the screen";
    }
    EXPECT_EQ(capture_rect({0, 0, 0, 10}, false).error().to_string(), "capture rect is empty");
    EXPECT_EQ(grab_gdi({0, 0, 10, -1}).error().to_string(), "empty capture rect");
}

TEST(CaptureDisplay, ScreenRowsAreThePlainGrabsPixels) {
    ColourWindow red({50, 60, 100, 80}, 0xFF0000);
    // Its red, green and blue differ (0x10, 0x80, 0xC0), so mixing up two of them changes the
    // pixel.
    ColourWindow teal({300, 200, 30, 20}, 0x1080C0);
    const PxRect rect{40, 50, 400, 300};
    const auto plain = grab_gdi(rect);
    ASSERT_TRUE(plain.ok());
    Rgba seen = Rgba::new_(uint32_t(rect.w), uint32_t(rect.h));
    const auto used = with_screen_rows(rect, [&](const uint8_t* bgrx, std::size_t stride) {
        for (uint32_t y = 0; y < seen.height(); ++y)
            for (uint32_t x = 0; x < seen.width(); ++x) {
                // Rows are found by `stride`, which need not equal the width times 4. The bytes
                // come as blue, green, red and a fourth that is not used, so they are turned round
                // and alpha is set to 255.
                const uint8_t* w = bgrx + y * stride + x * 4;
                seen.set_pixel(x, y, {w[2], w[1], w[0], 255});
            }
        return ok();
    });
    ASSERT_TRUE(used.ok()) << used.error().to_string();
    EXPECT_TRUE(*used);
    EXPECT_EQ(seen, *plain);

    // Off the screen or empty: not read, and `use` is never called; the error of `use` is the call's.
    bool called = false;
    const auto note = [&](const uint8_t*, std::size_t) {
        called = true;
        return ok();
    };
    // The first runs past the right and bottom edges (620 + 40 = 660), the second starts one pixel
    // left of the screen, the third has no width. A partial overlap is thus not read here, while
    // read_screen_rect() fills the outside part with black.
    for (PxRect off : {PxRect{620, 460, 40, 40}, PxRect{-1, 0, 10, 10}, PxRect{0, 0, 0, 10}}) {
        const auto r = with_screen_rows(off, note);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
    }
    EXPECT_FALSE(called);
    const auto failed = with_screen_rows({0, 0, 10, 10}, [](const uint8_t*, std::size_t) -> Status { return Error("disk full"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().to_string(), "disk full");
}

TEST(CaptureDisplay, SessionSeesDrawingAfterItsFirstRead) {
    ColourWindow win({10, 10, 50, 50}, 0x00FF00);
    auto first = read_screen_rect({10, 10, 50, 50}, false);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(at(*first, 1, 1), (Px{0, 255, 0, 255}));
    win.recolour(0xFFFF00);
    // Damage is reported asynchronously; a few reads at most see it.
    Px seen{};
    // At most 50 reads with 10 ms between them, so the test waits about half a second before it
    // gives up.
    for (int i = 0; i < 50 && seen != Px{255, 255, 0, 255}; ++i) {
        auto img = read_screen_rect({10, 10, 50, 50}, false);
        ASSERT_TRUE(img.ok());
        seen = at(*img, 1, 1);
        if (seen != Px{255, 255, 0, 255}) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, (Px{255, 255, 0, 255}));
    const auto status = service().session_status();
    ASSERT_FALSE(status.empty());
    EXPECT_NE(status[0].find(": shared memory, SDR, last capture: shared memory"), std::string::npos) << status[0];
}

// Pages of [data, data + len) resident in memory.
std::size_t resident_pages(const uint8_t* data, std::size_t len) {
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    // The start is rounded down to a page, as mincore requires, and the count is rounded up. With
    // 4096-byte pages, 5000 bytes at address 4100 start from 4096 and give (5004 + 4095) / 4096 =
    // 2 pages.
    const auto first = reinterpret_cast<uintptr_t>(data) / page * page;
    const std::size_t pages = (reinterpret_cast<uintptr_t>(data) + len - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    // A failed call returns a count that cannot pass for the expected 0.
    if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) return SIZE_MAX;
    return std::size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

TEST(CaptureDisplay, IdleReaderGivesItsSharedPagesBackAndReadsOnAfterwards) {
    ColourWindow win({0, 0, 320, 240}, 0x00FF00);
    Display* dpy = x11::open_unowned_display();
    ASSERT_NE(dpy, nullptr);
    {
        // Kept in an inner block, so that the image is gone before its display is closed below.
        x11::ScreenImage img;
        EXPECT_FALSE(img.release_pages()) << "nothing read yet";
        ASSERT_TRUE(img.read(dpy, 0, 0, 0, 320, 240).ok());
        ASSERT_TRUE(img.shared()) << "Xvfb offers MIT-SHM";
        // This is byte 1, the green one, of pixel 10 in the top row. The window covers the whole
        // area read, so the pixel has its colour.
        EXPECT_EQ(img.data()[4 * 10 + 1], 0xFF) << "green";
        // At 4 bytes a pixel, 320 by 240 pixels take 307200 bytes, or 75 pages of 4096, of which
        // more than 37 must be resident after the read.
        EXPECT_GT(resident_pages(img.data(), img.size()), img.size() / 4096 / 2);
        EXPECT_TRUE(img.release_pages());
        EXPECT_EQ(resident_pages(img.data(), img.size()), 0u) << "the segment's memory went back";
        EXPECT_FALSE(img.release_pages()) << "released once";
        win.recolour(0xFF00FF);
        ASSERT_TRUE(img.read(dpy, 0, 0, 0, 320, 240).ok());
        EXPECT_EQ(img.data()[4 * 10 + 1], 0x00);
        EXPECT_EQ(img.data()[4 * 10 + 2], 0xFF) << "the same segment is read into again";
    }
    x11::close_display(dpy);

    // The session: after the idle release its next read shows the screen as it is now.
    win.recolour(0x0000FF);
    // Gives the session a picture of the blue window. The release with a zero idle time needs no
    // waiting, and the colour changes before the next read, so a picture kept from here would show
    // up as blue.
    auto before = read_screen_rect({0, 0, 320, 240}, false);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(at(*before, 5, 5), (Px{0, 0, 255, 255}));
    service().release_idle_shadows(std::chrono::seconds(0));
    win.recolour(0xFFFF00);
    auto after = read_screen_rect({0, 0, 320, 240}, false);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(at(*after, 5, 5), (Px{255, 255, 0, 255}));
    EXPECT_EQ(*after, *grab_gdi({0, 0, 320, 240}));
}

TEST(CaptureDisplay, TwoMonitorsPrimaryFirst) {
    // The geometry is width/millimetres x height/millimetres + x + y, and a * before the name
    // marks the primary monitor. The primary one is added second and lies on the right, so its
    // first place in the list comes from neither order nor position.
    ASSERT_EQ(testing::run_command({"xrandr", "--setmonitor", "left", "320/100x480/100+0+0", "screen"}), 0);
    ASSERT_EQ(testing::run_command({"xrandr", "--setmonitor", "*right", "320/100x480/100+320+0", "none"}), 0);
    const auto list = monitors::list_monitors();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "right");
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].rect, (PxRect{320, 0, 320, 480}));
    EXPECT_EQ(list[1].rect, (PxRect{0, 0, 320, 480}));
    EXPECT_EQ(monitors::virtual_desktop_rect(), (PxRect{0, 0, 640, 480}));
    // The left monitor covers columns 0 to 319, so this is its last one.
    EXPECT_EQ(monitors::monitor_at(319, 5)->name, "left");
    // A read across both outputs comes out whole.
    ColourWindow red({300, 0, 40, 10}, 0xFF0000);
    auto img = read_screen_rect({300, 0, 40, 10}, false);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(at(*img, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(*img, 39, 9), (Px{255, 0, 0, 255}));
    // The server is shared, so the split is removed again for later tests.
    testing::run_command({"xrandr", "--delmonitor", "right"});
    testing::run_command({"xrandr", "--delmonitor", "left"});
}

TEST(CaptureDisplay, CursorDrawnAtItsHotSpot) {
    ASSERT_EQ(testing::run_command({"xdotool", "mousemove", "200", "200"}), 0);
    ColourWindow white({150, 150, 100, 100}, 0xFFFFFF);
    auto shot = cursor_shot();
    if (!shot) GTEST_SKIP() << "the X server shows no cursor image";
    // The shot's x and y are the top left corner of the cursor picture; adding the hot spot gives
    // the place the pointer was moved to.
    EXPECT_EQ(shot->x + shot->hotspot_x, 200);
    EXPECT_EQ(shot->y + shot->hotspot_y, 200);
    auto with = capture_rect({150, 150, 100, 100}, true);
    auto without = capture_rect({150, 150, 100, 100}, false);
    ASSERT_TRUE(with.ok() && without.ok());
    EXPECT_NE(*with, *without) << "the cursor changed some pixels";
    // Far from the cursor nothing changed.
    EXPECT_EQ(at(*with, 99, 0), at(*without, 99, 0));
}

// A grab whose X server went away since the last grab reads the server DISPLAY names now: the
// connection kept from before learns of the loss only on that grab, which goes on to the next
// server instead of failing.
TEST(CaptureDisplay, AGrabAfterItsServerWentAwayReadsTheNextServer) {
    // Created before the second server starts, so it stands on the shared one.
    ColourWindow red({50, 60, 100, 80}, 0xFF0000);
    {
        // While this server lives, the grab connects to it; it ends with the block, leaving that
        // kept connection dead.
        testing::Xvfb other(320, 240);
        auto there = grab_gdi({0, 0, 10, 10});
        ASSERT_TRUE(there.ok()) << there.error().to_string();
    }
    // The first grab has to replace the lost connection and the second runs on the new one. Red at
    // screen (55, 65) shows that the picture came from the shared server.
    for (int i = 0; i < 2; ++i) {
        auto back = grab_gdi({50, 60, 10, 10});
        ASSERT_TRUE(back.ok()) << "grab " << i << ": " << back.error().to_string();
        EXPECT_EQ(at(*back, 5, 5), (Px{255, 0, 0, 255}));
    }
}

}  // namespace
}  // namespace qm::capture
