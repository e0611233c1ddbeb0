// Window lists and window helpers on X11, through the window manager's EWMH properties.
#include "platform/x11/xlib.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "platform/capture/cloak.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/x11/x11.hpp"

namespace qm::windows_enum {
namespace {
constexpr const char* kTarget = "quillmark_platform::windows_enum";

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

bool has_atom(const std::vector<long>& list, Atom a) {
    return std::find(list.begin(), list.end(), long(a)) != list.end();
}

std::vector<long> net_wm_state(Display* dpy, Window w) { return x11::get_long_property(dpy, w, "_NET_WM_STATE", XA_ATOM); }

// The window's top-left corner and size on the root window.
std::optional<PxRect> root_geometry(Display* dpy, Window w) {
    x11::ErrorTrap trap(dpy);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return std::nullopt;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, w, a.root, 0, 0, &rx, &ry, &child);
    if (trap.sync_error() != 0) return std::nullopt;
    return PxRect{rx - a.border_width, ry - a.border_width, std::max(a.width + 2 * a.border_width, 0),
                  std::max(a.height + 2 * a.border_width, 0)};
}

bool viewable(Display* dpy, Window w) {
    x11::ErrorTrap trap(dpy);
    XWindowAttributes a;
    const bool ok = XGetWindowAttributes(dpy, w, &a) != 0;
    return trap.sync_error() == 0 && ok && a.map_state == IsViewable && a.c_class == InputOutput;
}

bool window_type_is(Display* dpy, Window w, const char* type) {
    return has_atom(x11::get_long_property(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM), atom(dpy, type));
}

// Windows whose input shape is empty let every click through: the counterpart of a transparent
// layered window.
bool click_through(Display* dpy, Window w) {
    int ev, err;
    if (!XShapeQueryExtension(dpy, &ev, &err)) return false;
    x11::ErrorTrap trap(dpy);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return trap.sync_error() == 0 && count == 0;
}

uint32_t window_pid(Display* dpy, Window w) {
    auto pid = x11::get_long_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : uint32_t(pid[0]);
}

// The windows to list, topmost first: the running window manager's stacking list of the windows
// it manages (empty when it manages none); the root's children when no manager runs.
std::vector<Window> stacking(Display* dpy, const x11::WindowManager& manager) {
    const Window root = DefaultRootWindow(dpy);
    std::vector<Window> out;
    if (manager.runs()) {
        auto list = x11::get_long_property(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (!manager.owns(dpy, Window(*it))) out.push_back(Window(*it));
        return out;
    }
    Window r, p;
    Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &r, &p, &kids, &n)) {
        for (unsigned i = n; i-- > 0;) out.push_back(kids[i]);
        if (kids) XFree(kids);
    } else {
        log::warn(kTarget, "listing the windows failed: {}", "XQueryTree failed");
    }
    return out;
}

// Which rectangle of a window frame_of gives.
enum class Extent {
    // What the user sees of the window: the window manager's decorations included, and the
    // invisible margin (the shadow) of a window that draws its own decorations left out.
    Visible,
    // The whole window with its decorations, the margin included.
    Whole,
};

// The frame the running manager draws round the window counts with it; one that a manager which
// went away left named on the window is gone from the screen.
std::optional<PxRect> frame_of(Display* dpy, Window w, const x11::WindowManager& manager, Extent extent = Extent::Visible) {
    auto g = root_geometry(dpy, w);
    if (!g) return std::nullopt;
    auto ext = manager.runs() ? x11::get_long_property(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL) : std::vector<long>{};
    if (ext.size() == 4) {
        g->x -= int32_t(ext[0]);
        g->y -= int32_t(ext[2]);
        g->w += int32_t(ext[0] + ext[1]);
        g->h += int32_t(ext[2] + ext[3]);
    }
    if (extent == Extent::Visible) {
        // Left, right, top, bottom, as the window manager's own extents.
        auto margin = x11::get_long_property(dpy, w, "_GTK_FRAME_EXTENTS", XA_CARDINAL);
        if (margin.size() == 4 && margin[0] >= 0 && margin[1] >= 0 && margin[2] >= 0 && margin[3] >= 0 &&
            margin[0] + margin[1] < g->w && margin[2] + margin[3] < g->h) {
            g->x += int32_t(margin[0]);
            g->y += int32_t(margin[2]);
            g->w -= int32_t(margin[0] + margin[1]);
            g->h -= int32_t(margin[2] + margin[3]);
        }
    }
    return g;
}

