// Window lists, window helpers and window capture on a real X server, with and without a window
// manager. Test windows belong to a child process, as other programs' windows would.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/base/log.hpp"
#include "platform/capture/quick_overlay.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/window_capture.hpp"
#include "platform/capture/windows_enum.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {
using namespace std::chrono_literals;

// How a test window gets its pixels.
enum class Paint {
    // The server paints a dark background whenever a part of the window is exposed, and the
    // window draws its colour over it on the Expose event, as xterm and other Xt clients do.
    Background,
    // Background None, as real applications have: the window draws on every Expose event itself,
    // and nothing fills a part before it does.
    Itself,
};

// The background the server paints for a window of Paint::Background.
constexpr unsigned long kBackground = 0x202020;

struct WindowPlan {
    PxRect rect;
    unsigned long rgb;
    const char* title;
    Paint paint = Paint::Background;
    // An invisible margin round the window (its _GTK_FRAME_EXTENTS), drawn grey by a window that
    // paints itself.
    int margin = 0;
};

// Windows shown by a forked child process until the object is destroyed. The constructor
// returns once the windows are mapped and drawn; it reports their ids.
class ChildWindows {
public:
    explicit ChildWindows(std::vector<WindowPlan> plans) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            Display* dpy = XOpenDisplay(nullptr);
            std::vector<Window> ws;
            for (const auto& s : plans) {
                XSetWindowAttributes a{};
                a.background_pixel = kBackground;
                const unsigned long mask = s.paint == Paint::Background ? CWBackPixel : 0;
                Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), s.rect.x, s.rect.y, unsigned(s.rect.w),
                                         unsigned(s.rect.h), 0, CopyFromParent, InputOutput, CopyFromParent, mask, &a);
                XStoreName(dpy, w, s.title);
                long pid = getpid();
                XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&pid), 1);
                if (s.margin > 0) {
                    long m[4] = {s.margin, s.margin, s.margin, s.margin};
                    XChangeProperty(dpy, w, XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                                    PropModeReplace, reinterpret_cast<unsigned char*>(m), 4);
                }
                XSizeHints hints{};
                hints.flags = USPosition | PPosition;
                hints.x = s.rect.x;
                hints.y = s.rect.y;
                XSetWMNormalHints(dpy, w, &hints);
                XSelectInput(dpy, w, ExposureMask);
                XMapRaised(dpy, w);
                ws.push_back(w);
            }
            // Serves Expose events until the parent lets go: windows that paint themselves draw the
            // exposed part, their margin grey.
            GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
            std::set<Window> shown;
            auto serve = [&] {
                while (XPending(dpy) > 0) {
                    XEvent ev;
                    XNextEvent(dpy, &ev);
                    if (ev.type != Expose) continue;
                    shown.insert(ev.xexpose.window);
                    for (std::size_t i = 0; i < ws.size(); ++i) {
                        if (ws[i] != ev.xexpose.window) continue;
                        const auto& e = ev.xexpose;
                        if (plans[i].paint == Paint::Background) {
                            XSetForeground(dpy, gc, plans[i].rgb);
                            XFillRectangle(dpy, ws[i], gc, e.x, e.y, unsigned(e.width), unsigned(e.height));
                            continue;
                        }
                        const int m = plans[i].margin;
                        XSetForeground(dpy, gc, 0x808080);
                        XFillRectangle(dpy, ws[i], gc, e.x, e.y, unsigned(e.width), unsigned(e.height));
                        XSetForeground(dpy, gc, plans[i].rgb);
                        XRectangle inner{short(m), short(m), static_cast<unsigned short>(plans[i].rect.w - 2 * m),
                                         static_cast<unsigned short>(plans[i].rect.h - 2 * m)};
                        XSetClipRectangles(dpy, gc, 0, 0, &inner, 1, Unsorted);
                        XFillRectangle(dpy, ws[i], gc, e.x, e.y, unsigned(e.width), unsigned(e.height));
                        XSetClipMask(dpy, gc, None);
                    }
                }
                XFlush(dpy);
            };
            // Every window has been drawn once before the parent hears of them.
            while (shown.size() < ws.size()) {
                XEvent ev;
                XPeekEvent(dpy, &ev);
                serve();
            }
            XSync(dpy, False);
            serve();
            if (write(up[1], ws.data(), ws.size() * sizeof(Window)) < 0) _exit(1);
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {down[0], POLLIN, 0}};
            for (;;) {
                serve();
                if (poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents != 0) {
                    char c;
                    if (read(down[0], &c, 1) <= 0) break;
                }
            }
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        done_ = down[1];
        windows.resize(plans.size());
        std::size_t want = windows.size() * sizeof(Window), got = 0;
        auto* buf = reinterpret_cast<char*>(windows.data());
        while (got < want) {
            ssize_t n = read(up[0], buf + got, want - got);
            if (n <= 0) throw std::runtime_error("child window process failed");
            got += std::size_t(n);
        }
        close(up[0]);
        std::this_thread::sleep_for(100ms);  // let a window manager settle its frames
    }
    ~ChildWindows() {
        close(done_);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    std::vector<Window> windows;

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

class WindowsDisplay : public ::testing::Test {
protected:
    void SetUp() override { xvfb_ = std::make_unique<testing::Xvfb>(640, 480); }
    void TearDown() override {
        if (wm_ > 0) {
            kill(wm_, SIGTERM);
            waitpid(wm_, nullptr, 0);
        }
        release_connections();
        x11::close_shared_display();
        xvfb_.reset();
    }
    void start_window_manager() {
        wm_ = fork();
        if (wm_ == 0) {
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        auto conn = x11::Connection::open();
        ASSERT_TRUE(conn.ok());
        for (int i = 0; i < 200; ++i) {
            if (!x11::get_string_property(conn->get(), DefaultRootWindow(conn->get()), "_OB_THEME")
                     .empty()) {
                // The theme is loaded near the end of openbox's start; give it a moment more.
                std::this_thread::sleep_for(300ms);
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        FAIL() << "openbox did not start";
    }
    std::unique_ptr<testing::Xvfb> xvfb_;
    pid_t wm_ = -1;
};

// A white 50 x 50 window of this process at (10, 10), mapped on top.
Window own_window(Display* dpy, const char* name = nullptr) {
    XSetWindowAttributes a{};
    a.background_pixel = 0xFFFFFF;
    Window own = XCreateWindow(dpy, DefaultRootWindow(dpy), 10, 10, 50, 50, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel, &a);
    long pid = getpid();
    XChangeProperty(dpy, own, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (name) XStoreName(dpy, own, name);
    XMapRaised(dpy, own);
    return own;
}

std::array<uint8_t, 4> at(const Rgba& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}
using Px = std::array<uint8_t, 4>;

TEST_F(WindowsDisplay, ListsOtherProgramsWindowsTopmostFirst) {
    ChildWindows child({{{100, 100, 200, 150}, 0x00FF00, "below"}, {{150, 120, 200, 150}, 0xFF0000, "top \xe9"}});
    const auto list = windows_enum::list_windows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].title, "top \xc3\xa9") << "Latin-1 WM_NAME read as UTF-8";
    EXPECT_EQ(list[1].title, "below");
    EXPECT_EQ(list[1].rect, (PxRect{100, 100, 200, 150}));
    EXPECT_EQ(list[1].pid, uint32_t(child.pid()));
    EXPECT_EQ(list[1].app, "qm_platform_capture_display_tests");
    const auto rects = windows_enum::list_window_rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].hwnd, child.windows[1]);
    EXPECT_FALSE(rects[0].own_process);
}

// A window's image is its own content wherever other windows or the screen's edge hide it, also
// for a window without a background, which has pixels there only once it has drawn them.
TEST_F(WindowsDisplay, CoveredWindowIsCapturedWithItsOwnPixels) {
    for (Paint paint : {Paint::Background, Paint::Itself}) {
        SCOPED_TRACE(paint == Paint::Itself ? "draws itself" : "server background");
        ChildWindows child({{{100, 100, 200, 150}, 0x00FF00, "below", paint},
                            {{150, 120, 200, 150}, 0xFF0000, "top"},
                            {{540, 400, 200, 150}, 0x0000FF, "past the edge", paint}});
        auto img = capture_window(child.windows[0], false);
        ASSERT_TRUE(img.ok()) << img.error().to_string();
        ASSERT_EQ(img->width(), 200u);
        ASSERT_EQ(img->height(), 150u);
        EXPECT_EQ(at(*img, 199, 149), (Px{0, 255, 0, 255})) << "the covered corner shows the window itself";
        auto edge = capture_window(child.windows[2], false);
        ASSERT_TRUE(edge.ok()) << edge.error().to_string();
        ASSERT_EQ(edge->width(), 200u);
        EXPECT_EQ(at(*edge, 199, 149), (Px{0, 0, 255, 255})) << "the part beyond the screen's edge";
    }
    EXPECT_EQ(capture_window(0, false).error().to_string(), "null window handle");
}

// A window that draws its own decorations keeps an invisible margin (its shadow) round them: the
// window's frame, in lists and in its capture, is what lies inside.
TEST_F(WindowsDisplay, InvisibleMarginIsNotPartOfTheFrame) {
    ChildWindows child({{{100, 100, 200, 150}, 0x00FF00, "shadowed", Paint::Itself, 20}});
    const PxRect frame{120, 120, 160, 110};
    const auto list = windows_enum::list_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rect, frame);
    EXPECT_EQ(windows_enum::list_window_rects().at(0).rect, frame);
    EXPECT_EQ(window_util::frame_bounds(child.windows[0]), std::optional<PxRect>(frame));
    EXPECT_EQ(window_util::window_rect(child.windows[0]), std::optional<PxRect>(PxRect{100, 100, 200, 150}));
    for (bool from_screen : {false, true}) {
        SCOPED_TRACE(from_screen ? "screen copy" : "own pixels");
        set_composite_refused(from_screen);
        auto img = capture_window(child.windows[0], false);
        set_composite_refused(false);
        ASSERT_TRUE(img.ok()) << img.error().to_string();
        ASSERT_EQ(img->width(), 160u);
        ASSERT_EQ(img->height(), 110u);
        for (auto [x, y] : {std::pair{0u, 0u}, {159u, 0u}, {0u, 109u}, {159u, 109u}})
            EXPECT_EQ(at(*img, x, y), (Px{0, 255, 0, 255})) << x << "," << y << " lies inside the margin";
    }
}

