// Whether the active window covers a rectangle, and whether a window is minimised, read from the
// window manager's properties on a private X server (set here by hand, as a manager would).
#include <gtest/gtest.h>

#include "platform/sysutil/windows.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qm::sysutil {
namespace {

TEST(Cover, ActiveWindowCoversAndHiddenWindows) {
    testing::Xvfb xvfb(800, 600);
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    const Window w = XCreateSimpleWindow(dpy, root, 100, 50, 300, 200, 0, 0, 0);
    XMapWindow(dpy, w);
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    long id = long(w);
    XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSync(dpy, False);

    EXPECT_TRUE(foreground_covers(100, 50, 300, 200, 2));
    EXPECT_TRUE(foreground_covers(101, 52, 297, 197, 2));
    EXPECT_FALSE(foreground_covers(90, 50, 300, 200, 2));  // sticks out on the left
    // A frame (left, right, top, bottom) counts as part of the window.
    long frame[4] = {10, 10, 30, 10};
    XChangeProperty(dpy, w, extents, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(frame), 4);
    XSync(dpy, False);
    EXPECT_TRUE(foreground_covers(90, 20, 320, 240, 2));
    EXPECT_FALSE(window_minimized(w));

    long st = long(hidden);
    XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&st), 1);
    XSync(dpy, False);
    EXPECT_TRUE(window_minimized(w));
    EXPECT_FALSE(foreground_covers(100, 50, 300, 200, 2));  // a minimised window covers nothing

    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    x11::close_shared_display();
}

}  // namespace
}  // namespace qm::sysutil
