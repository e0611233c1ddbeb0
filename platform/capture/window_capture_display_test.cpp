// Window capture and window titles with real X clients of the old kind (xterm) under a window
// manager without a compositor: a covered terminal comes back with its own text, the screen copy
// refuses any window drawn over the target, and titles read in every encoding X allows.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/testing/log_lines.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/window_capture.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xterm.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {
using namespace std::chrono_literals;

// Lines of text across a terminal 80 columns wide, each different, so that any part of the
// window shows text and a part with only the background shows as a difference.
std::vector<std::string> full_lines(int rows) {
    std::vector<std::string> out;
    const std::string words = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. ";
    for (int i = 0; i < rows; ++i) {
        std::string line = std::to_string(i) + " ";
        while (line.size() < 80) line += words[(line.size() + std::size_t(i) * 7) % words.size()];
        out.push_back(line.substr(0, 80));
    }
    return out;
}

// The window's inside on the root window (no border, no decorations).
PxRect client_rect(uint64_t window) {
    auto conn = x11::Connection::open();
    if (!conn) return {};
    Display* dpy = conn->get();
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, Window(window), &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, Window(window), a.root, 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

// How many pixels of `part` (a rectangle of `image`) differ from `reference`, which is its size.
std::size_t differing(const Rgba& image, const PxRect& part, const Rgba& reference) {
    if (part.x < 0 || part.y < 0 || uint32_t(part.x + part.w) > image.width() ||
        uint32_t(part.y + part.h) > image.height())
        return std::size_t(part.w) * part.h;
    std::size_t n = 0;
    for (int y = 0; y < part.h; ++y) {
        const uint8_t* a = image.row(uint32_t(part.y + y)) + std::size_t(part.x) * 4;
        const uint8_t* b = reference.row(uint32_t(y));
        for (int x = 0; x < part.w; ++x) n += std::memcmp(a + x * 4, b + x * 4, 3) != 0;
    }
    return n;
}

// The window's inside as the screen shows it once xterm has drawn its text: two reads a moment
// apart that agree and show text on both halves.
Rgba drawn_terminal(uint64_t window) {
    const PxRect r = client_rect(window);
    std::optional<Rgba> last;
    for (int i = 0; i < 100; ++i) {
        auto shot = grab_gdi(r);
        if (shot.ok()) {
            std::size_t dark_left = 0, dark_right = 0;
            for (uint32_t y = 0; y < shot->height(); ++y)
                for (uint32_t x = 0; x < shot->width(); ++x)
                    if (shot->row(y)[x * 4] < 128) (x < shot->width() / 2 ? dark_left : dark_right)++;
            if (last && dark_left > 500 && dark_right > 500 && differing(*shot, {0, 0, r.w, r.h}, *last) == 0)
                return std::move(*shot);
            last = std::move(*shot);
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the terminal did not show its text";
    return last ? std::move(*last) : Rgba::new_(uint32_t(r.w), uint32_t(r.h));
}

// The place of the window's inside in an image of its frame.
PxRect inside_of_frame(uint64_t window) {
    const PxRect c = client_rect(window);
    const auto frame = window_util::frame_bounds(window);
    if (!frame) return {};
    return {c.x - frame->x, c.y - frame->y, c.w, c.h};
}

class OldClients : public ::testing::Test {
protected:
    // The screen grab keeps its connection between grabs: one to another test's server, still
    // running, would read that server's screen.
    void SetUp() override { release_connections(); }
    void TearDown() override {
        set_composite_refused(false);
        release_connections();
        x11::close_shared_display();
    }
    testing::Xvfb xvfb_{640, 480};
};

// The server paints an xterm's background over its covered part as soon as the window is
// redirected; the text comes only when xterm has handled its Expose event. Each capture of a
// terminal half covered by another, and of one partly past the screen's edge, shows the text.
TEST_F(OldClients, CoveredTerminalIsCapturedWithItsText) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        std::optional<testing::WindowManager> wm;
        if (managed) wm.emplace();
        testing::LogLines log;
        testing::Xterm term("covered terminal", 10, 30, 80, 20, full_lines(20));
        const Rgba reference = drawn_terminal(term.window);
        const PxRect c = client_rect(term.window);
        testing::Xterm cover("cover", c.x + c.w / 2, c.y - 20, 60, 30, full_lines(30));
        ASSERT_TRUE(qm::testing::wait_for([&] {
            const auto rects = windows_enum::list_window_rects();
            return !rects.empty() && rects.front().hwnd == cover.window;
        })) << "the cover came to the front";
        drawn_terminal(cover.window);

        auto capture_ten = [&](const char* where) {
            SCOPED_TRACE(where);
            for (int i = 0; i < 10; ++i) {
                auto img = capture_window(term.window, false);
                ASSERT_TRUE(img.ok()) << img.error().to_string();
                EXPECT_EQ(differing(*img, inside_of_frame(term.window), reference), 0u)
                    << "capture " << i + 1 << " of 10";
            }
        };
        capture_ten("half covered");
        // Its lower part below the screen's edge, the cover still over its right half.
        ASSERT_EQ(testing::xdotool({"windowmove", "--sync", std::to_string(term.window), "10", "330"}), 0);
        ASSERT_TRUE(qm::testing::wait_for([&] { return client_rect(term.window).bottom() > 480; }, 5s));
        capture_ten("past the screen's edge");
        EXPECT_EQ(log.count("did not draw"), 0) << [&] {
            std::lock_guard lock(log.mu);
            std::string all;
            for (const auto& l : log.lines) all += l + "\n";
            return all;
        }();
    }
}

// An image viewer asks the server to keep its window's pixels while it is covered (backing
// store): the server puts the covered parts back itself when the window is redirected, and the
// viewer is never asked to draw them. Those parts count as drawn: the capture does not wait for
// drawing that never comes, and its image is the picture.
TEST_F(OldClients, CoveredBackingStoreWindowIsCapturedWithoutWaiting) {
    qm::testing::TempDir dir;
    const std::string picture = (dir.path() / "gradient.png").string();
    ASSERT_EQ(qm::testing::run_command({"convert", "-size", "240x160", "gradient:red-blue", picture}), 0);
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        std::optional<testing::WindowManager> wm;
        if (managed) wm.emplace();
        testing::Child viewer({"display", "-title", "backing store viewer", "-geometry", "+40+40", picture});
        std::optional<uint64_t> window;
        ASSERT_TRUE(qm::testing::wait_for([&] {
            for (const auto& w : windows_enum::list_windows())
                if (w.title == "backing store viewer") window = w.hwnd;
            return window.has_value();
        })) << "the viewer did not show its window";
        {
            auto conn = x11::Connection::open();
            ASSERT_TRUE(conn.ok());
            XWindowAttributes a{};
            ASSERT_TRUE(XGetWindowAttributes(conn->get(), Window(*window), &a));
            ASSERT_NE(a.backing_store, NotUseful) << "the viewer asks for backing store";
        }
        const PxRect c = client_rect(*window);
        int last_blue = -1;
        ASSERT_TRUE(qm::testing::wait_for([&] {
            auto shot = grab_gdi({c.x, c.y + c.h - 1, 1, 1});
            last_blue = shot.ok() ? shot->row(0)[2] : -2;
            return shot.ok() && shot->row(0)[2] > 200;
        })) << "the viewer did not draw its picture; probe at " << c.x << "," << c.y << " " << c.w << "x" << c.h
            << " blue " << last_blue << "; client now " << client_rect(*window).x << "," << client_rect(*window).y << " "
            << client_rect(*window).w << "x" << client_rect(*window).h;
        const Rgba reference = *grab_gdi(c);
        testing::Xterm cover1("cover one", c.x + 30, c.y + 20, 20, 5);
        testing::Xterm cover2("cover two", c.x + 80, c.y + 50, 20, 5);
        testing::Xterm cover3("cover three", c.x + 130, c.y + 80, 20, 5);
        ASSERT_TRUE(qm::testing::wait_for([&] {
            const auto rects = windows_enum::list_window_rects();
            return rects.size() >= 4 && rects[3].hwnd == *window;
        })) << "the three covers lie above the viewer";
        testing::LogLines log;
        for (int i = 0; i < 10; ++i) {
            auto img = capture_window(*window, false);
            ASSERT_TRUE(img.ok()) << img.error().to_string();
            EXPECT_EQ(differing(*img, inside_of_frame(*window), reference), 0u) << "capture " << i + 1 << " of 10";
        }
        EXPECT_EQ(log.count("did not draw"), 0);
    }
}

