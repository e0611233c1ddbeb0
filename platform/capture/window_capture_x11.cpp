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
// How long a redirected window's drawing has to pause before it counts as done: the parts of one
// redraw follow each other far closer than this.
constexpr std::chrono::milliseconds kQuietTime{100};
// A window that never pauses (an animation, a video) counts as drawn this long after it first
// was: its drawing of what was hidden came first.
constexpr std::chrono::milliseconds kBusyLimit{500};

// The screen rectangle of the window's top-level ancestor with its border: the area both
// captures read, whose top-left pixel is the image's.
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
    return PxRect{rx - a.border_width, ry - a.border_width, std::max(a.width + 2 * a.border_width, 0),
                  std::max(a.height + 2 * a.border_width, 0)};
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

// Calls `fn` with the screen region of every window that the screen shows above the top-level
// window `top`: the root's viewable children stacked above it, managed or not (menus, tooltips
// and notifications are override-redirect windows outside the window manager's lists), each with
// its border and cut to its shape. Root coordinates.
template <class Fn>
void for_each_window_above(Display* dpy, Window root, Window top, Fn&& fn) {
    int shape_event = 0, shape_error = 0;
    const bool shapes = XShapeQueryExtension(dpy, &shape_event, &shape_error) != 0;
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root_ret, &parent, &kids, &n)) return;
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
        XRegionHandle area;
        Bool bounding = False, clip = False;
        int bx, by, cx, cy;
        unsigned bw, bh, cw, ch;
        int count = 0, ordering = 0;
        XRectangle* rects = nullptr;
        if (shapes && XShapeQueryExtents(dpy, kids[i], &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) &&
            bounding) {
            // A shaped window shows only its shape (none at all when the shape is empty, as for a
            // window hidden by cutting its shape away). Shape rectangles are relative to the
            // window's inside corner.
            rects = XShapeGetRectangles(dpy, kids[i], ShapeBounding, &count, &ordering);
            for (int r = 0; r < count; ++r)
                area.add(k.x + k.border_width + rects[r].x, k.y + k.border_width + rects[r].y, rects[r].width,
                         rects[r].height);
            if (rects) XFree(rects);
        } else {
            area.add(k.x, k.y, k.width + 2 * k.border_width, k.height + 2 * k.border_width);
        }
        if (!area.empty()) fn(area);
    }
    if (kids) XFree(kids);
}

// The screen copy shows whatever lies above the window: a window that others cover, or that is
// no longer on the screen, cannot be read that way, and the capture fails rather than returning
// another window's pixels. Every window the screen shows above it counts, the window manager's
// or not.
Result<void> screen_copy_shows_window(WindowHandle hwnd, const PxRect& window) {
    auto conn = x11::Connection::open();
    if (!conn) return std::move(conn).error();
    Display* dpy = conn->get();
    x11::ErrorTrap trap(dpy);
    XWindowAttributes a{};
    const Window top = x11::top_level_or_self(dpy, Window(hwnd));
    const bool got = XGetWindowAttributes(dpy, top, &a) != 0;
    if (trap.sync_error() != 0 || !got || a.map_state != IsViewable)
        return Error("window cannot be captured (minimized, protected or closed): the window is not shown");
    XRegionHandle rect;
    rect.add(window.x, window.y, window.w, window.h);
    std::size_t covering = 0;
    for_each_window_above(dpy, a.root, top, [&](XRegionHandle& area) {
        XRegionHandle overlap;
        XIntersectRegion(area.r, rect.r, overlap.r);
        if (!overlap.empty()) ++covering;
    });
    trap.sync_error();
    if (covering != 0)
        return Error(fmt::format(
            "window cannot be captured from the screen: {} other window(s) cover part of it", covering));
    return {};
}

