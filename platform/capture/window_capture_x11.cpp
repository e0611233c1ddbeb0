// Window capture on X11.
#include "platform/x11/xlib.hpp"

#include "core/base/log.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/window_capture.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {
constexpr const char* kTarget = "quillmark_platform::capture";

// The top-level ancestor of a window: the window manager's frame when it reparents.
Window toplevel_of(Display* dpy, Window w) {
    const Window root = DefaultRootWindow(dpy);
    for (;;) {
        Window r, parent;
        Window* kids = nullptr;
        unsigned n;
        if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) return w;
        if (kids) XFree(kids);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

Rgba crop_to_frame(Rgba image, WindowHandle hwnd) {
    auto frame = window_util::frame_bounds(hwnd);
    if (!frame) return image;
    if (image.width() == uint32_t(frame->w) && image.height() == uint32_t(frame->h)) return image;
    if (log::enabled(log::Level::Debug) && image.width() > uint32_t(frame->w) && image.height() > uint32_t(frame->h))
        log::debug(kTarget, "WGC frame {}x{} differs from frame bounds {}x{}; keeping full frame", image.width(),
                   image.height(), frame->w, frame->h);
    return image;
}
}  // namespace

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
    x11::ErrorTrap trap(dpy);
    const Window top = toplevel_of(dpy, Window(hwnd));
    XWindowAttributes a{};
    const bool got = XGetWindowAttributes(dpy, top, &a) != 0;
    if (trap.sync_error() != 0 || !got)
        return Error("window cannot be captured (minimized, protected or closed): no such window");
    if (a.map_state != IsViewable)
        return Error("window cannot be captured (minimized, protected or closed): the window is not shown");
    if (a.width <= 0 || a.height <= 0) return Error("window has no visible area");
    // Automatic redirection gives the window storage of its own, so covered parts are kept; a
    // compositing manager may have redirected it already, which serves as well.
    XCompositeRedirectWindow(dpy, top, CompositeRedirectAutomatic);
    const bool redirected = trap.sync_error() == 0;
    const Pixmap pm = XCompositeNameWindowPixmap(dpy, top);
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
    XDestroyImage(img);
    if (!ok) return Error("unsupported window frame format DXGI_FORMAT(0)");
    if (argb) straighten_alpha(out.data(), out.size());
    return Rgba::from_raw(uint32_t(a.width), uint32_t(a.height), std::move(out));
}

Result<Rgba> capture_window(WindowHandle hwnd, bool with_cursor) {
    if (hwnd == 0) return Error("null window handle");
    std::string wgc_error;
    if (wgc_memo::hung_recently()) {
        wgc_error = "XComposite skipped (it hung on this PC recently)";
    } else {
        auto r = wgc_guard().run<Result<Rgba>>("quillmark-wgc", std::chrono::seconds(5),
                                               [hwnd] { return composite_window_thread(hwnd); });
        if (auto* res = std::get_if<Result<Rgba>>(&r)) {
            if (res->ok()) {
                wgc_memo::clear_note();
                Rgba img = std::move(*res).value();
                if (with_cursor)
                    if (auto frame = window_util::frame_bounds(hwnd))
                        if (auto shot = cursor_shot()) draw_cursor(img, frame->x, frame->y, *shot);
                return crop_to_frame(std::move(img), hwnd);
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
    // The fallback copies the window's area from the screen.
    auto frame = window_util::frame_bounds(hwnd);
    if (!frame) return Error("window has no bounds");
    if (frame->w <= 0 || frame->h <= 0) return Error("window has no visible area");
    Rgba img = QM_TRY(grab_gdi(*frame));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, frame->x, frame->y, *shot);
    return crop_to_frame(std::move(img), hwnd);
}

}  // namespace qm::capture
