// The global state of one key for windows that never have the keyboard focus: the key map read
// at each look, and the raw presses of XInput 2 since the previous one, so that a tap falling
// between two looks still counts.
#include "platform/x11/xlib.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "core/base/log.hpp"
#include "platform/input/input.hpp"
#include "platform/x11/x11.hpp"

namespace qm::input {

struct GlobalKey::Impl {
    x11::Connection conn;
    int opcode = 0;
    unsigned keycode = 0;
    bool raw = false;
    // What the previous look said, and a press after a release that the next look says.
    bool last = false, pending = false;
};

GlobalKey::GlobalKey(uint64_t keysym) {
    auto conn = x11::Connection::open();
    if (!conn) {
        log::warn("quillmark_platform::input", "global key state: {}", conn.error().to_string());
        return;
    }
    auto impl = std::make_unique<Impl>(Impl{std::move(conn).value()});
    Display* dpy = impl->conn.get();
    impl->keycode = XKeysymToKeycode(dpy, KeySym(keysym));
    int ev_base = 0, err_base = 0, major = 2, minor = 0;
    if (XQueryExtension(dpy, "XInputExtension", &impl->opcode, &ev_base, &err_base) &&
        x11::query_xinput_version(dpy, major, minor)) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        x11::ErrorTrap trap(dpy);
        XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
        impl->raw = trap.sync_error() == 0;
    }
    impl_ = std::move(impl);
}

GlobalKey::~GlobalKey() = default;
GlobalKey::GlobalKey(GlobalKey&&) noexcept = default;
GlobalKey& GlobalKey::operator=(GlobalKey&&) noexcept = default;

GlobalKey GlobalKey::escape() { return GlobalKey(XK_Escape); }
GlobalKey GlobalKey::print_screen() { return GlobalKey(XK_Print); }
GlobalKey GlobalKey::super_left() { return GlobalKey(XK_Super_L); }
GlobalKey GlobalKey::super_right() { return GlobalKey(XK_Super_R); }

bool GlobalKey::down() {
    if (!impl_ || impl_->keycode == 0) return false;
    Impl& k = *impl_;
    Display* dpy = k.conn.get();
    bool pressed = false, released = false, pressed_again = false;
    while (k.raw && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != k.opcode || !XGetEventData(dpy, &ev.xcookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        if (unsigned(raw->detail) == k.keycode) {
            if (ev.xcookie.evtype == XI_RawKeyPress) {
                pressed = true;
                pressed_again = pressed_again || released;
            } else if (ev.xcookie.evtype == XI_RawKeyRelease) {
                released = true;
            }
        }
        XFreeEventData(dpy, &ev.xcookie);
    }
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    const bool held = (keys[k.keycode / 8] & (1 << (k.keycode % 8))) != 0;
    // A key down at the previous look and let go since reads up now, even when it is down again
    // already: then it reads down at the next look, so that a caller that waits for a new press
    // sees one.
    bool now;
    if (k.pending) {
        k.pending = false;
        now = true;
    } else if (k.last && released) {
        k.pending = pressed_again || held;
        now = false;
    } else {
        now = pressed || held;
    }
    k.last = now;
    return now;
}

}  // namespace qm::input
