// The plain screen grab and the cursor image on X11. One process-wide connection serves them,
// used under a lock; its shared-memory segment is kept between grabs of the same size.
#include "platform/x11/xlib.hpp"

#include <algorithm>
#include <mutex>

#include "core/base/log.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/session.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {
constexpr const char* kTarget = "quillmark_platform::capture";

struct GrabState {
    std::mutex mu;
    std::optional<x11::Connection> conn;
    x11::ScreenImage image;
};

GrabState& state() {
    static GrabState s;
    return s;
}

Result<Display*> display_locked(GrabState& s);

// Runs `use` on the connection, and once more on a new one when the connection's server turned
// out to have gone away during it: a connection learns that its server is gone only from a call
// that fails, and the grab that meets the loss reads the next server instead of failing.
template <class Fn>
auto with_display_locked(GrabState& s, Fn&& use) -> decltype(use(static_cast<Display*>(nullptr))) {
    for (int attempt = 0;; ++attempt) {
        auto dpy = display_locked(s);
        if (!dpy) return std::move(dpy).error();
        auto r = use(*dpy);
        if (r.ok() || attempt > 0 || !x11::connection_lost(*dpy)) return r;
    }
}

Result<Display*> display_locked(GrabState& s) {
    // A connection whose server went away is of no further use: the next server is tried.
    if (s.conn && x11::connection_lost(s.conn->get())) {
        s.image = x11::ScreenImage();
        s.conn.reset();
    }
    if (!s.conn) {
        auto c = x11::Connection::open();
        if (!c) return std::move(c).error();
        s.conn = std::move(*c);
    }
    return s.conn->get();
}
}  // namespace

Result<Rgba> grab_gdi(PxRect rect) {
    if (rect.w <= 0 || rect.h <= 0) return Error("empty capture rect");
    auto& s = state();
    std::lock_guard lock(s.mu);
    return with_display_locked(s, [&](Display* dpy) -> Result<Rgba> {
        const int64_t sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));

        // Off-screen parts read as opaque black, as a screen copy of them would.
        std::vector<uint8_t> out;
        const std::size_t bytes = std::size_t(rect.w) * std::size_t(rect.h) * 4;
        out.reserve(bytes);
        x11::map_pages_now(out.data(), bytes, true);
        out.resize(bytes);
        const int64_t l = std::max<int64_t>(rect.x, 0), t = std::max<int64_t>(rect.y, 0);
        const int64_t r = std::min<int64_t>(rect.right(), sw), b = std::min<int64_t>(rect.bottom(), sh);
        // A rectangle wholly on the screen is written whole by the conversion below.
        if (l != rect.x || t != rect.y || r != rect.right() || b != rect.bottom())
            for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
        if (l < r && t < b) {
            const unsigned w = unsigned(r - l), h = unsigned(b - t);
            auto read = s.image.read(dpy, 0, int(l), int(t), w, h);
            if (!read.ok()) return std::move(read).error();
            const std::size_t dst_stride = std::size_t(rect.w) * 4;
            const std::size_t offset = std::size_t(t - rect.y) * dst_stride + std::size_t(l - rect.x) * 4;
            bgra_to_rgba_parallel(kFormatBgrx8, s.image.data(), s.image.size(), s.image.stride(), w, h, false, 80.0f,
                                  out.data() + offset, out.size() - offset, dst_stride);
        }
        return Rgba::from_raw(uint32_t(rect.w), uint32_t(rect.h), std::move(out));
    });
}

Result<bool> with_screen_rows(PxRect rect, const std::function<Status(const uint8_t*, std::size_t)>& use) {
    if (rect.w <= 0 || rect.h <= 0) return false;
    auto& s = state();
    std::lock_guard lock(s.mu);
    return with_display_locked(s, [&](Display* dpy) -> Result<bool> {
        const int64_t sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
        if (rect.x < 0 || rect.y < 0 || rect.right() > sw || rect.bottom() > sh) return false;
        QM_TRY(s.image.read(dpy, 0, rect.x, rect.y, unsigned(rect.w), unsigned(rect.h)));
        QM_TRY(use(s.image.data(), s.image.stride()));
        return true;
    });
}

std::optional<CursorShot> cursor_shot() {
    auto& s = state();
    std::unique_lock lock(s.mu);
    auto dpy_r = display_locked(s);
    if (!dpy_r) {
        log::debug(kTarget, "cursor_shot: {}", dpy_r.error().to_string());
        return std::nullopt;
    }
    Display* dpy = *dpy_r;
    int ev, err;
    if (!XFixesQueryExtension(dpy, &ev, &err)) {
        log::debug(kTarget, "cursor_shot: {}", "the X server has no XFIXES extension");
        return std::nullopt;
    }
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
    lock.unlock();
    if (!ci) {
        log::debug(kTarget, "cursor_shot: {}", "XFixesGetCursorImage failed");
        return std::nullopt;
    }
    std::optional<CursorShot> shot;
    // X draws the cursor image at the size it gets, so the nominal width is the image's own.
    const auto mon = monitors::monitor_at(ci->x, ci->y);
    const auto g = cursor_draw_geometry(ci->width, ci->height, ci->xhot, ci->yhot, mon ? mon->scale : 1.0f, ci->width);
    if (g && g->width == ci->width && g->height == ci->height) {
        // Pixels are premultiplied ARGB in longs; straighten them into RGBA.
        std::vector<uint8_t> px(std::size_t(ci->width) * ci->height * 4);
        for (std::size_t i = 0; i < std::size_t(ci->width) * ci->height; ++i) {
            const unsigned long p = ci->pixels[i];
            px[i * 4 + 0] = uint8_t(p >> 16);
            px[i * 4 + 1] = uint8_t(p >> 8);
            px[i * 4 + 2] = uint8_t(p);
            px[i * 4 + 3] = uint8_t(p >> 24);
        }
        // A fully transparent cursor is an invisible one, not an opaque black square.
        bool visible = false;
        for (std::size_t i = 3; i < px.size() && !visible; i += 4) visible = px[i] != 0;
        if (visible) {
            straighten_alpha(px.data(), px.size());
            CursorShot c;
            c.image = Rgba::from_raw(ci->width, ci->height, std::move(px));
            c.hotspot_x = g->hotspot_x;
            c.hotspot_y = g->hotspot_y;
            c.x = ci->x - c.hotspot_x;
            c.y = ci->y - c.hotspot_y;
            shot = std::move(c);
        }
    }
    XFree(ci);
    return shot;
}

void release_connections() {
    service().drop_session();
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.image = x11::ScreenImage();
    s.conn.reset();
}

Result<std::pair<int32_t, int32_t>> pointer_position() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    Display* dpy = QM_TRY(display_locked(s));
    Window root_ret, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
        return Error("the pointer is on another screen");
    return std::pair<int32_t, int32_t>{rx, ry};
}

}  // namespace qm::capture
