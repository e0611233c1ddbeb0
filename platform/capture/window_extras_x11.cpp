/*
 * Sets window properties and reads the pointer through Xlib, with every request passing through
 * one helper that takes the shared connection, traps X errors, runs the caller's lambda and syncs.
 * The title setter hands the resulting Status to its caller; the others only log a failure at
 * debug level, so their callers cannot tell that it happened.
 */
#include "platform/x11/xlib.hpp"

#include <cstring>
#include <string>

#include "core/base/log.hpp"
#include "platform/capture/window_extras.hpp"
#include "platform/x11/x11.hpp"

namespace qm::window_util {
namespace {
constexpr const char* kTarget = "quillmark_platform::window_util";

// Runs `fn` on the shared connection and syncs; the error of a failed request, if any.
template <class Fn>
Status on_display(Fn&& fn) {
    auto d = x11::SharedDisplay::acquire();
    if (!d) return d.error();
    // Declared after `d`, so it is destroyed first, while the connection is still held.
    x11::ErrorTrap trap(d->get());
    fn(d->get());
    // Xlib buffers requests and errors arrive later, so without this sync a failure would surface
    // outside the trap.
    if (int err = trap.sync_error()) return Error("X request failed: " + x11::error_text(d->get(), err));
    return ok();
}

void logged(const Status& st) {
    if (!st) log::debug(kTarget, "{}", st.error().to_string());
}
}  // namespace

void set_accepts_focus(WindowHandle hwnd, bool accepts) {
    logged(on_display([&](Display* dpy) {
        // XSetWMHints replaces the whole property, so existing hints are read first and only the
        // input field changes; null means none are set, and the zeroed `fresh` serves instead.
        XWMHints* hints = XGetWMHints(dpy, Window(hwnd));
        XWMHints fresh{};
        XWMHints* h = hints ? hints : &fresh;
        h->flags |= InputHint;
        h->input = accepts ? True : False;
        XSetWMHints(dpy, Window(hwnd), h);
        if (hints) XFree(hints);
    }));
}

Status set_title(WindowHandle hwnd, std::string_view title) {
    const std::string text(title);
    return on_display([&](Display* dpy) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        XChangeProperty(dpy, Window(hwnd), XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False),
                        8, PropModeReplace, bytes, int(text.size()));
        XChangeProperty(dpy, Window(hwnd), XA_WM_NAME, XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace, bytes,
                        int(text.size()));
    });
}

void set_utility_type(WindowHandle hwnd, bool utility) {
    logged(on_display([&](Display* dpy) {
        // Xlib takes format 32 data as an array of `long`, even where that is 64 bits wide.
        long type = long(XInternAtom(dpy, utility ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL", False));
        XChangeProperty(dpy, Window(hwnd), XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
    }));
}

void disable_minimize_maximize(WindowHandle hwnd) {
    logged(on_display([&](Display* dpy) {
        // flags = functions; functions = move | close.
        long hints[5] = {1, 4 | 32, 0, 0, 0};
        const Atom a = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
        XChangeProperty(dpy, Window(hwnd), a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    }));
}

std::optional<PointerState> pointer_state() {
    std::optional<PointerState> out;
    logged(on_display([&](Display* dpy) {
        Window r, c;
        int x, y, wx, wy;
        unsigned mask = 0;
        // False means the pointer is on another screen; `out` then stays empty.
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &mask)) return;
        out = PointerState{int32_t(x), int32_t(y), (mask & Button1Mask) != 0};
    }));
    return out;
}

}  // namespace qm::window_util
