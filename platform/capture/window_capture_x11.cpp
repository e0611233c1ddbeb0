// Window capture on X11.
#include "platform/x11/xlib.hpp"

#include <fmt/core.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <optional>

#include "core/base/log.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/window_capture.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {
constexpr const char* kTarget = "quillmark_platform::capture";

std::atomic<bool> g_composite_refused{false};

// How long a newly redirected window has to draw what the screen did not show of it: the wait
// for a window's first frame, well inside the capture helper's own deadline.
constexpr std::chrono::milliseconds kRepaintWait{2000};

// The screen rectangle of the window's top-level ancestor: the area both captures read, whose
// top-left pixel is the image's.
std::optional<PxRect> toplevel_rect(WindowHandle hwnd) {
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    Display* dpy = conn->get();
    x11::ErrorTrap trap(dpy);
    const Window top = x11::top_level_or_self(dpy, Window(hwnd));
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, top, &a)) return std::nullopt;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, top, a.root, 0, 0, &rx, &ry, &child);
    if (trap.sync_error() != 0) return std::nullopt;
    return PxRect{rx - a.border_width, ry - a.border_width, std::max(a.width, 0), std::max(a.height, 0)};
}

// The image of the top-level rectangle `window` cut to the window's visible frame, which a window
// manager may draw inside a larger top-level window.
Rgba crop_to_frame(Rgba image, const PxRect& window, WindowHandle hwnd) {
    auto frame = window_util::frame_bounds(hwnd);
    if (!frame) return image;
    if (image.width() == uint32_t(frame->w) && image.height() == uint32_t(frame->h)) return image;
    if (image.width() == uint32_t(window.w) && image.height() == uint32_t(window.h))
        return image.crop(PxRect{std::max(frame->x - window.x, 0), std::max(frame->y - window.y, 0), frame->w, frame->h});
    if (log::enabled(log::Level::Debug) && image.width() > uint32_t(frame->w) && image.height() > uint32_t(frame->h))
        log::debug(kTarget, "window frame {}x{} differs from frame bounds {}x{}; keeping full frame", image.width(),
                   image.height(), frame->w, frame->h);
    return image;
}

// The screen copy shows whatever lies above the window: a window that others cover, or that is
// no longer on the screen, cannot be read that way, and the capture fails rather than returning
// another window's pixels.
Result<void> screen_copy_shows_window(WindowHandle hwnd, const PxRect& window) {
    {
        auto conn = x11::Connection::open();
        if (!conn) return std::move(conn).error();
        Display* dpy = conn->get();
        x11::ErrorTrap trap(dpy);
        XWindowAttributes a{};
        const bool got = XGetWindowAttributes(dpy, x11::top_level_or_self(dpy, Window(hwnd)), &a) != 0;
        if (trap.sync_error() != 0 || !got || a.map_state != IsViewable)
            return Error("window cannot be captured (minimized, protected or closed): the window is not shown");
    }
    std::size_t covering = 0;
    for (const auto& w : windows_enum::list_window_rects()) {
        if (w.hwnd == hwnd) break;  // the rest lie below it
        if (w.rect.intersect(window)) ++covering;
    }
    if (covering != 0)
        return Error(fmt::format(
            "window cannot be captured from the screen: {} other window(s) cover part of it", covering));
    return {};
}