TEST_F(WindowsDisplay, WithWindowManagerFramesAndStates) {
    start_window_manager();
    ChildWindows child({{{100, 100, 200, 150}, 0x0000FF, "managed"}});
    const auto list = windows_enum::list_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "managed");
    EXPECT_GT(list[0].rect.w, 200) << "the frame's decorations are part of the rectangle";
    EXPECT_GT(list[0].rect.h, 150);
    ASSERT_TRUE(windows_enum::foreground_window().has_value());
    auto img = capture_window(list[0].hwnd, false);
    ASSERT_TRUE(img.ok()) << img.error().to_string();
    EXPECT_EQ(img->width(), uint32_t(list[0].rect.w));
    EXPECT_EQ(img->height(), uint32_t(list[0].rect.h));
    EXPECT_EQ(at(*img, img->width() / 2, img->height() - 10), (Px{0, 0, 255, 255}));
}

// The window manager keeps the focus on a small window of its own while no client is active (no
// client at all, or every one minimised): that window is never the foreground window nor in a
// list. A manager that was killed leaves its marks on the root behind, and then the focus and
// the window tree serve again.
TEST_F(WindowsDisplay, WindowManagersOwnWindowsAreNeverTargets) {
    start_window_manager();
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    const auto check = x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    ASSERT_EQ(check.size(), 1u);
    auto expect_nothing = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(windows_enum::foreground_window(), std::nullopt);
        EXPECT_TRUE(windows_enum::list_windows().empty());
        EXPECT_TRUE(windows_enum::list_window_rects().empty());
        EXPECT_EQ(windows_enum::untitled_window_info(WindowHandle(check[0])), std::nullopt);
    };
    expect_nothing("no client");

    ChildWindows child({{{100, 100, 200, 150}, 0x00FF00, "soon minimised"}});
    ASSERT_TRUE(qm::testing::wait_for(
        [&] { return windows_enum::foreground_window() == std::optional<WindowHandle>(child.windows[0]); }));
    ASSERT_EQ(testing::xdotool({"windowminimize", "--sync", std::to_string(child.windows[0])}), 0);
    ASSERT_TRUE(qm::testing::wait_for([&] {
        return x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW) ==
               std::vector<long>{0};
    })) << "the window manager says no window is active";
    expect_nothing("every window minimised");

    // A program that hides its window (to the tray, say) while it is active withdraws it: the
    // manager stops managing it but goes on naming it the active window.
    const std::string id = std::to_string(child.windows[0]);
    ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", id}), 0);
    ASSERT_TRUE(qm::testing::wait_for(
        [&] { return windows_enum::foreground_window() == std::optional<WindowHandle>(child.windows[0]); }));
    ASSERT_EQ(testing::xdotool({"windowunmap", "--sync", id}), 0);
    ASSERT_TRUE(qm::testing::wait_for([&] {
        return x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW).empty();
    })) << "the window manager still manages the withdrawn window";
    ASSERT_EQ(x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW),
              std::vector<long>{long(child.windows[0])});
    expect_nothing("the active window withdrawn");

    ASSERT_EQ(testing::xdotool({"windowmap", "--sync", id}), 0);
    ASSERT_TRUE(qm::testing::wait_for([&] { return !windows_enum::list_windows().empty(); }));
    ASSERT_EQ(testing::xdotool({"windowminimize", "--sync", id}), 0);
    ASSERT_TRUE(qm::testing::wait_for([&] { return windows_enum::list_windows().empty(); }));

    // Killed, the manager leaves its check mark and its last lists on the root; the server maps
    // the windows it had hidden again. The focus then follows the pointer, as the server's own
    // default is: keys go to the window under it.
    kill(wm_, SIGKILL);
    waitpid(wm_, nullptr, 0);
    wm_ = -1;
    ASSERT_TRUE(qm::testing::wait_for([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy, child.windows[0], &a) && a.map_state == IsViewable;
    }));
    ASSERT_EQ(x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW), check);
    const auto shown = window_util::window_rect(child.windows[0]);
    ASSERT_TRUE(shown);
    ASSERT_EQ(testing::xdotool({"mousemove", std::to_string(shown->x + 10), std::to_string(shown->y + 10)}), 0);
    EXPECT_EQ(windows_enum::foreground_window(), std::optional<WindowHandle>(child.windows[0]));
    ASSERT_EQ(testing::xdotool({"mousemove", "0", "0"}), 0);
    EXPECT_EQ(windows_enum::foreground_window(), std::nullopt) << "the pointer is over no window";
    XSetInputFocus(dpy, child.windows[0], RevertToParent, CurrentTime);
    XSync(dpy, False);
    EXPECT_EQ(windows_enum::foreground_window(), std::optional<WindowHandle>(child.windows[0]));
    const auto list = windows_enum::list_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].hwnd, child.windows[0]);
    EXPECT_EQ(std::optional<PxRect>(list[0].rect), window_util::window_rect(child.windows[0]))
        << "the frame the manager drew is gone with it";
    EXPECT_EQ(list[0].rect.w, 200);
    const auto rects = windows_enum::list_window_rects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, list[0].rect);
}

