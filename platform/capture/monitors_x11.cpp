// Listing monitors from the X server: RandR monitors (one per CRTC group, or the whole screen
// when RandR has none), the EWMH work area of the current desktop, and Xft.dpi for the scale.
#include "platform/x11/xlib.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/base/log.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/x11/x11.hpp"

namespace qm::monitors {
namespace {

PxRect intersect_or(const PxRect& a, const PxRect& b, const PxRect& fallback) {
    const int64_t l = std::max<int64_t>(a.x, b.x), t = std::max<int64_t>(a.y, b.y);
    const int64_t r = std::min(a.right(), b.right()), btm = std::min(a.bottom(), b.bottom());
    if (l >= r || t >= btm) return fallback;
    return PxRect{int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

std::optional<PxRect> work_area(Display* dpy, Window root) {
    auto wa = x11::get_long_property(dpy, root, "_NET_WORKAREA", XA_CARDINAL);
    if (wa.size() < 4) return std::nullopt;
    auto cur = x11::get_long_property(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    std::size_t desk = cur.empty() ? 0 : std::size_t(cur[0]);
    if (wa.size() < (desk + 1) * 4) desk = 0;
    const long* v = wa.data() + desk * 4;
    return PxRect{int32_t(v[0]), int32_t(v[1]), int32_t(std::max(v[2], 0L)), int32_t(std::max(v[3], 0L))};
}

// The listings' own connection. Listings come often (twice a second while a recording runs), and
// a new connection for each would be a new chance for the server to go away while Xlib opens
// it, which ends the process: the connection is kept, and opened again when its server went
// away or DISPLAY names another server.
struct Listing {
    std::mutex mu;
    std::optional<x11::Connection> conn;
    std::string display;
};

Display* listing_display(Listing& l) {
    const char* name = std::getenv("DISPLAY");
    const std::string display = name ? name : "";
    if (l.conn && (x11::connection_lost(l.conn->get()) || display != l.display)) l.conn.reset();
    if (!l.conn) {
        auto c = x11::Connection::open();
        if (!c) return nullptr;
        l.conn = std::move(*c);
        l.display = display;
    }
    return l.conn->get();
}

// The root window's size as the server has it now (the connection's own figures date from when
// it opened).
PxRect root_rect(Display* dpy, Window root) {
    Window r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth))
        return PxRect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    return PxRect{0, 0, int32_t(w), int32_t(h)};
}

std::vector<Monitor> list_on(Display* dpy) {
    std::vector<Monitor> list;
    const Window root = DefaultRootWindow(dpy);
    // The windows' scale: a DPI below 96 counts as 96, as the GUI's points do.
    const float scale = static_cast<float>(std::max(x11::xft_dpi(dpy), 96.0) / 96.0);
    const auto work = work_area(dpy, root);

    int event_base, error_base, n = 0;
    XRRMonitorInfo* mons = nullptr;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) mons = XRRGetMonitors(dpy, root, True, &n);
    if (!mons || n == 0) {
        if (mons) XRRFreeMonitors(mons);
        // No RandR monitors: the whole screen is one monitor.
        Monitor m;
        m.name = "screen";
        m.rect = root_rect(dpy, root);
        m.work = work ? intersect_or(m.rect, *work, m.rect) : m.rect;
        m.scale = scale;
        m.primary = true;
        list.push_back(m);
        return list;
    }
    for (int i = 0; i < n; ++i) {
        Monitor m;
        char* name = mons[i].name != None ? XGetAtomName(dpy, mons[i].name) : nullptr;
        m.name = name ? name : "monitor-" + std::to_string(i);
        if (name) XFree(name);
        m.handle = mons[i].name;
        m.rect = PxRect{mons[i].x, mons[i].y, std::max(mons[i].width, 0), std::max(mons[i].height, 0)};
        m.work = work ? intersect_or(m.rect, *work, m.rect) : m.rect;
        m.scale = scale > 0 ? scale : 1.0f;
        m.primary = mons[i].primary != 0;
        list.push_back(std::move(m));
    }
    XRRFreeMonitors(mons);
    sort_monitors(list);
    return list;
}

}  // namespace

std::vector<Monitor> list_monitors() {
    static Listing listing;
    std::lock_guard lock(listing.mu);
    Display* dpy = listing_display(listing);
    if (!dpy) return {};
    auto list = list_on(dpy);
    // The kept connection's server went away (a new one may serve the display now): once more,
    // on a fresh connection.
    if (x11::connection_lost(dpy)) {
        dpy = listing_display(listing);
        list = dpy ? list_on(dpy) : std::vector<Monitor>();
    }
    return list;
}

PxRect virtual_desktop_rect() {
    auto list = list_monitors();
    PxRect fallback;
    if (list.empty()) {
        // No monitors listed: the root window's size, as the server reports it.
        if (auto conn = x11::Connection::open()) {
            Display* dpy = conn->get();
            fallback = PxRect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
        }
    }
    return fold_virtual_rect(list, fallback);
}

}  // namespace qm::monitors