// An Xlib region, freed with its owner.
struct XRegionHandle {
    Region r = XCreateRegion();
    XRegionHandle() = default;
    XRegionHandle(const XRegionHandle&) = delete;
    XRegionHandle& operator=(const XRegionHandle&) = delete;
    ~XRegionHandle() { XDestroyRegion(r); }
    void add(int x, int y, int w, int h) {
        if (w <= 0 || h <= 0) return;
        XRectangle rect{short(x), short(y), static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
        XUnionRectWithRegion(&rect, r, r);
    }
    bool empty() const { return XEmptyRegion(r) != 0; }
};

// The part of the top-level window `top` (at `x`, `y` on the root, `a` its attributes) that the
// screen does not show: covered by a sibling stacked above it, or outside the root window. Window
// coordinates. These are the parts whose pixels a newly redirected window has to draw again.
void hidden_part(Display* dpy, Window top, const XWindowAttributes& a, int x, int y, XRegionHandle& out) {
    out.add(0, 0, a.width, a.height);
    XRegionHandle shown;
    XWindowAttributes ra{};
    XGetWindowAttributes(dpy, a.root, &ra);
    shown.add(-x, -y, ra.width, ra.height);
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, a.root, &root_ret, &parent, &kids, &n)) {
        // Children come bottom to top: every viewable one after `top` lies above it.
        bool above = false;
        for (unsigned i = 0; i < n; ++i) {
            if (kids[i] == top) {
                above = true;
                continue;
            }
            XWindowAttributes k{};
            if (!above || !XGetWindowAttributes(dpy, kids[i], &k) || k.map_state != IsViewable || k.c_class != InputOutput)
                continue;
            XRegionHandle cover;
            cover.add(k.x - x, k.y - y, k.width + 2 * k.border_width, k.height + 2 * k.border_width);
            XSubtractRegion(shown.r, cover.r, shown.r);
        }
        if (kids) XFree(kids);
    }
    XSubtractRegion(out.r, shown.r, out.r);
}

// Waits until the window has drawn every part of `hidden` again (the server paints a window's
// background itself; a window without one draws on the Expose event its redirection caused), or
// until the deadline. Answers whether it has.
bool wait_for_repaint(Display* dpy, int damage_event, Damage damage, const XRegionHandle& hidden,
                      std::chrono::steady_clock::time_point deadline) {
    XRegionHandle painted, missing;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damage_event + XDamageNotify) continue;
            const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
            if (d->damage == damage) painted.add(d->area.x, d->area.y, d->area.width, d->area.height);
        }
        XSubtractRegion(hidden.r, painted.r, missing.r);
        if (missing.empty()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, int(std::min<int64_t>(left.count(), 50)));
    }
}
}  // namespace

void set_composite_refused(bool refused) { g_composite_refused.store(refused); }

HangGuard& wgc_guard() {
    static HangGuard* g = new HangGuard();  // never freed: abandoned helpers may still use it
    return *g;
}

Result<Rgba> composite_window_thread(WindowHandle hwnd) {
    auto conn = x11::Connection::open();
    if (!conn) return std::move(conn).error();
    Display* dpy = conn->get();
    int ev, err;
    if (!XCompositeQueryExtension(dpy, &ev, &err))
        return Error("window cannot be captured (minimized, protected or closed): the X server has no Composite");
    Window top = 0;
    XWindowAttributes a{};
    {
        x11::ErrorTrap trap(dpy);
        top = x11::top_level_or_self(dpy, Window(hwnd));
        const bool got = XGetWindowAttributes(dpy, top, &a) != 0;
        if (trap.sync_error() != 0 || !got)
            return Error("window cannot be captured (minimized, protected or closed): no such window");
    }
    if (a.map_state != IsViewable)
        return Error("window cannot be captured (minimized, protected or closed): the window is not shown");
    if (a.width <= 0 || a.height <= 0) return Error("window has no visible area");
    // A window that a compositing manager already redirected has all of its pixels in its pixmap.
    Pixmap pm = 0;
    bool had_pixmap = false;
    {
        x11::ErrorTrap probe(dpy);
        pm = XCompositeNameWindowPixmap(dpy, top);
        had_pixmap = probe.sync_error() == 0;
    }
    x11::ErrorTrap trap(dpy);
    bool redirected = false;
    if (!had_pixmap) {
        // Otherwise automatic redirection gives the window storage of its own, seeded from the screen.
        // What the screen did not show of the window is then exposed: the server repaints
        // backgrounds at once, and applications draw the rest on the Expose event, which is waited
        // for before the read.
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, top, a.root, 0, 0, &x, &y, &child);
        XRegionHandle hidden;
        hidden_part(dpy, top, a, x, y, hidden);
        int damage_event = 0, damage_error = 0;
        Damage damage = 0;
        if (!hidden.empty() && XDamageQueryExtension(dpy, &damage_event, &damage_error))
            damage = XDamageCreate(dpy, top, XDamageReportRawRectangles);
        XCompositeRedirectWindow(dpy, top, CompositeRedirectAutomatic);
        redirected = trap.sync_error() == 0;
        if (damage != 0) {
            if (redirected && !wait_for_repaint(dpy, damage_event, damage, hidden,
                                                std::chrono::steady_clock::now() + kRepaintWait))
                log::warn(kTarget, "the window did not draw its covered parts within {} ms; they may show what covered it",
                          kRepaintWait.count());
            XDamageDestroy(dpy, damage);
        }
        pm = XCompositeNameWindowPixmap(dpy, top);
    }
    XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    const int get_err = trap.sync_error();
    XFreePixmap(dpy, pm);
    if (redirected) XCompositeUnredirectWindow(dpy, top, CompositeRedirectAutomatic);
    XSync(dpy, False);
    if (!img) return Error("window cannot be captured (minimized, protected or closed): " + x11::error_text(dpy, get_err));
    std::vector<uint8_t> out(std::size_t(a.width) * a.height * 4);
    const bool argb = a.depth == 32;
    const bool ok = img->bits_per_pixel == 32 &&
                    bgra_to_rgba_parallel(argb ? kFormatBgra8 : kFormatBgrx8, reinterpret_cast<uint8_t*>(img->data),
                                          std::size_t(img->bytes_per_line) * img->height, std::size_t(img->bytes_per_line),
                                          uint32_t(a.width), uint32_t(a.height), argb, 80.0f, out.data(), out.size(),
                                          std::size_t(a.width) * 4);
    const int bits = img->bits_per_pixel;
    XDestroyImage(img);
    if (!ok) return Error(fmt::format("unsupported window pixel layout ({} bits per pixel)", bits));
    if (argb) straighten_alpha(out.data(), out.size());
    return Rgba::from_raw(uint32_t(a.width), uint32_t(a.height), std::move(out));
}