// A window manager that names its process on its check window (many do; openbox, run here, is
// given the marks by hand) owns the windows of that process on its host. A process id alone names
// no process: a client of another host (or of another process namespace) that carries the same
// number is a window like any other.
TEST_F(WindowsDisplay, ClientOfAnotherHostIsNotTheManagers) {
    start_window_manager();
    ChildWindows child({{{100, 100, 200, 150}, 0x00FF00, "same number"}});
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    const Window check = Window(x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).at(0));
    long pid = child.pid();
    XChangeProperty(dpy, check, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    char host[] = "here";
    char* hosts[] = {host};
    XTextProperty text{};
    ASSERT_TRUE(XStringListToTextProperty(hosts, 1, &text));
    XSetWMClientMachine(dpy, check, &text);
    XSetWMClientMachine(dpy, child.windows[0], &text);
    XFree(text.value);
    XSync(dpy, False);
    auto listed = [] {
        const auto list = windows_enum::list_windows();
        return list.size() == 1 && list[0].title == "same number";
    };
    EXPECT_FALSE(listed()) << "a window of the manager's own process";

    char elsewhere[] = "elsewhere";
    char* other[] = {elsewhere};
    ASSERT_TRUE(XStringListToTextProperty(other, 1, &text));
    XSetWMClientMachine(dpy, child.windows[0], &text);
    XFree(text.value);
    XSync(dpy, False);
    EXPECT_TRUE(listed()) << "a client of another host";
    ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", std::to_string(child.windows[0])}), 0);
    EXPECT_TRUE(qm::testing::wait_for(
        [&] { return windows_enum::foreground_window() == std::optional<WindowHandle>(child.windows[0]); }));
}