// A window that never stops drawing (a spinner turning) has drawn its covered part although its
// drawing never pauses: it is captured without a warning that it did not draw.
TEST_F(OldClients, CoveredWindowThatKeepsDrawingIsCaptured) {
    testing::WindowManager wm;
    qm::testing::TempDir dir;
    qm::testing::write_file(dir.path() / "spinner.py", testing::GtkWindow::program("spinner", 20, 40, 300, 200, R"(
spinner = Gtk.Spinner()
spinner.start()
w.add(spinner)
)"));
    testing::GtkWindow spinner(dir.path() / "spinner.py");
    const PxRect c = client_rect(spinner.xid);
    testing::Xterm cover("cover", c.x + c.w / 2, c.y, 40, 20, full_lines(20));
    ASSERT_TRUE(qm::testing::wait_for([&] {
        const auto rects = windows_enum::list_window_rects();
        return !rects.empty() && rects.front().hwnd == cover.window;
    })) << "the cover came to the front";
    testing::LogLines log;
    for (int i = 0; i < 3; ++i) {
        auto img = capture_window(spinner.xid, false);
        ASSERT_TRUE(img.ok()) << img.error().to_string();
    }
    EXPECT_EQ(log.count("did not draw"), 0);
}

// The screen copy takes whatever the screen shows: a menu, tooltip or notification (windows no
// window manager lists) over the window makes it refuse, as a managed window does; a window cut
// to no shape shows nothing and does not. Parts past the screen's edge come out black, which the
// log says.
TEST_F(OldClients, ScreenCopyCountsEveryWindowShownAbove) {
    testing::WindowManager wm;
    testing::Xterm term("menu below", 40, 40, 60, 16, full_lines(16));
    drawn_terminal(term.window);
    const PxRect c = client_rect(term.window);
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    set_composite_refused(true);
    ASSERT_TRUE(capture_window(term.window, false).ok()) << "nothing over it yet";

    struct Case {
        const char* what;
        bool shaped_away;
        const char* error;
    };
    for (const Case& k : {Case{"override-redirect menu", false,
                               "window cannot be captured from the screen: 1 other window(s) cover part of it"},
                          Case{"override-redirect window without a shape", true, ""}}) {
        SCOPED_TRACE(k.what);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0xFF0000;
        const Window menu = XCreateWindow(dpy, DefaultRootWindow(dpy), c.x + 20, c.y + 20, 120, 80, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        if (k.shaped_away) XShapeCombineRectangles(dpy, menu, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XMapRaised(dpy, menu);
        XSync(dpy, False);
        auto img = capture_window(term.window, false);
        XDestroyWindow(dpy, menu);
        XSync(dpy, False);
        if (*k.error) {
            ASSERT_FALSE(img.ok());
            EXPECT_EQ(img.error().to_string(), k.error);
        } else {
            EXPECT_TRUE(img.ok()) << img.error().to_string();
        }
    }

    testing::LogLines log;
    ASSERT_EQ(testing::xdotool({"windowmove", "--sync", std::to_string(term.window), "40", "400"}), 0);
    ASSERT_TRUE(qm::testing::wait_for([&] { return client_rect(term.window).bottom() > 480; }, 5s));
    auto img = capture_window(term.window, false);
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    EXPECT_EQ(log.count("lie off the screen; the screen copy shows them black"), 1);
    const uint8_t* last = img->row(img->height() - 1);
    EXPECT_EQ((std::array<uint8_t, 3>{last[0], last[1], last[2]}), (std::array<uint8_t, 3>{0, 0, 0}));
}

// Titles as each kind of client stores them: UTF8_STRING in _NET_WM_NAME, COMPOUND_TEXT in
// WM_NAME (the bytes xterm sets for a title past Latin-1, with UTF-8 and JIS X 0208 segments),
// and Latin-1 STRING in WM_NAME. Whatever the bytes, a title reads as valid UTF-8 on one line:
// what is not UTF-8 as U+FFFD, and each run of line breaks, tabs and other control characters
// as one space, in the window list as anywhere.
TEST_F(OldClients, TitlesReadInEveryEncoding) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    const std::string reunion = "R\xc3\xa9union \xf0\x9f\x8e\x89 \xf0\xa0\xae\x9f \xe4\xbc\x9a\xe8\xad\xb0";
    const std::string compound = "R\xe9union \x1b%G\xf0\x9f\x8e\x89\x1b%@ \x1b%G\xf0\xa0\xae\x9f\x1b%@ \x1b$(B2q5D";
    struct Case {
        const char* property;
        const char* encoding;
        std::string bytes;
        std::string title;
    };
    const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d (RTL)";
    std::string long_title;
    for (int i = 0; i < 1000; ++i) long_title += "w\xc3\xa9" "b \xe6\xbc\xa2";
    const std::string fffd = "\xef\xbf\xbd";
    for (const Case& k : {Case{"_NET_WM_NAME", "UTF8_STRING", reunion, reunion},
                          Case{"WM_NAME", "COMPOUND_TEXT", compound, reunion},
                          Case{"WM_NAME", "STRING", "Caf\xe9 cr\xe8me", "Caf\xc3\xa9 cr\xc3\xa8me"},
                          Case{"WM_ICON_NAME", "COMPOUND_TEXT", compound, reunion},
                          Case{"_NET_WM_NAME", "UTF8_STRING", "bad\xff\xfe title \xc3( end",
                               "bad" + fffd + fffd + " title " + fffd + "( end"},
                          Case{"_NET_WM_NAME", "UTF8_STRING", "first line\nsecond\tcolumn\r\nthird\x7f\xc2\x85!",
                               "first line second column third !"},
                          Case{"_NET_WM_NAME", "UTF8_STRING", "para\xe2\x80\xa8graph", "para graph"},
                          Case{"WM_NAME", "STRING", "Latin\n1\x85", "Latin 1 "},
                          Case{"WM_NAME", "COMPOUND_TEXT", "two\nlines", "two lines"},
                          Case{"_NET_WM_NAME", "UTF8_STRING", hebrew, hebrew},
                          Case{"_NET_WM_NAME", "UTF8_STRING", long_title, long_title}}) {
        SCOPED_TRACE(std::string(k.property) + " as " + k.encoding);
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, 0, 0xFFFFFF);
        XChangeProperty(dpy, w, XInternAtom(dpy, k.property, False), XInternAtom(dpy, k.encoding, False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(k.bytes.data()), int(k.bytes.size()));
        XMapWindow(dpy, w);
        XSync(dpy, False);
        EXPECT_EQ(x11::get_text_property(dpy, w, k.property), k.title);
        if (std::string_view(k.property) != "WM_ICON_NAME") {
            EXPECT_EQ(x11::window_title(dpy, w), k.title);
            EXPECT_TRUE(x11::viewable_window_named(dpy, k.title));
            const auto list = windows_enum::list_windows();
            EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const auto& l) { return l.hwnd == w && l.title == k.title; }))
                << "listed under its title";
        }
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }

    // The real thing: xterm lists under its title, whose bytes it chose itself.
    testing::Xterm term(reunion, 10, 10, 40, 5);
    std::optional<windows_enum::WindowInfo> listed;
    ASSERT_TRUE(qm::testing::wait_for([&] {
        for (const auto& w : windows_enum::list_windows())
            if (w.hwnd == term.window) listed = w;
        return listed.has_value();
    }, 5s)) << "xterm is not listed";
    EXPECT_EQ(listed->title, reunion);
    EXPECT_EQ(windows_enum::window_info(term.window)->title, reunion);
}

// The foreground window is taken whatever its title: a window without one is described as the
// list would describe it, while this program's own windows still are not.
TEST_F(OldClients, UntitledWindowIsDescribed) {
    testing::Xterm term("soon untitled", 10, 10, 40, 5);
    ASSERT_EQ(testing::run_command({"xprop", "-id", std::to_string(term.window), "-remove", "WM_NAME"}), 0);
    auto info = windows_enum::untitled_window_info(term.window);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, "");
    EXPECT_EQ(info->app, "xterm");
    for (const auto& w : windows_enum::list_windows()) EXPECT_NE(w.hwnd, term.window) << "listed without a title";

    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    const Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, 0, 0xFFFFFF);
    long pid = getpid();
    XChangeProperty(dpy, own, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, own);
    XSync(dpy, False);
    EXPECT_FALSE(windows_enum::untitled_window_info(own).has_value()) << "this program's own window";
    EXPECT_FALSE(windows_enum::untitled_window_info(0).has_value());
}

}  // namespace
}  // namespace qm::capture