Result<Rgba> capture_window(WindowHandle hwnd, bool with_cursor) {
    if (hwnd == 0) return Error("null window handle");
    std::string wgc_error;
    if (g_composite_refused.load()) {
        wgc_error = "XComposite refused";
    } else if (wgc_memo::hung_recently()) {
        wgc_error = "XComposite skipped (it hung on this computer recently)";
    } else {
        auto r = wgc_guard().run<Result<Rgba>>("quillmark-wgc", std::chrono::seconds(5),
                                               [hwnd] { return composite_window_thread(hwnd); });
        if (auto* res = std::get_if<Result<Rgba>>(&r)) {
            if (res->ok()) {
                wgc_memo::clear_note();
                Rgba img = std::move(*res).value();
                const auto window = toplevel_rect(hwnd);
                if (!window) return crop_to_frame(std::move(img), PxRect{0, 0, 0, 0}, hwnd);
                if (with_cursor)
                    if (auto shot = cursor_shot()) draw_cursor(img, window->x, window->y, *shot);
                return crop_to_frame(std::move(img), *window, hwnd);
            }
            wgc_error = res->error().to_string();
        } else {
            const auto& e = std::get<HangGuardError>(r);
            switch (e.kind) {
                case HangGuardError::Skipped: wgc_error = "XComposite skipped (" + e.detail + ")"; break;
                case HangGuardError::TimedOut:
                    wgc_memo::note_hang();
                    wgc_error = "XComposite timed out";
                    break;
                default: wgc_error = "XComposite: " + e.to_string(); break;
            }
        }
    }
    log::warn(kTarget, "XComposite failed ({}); falling back to a screen copy", wgc_error);
    // The fallback copies the top-level window's area from the screen, then cuts it to the frame.
    const auto window = toplevel_rect(hwnd);
    if (!window) return Error("window has no bounds");
    if (window->w <= 0 || window->h <= 0) return Error("window has no visible area");
    QM_TRY(screen_copy_shows_window(hwnd, *window));
    Rgba img = QM_TRY(grab_gdi(*window));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, window->x, window->y, *shot);
    return crop_to_frame(std::move(img), *window, hwnd);
}

}  // namespace qm::capture
