// Whether the foreground window covers a rectangle, whether a window is minimised and which
// windows bear a title, on a private X server: under a window manager (openbox) as a user meets
// it, and after the manager crashed, when the marks it left on the root and on the windows no
// longer tell the truth.
#include <gtest/gtest.h>

#include <string>

#include "core/geom/geom.hpp"
#include "core/testing/testing.hpp"
#include "platform/sysutil/windows.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qm::sysutil {
namespace {

bool covers(const PxRect& r) { return foreground_covers(r.x, r.y, r.w, r.h, 2); }

// The window's inside on the root window.
PxRect client_rect(Display* dpy, Window w) {
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(dpy, w, &a) || !XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        return {};
    return {x, y, a.width, a.height};
}

Window mapped_window(Display* dpy, int x, int y, int w, int h) {
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, 0, 0x4080C0);
    XSizeHints hints{};
    hints.flags = USPosition;
    hints.x = x, hints.y = y;
    XSetWMNormalHints(dpy, win, &hints);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    return win;
}

TEST(Cover, WindowsUnderAWindowManagerAndAfterItCrashed) {
    testing::Xvfb xvfb(800, 600);
    testing::WindowManager wm;
    Display* dpy = x11::open_unowned_display();
    ASSERT_NE(dpy, nullptr);
    const Window minimised = mapped_window(dpy, 450, 300, 200, 150);
    const Window active = mapped_window(dpy, 100, 50, 300, 200);
    XStoreName(dpy, active, "cover probe");
    auto frame_extents = [&](Window w) { return x11::get_long_property(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL); };
    ASSERT_TRUE(qm::testing::wait_for([&] { return frame_extents(active).size() == 4 && frame_extents(minimised).size() == 4; }))
        << "openbox did not frame the windows";
    // The foreground window once openbox has made `w` the active window.
    auto activate = [&](Window w) {
        return testing::xdotool({"windowactivate", "--sync", std::to_string(w)}) == 0 &&
               qm::testing::wait_for([&] { return covers(client_rect(dpy, w)); });
    };
    ASSERT_TRUE(activate(active));

    // The frame (left, right, top, bottom) counts as part of the window.
    const PxRect inside = client_rect(dpy, active);
    const auto ext = frame_extents(active);
    ASSERT_GT(ext[2], 0) << "openbox draws a title bar";
    const PxRect frame{inside.x - int32_t(ext[0]), inside.y - int32_t(ext[2]), inside.w + int32_t(ext[0] + ext[1]),
                       inside.h + int32_t(ext[2] + ext[3])};
    EXPECT_TRUE(covers(inside));
    EXPECT_TRUE(covers(frame));
    EXPECT_FALSE(covers({frame.x - 10, frame.y, frame.w, frame.h})) << "sticks out on the left";
    EXPECT_FALSE(window_minimized(active));
    auto titled = [&](const char* title) {
        auto found = windows_titled(title, 4);
        return found.ok() && found->size() == 1 ? found->front().window : 0;
    };
    EXPECT_EQ(titled("cover probe"), active);

    // A minimised window is neither the foreground window nor covering anything.
    ASSERT_TRUE(activate(minimised));
    const PxRect other = client_rect(dpy, minimised);
    ASSERT_EQ(testing::xdotool({"windowminimize", "--sync", std::to_string(minimised)}), 0);
    // openbox marks the window minimised once it has gone from the screen.
    EXPECT_TRUE(qm::testing::wait_for([&] { return window_minimized(minimised); }));
    EXPECT_FALSE(covers(other));
    ASSERT_TRUE(activate(active));
    EXPECT_TRUE(covers(frame));

    // Killed, the manager leaves the root naming the active window, the frame extents and the
    // hidden state on the windows; the server takes the frames away and maps the minimised window
    // again. Keys now go to the window under the pointer.
    wm.crash();
    ASSERT_TRUE(qm::testing::wait_for([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy, minimised, &a) && a.map_state == IsViewable;
    })) << "the server did not map the minimised window again";
    ASSERT_EQ(frame_extents(active), ext) << "the manager's marks stay behind";
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    ASSERT_EQ(focus, Window(PointerRoot)) << "the focus follows the pointer";
    EXPECT_FALSE(window_minimized(minimised));
    // The pointer moved by another client is where it went once this connection sees it there.
    auto point_at = [&](int x, int y) {
        ASSERT_EQ(testing::xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
        ASSERT_TRUE(qm::testing::wait_for([&] {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            return XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask) && rx == x &&
                   ry == y;
        }));
    };
    point_at(inside.x + 10, inside.y + 10);
    EXPECT_TRUE(covers(client_rect(dpy, active)));
    EXPECT_FALSE(covers(frame)) << "the frame went with the manager";
    const PxRect shown = client_rect(dpy, minimised);
    point_at(shown.x + 10, shown.y + 10);
    EXPECT_TRUE(covers(shown));
    EXPECT_FALSE(covers(client_rect(dpy, active)));

    // A client that gives itself the focus has it, whatever the root still names.
    XSetInputFocus(dpy, active, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(covers(client_rect(dpy, active)));

    // The manager's client list on the root misses every window opened since it went.
    const Window later = mapped_window(dpy, 20, 400, 100, 80);
    XStoreName(dpy, later, "opened after the crash");
    XSync(dpy, False);
    EXPECT_EQ(titled("opened after the crash"), later);
    EXPECT_EQ(titled("cover probe"), active);

    XDestroyWindow(dpy, later);
    XDestroyWindow(dpy, active);
    XDestroyWindow(dpy, minimised);
    x11::close_display(dpy);
    x11::close_shared_display();
}

}  // namespace
}  // namespace qm::sysutil