std::optional<WindowInfo> describe(Display* dpy, Window w, AppNameCache& cache, const x11::WindowManager& manager) {
    auto rect = frame_of(dpy, w, manager);
    if (!rect) return std::nullopt;
    WindowInfo info;
    info.hwnd = w;
    info.rect = *rect;
    info.pid = window_pid(dpy, w);
    // Only a running manager keeps a window maximised.
    const auto st = manager.runs() ? net_wm_state(dpy, w) : std::vector<long>{};
    info.maximized = has_atom(st, atom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
                     has_atom(st, atom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    info.title = x11::window_title(dpy, w);
    if (auto it = cache.find(info.pid); it != cache.end()) {
        info.app = it->second;
    } else {
        std::string app;
        if (info.pid != 0) {
            std::error_code ec;
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(info.pid) + "/exe", ec);
            // A program's file name is any bytes but a slash: shown and stored as one line of UTF-8,
            // as its title is.
            if (!ec) app = utf8::one_line(app_name_from_path(exe.string()));
        }
        cache[info.pid] = app;
        info.app = app;
    }
    return info;
}

}  // namespace

std::string app_name_from_path(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

namespace {
// Whether a window needs a title to be listed.
enum class TitleRule { Required, Any };

// The window's description when list_windows keeps it (`self` is this process's id).
std::optional<WindowInfo> listed(Display* dpy, Window w, AppNameCache& cache, uint32_t self, const x11::WindowManager& manager,
                                 TitleRule titles) {
    if (!viewable(dpy, w) || manager.minimises(dpy, w) || manager.owns(dpy, w)) return std::nullopt;
    if (window_pid(dpy, w) == self) return std::nullopt;
    if (window_type_is(dpy, w, "_NET_WM_WINDOW_TYPE_DESKTOP")) return std::nullopt;
    const bool taskbar = window_type_is(dpy, w, "_NET_WM_WINDOW_TYPE_DOCK");
    auto info = describe(dpy, w, cache, manager);
    if (!info || info->pid == self || info->rect.w < 1 || info->rect.h < 1) return std::nullopt;
    if (taskbar) {
        info->title = info->app = "taskbar";
        return info;
    }
    if ((titles == TitleRule::Required && info->title.empty()) || click_through(dpy, w)) return std::nullopt;
    return info;
}
}  // namespace

std::vector<WindowInfo> list_windows() {
    std::vector<WindowInfo> out;
    auto conn = x11::Connection::open();
    if (!conn) return out;
    Display* dpy = conn->get();
    const uint32_t self = uint32_t(getpid());
    AppNameCache cache;
    const x11::WindowManager manager = x11::window_manager(dpy);
    for (Window w : stacking(dpy, manager))
        if (auto info = listed(dpy, w, cache, self, manager, TitleRule::Required)) out.push_back(std::move(*info));
    return out;
}

std::optional<WindowInfo> untitled_window_info(WindowHandle hwnd) {
    if (hwnd == 0) return std::nullopt;
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    AppNameCache cache;
    auto info = listed(conn->get(), Window(hwnd), cache, uint32_t(getpid()), x11::window_manager(conn->get()), TitleRule::Any);
    if (info && info->app == "taskbar") return std::nullopt;
    return info;
}

std::optional<WindowInfo> window_info(WindowHandle hwnd) {
    if (hwnd == 0) return std::nullopt;
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    AppNameCache cache;
    return describe(conn->get(), Window(hwnd), cache, x11::window_manager(conn->get()));
}

std::vector<ZOrderWindow> list_window_rects() {
    std::vector<ZOrderWindow> out;
    auto conn = x11::Connection::open();
    if (!conn) return out;
    Display* dpy = conn->get();
    const uint32_t self = uint32_t(getpid());
    const x11::WindowManager manager = x11::window_manager(dpy);
    for (Window w : stacking(dpy, manager)) {
        if (!viewable(dpy, w) || manager.minimises(dpy, w)) continue;
        const bool own = window_pid(dpy, w) == self;
        if (own && !x11::get_long_property(dpy, w, "_QUILLMARK_CAPTURE_EXCLUDED", XA_CARDINAL).empty()) continue;
        if (!own && window_type_is(dpy, w, "_NET_WM_WINDOW_TYPE_DESKTOP")) continue;
        if (click_through(dpy, w)) continue;
        auto opacity = x11::get_long_property(dpy, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
        if (!opacity.empty() && (opacity[0] & 0xFFFFFFFFL) == 0) continue;
        auto rect = frame_of(dpy, w, manager);
        if (!rect || rect->w < 1 || rect->h < 1) continue;
        out.push_back(ZOrderWindow{w, *rect, own});
    }
    return out;
}

std::optional<WindowHandle> foreground_window() {
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    Display* dpy = conn->get();
    // A window manager keeps the focus on a window of its own while no client is active: its
    // word on the active window holds, not the focus.
    const unsigned long w = x11::foreground_window(dpy, x11::window_manager(dpy));
    if (w == 0) return std::nullopt;
    return WindowHandle(w);
}

}  // namespace qm::windows_enum

namespace qm::window_util {
namespace {
constexpr const char* kTarget = "quillmark_platform::window_util";
std::atomic<bool> g_hide_enabled{true};

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// Adds or removes a _NET_WM_STATE through the window manager (for a mapped window) and on the
// property itself (read by the window manager when the window is mapped later).
void set_state(Display* dpy, Window w, const char* state, bool on) {
    const Atom net_state = atom(dpy, "_NET_WM_STATE"), s = atom(dpy, state);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = net_state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? 1 : 0;
    ev.xclient.data.l[1] = long(s);
    ev.xclient.data.l[3] = 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    auto cur = x11::get_long_property(dpy, w, "_NET_WM_STATE", XA_ATOM);
    std::erase(cur, long(s));
    if (on) cur.push_back(long(s));
    XChangeProperty(dpy, w, net_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(cur.data()),
                    int(cur.size()));
}

template <class Fn>
void with_display(Fn&& fn) {
    auto d = x11::SharedDisplay::acquire();
    if (!d) {
        log::debug(kTarget, "{}", d.error().to_string());
        return;
    }
    x11::ErrorTrap trap(d->get());
    fn(d->get());
    if (int err = trap.sync_error()) log::debug(kTarget, "X request failed: {}", x11::error_text(d->get(), err));
}
}  // namespace

void set_hide_from_captures_enabled(bool on) { g_hide_enabled.store(on, std::memory_order_relaxed); }
bool hide_from_captures_enabled() { return g_hide_enabled.load(std::memory_order_relaxed); }

std::optional<PxRect> window_rect(WindowHandle hwnd) {
    if (hwnd == 0) return std::nullopt;
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    Display* dpy = conn->get();
    return windows_enum::frame_of(dpy, Window(hwnd), x11::window_manager(dpy), windows_enum::Extent::Whole);
}

std::optional<PxRect> frame_bounds(WindowHandle hwnd) {
    auto info = windows_enum::window_info(hwnd);
    if (!info) return std::nullopt;
    return info->rect;
}

void set_rect(WindowHandle hwnd, const PxRect& rect) {
    // One request for the place and the size: a window manager takes a request that only resizes
    // a window as growing it from where it stands, and pushes an edge that grows past the screen
    // back onto it, which would undo a move made with the same change (a pin zoomed about the
    // pointer near the screen's edge).
    with_display([&](Display* dpy) {
        XMoveResizeWindow(dpy, Window(hwnd), rect.x, rect.y, unsigned(std::max(rect.w, 1)),
                          unsigned(std::max(rect.h, 1)));
    });
}

void set_topmost(WindowHandle hwnd, bool topmost) {
    with_display([&](Display* dpy) {
        set_state(dpy, Window(hwnd), "_NET_WM_STATE_ABOVE", topmost);
        if (topmost) XRaiseWindow(dpy, Window(hwnd));
    });
}

void set_tool_window(WindowHandle hwnd, bool tool) {
    with_display([&](Display* dpy) {
        set_state(dpy, Window(hwnd), "_NET_WM_STATE_SKIP_TASKBAR", tool);
        set_state(dpy, Window(hwnd), "_NET_WM_STATE_SKIP_PAGER", tool);
    });
}

void make_borderless_popup(WindowHandle hwnd) {
    with_display([&](Display* dpy) {
        // Motif hints: flags = decorations, decorations = none.
        long hints[5] = {2, 0, 0, 0, 0};
        const Atom a = atom(dpy, "_MOTIF_WM_HINTS");
        XChangeProperty(dpy, Window(hwnd), a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    });
}

void apply_dark_mica_frame(WindowHandle hwnd, bool dark) {
    with_display([&](Display* dpy) {
        const char* v = dark ? "dark" : "light";
        XChangeProperty(dpy, Window(hwnd), atom(dpy, "_GTK_THEME_VARIANT"), atom(dpy, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(v), int(std::strlen(v)));
    });
}

void force_foreground(WindowHandle hwnd) {
    with_display([&](Display* dpy) {
        const Window w = Window(hwnd);
        // A window its owner has not put on screen yet stays with it: the owner maps it with its
        // first painted frame, and a map from here would show it empty until then. An iconified
        // window is mapped (restored) like any other.
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, w, &a) || (a.map_state == IsUnmapped && !x11::marked_iconic(dpy, w))) return;
        XMapRaised(dpy, w);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = atom(dpy, "_NET_ACTIVE_WINDOW");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    });
}

std::optional<PxRect> hollow_inner(int32_t w, int32_t h, int32_t border) {
    const int64_t b = std::max(border, 1);
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (2 * b >= w || 2 * b >= h) return std::nullopt;
    return PxRect{int32_t(b), int32_t(b), int32_t(w - 2 * b), int32_t(h - 2 * b)};
}

void set_hollow_region(WindowHandle hwnd, int32_t border) {
    auto r = window_rect(hwnd);
    if (!r) return;
    auto inner = hollow_inner(r->w, r->h, border);
    if (!inner) return;
    with_display([&](Display* dpy) {
        const short b = short(inner->x);
        XRectangle rects[4] = {
            {0, 0, static_cast<unsigned short>(r->w), static_cast<unsigned short>(b)},
            {0, short(r->h - b), static_cast<unsigned short>(r->w), static_cast<unsigned short>(b)},
            {0, b, static_cast<unsigned short>(b), static_cast<unsigned short>(inner->h)},
            {short(r->w - b), b, static_cast<unsigned short>(b), static_cast<unsigned short>(inner->h)},
        };
        int ev, err;
        if (!XShapeQueryExtension(dpy, &ev, &err)) {
            log::warn(kTarget, "set_hollow_region failed");
            return;
        }
        XShapeCombineRectangles(dpy, Window(hwnd), ShapeBounding, 0, 0, rects, 4, ShapeSet, Unsorted);
        XShapeCombineRectangles(dpy, Window(hwnd), ShapeInput, 0, 0, rects, 4, ShapeSet, Unsorted);
    });
}

static void mark_excluded(WindowHandle hwnd, bool excluded) {
    with_display([&](Display* dpy) {
        const Atom a = atom(dpy, "_QUILLMARK_CAPTURE_EXCLUDED");
        if (excluded) {
            long one = 1;
            XChangeProperty(dpy, Window(hwnd), a, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
        } else {
            XDeleteProperty(dpy, Window(hwnd), a);
        }
    });
}

void set_hide_from_captures(WindowHandle hwnd, bool wanted) {
    remember_capture_exclusion(hwnd, wanted, false);
    mark_excluded(hwnd, wanted && hide_from_captures_enabled());
}
void exclude_from_capture(WindowHandle hwnd) {
    remember_capture_exclusion(hwnd, true, true);
    mark_excluded(hwnd, true);
}

bool excluded_from_capture(WindowHandle hwnd) {
    bool out = false;
    with_display([&](Display* dpy) {
        out = !x11::get_long_property(dpy, Window(hwnd), "_QUILLMARK_CAPTURE_EXCLUDED", XA_CARDINAL).empty();
    });
    return out;
}

bool is_viewable(WindowHandle hwnd) {
    bool out = false;
    with_display([&](Display* dpy) {
        XWindowAttributes a;
        out = XGetWindowAttributes(dpy, Window(hwnd), &a) && a.map_state == IsViewable;
    });
    return out;
}

void set_click_through(WindowHandle hwnd) {
    with_display([&](Display* dpy) {
        int ev, err;
        if (!XShapeQueryExtension(dpy, &ev, &err)) return;
        XShapeCombineRectangles(dpy, Window(hwnd), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    });
}

void set_visible_shape(WindowHandle hwnd, const std::vector<PxRect>& parts) {
    with_display([&](Display* dpy) {
        int ev, err;
        if (!XShapeQueryExtension(dpy, &ev, &err)) return;
        std::vector<XRectangle> rects;
        rects.reserve(parts.size());
        for (const PxRect& r : parts) {
            if (r.empty()) continue;
            rects.push_back({short(std::clamp(r.x, -32768, 32767)), short(std::clamp(r.y, -32768, 32767)),
                             static_cast<unsigned short>(std::min(r.w, 65535)),
                             static_cast<unsigned short>(std::min(r.h, 65535))});
        }
        XShapeCombineRectangles(dpy, Window(hwnd), ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet,
                                Unsorted);
    });
}

bool compositing_active() {
    bool out = false;
    with_display([&](Display* dpy) { out = x11::compositing_manager_runs(dpy); });
    return out;
}

}  // namespace qm::window_util

