// Wheel turns at a screen point through XTest (button 4 is one notch away from the user,
// button 5 one notch towards the user), and the pointer position.
#include "platform/x11/xlib.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/base/log.hpp"
#include "platform/input/input.hpp"
#include "platform/x11/x11.hpp"

namespace qm::input {

namespace {

constexpr const char* kTarget = "quillmark_platform::input";

std::optional<std::pair<int32_t, int32_t>> query_pointer(Display* dpy) {
    Window r, c;
    int x, y, wx, wy;
    unsigned m;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &m)) return std::nullopt;
    return std::pair{int32_t(x), int32_t(y)};
}

Status warp(Display* dpy, int32_t x, int32_t y) {
    x11::ErrorTrap trap(dpy);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    if (int code = trap.sync_error()) return Error(x11::error_text(dpy, code));
    return ok();
}

}  // namespace

void scroll_at(int32_t x, int32_t y, int32_t notches) {
    using namespace std::chrono_literals;
    if (notches == 0) return;
    std::optional<std::pair<int32_t, int32_t>> before;
    {
        auto dpy = x11::SharedDisplay::acquire();
        if (!dpy) {
            log::warn(kTarget, "scroll_at: SetCursorPos failed: {}", dpy.error().to_string());
            return;
        }
        before = query_pointer(dpy->get());
        if (auto st = warp(dpy->get(), x, y); !st)
            log::warn(kTarget, "scroll_at: SetCursorPos failed: {}", st.error().to_string());
    }
    std::this_thread::sleep_for(12ms);
    {
        auto dpy = x11::SharedDisplay::acquire();
        if (!dpy) return;
        const unsigned button = notches > 0 ? 4 : 5;
        const int requested = std::abs(notches);
        int delivered = 0;
        for (int i = 0; i < requested; ++i)
            if (XTestFakeButtonEvent(dpy->get(), button, True, CurrentTime) &&
                XTestFakeButtonEvent(dpy->get(), button, False, CurrentTime))
                ++delivered;
        XSync(dpy->get(), False);
        if (delivered < requested) log::warn(kTarget, "scroll_at: SendInput delivered {}/{} events", delivered, requested);
    }
    std::this_thread::sleep_for(25ms);
    if (before) {
        auto dpy = x11::SharedDisplay::acquire();
        if (dpy) (void)warp(dpy->get(), before->first, before->second);
    }
}

std::pair<int32_t, int32_t> cursor_pos() {
    auto dpy = x11::SharedDisplay::acquire();
    if (!dpy) return {0, 0};
    return query_pointer(dpy->get()).value_or(std::pair{0, 0});
}

std::string key_name(uint32_t vk, uint32_t scan, bool /*extended*/) {
    std::string layout;
    if (auto dpy = x11::SharedDisplay::acquire()) {
        const KeySym sym = XkbKeycodeToKeysym(dpy->get(), KeyCode(scan & 0xFF), 0, 0);
        if (const char* n = sym != NoSymbol ? XKeysymToString(sym) : nullptr) layout = n;
    }
    return key_name_with(vk, layout);
}

}  // namespace qm::input
