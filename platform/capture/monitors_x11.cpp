// Listing monitors from the X server: RandR monitors (one per CRTC group, or the whole screen
// when RandR has none), the EWMH work area of the current desktop, and Xft.dpi for the scale.
#include "platform/x11/xlib.hpp"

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

}  // namespace

std::vector<Monitor> list_monitors() {
    std::vector<Monitor> list;
    auto conn = x11::Connection::open();
    if (!conn) return list;
    Display* dpy = conn->get();
    const Window root = DefaultRootWindow(dpy);
    const float scale = static_cast<float>(x11::xft_dpi(dpy) / 96.0);
    const auto work = work_area(dpy, root);

    int event_base, error_base, n = 0;
    XRRMonitorInfo* mons = nullptr;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) mons = XRRGetMonitors(dpy, root, True, &n);
    if (!mons || n == 0) {
        if (mons) XRRFreeMonitors(mons);
        // No RandR monitors: the whole screen is one monitor.
        Monitor m;
        m.name = "screen";
        m.rect = PxRect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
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
