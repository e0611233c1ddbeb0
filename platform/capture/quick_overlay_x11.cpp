// The quick popup's window on X11: an override-redirect window on its own connection and thread.
#include "platform/x11/xlib.hpp"

#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <variant>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/capture/quick_overlay.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/x11/x11.hpp"

namespace qm::quick_overlay {
namespace {
// Shows the frozen desktop in an X window run by its own thread. show prepares a dimmed and a
// bright copy of the image, starts run and waits for its answer, which comes after the first paint
// or on failure. From then on run turns X events into changes of the shared state, and each
// pointer or button change goes through select_at and update_selection to paint. The shared state
// holds screen coordinates, while the selection and painting use window coordinates. close reaches
// the thread only through an X message.
constexpr const char* kClass = "QuillMark.QuickOverlay";
using Answer = std::variant<WindowHandle, Error>;

// Filled by show before the thread starts; after that only the thread uses it, apart from the
// state, which has its own mutex.
struct Popup {
    // The X images point straight into these vectors, so they must not be resized once wrapped and
    // must outlive the images.
    std::vector<uint32_t> dim, bright;  // 0x00RRGGBB per pixel
    PxRect bounds;
    std::vector<PxRect> rects;
    std::shared_ptr<SharedState> state;
    unsigned long border = 0;
    // What is lit on screen now, in window coordinates; rects above are in screen coordinates.
    std::optional<PxRect> selection;

    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    XImage* dim_img = nullptr;
    XImage* bright_img = nullptr;
};

// Edges are compared in 64 bits, and rectangles that merely touch count as not overlapping.
std::optional<PxRect> intersect(const PxRect& a, const PxRect& b) {
    const int64_t l = std::max<int64_t>(a.x, b.x), t = std::max<int64_t>(a.y, b.y);
    const int64_t r = std::min(a.right(), b.right()), btm = std::min(a.bottom(), b.bottom());
    if (l >= r || t >= btm) return std::nullopt;
    return PxRect{int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

// Layers are drawn in order: dim image, bright selection, then border. Each covers part of the one
// before, so the order matters.
void paint(Popup& p, PxRect area) {
    const PxRect all{0, 0, p.bounds.w, p.bounds.h};
    // Callers pass areas that reach past the window, such as a grown selection at its edge; the
    // image copy must stay within the image.
    auto a = intersect(area, all);
    if (!a) return;
    XPutImage(p.dpy, p.win, p.gc, p.dim_img, a->x, a->y, a->x, a->y, unsigned(a->w), unsigned(a->h));
    if (!p.selection) return;
    if (auto s = intersect(*p.selection, *a))
        XPutImage(p.dpy, p.win, p.gc, p.bright_img, s->x, s->y, s->x, s->y, unsigned(s->w), unsigned(s->h));
    // The lock covers only the read, so no drawing happens while the mutex is held.
    bool border;
    {
        std::lock_guard lock(p.state->mu);
        border = draws_border(p.state->state);
    }
    if (!border) return;
    const PxRect& s = *p.selection;
    XSetForeground(p.dpy, p.gc, p.border);
    // The bars lie just outside the selection, 2 pixels thick. For {40, 50, 11, 21} the top bar
    // starts at 38, 48 and is 15 wide, so the horizontal bars fill the corners and the side bars
    // need only the selection's height.
    const XRectangle bars[4] = {
        {short(s.x - 2), short(s.y - 2), static_cast<unsigned short>(s.w + 4), 2},
        {short(s.x - 2), short(s.y + s.h), static_cast<unsigned short>(s.w + 4), 2},
        {short(s.x - 2), short(s.y), 2, static_cast<unsigned short>(s.h)},
        {short(s.x + s.w), short(s.y), 2, static_cast<unsigned short>(s.h)},
    };
    XFillRectangles(p.dpy, p.win, p.gc, const_cast<XRectangle*>(bars), 4);
}

// Three pixels on each side cover the 2-pixel border with one to spare.
PxRect grown(const PxRect& r) { return PxRect{r.x - 3, r.y - 3, r.w + 6, r.h + 6}; }

void update_selection(Popup& p, std::optional<PxRect> next) {
    // Movement within the same window usually leaves the selection as it was, and then nothing is
    // redrawn.
    if (next == p.selection) return;
    const auto old = p.selection;
    // Must be set before painting: paint reads p.selection, so the old area comes back dim except
    // where the new selection covers it.
    p.selection = next;
    // Repaint what the old and the new selection covered, with room for the border.
    if (old) paint(p, grown(*old));
    if (next) paint(p, grown(*next));
}

// Takes window coordinates. The lock ends before update_selection because paint locks the same
// mutex, which is not recursive, and would deadlock.
void select_at(Popup& p, int32_t cx, int32_t cy) {
    std::optional<PxRect> sel;
    {
        std::lock_guard lock(p.state->mu);
        sel = selection_rect(p.state->state, p.rects, Point{p.bounds.x, p.bounds.y}, p.bounds.w, p.bounds.h, cx, cy);
    }
    update_selection(p, sel);
}

// Makes an image header over px without copying: 32 bits per pixel, rows of w * 4 bytes with no
// padding.
XImage* wrap(Display* dpy, std::vector<uint32_t>& px, int w, int h) {
    return XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, reinterpret_cast<char*>(px.data()),
                        unsigned(w), unsigned(h), 32, w * 4);
}

// Every return sets the answer first, since show is blocked on it.
void run(std::shared_ptr<Popup> p, std::promise<Answer> answer) {
    x11::init_threads();
    p->dpy = x11::open_unowned_display();
    if (!p->dpy) {
        answer.set_value(Error("create quick overlay: cannot open the display"));
        return;
    }
    Display* dpy = p->dpy;
    XSetWindowAttributes a{};
    // Keeps the window manager from placing or decorating the window, so it sits exactly at the
    // given bounds.
    a.override_redirect = True;
    a.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask;
    a.cursor = XCreateFontCursor(dpy, XC_crosshair);
    x11::ErrorTrap trap(dpy);
    p->win = XCreateWindow(dpy, DefaultRootWindow(dpy), p->bounds.x, p->bounds.y, unsigned(p->bounds.w),
                           unsigned(p->bounds.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWEventMask | CWCursor, &a);
    // X reports errors late; the round trip here brings up a failed XCreateWindow before the
    // window is used further.
    if (int err = trap.sync_error()) {
        answer.set_value(Error("create quick overlay: " + x11::error_text(dpy, err)));
        x11::close_display(dpy);
        return;
    }
    XStoreName(dpy, p->win, kClass);
    XClassHint hint{const_cast<char*>(kClass), const_cast<char*>(kClass)};
    XSetClassHint(dpy, p->win, &hint);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so an
    // int would not do.
    long pid = getpid();
    XChangeProperty(dpy, p->win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (window_util::hide_from_captures_enabled()) {
        long one = 1;
        XChangeProperty(dpy, p->win, XInternAtom(dpy, "_QUILLMARK_CAPTURE_EXCLUDED", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
    }
    // Must be the same name that close sends.
    const Atom close_atom = XInternAtom(dpy, "_QUILLMARK_CLOSE", False);
    p->gc = XCreateGC(dpy, p->win, 0, nullptr);
    p->dim_img = wrap(dpy, p->dim, p->bounds.w, p->bounds.h);
    p->bright_img = wrap(dpy, p->bright, p->bounds.w, p->bounds.h);

    // The first paint already lights up the window under the pointer.
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask;
    // Fails when the pointer is on another X screen; the popup then starts with no pointer and no
    // selection.
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
        {
            std::lock_guard lock(p->state->mu);
            p->state->state.pointer = Point{rx, ry};
        }
        std::lock_guard lock(p->state->mu);
        // The pointer is in screen coordinates, so the popup's origin is subtracted to get window
        // coordinates.
        p->selection = selection_rect(p->state->state, p->rects, Point{p->bounds.x, p->bounds.y}, p->bounds.w,
                                      p->bounds.h, rx - p->bounds.x, ry - p->bounds.y);
    }
    // Drawing into a window that is not yet visible is lost, so the first paint waits for Expose.
    // XWindowEvent takes only that kind and leaves early input queued for the main loop.
    XMapRaised(dpy, p->win);
    for (XEvent ev;;) {
        XWindowEvent(dpy, p->win, ExposureMask, &ev);
        if (ev.type == Expose) break;
    }
    paint(*p, PxRect{0, 0, p->bounds.w, p->bounds.h});
    // A window the manager ignores is not given the focus by it, so Escape arrives through this
    // grab. The grab needs a viewable window and therefore comes after the wait.
    XGrabKeyboard(dpy, p->win, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Makes the server work through the first paint before show is told that the popup is up.
    XSync(dpy, False);
    answer.set_value(WindowHandle(p->win));

    // Only the close message ends this loop; Escape and clicks just leave their mark in the state.
    for (bool running = true; running;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
            case Expose:
                paint(*p, PxRect{ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height});
                break;
            case MotionNotify: {
                {
                    std::lock_guard lock(p->state->mu);
                    // Stored in screen coordinates, while the selection call below takes the
                    // window coordinates of the same event.
                    p->state->state.pointer = Point{ev.xmotion.x_root, ev.xmotion.y_root};
                }
                select_at(*p, ev.xmotion.x, ev.xmotion.y);
                break;
            }
            case ButtonPress:
                if (ev.xbutton.button != Button1) break;
                {
                    std::lock_guard lock(p->state->mu);
                    auto& s = p->state->state;
                    // A new press starts over: results of an earlier drag or click are cleared
                    // under the same lock, so a reader never sees them mixed.
                    s.drag_start = s.pointer = Point{ev.xbutton.x_root, ev.xbutton.y_root};
                    s.button_down = true;
                    s.drag_end.reset();
                    s.click.reset();
                }
                // With the button down, start and current point coincide, so this lights a single
                // pixel with its border.
                select_at(*p, ev.xbutton.x, ev.xbutton.y);
                break;
            case ButtonRelease:
                if (ev.xbutton.button != Button1) break;
                {
                    std::lock_guard lock(p->state->mu);
                    release_button(p->state->state, ev.xbutton.x_root, ev.xbutton.y_root);
                }
                // After a click drag_start is gone, so this goes back to the window under the
                // pointer; after a drag it keeps the rectangle.
                select_at(*p, ev.xbutton.x, ev.xbutton.y);
                break;
            case KeyPress:
                // Index 0 is the key without modifiers, so Escape counts with Shift held too.
                if (XLookupKeysym(&ev.xkey, 0) == XK_Escape) {
                    {
                        std::lock_guard lock(p->state->mu);
                        p->state->state.escape = true;
                    }
                    // Only hidden: the popup keeps recording until it is closed.
                    XUngrabKeyboard(dpy, CurrentTime);
                    XUnmapWindow(dpy, p->win);
                }
                break;
            case ClientMessage:
                if (Atom(ev.xclient.message_type) == close_atom) running = false;
                break;
            default: break;
        }
    }
    p->dim_img->data = nullptr;  // the pixels belong to the popup, not to Xlib
    p->bright_img->data = nullptr;
    // Would also free the pixel memory if data were still set, and the vectors would then free it
    // again.
    XDestroyImage(p->dim_img);
    XDestroyImage(p->bright_img);
    XFreeGC(dpy, p->gc);
    XDestroyWindow(dpy, p->win);
    x11::close_display(dpy);
    std::lock_guard lock(p->state->mu);
    p->state->ended = true;
}

}  // namespace

Result<QuickOverlay> show(const Rgba& image, PxRect bounds, std::vector<PxRect> rects, uint32_t border_colour) {
    if (bounds.w <= 0 || bounds.h <= 0 || image.width() != uint32_t(bounds.w) || image.height() != uint32_t(bounds.h) ||
        image.data().size() != std::size_t(bounds.w) * bounds.h * 4)
        return Error("frozen image does not match its bounds");
    auto p = std::make_shared<Popup>();
    p->bounds = bounds;
    p->rects = std::move(rects);
    p->state = std::make_shared<SharedState>();
    // COLORREF 0x00BBGGRR to an X pixel 0xRRGGBB.
    const uint32_t c = border_colour & 0xFFFFFF;
    // Swaps the outer bytes and keeps green: 0x112233 becomes 0x332211.
    p->border = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    const std::size_t n = std::size_t(bounds.w) * bounds.h;
    p->dim.resize(n);
    p->bright.resize(n);

    const auto dim = dim_table();
    const uint32_t rows = band_rows(uint32_t(bounds.h), std::thread::hardware_concurrency());
    std::vector<std::thread> bands;
    // 1080 rows on four or more processors give four bands of 270; the last band is cut at the
    // image's height.
    for (uint32_t first = 0; first < uint32_t(bounds.h); first += rows) {
        const uint32_t last = std::min<uint32_t>(first + rows, uint32_t(bounds.h));
        // first and last are copied because the loop changes them; everything else is captured by
        // reference and stays valid until the join below. Bands write separate index ranges, so
        // they need no lock.
        auto convert = [&, first, last] {
            const std::size_t from = std::size_t(first) * bounds.w, to = std::size_t(last) * bounds.w;
            const uint8_t* src = image.data().data();
            for (std::size_t i = from; i < to; ++i) {
                const uint8_t r = src[i * 4], g = src[i * 4 + 1], b = src[i * 4 + 2];
                p->bright[i] = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
                p->dim[i] = uint32_t(dim[b]) | uint32_t(dim[g]) << 8 | uint32_t(dim[r]) << 16;
            }
        };
        try {
            bands.emplace_back(convert);
        } catch (...) {
            // When no thread can be started, this band is converted here, so the buffers are
            // complete either way.
            convert();
        }
    }
    // Must finish before the popup's thread reads the buffers and before the captured locals go
    // away.
    for (auto& t : bands) t.join();

    // A promise can only be moved; behind a shared pointer the lambda holding it stays copyable.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    try {
        // The thread is detached and holds its own reference to the popup, so the buffers live on
        // after show returns.
        spawn_named("quick-overlay", [p, promise]() mutable { run(p, std::move(*promise)); }).detach();
    } catch (const std::system_error& e) {
        return Error(e.what());
    }
    try {
        // Blocks until run answers. If the promise is destroyed without an answer, get throws and
        // the handler below reports that the thread ended.
        auto a = answer.get();
        if (auto* e = std::get_if<Error>(&a)) return std::move(*e);
        return QuickOverlay{p->state, std::get<WindowHandle>(a)};
    } catch (const std::future_error&) {
        return Error("quick overlay thread ended");
    }
}

// Uses a connection of its own, as the popup's thread is waiting for events on the other. It does
// not wait for the popup to end; SharedState::ended tells when that has happened.
void close(const QuickOverlay& overlay) {
    auto conn = x11::Connection::open();
    if (!conn) return;
    Display* dpy = conn->get();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = Window(overlay.hwnd);
    ev.xclient.message_type = XInternAtom(dpy, "_QUILLMARK_CLOSE", False);
    ev.xclient.format = 32;
    x11::ErrorTrap trap(dpy);
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the popup's thread.
    XSendEvent(dpy, Window(overlay.hwnd), False, NoEventMask, &ev);
    // Pushes the event out before the connection closes and collects the error raised if the
    // window is already gone.
    trap.sync_error();
}

}  // namespace qm::quick_overlay
