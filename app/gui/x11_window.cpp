// EWMH type and states, input passthrough and override-redirect on viewport windows.
#include "platform/x11/xlib.hpp"

#include "app/gui/x11_window.hpp"

#include <vector>

#include <X11/cursorfont.h>

#include "app/gui/viewport.hpp"

namespace qm::gui::x11_window {

namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

const char* type_name(WindowType t) {
    switch (t) {
        case WindowType::Normal: return "_NET_WM_WINDOW_TYPE_NORMAL";
        case WindowType::Utility: return "_NET_WM_WINDOW_TYPE_UTILITY";
        case WindowType::Dialog: return "_NET_WM_WINDOW_TYPE_DIALOG";
        case WindowType::Notification: return "_NET_WM_WINDOW_TYPE_NOTIFICATION";
        case WindowType::Tooltip: return "_NET_WM_WINDOW_TYPE_TOOLTIP";
        case WindowType::Splash: return "_NET_WM_WINDOW_TYPE_SPLASH";
    }
    return "_NET_WM_WINDOW_TYPE_NORMAL";
}

struct StateFlag {
    const char* name;
    bool (*wanted)(const ViewportDesc&);
};
const StateFlag kStates[] = {
    {"_NET_WM_STATE_ABOVE", [](const ViewportDesc& d) { return d.level == WindowLevel::AlwaysOnTop; }},
    {"_NET_WM_STATE_BELOW", [](const ViewportDesc& d) { return d.level == WindowLevel::AlwaysOnBottom; }},
    {"_NET_WM_STATE_SKIP_TASKBAR", [](const ViewportDesc& d) { return !d.taskbar; }},
    {"_NET_WM_STATE_SKIP_PAGER", [](const ViewportDesc& d) { return !d.taskbar; }},
};

void write_type(Display* d, Window w, const ViewportDesc& desc) {
    Atom type = atom(d, type_name(desc.window_type));
    XChangeProperty(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
}

void write_states(Display* d, Window w, const ViewportDesc& desc) {
    std::vector<Atom> states;
    for (const auto& s : kStates)
        if (s.wanted(desc)) states.push_back(atom(d, s.name));
    XChangeProperty(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), int(states.size()));
}

// Whether an EWMH window manager runs (it then owns _NET_WM_STATE of mapped windows).
bool window_manager_runs(Display* d) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       data && count == 1;
    if (data) XFree(data);
    return found;
}

void send_state(Display* d, Window w, const char* name, bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(d, "_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = long(atom(d, name));
    e.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void set_override_redirect(Display* d, Window w, bool on) {
    XSetWindowAttributes a{};
    a.override_redirect = on ? True : False;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
}

}  // namespace

void apply_before_map(void* display, uint64_t window, const ViewportDesc& desc) {
    auto* d = static_cast<Display*>(display);
    const auto w = static_cast<Window>(window);
    write_type(d, w, desc);
    write_states(d, w, desc);
    if (desc.override_redirect) set_override_redirect(d, w, true);
    XFlush(d);
}

void apply_mapped(void* display, uint64_t window, const ViewportDesc& desc, const ViewportDesc& previous) {
    auto* d = static_cast<Display*>(display);
    const auto w = static_cast<Window>(window);
    if (desc.window_type != previous.window_type) write_type(d, w, desc);
    bool states_changed = false;
    for (const auto& s : kStates) states_changed = states_changed || s.wanted(desc) != s.wanted(previous);
    if (states_changed) {
        if (window_manager_runs(d) && !desc.override_redirect) {
            for (const auto& s : kStates)
                if (s.wanted(desc) != s.wanted(previous)) send_state(d, w, s.name, s.wanted(desc));
        } else {
            write_states(d, w, desc);
        }
    }
    if (desc.override_redirect != previous.override_redirect) {
        // The window manager reads override-redirect only when a window is mapped.
        XWindowAttributes attrs{};
        const bool mapped = XGetWindowAttributes(d, w, &attrs) && attrs.map_state != IsUnmapped;
        if (mapped) XUnmapWindow(d, w);
        set_override_redirect(d, w, desc.override_redirect);
        if (mapped) XMapRaised(d, w);
    }
    XFlush(d);
}

void set_passthrough(void* display, uint64_t window, bool passthrough) {
    auto* d = static_cast<Display*>(display);
    const auto w = static_cast<Window>(window);
    if (passthrough)
        XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else
        XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
    XFlush(d);
}

uint64_t make_cursor(void* display, CursorIcon icon) {
    auto* d = static_cast<Display*>(display);
    unsigned shape = XC_left_ptr;
    switch (icon) {
        case CursorIcon::Default: shape = XC_left_ptr; break;
        case CursorIcon::Text: shape = XC_xterm; break;
        case CursorIcon::Move: shape = XC_fleur; break;
        case CursorIcon::ResizeVertical: shape = XC_sb_v_double_arrow; break;
        case CursorIcon::ResizeHorizontal: shape = XC_sb_h_double_arrow; break;
        case CursorIcon::ResizeNeSw: shape = XC_bottom_left_corner; break;
        case CursorIcon::ResizeNwSe: shape = XC_bottom_right_corner; break;
        case CursorIcon::PointingHand: shape = XC_hand2; break;
        case CursorIcon::NotAllowed: shape = XC_X_cursor; break;
        case CursorIcon::Crosshair: shape = XC_crosshair; break;
        case CursorIcon::Hidden: {
            static const char empty[1] = {0};
            Pixmap pm = XCreateBitmapFromData(d, DefaultRootWindow(d), empty, 1, 1);
            XColor black{};
            Cursor c = XCreatePixmapCursor(d, pm, pm, &black, &black, 0, 0);
            XFreePixmap(d, pm);
            return c;
        }
    }
    return XCreateFontCursor(d, shape);
}

void define_cursor(void* display, uint64_t window, uint64_t cursor) {
    XDefineCursor(static_cast<Display*>(display), static_cast<Window>(window), static_cast<Cursor>(cursor));
    XFlush(static_cast<Display*>(display));
}

}  // namespace qm::gui::x11_window