// A window with an alpha channel is translucent only where a compositing manager blends it: on a
// desktop without one the screen shows its colour opaque, and so does its capture.
TEST_F(WindowsDisplay, WindowWithAlphaIsCapturedAsTheScreenShowsIt) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    XVisualInfo argb{};
    ASSERT_TRUE(XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &argb)) << "the server has no 32-bit visual";
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), argb.visual, AllocNone);
    a.background_pixel = 0x80FF0000;  // red at half alpha
    a.border_pixel = 0;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 100, 80, 60, 0, 32, InputOutput, argb.visual,
                                   CWColormap | CWBackPixel | CWBorderPixel, &a);
    XMapRaised(dpy, w);
    XSync(dpy, False);

    ASSERT_FALSE(window_util::compositing_active());
    auto screen = grab_gdi({100, 100, 80, 60});
    ASSERT_TRUE(screen.ok()) << screen.error().to_string();
    EXPECT_EQ(at(*screen, 40, 30), (Px{255, 0, 0, 255})) << "the screen shows the window opaque";
    auto opaque = capture_window(w, false);
    ASSERT_TRUE(opaque.ok()) << opaque.error().to_string();
    EXPECT_EQ(at(*opaque, 40, 30), (Px{255, 0, 0, 255}));

    // A compositing manager blends it over what lies below: its capture keeps the alpha.
    testing::Child compositor({"xcompmgr"});
    ASSERT_TRUE(qm::testing::wait_for([] { return window_util::compositing_active(); }))
        << "the compositing manager did not start";
    auto translucent = capture_window(w, false);
    ASSERT_TRUE(translucent.ok()) << translucent.error().to_string();
    EXPECT_EQ(at(*translucent, 40, 30), (Px{255, 0, 0, 128}));
}