// The screen copy has nothing of the window where it lies past the screen's edge: those parts
// come out black, which the log says.
void warn_off_screen(const PxRect& window) {
    auto conn = x11::Connection::open();
    if (!conn) return;
    Display* dpy = conn->get();
    const PxRect screen{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    const auto on = window.intersect(screen);
    const int64_t shown = on ? int64_t(on->w) * on->h : 0;
    if (shown == int64_t(window.w) * window.h) return;
    log::warn(kTarget, "{} of the window's {}x{} pixels lie off the screen; the screen copy shows them black",
              int64_t(window.w) * window.h - shown, window.w, window.h);
}

// The part of the top-level window `top` (at `x`, `y` on the root, `a` its attributes) that the
// screen does not show: covered by a window stacked above it, or outside the root window. Window
// coordinates. These are the parts whose pixels a newly redirected window has to draw again.
void hidden_part(Display* dpy, Window top, const XWindowAttributes& a, int x, int y, XRegionHandle& out) {
    out.add(0, 0, a.width, a.height);
    XRegionHandle shown;
    XWindowAttributes ra{};
    XGetWindowAttributes(dpy, a.root, &ra);
    shown.add(-x, -y, ra.width, ra.height);
    for_each_window_above(dpy, a.root, top, [&](XRegionHandle& area) {
        XOffsetRegion(area.r, -x, -y);
        XSubtractRegion(shown.r, area.r, shown.r);
    });
    XSubtractRegion(out.r, shown.r, out.r);
}

// Adds to `out` the parts of window `w` and its descendants that keep their pixels in backing
// store. `ox`, `oy` place the inside corner of `w`'s parent and `clip` is what the parent shows of
// its children, both in the inside coordinates of the top-level window whose subtree is walked.
void add_backing_store(Display* dpy, Window w, int ox, int oy, const PxRect& clip, int depth, XRegionHandle& out) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput) return;
    const int x = ox + a.x, y = oy + a.y, bw = a.border_width;
    const auto shown = PxRect{x, y, a.width + 2 * bw, a.height + 2 * bw}.intersect(clip);
    if (!shown) return;
    if (a.backing_store != NotUseful) {
        // The pixels of the whole subtree are kept with it.
        out.add(shown->x, shown->y, shown->w, shown->h);
        return;
    }
    const auto inside = PxRect{x + bw, y + bw, a.width, a.height}.intersect(*shown);
    if (depth == 0 || !inside) return;
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) add_backing_store(dpy, kids[i], x + bw, y + bw, *inside, depth - 1, out);
    if (kids) XFree(kids);
}

// The part of the top-level window `top` (`a` its attributes; window coordinates) that the server
// paints itself when the window is redirected, so that no client draws there afterwards:
// - what windows that asked for backing store show (an image viewer's, or a client's inside a
//   window manager's frame), when the server keeps it at all: it puts back the pixels it kept;
// - the decorations of a window manager's frame round the client `client`: a manager keeps them
//   as the backgrounds of its frame's windows (openbox does), and draws nothing there on the
//   Expose event; one that draws them then does so at once, and its damage, like any, holds the
//   wait for its quiet time.
void server_painted_part(Display* dpy, Window top, Window client, const XWindowAttributes& a, XRegionHandle& out) {
    const PxRect whole{0, 0, a.width, a.height};
    if (client != top) {
        XWindowAttributes c{};
        int cx = 0, cy = 0;
        Window child = 0;
        if (XGetWindowAttributes(dpy, client, &c) && XTranslateCoordinates(dpy, client, top, 0, 0, &cx, &cy, &child)) {
            XRegionHandle frame, inside;
            frame.add(whole.x, whole.y, whole.w, whole.h);
            inside.add(cx - c.border_width, cy - c.border_width, c.width + 2 * c.border_width,
                       c.height + 2 * c.border_width);
            XSubtractRegion(frame.r, inside.r, frame.r);
            XUnionRegion(out.r, frame.r, out.r);
        }
    }
    if (DoesBackingStore(a.screen) == NotUseful) return;
    // A client lies at most a few windows deep in a window manager's frame.
    constexpr int kDepth = 3;
    // The top-level window's own corner (its position `a.x`, `a.y` counts from its parent, the
    // root) lies its border's width before its inside.
    add_backing_store(dpy, top, -a.x - a.border_width, -a.y - a.border_width, whole, kDepth, out);
}

// What a wait for a redirected window's repaint saw.
enum class Repaint {
    // The window drew every hidden part (or its client drew over the background the server
    // painted there), and then drew nothing more for a while.
    Drawn,
    // The server painted the window's background over its hidden parts, but its client did not
    // draw over them before the deadline.
    BackgroundOnly,
    // Parts stayed unpainted until the deadline.
    Missing,
};

