// Window capture on X11.
#include "platform/x11/xlib.hpp"

#include <fmt/core.h>

#include <algorithm>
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

// The screen copy shows whatever lies above the window: say so when other windows overlap it.
void note_covering_windows(WindowHandle hwnd, const PxRect& window) {
    std::size_t covering = 0;
    for (const auto& w : windows_enum::list_window_rects()) {
        if (w.hwnd == hwnd) break;  // the rest lie below it
        if (w.rect.intersect(window)) ++covering;
    }
    if (covering != 0)
        log::warn(kTarget,
                  "window capture from the screen: {} other window(s) cover part of the window and show in the image",
                  covering);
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
    x11::ErrorTrap trap(dpy);
    const Window top = x11::top_level_or_self(dpy, Window(hwnd));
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
    Rgba img = QM_TRY(grab_gdi(*window));
    note_covering_windows(hwnd, *window);
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, window->x, window->y, *shot);
    return crop_to_frame(std::move(img), *window, hwnd);
}

}  // namespace qm::capture
