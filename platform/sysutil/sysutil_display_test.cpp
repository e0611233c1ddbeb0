// The error dialog on a real X server: it appears titled "Quillmark" and closes on Return.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/sysutil/sysutil.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qm::sysutil {
namespace {

Window find_titled(Display* dpy, const char* title) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(ErrorBox, DialogClosesOnReturn) {
    ::unsetenv("QUILLMARK_NO_ERROR_DIALOG");
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "needs an X server";
    auto done = std::async(std::launch::async, [] { error_box("Quillmark could not start. Try starting it again."); });
    Window win = 0;
    for (int i = 0; i < 500 && !win; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        win = find_titled(dpy, "Quillmark");
    }
    ASSERT_NE(win, 0u) << "no window titled Quillmark";
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "modal until closed";
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = dpy;
    ev.xkey.window = win;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.keycode = XKeysymToKeycode(dpy, XK_Return);
    ev.xkey.same_screen = True;
    XSendEvent(dpy, win, True, KeyPressMask, &ev);
    XFlush(dpy);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace qm::sysutil
