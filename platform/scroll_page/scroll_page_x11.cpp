// The scroll-page window over Xlib.
#include "platform/scroll_page/scroll_page.hpp"

#include <algorithm>
#include <cstring>

#include "platform/x11/x11.hpp"
#include "platform/x11/xlib.hpp"

namespace qm::scroll_page {
namespace {

// Draws the frame at `position` into the window (24-bit TrueColor, BGRX words).
void draw(Display* dpy, Window w, GC gc, const PageWindow& window, uint64_t position, std::vector<uint8_t>& buffer) {
    const Rgba frame = window.frame(position);
    const uint32_t W = frame.width(), H = frame.height();
    // The caller's buffer is reused from draw to draw, so frames of one size allocate only once.
    buffer.resize(std::size_t(W) * H * 4);
    for (std::size_t i = 0; i < std::size_t(W) * H; ++i) {
        const uint8_t* p = frame.data().data() + i * 4;
        // Swaps red and blue: an opaque red pixel 255, 0, 0, 255 becomes 0, 0, 255, 0.
        buffer[i * 4 + 0] = p[2];
        buffer[i * 4 + 1] = p[1];
        buffer[i * 4 + 2] = p[0];
        buffer[i * 4 + 3] = 0;
    }
    const int screen = DefaultScreen(dpy);
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(buffer.data()),
                               W, H, 32, int(W * 4));
    if (!img) return;
    XPutImage(dpy, w, gc, img, 0, 0, 0, 0, W, H);
    // XDestroyImage frees the data pointer too, which here belongs to the vector.
    img->data = nullptr;  // the buffer is ours
    XDestroyImage(img);
    XFlush(dpy);
}

}  // namespace

Status run(const PageWindow& window) {
    auto conn = QM_TRY(x11::Connection::open());
    Display* dpy = conn.get();
    const int screen = DefaultScreen(dpy);
    const Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 40, 40, window.width, window.height, 0, 0, 0);
    XStoreName(dpy, w, "scroll-page");
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    // Equal minimum and maximum sizes ask the window manager to keep the window from being
    // resized.
    hints.min_width = hints.max_width = int(window.width);
    hints.min_height = hints.max_height = int(window.height);
    XSetWMNormalHints(dpy, w, &hints);
    Atom wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    // With this protocol set, closing the window arrives as a ClientMessage that ends the loop
    // below, instead of the window manager cutting the connection.
    XSetWMProtocols(dpy, w, &wm_delete, 1);
    // Selected before the window is mapped, so that the first Expose is not missed.
    XSelectInput(dpy, w, ExposureMask | ButtonPressMask | StructureNotifyMask);
    XMapWindow(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    std::vector<uint8_t> buffer;
    uint64_t position = 0;
    bool announced = false;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // A count above 0 means more Expose events of the same series follow; the whole frame is
        // drawn once, at the last.
        if (ev.type == Expose && ev.xexpose.count == 0) {
            draw(dpy, w, gc, window, position, buffer);
            if (!announced) {
                announced = true;
                // Waits until the server has handled the first frame, so on_ready is not called
                // before it is drawn. The position is then asked for, as the window manager may
                // have placed the window elsewhere than at 40, 40.
                XSync(dpy, False);
                int x = 0, y = 0;
                Window child;
                XTranslateCoordinates(dpy, w, RootWindow(dpy, screen), 0, 0, &x, &y, &child);
                if (window.on_ready) window.on_ready(w, x, y);
            }
        } else if (ev.type == ButtonPress && (ev.xbutton.button == 4 || ev.xbutton.button == 5)) {
            const int64_t delta = ev.xbutton.button == 4 ? -int64_t(window.rows_per_notch) : int64_t(window.rows_per_notch);
            // Signed arithmetic lets a step above the top be clamped instead of wrapping: from 30,
            // a notch up of 53 gives -23, then 0. With last_position 1000, a notch down from 980
            // gives 1033, then 1000.
            position = uint64_t(std::clamp<int64_t>(int64_t(position) + delta, 0, int64_t(window.last_position)));
            draw(dpy, w, gc, window, position, buffer);
        } else if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == wm_delete) {
            break;
        }
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, w);
    return ok();
}

}  // namespace qm::scroll_page