// A managed window half covered by another, captured from its own pixels and through the screen
// copy: either way the image is the window's frame, and the cursor lands with its hot spot on the
// pointer's place in the window.
TEST_F(WindowsDisplay, WindowCaptureCutsToTheFrameAndPlacesTheCursor) {
    start_window_manager();
    ChildWindows child({{{60, 80, 200, 150}, 0x00FF00, "covered"}, {{200, 60, 200, 220}, 0xFF0000, "above"}});
    std::optional<PxRect> frame;
    for (const auto& w : windows_enum::list_windows())
        if (w.title == "covered") frame = w.rect;
    ASSERT_TRUE(frame.has_value());
    const int32_t px = frame->x + 40, py = frame->y + frame->h / 2;
    ASSERT_EQ(testing::run_command({"xdotool", "mousemove", std::to_string(px), std::to_string(py)}), 0);
    const auto shot = cursor_shot();
    if (!shot) GTEST_SKIP() << "the X server shows no cursor image";
    ASSERT_EQ(shot->x + shot->hotspot_x, px);

    for (bool from_screen : {false, true}) {
        SCOPED_TRACE(from_screen ? "screen copy" : "own pixels");
        if (from_screen) {
            // The screen shows the other window over part of this one: a copy of the screen would
            // be partly that window, so it is refused.
            set_composite_refused(true);
            auto refused = capture_window(child.windows[0], false);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().to_string(),
                      "window cannot be captured from the screen: 1 other window(s) cover part of it");
            // Once in front, nothing covers it.
            ASSERT_EQ(testing::xdotool({"windowactivate", "--sync", std::to_string(child.windows[0])}), 0);
            ASSERT_TRUE(qm::testing::wait_for([&] {
                const auto rects = windows_enum::list_window_rects();
                return !rects.empty() && rects.front().hwnd == child.windows[0];
            })) << "the window came to the front";
        }
        auto with = capture_window(child.windows[0], true);
        auto without = capture_window(child.windows[0], false);
        set_composite_refused(false);
        ASSERT_TRUE(with.ok()) << with.error().to_string();
        ASSERT_TRUE(without.ok()) << without.error().to_string();
        ASSERT_EQ(with->width(), uint32_t(frame->w));
        ASSERT_EQ(with->height(), uint32_t(frame->h));
        EXPECT_EQ(at(*without, 20, uint32_t(frame->h) - 10), (Px{0, 255, 0, 255}));
        EXPECT_EQ(at(*without, uint32_t(frame->w) - 12, uint32_t(frame->h) - 10), (Px{0, 255, 0, 255}))
            << "the window's own pixels where the other window covered it";

        // The pixels the cursor changed lie within its image placed at the hot spot.
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (uint32_t y = 0; y < with->height(); ++y)
            for (uint32_t x = 0; x < with->width(); ++x)
                if (at(*with, x, y) != at(*without, x, y)) {
                    x0 = std::min(x0, int32_t(x)), y0 = std::min(y0, int32_t(y));
                    x1 = std::max(x1, int32_t(x)), y1 = std::max(y1, int32_t(y));
                }
        ASSERT_GE(x1, 0) << "the cursor changed some pixels";
        const int32_t left = shot->x - frame->x, top = shot->y - frame->y;
        EXPECT_GE(x0, left);
        EXPECT_GE(y0, top);
        EXPECT_LT(x1, left + int32_t(shot->image.width()));
        EXPECT_LT(y1, top + int32_t(shot->image.height()));
        EXPECT_LE(x0, px - frame->x);
        EXPECT_LE(y0, py - frame->y);
    }

    // A window no longer shown cannot be copied from the screen: its old place shows another.
    ASSERT_EQ(testing::xdotool({"windowunmap", "--sync", std::to_string(child.windows[0])}), 0);
    for (bool from_screen : {false, true}) {
        set_composite_refused(from_screen);
        auto gone = capture_window(child.windows[0], false);
        set_composite_refused(false);
        ASSERT_FALSE(gone.ok());
        EXPECT_EQ(gone.error().to_string(), "window cannot be captured (minimized, protected or closed): the window is not shown");
    }
}