// Waits until the window has drawn every part of `hidden` again, or until the deadline.
//
// A window with a background has it painted by the server over every part the redirection
// exposed, at once and while the server handles the redirection itself; its client draws its
// content (the text of a terminal) only later, on the Expose event. Damage reported before the
// request `client_serial` (which ended the server grab round the redirection) is that
// background; only damage from then on over a hidden part shows that the client has drawn. The
// parts in `restored` are the exception: the server paints their real pixels, also while it
// handles the redirection (server_painted_part), so damage there tells neither. A
// window without a background (a toolkit's) has nothing there until its client draws it. Either
// way the drawing of one Expose event may come as many damage reports, so the window counts as
// drawn once no more damage arrived for a short quiet time (or, for a window that never stops
// drawing, a while after it first was).
Repaint wait_for_repaint(Display* dpy, int damage_event, Damage damage, const XRegionHandle& hidden,
                         const XRegionHandle& restored, unsigned long client_serial,
                         std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    XRegionHandle painted, missing, exposed;
    XSubtractRegion(hidden.r, restored.r, exposed.r);
    bool background = false, client_drew = false;
    auto last_damage = Clock::now();
    std::optional<Clock::time_point> drawn_at;
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damage_event + XDamageNotify) continue;
            const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
            if (d->damage != damage) continue;
            XRegionHandle area;
            area.add(d->area.x, d->area.y, d->area.width, d->area.height);
            XUnionRegion(painted.r, area.r, painted.r);
            last_damage = Clock::now();
            XIntersectRegion(area.r, exposed.r, area.r);
            if (area.empty()) continue;
            if (d->serial < client_serial) background = true;
            else client_drew = true;
        }
        XSubtractRegion(hidden.r, painted.r, missing.r);
        const bool drawn = missing.empty() && (!background || client_drew);
        const auto now = Clock::now();
        if (drawn && !drawn_at) drawn_at = now;
        if (drawn && (now - last_damage >= kQuietTime || now - *drawn_at >= kBusyLimit || now >= deadline))
            return Repaint::Drawn;
        if (now >= deadline) return missing.empty() ? Repaint::BackgroundOnly : Repaint::Missing;
        const auto until = drawn ? std::min({deadline, last_damage + kQuietTime, *drawn_at + kBusyLimit}) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, int(std::clamp<int64_t>(left + 1, 1, 50)));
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
    // Windows of the subtree may go while it is walked: that is no failure of the redirection.
    XRegionHandle restored;
    if (!had_pixmap) {
        x11::ErrorTrap walk(dpy);
        server_painted_part(dpy, top, Window(hwnd), a, restored);
        walk.sync_error();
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
        // The server is held for the redirection alone, so that no client draws before the
        // background it paints has been reported: damage from a request after the grab is the
        // client's own drawing.
        XGrabServer(dpy);
        XCompositeRedirectWindow(dpy, top, CompositeRedirectAutomatic);
        redirected = trap.sync_error() == 0;
        const unsigned long client_serial = NextRequest(dpy);
        XUngrabServer(dpy);
        XFlush(dpy);
        if (damage != 0) {
            if (redirected) {
                const Repaint seen = wait_for_repaint(dpy, damage_event, damage, hidden, restored, client_serial,
                                                      std::chrono::steady_clock::now() + kRepaintWait);
                if (seen != Repaint::Drawn)
                    log::warn(kTarget, "the window did not draw its covered parts within {} ms; they may show {}",
                              kRepaintWait.count(),
                              seen == Repaint::BackgroundOnly ? "only its background" : "what covered it");
            }
            XDamageDestroy(dpy, damage);
        }
        pm = XCompositeNameWindowPixmap(dpy, top);
    }
    // The pixmap holds the window with its border (a window without a window manager's frame
    // may have one), its top-left pixel the border's.
    const int width = a.width + 2 * a.border_width, height = a.height + 2 * a.border_width;
    XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    const int get_err = trap.sync_error();
    XFreePixmap(dpy, pm);
    if (redirected) XCompositeUnredirectWindow(dpy, top, CompositeRedirectAutomatic);
    XSync(dpy, False);
    if (!img) return Error("window cannot be captured (minimized, protected or closed): " + x11::error_text(dpy, get_err));
    std::vector<uint8_t> out(std::size_t(width) * height * 4);
    // A window's alpha makes it translucent only where a compositing manager blends it over what
    // lies below; without one the screen shows its colour bits as they are, and so does the image.
    const bool argb = a.depth == 32 && window_util::compositing_active();
    const bool ok = img->bits_per_pixel == 32 &&
                    bgra_to_rgba_parallel(argb ? kFormatBgra8 : kFormatBgrx8, reinterpret_cast<uint8_t*>(img->data),
                                          std::size_t(img->bytes_per_line) * img->height, std::size_t(img->bytes_per_line),
                                          uint32_t(width), uint32_t(height), argb, 80.0f, out.data(), out.size(),
                                          std::size_t(width) * 4);
    const int bits = img->bits_per_pixel;
    XDestroyImage(img);
    if (!ok) return Error(fmt::format("unsupported window pixel layout ({} bits per pixel)", bits));
    if (argb) straighten_alpha(out.data(), out.size());
    return Rgba::from_raw(uint32_t(width), uint32_t(height), std::move(out));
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
    warn_off_screen(*window);
    Rgba img = QM_TRY(grab_gdi(*window));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, window->x, window->y, *shot);
    return crop_to_frame(std::move(img), *window, hwnd);
}

}  // namespace qm::capture
