// X11 window utilities: XShape cloaking, titled windows with their process, icons.
#include "platform/sysutil/windows.hpp"

#include <algorithm>

#include "platform/x11/x11.hpp"
#include "platform/x11/xlib.hpp"

namespace qm::sysutil {
namespace {

Status trapped(Display* dpy, x11::ErrorTrap& trap, const char* what) {
    if (int code = trap.sync_error()) return Error(std::string(what) + ": " + x11::error_text(dpy, code));
    return ok();
}

}  // namespace

Status apply_cloak(uint64_t window, bool cloak) {
    auto shared = QM_TRY(x11::SharedDisplay::acquire());
    Display* dpy = shared.get();
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return Error("the X server has no SHAPE extension");
    x11::ErrorTrap trap(dpy);
    // A window manager's frame clips the window inside it: shaping the frame hides the title bar
    // too. The window itself is left alone, so the manager sees no shape change of its own and
    // does not shape the frame back around it.
    const Window target = x11::top_level_or_self(dpy, Window(window));
    for (int kind : {ShapeBounding, ShapeInput}) {
        if (cloak) {
            XShapeCombineRectangles(dpy, target, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(dpy, target, kind, 0, 0, None, ShapeSet);
        }
    }
    return trapped(dpy, trap, "shape the window");
}

bool window_minimized(uint64_t window) {
    auto shared = x11::SharedDisplay::acquire();
    if (!shared) return false;
    Display* dpy = shared->get();
    const x11::WindowManager manager = x11::window_manager(dpy);
    x11::ErrorTrap trap(dpy);
    const bool h = manager.minimises(dpy, Window(window));
    return trap.sync_error() == 0 && h;
}

bool foreground_covers(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tol) {
    auto shared = x11::SharedDisplay::acquire();
    if (!shared) return false;
    Display* dpy = shared->get();
    const Window root = DefaultRootWindow(dpy);
    const x11::WindowManager manager = x11::window_manager(dpy);
    const Window fg = Window(x11::foreground_window(dpy, manager));
    if (fg == 0) return false;
    x11::ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    const bool got = XGetWindowAttributes(dpy, fg, &attrs) != 0;
    int ox = 0, oy = 0;
    Window child = 0;
    if (got) XTranslateCoordinates(dpy, fg, root, 0, 0, &ox, &oy, &child);
    if (trap.sync_error() != 0 || !got || attrs.map_state != IsViewable) return false;
    // The frame the running manager draws round the window (left, right, top, bottom); one that
    // a manager which went away left named on the window is gone from the screen.
    auto ext = manager.runs() ? x11::get_long_property(dpy, fg, "_NET_FRAME_EXTENTS", XA_CARDINAL) : std::vector<long>{};
    if (ext.size() < 4) ext = {0, 0, 0, 0};
    const long left = ox - ext[0], top = oy - ext[2];
    const long right = ox + attrs.width + ext[1], bottom = oy + attrs.height + ext[3];
    return left <= x + tol && top <= y + tol && right >= x + w - tol && bottom >= y + h - tol;
}

Result<std::vector<TitledWindow>> windows_titled(std::string_view title, std::size_t limit) {
    auto shared = QM_TRY(x11::SharedDisplay::acquire());
    Display* dpy = shared.get();
    const Window root = DefaultRootWindow(dpy);
    std::vector<Window> candidates;
    // The client list of a manager that went away is stale: it misses every window opened since.
    if (x11::window_manager(dpy).runs())
        for (long w : x11::get_long_property(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW)) candidates.push_back(Window(w));
    const bool managed = !candidates.empty();
    std::vector<Window> children_of_root;
    {
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, root, &root_ret, &parent, &children, &n)) children_of_root.assign(children, children + n);
        if (children) XFree(children);
    }
    std::vector<TitledWindow> out;
    x11::ErrorTrap trap(dpy);  // a window may go away while it is read
    // The window manager lists the windows it manages; the override-redirect ones (the capture
    // overlay) it never sees are children of the root.
    for (Window w : children_of_root) {
        if (!managed) {
            candidates.push_back(w);
            continue;
        }
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a) && a.override_redirect) candidates.push_back(w);
    }
    for (Window w : candidates) {
        if (out.size() >= limit) break;
        if (x11::window_title(dpy, w) != title) continue;
        auto pid = x11::get_long_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
        out.push_back({uint64_t(w), pid.empty() ? 0u : uint32_t(pid[0])});
    }
    trap.sync_error();
    return out;
}

double display_dpi() {
    auto shared = x11::SharedDisplay::acquire();
    return shared.ok() ? x11::xft_dpi(shared->get()) : 96.0;
}

std::vector<unsigned long> icon_property_value(std::span<const IconPixels> icons) {
    std::vector<unsigned long> value;
    for (const auto& icon : icons) {
        // An image whose pixels do not match its size would make the whole property unreadable.
        if (icon.rgba.size() != std::size_t(icon.size) * icon.size * 4) continue;
        value.push_back(icon.size);
        value.push_back(icon.size);
        for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
            const uint8_t* p = icon.rgba.data() + i;
            value.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return value;
}

Status set_icon_property(uint64_t window, std::span<const IconPixels> icons) {
    auto shared = QM_TRY(x11::SharedDisplay::acquire());
    Display* dpy = shared.get();
    const auto value = icon_property_value(icons);
    x11::ErrorTrap trap(dpy);
    XChangeProperty(dpy, Window(window), XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    return trapped(dpy, trap, "set the window icon");
}

}  // namespace qm::sysutil