// A real toolkit's window has no background: covered by another window, it is captured with its
// own pixels only once it has drawn the covered part again.
TEST_F(WindowsDisplay, CoveredToolkitWindowIsCapturedWithItsOwnPixels) {
    start_window_manager();
    const pid_t zenity = fork();
    if (zenity == 0) {
        execlp("zenity", "zenity", "--info", "--title=covered dialog", "--text=A dialog with a button under a window",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    std::optional<windows_enum::WindowInfo> dialog;
    const bool shown = qm::testing::wait_for([&] {
        for (const auto& w : windows_enum::list_windows())
            if (w.title == "covered dialog") dialog = w;
        return dialog.has_value();
    });
    if (shown) {
        // The cover lies over the dialog's lower right part, where its button is.
        const PxRect& d = dialog->rect;
        ChildWindows cover({{{d.x + d.w / 2, d.y + d.h / 2, d.w, d.h}, 0xFF0000, "cover"}});
        ASSERT_EQ(windows_enum::list_window_rects().at(0).hwnd, cover.windows[0]);
        auto img = capture_window(dialog->hwnd, false);
        ASSERT_TRUE(img.ok()) << img.error().to_string();
        std::size_t red = 0;
        for (uint32_t y = 0; y < img->height(); ++y)
            for (uint32_t x = 0; x < img->width(); ++x) red += at(*img, x, y) == Px{255, 0, 0, 255};
        EXPECT_EQ(red, 0u) << "pixels of the covering window in the dialog's image";
    }
    kill(zenity, SIGTERM);
    waitpid(zenity, nullptr, 0);
    ASSERT_TRUE(shown) << "the dialog did not appear";
}

TEST_F(WindowsDisplay, OwnWindowsAndHelpers) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    Window own = own_window(dpy, "ours");
    XSync(dpy, False);
    EXPECT_TRUE(windows_enum::list_windows().empty()) << "never our own windows";
    auto rects = windows_enum::list_window_rects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(rects[0].own_process);

    window_util::set_hide_from_captures_enabled(false);
    window_util::set_hide_from_captures(own, true);
    EXPECT_FALSE(window_util::excluded_from_capture(own)) << "the setting is off";
    window_util::exclude_from_capture(own);
    EXPECT_TRUE(window_util::excluded_from_capture(own));
    EXPECT_TRUE(windows_enum::list_window_rects().empty());
    window_util::set_hide_from_captures(own, false);
    EXPECT_FALSE(window_util::excluded_from_capture(own));
    window_util::set_hide_from_captures_enabled(true);

    window_util::set_topmost(own, true);
    auto state = x11::get_long_property(dpy, own, "_NET_WM_STATE", XA_ATOM);
    EXPECT_NE(std::find(state.begin(), state.end(), long(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False))), state.end());
    window_util::set_hollow_region(own, 5);
    int n = 0, order;
    XRectangle* r = XShapeGetRectangles(dpy, own, ShapeInput, &n, &order);
    EXPECT_EQ(n, 4);
    if (r) XFree(r);
    window_util::set_rect(own, {20, 30, 60, 70});
    XSync(dpy, False);
    EXPECT_EQ(window_util::window_rect(own), (PxRect{20, 30, 60, 70}));
    EXPECT_EQ(window_util::hollow_inner(60, 70, 0), (PxRect{1, 1, 58, 68}));
    EXPECT_EQ(window_util::hollow_inner(10, 70, 5), std::nullopt);
}

