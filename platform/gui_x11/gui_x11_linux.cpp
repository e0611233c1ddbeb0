// EWMH type and states, input passthrough, override-redirect and cursors on GUI windows.
#include "platform/x11/xlib.hpp"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/Xproto.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#undef Status

// Xlib's hooks on the conversion of wire events and on the closing of a connection (declared
// in its internal header, which the rest of this file does not need), and GLFW's GLX window of
// a window (its native GLX header needs Xlib's Status macro, which this file has undone): a
// GLXWindow is an XID.
extern "C" Bool (*XESetWireToEvent(Display*, int, Bool (*)(Display*, XEvent*, xEvent*)))(Display*, XEvent*, xEvent*);
extern "C" int (*XESetCloseDisplay(Display*, int, int (*)(Display*, XExtCodes*)))(Display*, XExtCodes*);
extern "C" XID glfwGetGLXWindow(GLFWwindow* window);

#include "platform/gui_x11/gui_x11.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/x11.hpp"

namespace qm::gui_x11 {

namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

const char* type_name(WindowType t) {
    switch (t) {
        case WindowType::Normal: return "_NET_WM_WINDOW_TYPE_NORMAL";
        case WindowType::Utility: return "_NET_WM_WINDOW_TYPE_UTILITY";
        case WindowType::Dialog: return "_NET_WM_WINDOW_TYPE_DIALOG";
        case WindowType::Notification: return "_NET_WM_WINDOW_TYPE_NOTIFICATION";
        case WindowType::Tooltip: return "_NET_WM_WINDOW_TYPE_TOOLTIP";
        case WindowType::Splash: return "_NET_WM_WINDOW_TYPE_SPLASH";
    }
    return "_NET_WM_WINDOW_TYPE_NORMAL";
}

struct StateFlag {
    const char* name;
    bool (*wanted)(const WindowTraits&);
};
const StateFlag kStates[] = {
    {"_NET_WM_STATE_ABOVE", [](const WindowTraits& t) { return t.above; }},
    {"_NET_WM_STATE_BELOW", [](const WindowTraits& t) { return t.below; }},
    {"_NET_WM_STATE_SKIP_TASKBAR", [](const WindowTraits& t) { return t.skip_taskbar; }},
    {"_NET_WM_STATE_SKIP_PAGER", [](const WindowTraits& t) { return t.skip_taskbar; }},
};

void write_type(Display* d, Window w, const WindowTraits& desc) {
    Atom type = atom(d, type_name(desc.type));
    XChangeProperty(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
}

void write_states(Display* d, Window w, const WindowTraits& desc) {
    std::vector<Atom> states;
    for (const auto& s : kStates)
        if (s.wanted(desc)) states.push_back(atom(d, s.name));
    XChangeProperty(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), int(states.size()));
}

void send_state(Display* d, Window w, const char* name, bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(d, "_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = long(atom(d, name));
    e.xclient.data.l[3] = 1;  // from a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The input hint, keeping the rest of WM_HINTS (the toolkit's initial state).
void write_focusable(Display* d, Window w, bool focusable) {
    XWMHints* hints = XGetWMHints(d, w);
    XWMHints fresh{};
    XWMHints* h = hints ? hints : &fresh;
    h->flags |= InputHint;
    h->input = focusable ? True : False;
    XSetWMHints(d, w, h);
    if (hints) XFree(hints);
}

// Whether the running window manager says it supports the EWMH feature `name`.
bool manager_supports(Display* d, const char* name) {
    if (!x11::window_manager(d).runs()) return false;
    const auto supported = x11::get_long_property(d, DefaultRootWindow(d), "_NET_SUPPORTED", XA_ATOM);
    const long wanted = long(atom(d, name));
    for (const long a : supported)
        if (a == wanted) return true;
    return false;
}

void set_override_redirect(Display* d, Window w, bool on) {
    XSetWindowAttributes a{};
    a.override_redirect = on ? True : False;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
}

}  // namespace

void apply_before_map(GLFWwindow* window, const WindowTraits& desc) {
    Display* d = glfwGetX11Display();
    const Window w = glfwGetX11Window(window);
    write_type(d, w, desc);
    write_states(d, w, desc);
    write_focusable(d, w, desc.focusable);
    if (!desc.focus_on_map) {
        // A user time of 0 says that no user action asked for the window, so that the window
        // manager maps it without moving the focus to it (EWMH). The input hint alone would keep
        // the focus only from windows that never take it, not from one that takes it on a click.
        const long zero = 0;
        XChangeProperty(d, w, atom(d, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&zero), 1);
    }
    if (desc.override_redirect) {
        set_override_redirect(d, w, true);
    } else {
        // The server keeps what the window shows while another window lies over it and puts it
        // back the moment that window goes: the window's own redraw comes only with a frame of
        // its program, on a busy machine long after, and until then the place would show what
        // covered it (another program's last picture, the black of a window manager's frame).
        // Windows placed by us alone (the capture overlay over the whole desktop) lie on top.
        XSetWindowAttributes a{};
        a.backing_store = WhenMapped;
        XChangeWindowAttributes(d, w, CWBackingStore, &a);
    }
    XFlush(d);
}

void apply_mapped(GLFWwindow* window, const WindowTraits& desc, const WindowTraits& previous) {
    Display* d = glfwGetX11Display();
    const Window w = glfwGetX11Window(window);
    if (desc.type != previous.type) write_type(d, w, desc);
    bool states_changed = false;
    for (const auto& s : kStates) states_changed = states_changed || s.wanted(desc) != s.wanted(previous);
    if (states_changed) {
        if (x11::window_manager(d).runs() && !desc.override_redirect) {
            for (const auto& s : kStates)
                if (s.wanted(desc) != s.wanted(previous)) send_state(d, w, s.name, s.wanted(desc));
        } else {
            write_states(d, w, desc);
        }
    }
    if (desc.focusable != previous.focusable) write_focusable(d, w, desc.focusable);
    if (desc.override_redirect != previous.override_redirect) {
        // The window manager reads override-redirect only when a window is mapped.
        XWindowAttributes attrs{};
        const bool mapped = XGetWindowAttributes(d, w, &attrs) && attrs.map_state != IsUnmapped;
        if (mapped) XUnmapWindow(d, w);
        set_override_redirect(d, w, desc.override_redirect);
        if (mapped) XMapRaised(d, w);
    }
    XFlush(d);
}

void set_passthrough(GLFWwindow* window, bool passthrough) {
    Display* d = glfwGetX11Display();
    const Window w = glfwGetX11Window(window);
    if (passthrough)
        XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else
        XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
    XFlush(d);
}

void focus_on_press(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    if (x11::window_manager(d).runs()) return;
    x11::ErrorTrap trap(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // With the focus following the pointer, the keys reach the window under it already; taking
    // the focus from there would tell the window it lost it (and the toolkit would let go of the
    // button just pressed).
    if (focus != PointerRoot) XSetInputFocus(d, glfwGetX11Window(window), RevertToParent, CurrentTime);
    trap.sync_error();
}

std::optional<RootPointer> root_pointer(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    x11::ErrorTrap trap(d);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const bool same_screen =
        XQueryPointer(d, glfwGetX11Window(window), &root, &child, &rx, &ry, &wx, &wy, &mask) != 0;
    if (trap.sync_error() != 0 || !same_screen) return std::nullopt;
    return RootPointer{rx,
                       ry,
                       (mask & Button1Mask) != 0,
                       (mask & ShiftMask) != 0,
                       (mask & ControlMask) != 0,
                       (mask & Mod1Mask) != 0,
                       (mask & Mod4Mask) != 0};
}

bool hand_move_to_window_manager(GLFWwindow* window, int press_x, int press_y, int x, int y) {
    Display* d = glfwGetX11Display();
    if (!manager_supports(d, "_NET_WM_MOVERESIZE")) return false;
    // The manager moves the window by the way the pointer goes from where its move starts, so the
    // way the pointer went before (all of it, when the drag reached this process late or was a
    // quick flick) is the window's own move: a pointer that then stays still until the release
    // would leave the window where it was. The manager reads this request before the one below.
    if (x != press_x || y != press_y) {
        int wx = 0, wy = 0;
        glfwGetWindowPos(window, &wx, &wy);
        glfwSetWindowPos(window, wx + x - press_x, wy + y - press_y);
    }
    // The press gave this connection an implicit grab of the pointer; while it holds it, the
    // manager cannot grab the pointer to follow it.
    XUngrabPointer(d, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = glfwGetX11Window(window);
    e.xclient.message_type = atom(d, "_NET_WM_MOVERESIZE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = x;
    e.xclient.data.l[1] = y;
    e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;  // from a normal application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    return true;
}

uint64_t make_cursor(PointerShape icon) {
    Display* d = glfwGetX11Display();
    unsigned shape = XC_left_ptr;
    switch (icon) {
        case PointerShape::Default: shape = XC_left_ptr; break;
        case PointerShape::Text: shape = XC_xterm; break;
        case PointerShape::Move: shape = XC_fleur; break;
        case PointerShape::ResizeVertical: shape = XC_sb_v_double_arrow; break;
        case PointerShape::ResizeHorizontal: shape = XC_sb_h_double_arrow; break;
        case PointerShape::ResizeNeSw: shape = XC_bottom_left_corner; break;
        case PointerShape::ResizeNwSe: shape = XC_bottom_right_corner; break;
        case PointerShape::PointingHand: shape = XC_hand2; break;
        case PointerShape::NotAllowed: shape = XC_X_cursor; break;
        case PointerShape::Crosshair: shape = XC_crosshair; break;
        case PointerShape::Grab:
        case PointerShape::Grabbing: {
            const bool grabbing = icon == PointerShape::Grabbing;
            if (Cursor c = XcursorLibraryLoadCursor(d, grabbing ? "grabbing" : "grab")) return c;
            shape = grabbing ? XC_fleur : XC_hand2;
            break;
        }
        case PointerShape::Hidden: {
            static const char empty[1] = {0};
            Pixmap pm = XCreateBitmapFromData(d, DefaultRootWindow(d), empty, 1, 1);
            XColor black{};
            Cursor c = XCreatePixmapCursor(d, pm, pm, &black, &black, 0, 0);
            XFreePixmap(d, pm);
            return c;
        }
    }
    return XCreateFontCursor(d, shape);
}

void define_cursor(GLFWwindow* window, uint64_t cursor) {
    Display* d = glfwGetX11Display();
    XDefineCursor(d, glfwGetX11Window(window), static_cast<Cursor>(cursor));
    XFlush(d);
}

uint64_t native_window(GLFWwindow* window) { return glfwGetX11Window(window); }

namespace {
using CopySubBuffer = void (*)(Display*, XID, int, int, int, int);
CopySubBuffer copy_sub_buffer() {
    static const CopySubBuffer f = glfwExtensionSupported("GLX_MESA_copy_sub_buffer")
                                       ? reinterpret_cast<CopySubBuffer>(glfwGetProcAddress("glXCopySubBufferMESA"))
                                       : nullptr;
    return f;
}
}  // namespace

bool can_copy_back_buffer(GLFWwindow* window) { return window && glfwGetGLXWindow(window) && copy_sub_buffer(); }

void copy_back_buffer(GLFWwindow* window, int x, int y, int width, int height) {
    copy_sub_buffer()(glfwGetX11Display(), glfwGetGLXWindow(window), x, y, width, height);
}

namespace {
// GLFW drops DestroyNotify events unread; the conversion of the wire event, which sees every
// event of its connection first, passes the news on before GLFW gets the event.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
WireToEvent g_destroy_wire = nullptr;

Bool on_destroy_wire(Display* d, XEvent* event, xEvent* wire) {
    const Bool kept = g_destroy_wire(d, event, wire);
    // The conversion before this one may have made the event another (GLFW makes the input
    // method server's destruction a message that ends a wait for that server).
    if (kept && event->type == DestroyNotify) x11::window_destroyed(event->xdestroywindow.window);
    return kept;
}

// Puts `proc` in front of Xlib's conversion of the wire events of `type` on the connection;
// `previous` keeps the conversion it hands each event to first.
void hook_wire(Display* d, int type, WireToEvent proc, WireToEvent& previous) {
    XLockDisplay(d);
    previous = XESetWireToEvent(d, type, proc);
    XUnlockDisplay(d);
}

// The state of each wheel press read and not yet taken, oldest first (the GUI thread reads the
// connection). A window gone with turns unread leaves its notes behind: the oldest go first.
WireToEvent g_button_wire = nullptr;
std::deque<std::pair<Window, unsigned>> g_wheel_states;

Bool on_button_wire(Display* d, XEvent* event, xEvent* wire) {
    const Bool kept = g_button_wire(d, event, wire);
    const XButtonEvent& b = event->xbutton;
    if (kept && b.button >= Button4 && b.button <= 7) {
        if (g_wheel_states.size() >= 256) g_wheel_states.pop_front();
        g_wheel_states.emplace_back(b.window, b.state);
    }
    return kept;
}
}  // namespace

void watch_wheel_modifiers() {
    Display* d = glfwGetX11Display();
    static std::once_flag hooked;
    std::call_once(hooked, [d] { hook_wire(d, ButtonPress, on_button_wire, g_button_wire); });
}

std::optional<WheelModifiers> take_wheel_modifiers(GLFWwindow* window) {
    const Window w = glfwGetX11Window(window);
    for (auto it = g_wheel_states.begin(); it != g_wheel_states.end(); ++it)
        if (it->first == w) {
            const unsigned state = it->second;
            g_wheel_states.erase(it);
            return WheelModifiers{(state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0,
                                  (state & Mod4Mask) != 0};
        }
    return std::nullopt;
}

void watch_destruction(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    static std::once_flag hooked;
    std::call_once(hooked, [d] { hook_wire(d, DestroyNotify, on_destroy_wire, g_destroy_wire); });
    x11::watch_window(glfwGetX11Window(window), glfwGetGLXWindow(window));
    keep_error_handler();
}

bool window_gone(GLFWwindow* window) { return x11::window_gone(glfwGetX11Window(window)); }

void keep_error_handler() { x11::install_error_handler(); }

bool focus_and_grab_keyboard(uint64_t window) {
    Display* d = glfwGetX11Display();
    const Window w = static_cast<Window>(window);
    XRaiseWindow(d, w);
    // The grab answers GrabNotViewable until the map went through; focus only a viewable window.
    if (XGrabKeyboard(d, w, True, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        XFlush(d);
        return false;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XFlush(d);
    return true;
}

void ungrab_keyboard() {
    Display* d = glfwGetX11Display();
    XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
}

bool window_viewable(uint64_t window) {
    Display* d = glfwGetX11Display();
    x11::ErrorTrap trap(d);
    XWindowAttributes a;
    const bool viewable = XGetWindowAttributes(d, static_cast<Window>(window), &a) && a.map_state == IsViewable;
    return trap.sync_error() == 0 && viewable;
}

uint64_t top_level_window(uint64_t window) {
    Display* d = glfwGetX11Display();
    x11::ErrorTrap trap(d);
    const unsigned long top = x11::top_level(d, static_cast<Window>(window));
    return trap.sync_error() == 0 ? top : 0;
}

void mark_capture_excluded(uint64_t window) {
    Display* d = glfwGetX11Display();
    const long one = 1;
    XChangeProperty(d, static_cast<Window>(window), atom(d, "_QUILLMARK_CAPTURE_EXCLUDED"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
    XFlush(d);
}

namespace {
// The memory of background_buffer: a segment shared with the server, attached to the GUI
// thread's connection, when the server offers MIT-SHM; else client memory. Only the GUI thread
// uses it.
struct BackgroundMemory {
    Display* display = nullptr;
    XShmSegmentInfo shm{};
    std::size_t shm_size = 0;  // 0: no segment
    std::vector<uint8_t> plain;
    bool resident = false;  // pages were touched since the last release
    std::chrono::steady_clock::time_point last_use{};
    Display* watched = nullptr;  // the connection whose closing forgets the segment

    // The GUI's connection closes with the toolkit (a test starts it again on a new one, which
    // may even lie at the same address): the server detaches the segment then by itself, and
    // the closed connection must not be used to detach it again.
    static int forget_on_close(Display* d, XExtCodes*);
    void watch_close(Display* d) {
        if (watched == d) return;
        XExtCodes* codes = XAddExtension(d);
        if (!codes) return;
        XESetCloseDisplay(d, codes->extension, &BackgroundMemory::forget_on_close);
        watched = d;
    }

    void drop_segment() {
        if (!shm_size) return;
        if (!x11::connection_lost(display)) {
            XShmDetach(display, &shm);
            XSync(display, False);
        }
        shmdt(shm.shmaddr);
        shm = {};
        shm_size = 0;
    }
    // A segment of `size` bytes attached to `d`; false when the server or the system refuses one.
    bool attach(Display* d, std::size_t size) {
        if (!XShmQueryExtension(d)) return false;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return false;
        XShmSegmentInfo info{};
        info.shmid = id;
        info.shmaddr = static_cast<char*>(shmat(id, nullptr, 0));
        info.readOnly = True;
        bool attached = false;
        if (info.shmaddr != reinterpret_cast<char*>(-1)) {
            x11::ErrorTrap trap(d);
            attached = XShmAttach(d, &info) && trap.sync_error() == 0;
        }
        // Marked for removal now: the segment goes with the last detach, even if this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
            return false;
        }
        watch_close(d);
        display = d;
        shm = info;
        shm_size = size;
        return true;
    }
    bool holds(const uint8_t* p) const { return shm_size && p == reinterpret_cast<const uint8_t*>(shm.shmaddr); }
};

BackgroundMemory& background_memory() {
    static BackgroundMemory m;
    return m;
}

int BackgroundMemory::forget_on_close(Display* d, XExtCodes*) {
    BackgroundMemory& m = background_memory();
    if (m.watched == d) m.watched = nullptr;
    if (m.shm_size && m.display == d) {
        shmdt(m.shm.shmaddr);
        m.shm = {};
        m.shm_size = 0;
        m.display = nullptr;
    }
    return 0;
}
}  // namespace

uint8_t* background_buffer(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    BackgroundMemory& m = background_memory();
    m.resident = true;
    m.last_use = std::chrono::steady_clock::now();
    Display* d = glfwGetX11Display();
    if (m.shm_size && (m.display != d || x11::connection_lost(d))) m.drop_segment();
    if (m.shm_size >= size) return reinterpret_cast<uint8_t*>(m.shm.shmaddr);
    m.drop_segment();
    if (d && m.attach(d, size)) {
        m.plain = {};
        return reinterpret_cast<uint8_t*>(m.shm.shmaddr);
    }
    if (m.plain.size() < size) m.plain.resize(size);
    return m.plain.data();
}

std::chrono::nanoseconds release_idle_background_buffer(std::chrono::nanoseconds idle) {
    BackgroundMemory& m = background_memory();
    if (!m.resident) return std::chrono::hours(1);
    const auto elapsed = std::chrono::steady_clock::now() - m.last_use;
    if (elapsed < idle) return idle - elapsed;
    // The server copied what it needed into its pixmaps: the content is of no further use. A
    // segment's pages go for both sides at once.
    if (m.shm_size) (void)madvise(m.shm.shmaddr, m.shm_size, MADV_REMOVE);
    std::vector<uint8_t>().swap(m.plain);
    m.resident = false;
    return std::chrono::hours(1);
}

uint64_t set_background_image(GLFWwindow* window, const uint8_t* bgra, int width, int height) {
    Display* d = glfwGetX11Display();
    const Window w = glfwGetX11Window(window);
    XWindowAttributes a;
    if (width <= 0 || height <= 0 || !XGetWindowAttributes(d, w, &a) || (a.depth != 24 && a.depth != 32)) return 0;
    x11::ErrorTrap trap(d);
    const Pixmap pixmap = XCreatePixmap(d, w, unsigned(width), unsigned(height), unsigned(a.depth));
    BackgroundMemory& m = background_memory();
    const bool shared = m.holds(bgra) && m.display == d;
    // Pixels in the shared segment are copied by the server from it; others are sent over the
    // connection.
    XImage* image = shared ? XShmCreateImage(d, a.visual, unsigned(a.depth), ZPixmap, nullptr, &m.shm, unsigned(width),
                                             unsigned(height))
                           : XCreateImage(d, a.visual, unsigned(a.depth), ZPixmap, 0,
                                          reinterpret_cast<char*>(const_cast<uint8_t*>(bgra)), unsigned(width),
                                          unsigned(height), 32, width * 4);
    if (image && shared && (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4)) {
        XDestroyImage(image);
        image = nullptr;
    }
    if (image) {
        image->data = reinterpret_cast<char*>(const_cast<uint8_t*>(bgra));
        GC gc = XCreateGC(d, pixmap, 0, nullptr);
        if (shared)
            XShmPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height), False);
        else
            XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(d, gc);
        image->data = nullptr;  // the caller's bytes
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(d, w, pixmap);
    }
    if (trap.sync_error() || !image) {
        XFreePixmap(d, pixmap);
        XFlush(d);
        return 0;
    }
    return pixmap;
}

void shape_to_alpha(GLFWwindow* window, const uint8_t* bgra, int width, int height) {
    Display* d = glfwGetX11Display();
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(d, &event_base, &error_base)) return;
    std::vector<XRectangle> runs;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bgra + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width;) {
            if (row[x * 4 + 3] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && row[x * 4 + 3] != 0) ++x;
            runs.push_back({short(start), short(y), static_cast<unsigned short>(x - start), 1});
        }
    }
    XShapeCombineRectangles(d, glfwGetX11Window(window), ShapeBounding, 0, 0, runs.data(), int(runs.size()), ShapeSet,
                            YXBanded);
    XFlush(d);
}

void drop_background_image(GLFWwindow* window, uint64_t pixmap) {
    Display* d = glfwGetX11Display();
    x11::ErrorTrap trap(d);
    XSetWindowBackgroundPixmap(d, glfwGetX11Window(window), None);
    XFreePixmap(d, static_cast<Pixmap>(pixmap));
    trap.sync_error();
}

void set_frame_variant(uint64_t window, bool dark) {
    Display* d = glfwGetX11Display();
    const std::string value = dark ? "dark" : "light";
    XChangeProperty(d, static_cast<Window>(window), atom(d, "_GTK_THEME_VARIANT"), atom(d, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    XFlush(d);
}

bool compositing_manager_runs() { return x11::compositing_manager_runs(glfwGetX11Display()); }

bool has_alpha(GLFWwindow* window) {
    Display* d = glfwGetX11Display();
    XWindowAttributes a;
    x11::ErrorTrap trap(d);
    const bool read = XGetWindowAttributes(d, glfwGetX11Window(window), &a) != 0;
    return trap.sync_error() == 0 && read && a.depth == 32;
}

double desktop_dpi() { return x11::xft_dpi(glfwGetX11Display()); }

void set_input_spot(GLFWwindow* window, int x, int y) { glfwSetX11InputSpot(window, x, y); }

void set_preedit_callback(GLFWwindow* window, PreeditCallback callback) { glfwSetX11PreeditCallback(window, callback); }

std::optional<std::pair<int, int>> input_spot(GLFWwindow* window) {
    int x = 0, y = 0;
    if (!glfwGetX11InputSpot(window, &x, &y)) return std::nullopt;
    return std::pair{x, y};
}

void watch_root_properties() {
    Display* d = glfwGetX11Display();
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    // Other masks of this connection on the root stay.
    const long mask = XGetWindowAttributes(d, root, &a) ? a.your_event_mask : 0;
    XSelectInput(d, root, mask | PropertyChangeMask);
    XFlush(d);
}

}  // namespace qm::gui_x11