// Bringing a window to the front never maps one that its owner has not shown yet (it maps it
// with its first painted frame; mapped earlier it would show what lies below until then), and
// still restores an iconified one.
TEST_F(WindowsDisplay, ForegroundMapsOnlyWindowsAlreadyShown) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    auto map_state = [&](Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, w, &a);
        return a.map_state;
    };
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window unshown = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &attrs);
    const Window iconified = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, 0, nullptr);
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    const long iconic[2] = {IconicState, 0};
    XChangeProperty(dpy, iconified, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(iconic), 2);
    const Window shown = own_window(dpy, "shown");
    XSync(dpy, False);

    window_util::force_foreground(unshown);
    window_util::force_foreground(iconified);
    window_util::force_foreground(shown);
    EXPECT_EQ(map_state(unshown), IsUnmapped);
    EXPECT_EQ(map_state(iconified), IsViewable);
    EXPECT_EQ(map_state(shown), IsViewable);
}

TEST_F(WindowsDisplay, StillsLeaveOutOurCoveredWindowsOverTheAreaReadOnly) {
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok());
    Display* dpy = conn->get();
    Window own = own_window(dpy);
    int shape_events = 0, shape_errors = 0;
    ASSERT_TRUE(XShapeQueryExtension(dpy, &shape_events, &shape_errors));
    XShapeSelectInput(dpy, own, ShapeNotifyMask);
    XSync(dpy, False);
    window_util::set_hide_from_captures_enabled(true);
    window_util::set_hide_from_captures(own, true);
    auto reshaped = [&] {
        XSync(dpy, False);
        int n = 0;
        XEvent ev;
        while (XCheckTypedWindowEvent(dpy, own, shape_events + ShapeNotify, &ev)) ++n;
        return n;
    };
    const auto white = [](const Rgba& img, uint32_t x, uint32_t y) {
        const uint8_t* p = img.row(y) + x * 4;
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };

    // A read elsewhere leaves the window alone.
    auto far = capture_rect({200, 200, 40, 40}, false);
    ASSERT_TRUE(far.ok()) << far.error().to_string();
    EXPECT_EQ(reshaped(), 0) << "a window away from the area read was taken off the screen";
    // A read over it leaves it out, and it is back afterwards with no shape of its own.
    auto over = capture_rect({0, 0, 100, 100}, false);
    ASSERT_TRUE(over.ok()) << over.error().to_string();
    EXPECT_FALSE(white(*over, 30, 30)) << "the window is in the still";
    // The shape comes back without the capture waiting for it: taken off, then back.
    int shapes = 0;
    for (int looks = 0; shapes < 2 && looks < 10000; ++looks) shapes += reshaped();
    EXPECT_EQ(shapes, 2);
    Bool bounding = True, clip = False;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(dpy, own, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    EXPECT_FALSE(bounding);
    auto after = capture_rect({0, 0, 100, 100}, false);
    window_util::set_hide_from_captures(own, false);
    ASSERT_TRUE(after.ok());
    auto again = capture_rect({0, 0, 100, 100}, false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(white(*again, 30, 30)) << "with nothing asked, the window is in the still";
    XDestroyWindow(dpy, own);
    XSync(dpy, False);
}

}  // namespace
}  // namespace qm::capture

namespace qm::capture {
namespace {

TEST_F(WindowsDisplay, QuickPopupShowsDimPictureAndRecordsInput) {
    Rgba frozen = Rgba::new_(640, 480);
    for (std::size_t i = 0; i < frozen.data().size(); i += 4) {
        frozen.data()[i] = 255;
        frozen.data()[i + 1] = 128;
        frozen.data()[i + 3] = 255;
    }
    EXPECT_EQ(quick_overlay::show(Rgba::new_(639, 480), {0, 0, 640, 480}, {}, 0).error().to_string(),
              "frozen image does not match its bounds");
    ASSERT_EQ(testing::run_command({"xdotool", "mousemove", "400", "300"}), 0);
    auto popup = quick_overlay::show(frozen, {0, 0, 640, 480}, {{100, 100, 100, 100}}, 0x0000FF);
    ASSERT_TRUE(popup.ok()) << popup.error().to_string();
    auto shot = grab_gdi({0, 0, 640, 480});
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(at(*shot, 10, 10), (Px{107, 54, 0, 255})) << "dimmed";
    ASSERT_EQ(testing::run_command({"xdotool", "mousemove", "150", "150"}), 0);
    auto lit = [&] {
        for (int i = 0; i < 100; ++i) {
            auto s = grab_gdi({0, 0, 640, 480});
            if (s.ok() && at(*s, 150, 150) == Px{255, 128, 0, 255}) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    EXPECT_TRUE(lit()) << "the window under the pointer is shown bright";
    ASSERT_EQ(testing::run_command({"xdotool", "mousedown", "1", "mousemove", "180", "190", "mouseup", "1"}), 0);
    ASSERT_EQ(testing::run_command({"xdotool", "key", "Escape"}), 0);
    bool escaped = false;
    for (int i = 0; i < 200 && !escaped; ++i) {
        {
            std::lock_guard lock(popup->state->mu);
            escaped = popup->state->state.escape;
        }
        if (!escaped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(escaped);
    {
        std::lock_guard lock(popup->state->mu);
        const auto& s = popup->state->state;
        EXPECT_EQ(s.drag_start, (quick_overlay::Point{150, 150}));
        EXPECT_EQ(s.drag_end, (quick_overlay::Point{180, 190}));
    }
    quick_overlay::close(*popup);
    // The popup's thread holds an X connection of its own: let it end before the server does.
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        {
            std::lock_guard lock(popup->state->mu);
            ended = popup->state->ended;
        }
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qm::capture
