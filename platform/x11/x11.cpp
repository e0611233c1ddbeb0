// Shared X11 connection helpers.
#include "platform/x11/x11.hpp"


#include "platform/x11/xlib.hpp"
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/naming/utf8.hpp"

namespace qm::x11 {
namespace {
std::mutex g_lost_mu;
std::vector<_XDisplay*> g_lost;
}  // namespace

void init_threads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

std::unique_lock<std::recursive_mutex> hold_connection_changes() {
    static std::recursive_mutex mu;
    return std::unique_lock(mu);
}

void close_display(_XDisplay* dpy) {
    const auto changing = hold_connection_changes();
    XCloseDisplay(dpy);
}

bool query_xinput_version(_XDisplay* dpy, int& major, int& minor) {
    const auto changing = hold_connection_changes();
    return XIQueryVersion(dpy, &major, &minor) == Success;
}

void Connection::Closer::operator()(_XDisplay* d) const {
    if (!d) return;
    close_display(d);
    std::lock_guard lock(g_lost_mu);
    std::erase(g_lost, d);
}

namespace {
// Connections whose server went away. Xlib's default answer to a lost connection ends the
// process; ours marks the connection lost and lets its owner find out on its next call.
//
// Before this handler runs, Xlib takes the connection's user lock (XLockDisplay) on the thread
// that met the error, so that the exit it expects happens with the connection held; it is never
// given back. Since the process goes on, the lock is released here: otherwise every other thread
// that touches the connection afterwards (to close it, to detach a shared-memory segment, or a
// process-wide connection at exit) waits for it for ever. Those calls then fail at once, as the
// erroring thread's own calls do.
void on_connection_lost(Display* dpy, void*) {
    {
        std::lock_guard lock(g_lost_mu);
        if (std::find(g_lost.begin(), g_lost.end(), dpy) == g_lost.end()) g_lost.push_back(dpy);
    }
    XUnlockDisplay(dpy);
}

// Half-made connections given up by Connection::open (below).
std::vector<Display*>& abandoned_connections() {
    static auto* const kept = new std::vector<Display*>();
    return *kept;
}

// Set while this thread is inside XOpenDisplay: where a connection whose server goes away
// during the opening handshake returns to.
thread_local std::jmp_buf* t_opening = nullptr;

// Xlib's default I/O error handler ends the process itself, before the connection's exit
// handler runs; this one only reports. Connections not opened here keep Xlib's default exit
// handler, which still ends the process.
//
// A server that goes away while XOpenDisplay still talks to it (reading the resource database,
// setting up XKB) meets the connection before our exit handler can be set on it: Xlib would
// end the process after this handler returns. So for a connection being opened on this thread
// the handler does not return; it jumps back to Connection::open, which gives up the half-made
// connection. Only Xlib's own frames lie between the two, and Xlib holds no lock of its own
// there (it released the connection's lock before calling here; the connection's user lock it
// took stays with the abandoned connection).
//
// The abandoned connection is listed in abandoned_connections, so that what Xlib made of it
// stays reachable: it is kept on purpose for the rest of the process, not lost.
int on_io_error(Display* dpy) {
    if (std::jmp_buf* back = std::exchange(t_opening, nullptr)) {
        {
            std::lock_guard lock(g_lost_mu);
            abandoned_connections().push_back(dpy);
        }
        std::longjmp(*back, 1);
    }
    std::fprintf(stderr, "X connection to %s lost\n", DisplayString(dpy));
    return 0;
}

// XOpenDisplay, returning null (instead of ending the process) when the server goes away during
// the handshake. The half-made connection is left as it is: nothing can close it safely.
//
// The generic-event extension is set up here too, under the same guard. libXext sets it up for a
// connection the first time any extension is used on it, and when the server goes away between
// its two round trips it frees its record of the connection while the record is still listed:
// every later extension lookup, or closing any connection, in this process then reads freed
// memory. Coming back here instead leaves the record whole, on a connection never used again.
// Set up now, the later extensions of the connection find it done.
Display* open_display() {
    std::jmp_buf back;
    if (setjmp(back) != 0) return nullptr;
    t_opening = &back;
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy) {
        int event_base = 0, error_base = 0;
        XGEQueryExtension(dpy, &event_base, &error_base);
    }
    t_opening = nullptr;
    return dpy;
}
}  // namespace

bool connection_lost(_XDisplay* dpy) {
    std::lock_guard lock(g_lost_mu);
    return std::find(g_lost.begin(), g_lost.end(), dpy) != g_lost.end();
}

_XDisplay* open_unowned_display() {
    init_threads();
    // Listed with the generic-event extension now, under the hold, as a Connection is: the first
    // extension a caller uses on it later would list it without the hold.
    const auto changing = hold_connection_changes();
    return open_display();
}

Result<Connection> Connection::open() {
    init_threads();
    const char* name = std::getenv("DISPLAY");
    static std::once_flag io_handler;
    std::call_once(io_handler, [] { XSetIOErrorHandler(on_io_error); });
    Connection c;
    {
        const auto changing = hold_connection_changes();
        c.dpy_.reset(open_display());
    }
    if (!c.dpy_) return Error(std::string("cannot open display ") + (name && *name ? name : "(DISPLAY not set)"));
    XSetIOErrorExitHandler(c.dpy_.get(), on_connection_lost, nullptr);
    return c;
}

namespace {
// Reads one property and hands its format, item count and data to `use`; nothing when absent.
template <class Fn>
void read_property(_XDisplay* dpy, unsigned long window, const char* name, unsigned long type, Fn&& use) {
    const Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) return;
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) == Success &&
        data)
        use(format, n, data);
    if (data) XFree(data);
}
}  // namespace

std::vector<long> get_long_property(_XDisplay* dpy, unsigned long window, const char* name, unsigned long type) {
    std::vector<long> out;
    read_property(dpy, window, name, type, [&](int format, unsigned long n, unsigned char* data) {
        // Xlib hands 32-bit items over as longs.
        if (format == 32) out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + n);
    });
    return out;
}

std::string get_string_property(_XDisplay* dpy, unsigned long window, const char* name) {
    std::string out;
    read_property(dpy, window, name, AnyPropertyType, [&](int format, unsigned long n, unsigned char* data) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    });
    return out;
}

std::string get_text_property(_XDisplay* dpy, unsigned long window, const char* name) {
    XTextProperty prop{};
    if (!XGetTextProperty(dpy, Window(window), &prop, XInternAtom(dpy, name, False)) || !prop.value) return {};
    std::string out;
    if (prop.format == 8 && prop.nitems > 0) {
        if (prop.encoding == XInternAtom(dpy, "UTF8_STRING", False)) {
            out.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
            // A list of texts is NUL-separated; a title is its first.
            out.resize(std::strlen(out.c_str()));
        } else {
            // Xlib converts COMPOUND_TEXT and STRING whatever the process's locale is; characters it
            // has no mapping for come out as its default character (a positive result).
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && list) {
                if (count > 0 && list[0]) out = list[0];
                XFreeStringList(list);
            }
        }
    }
    XFree(prop.value);
    // The owner chose the bytes: what they hold is read as UTF-8 whatever they claim, and a line
    // break or other control character in them never reaches a list, a label or the history.
    return utf8::one_line(out);
}

std::string window_title(_XDisplay* dpy, unsigned long window) {
    std::string t = get_text_property(dpy, window, "_NET_WM_NAME");
    return t.empty() ? get_text_property(dpy, window, "WM_NAME") : t;
}

unsigned long top_level(_XDisplay* dpy, unsigned long window) {
    // A window manager nests a client a few windows deep at the most.
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, Window(window), &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
    return 0;
}

unsigned long top_level_or_self(_XDisplay* dpy, unsigned long window) {
    const unsigned long top = top_level(dpy, window);
    return top ? top : window;
}

namespace {

Window check_window(Display* dpy, Window w) {
    auto named = get_long_property(dpy, w, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return named.size() == 1 ? Window(named[0]) : 0;
}

uint32_t window_pid(Display* dpy, Window w) {
    auto pid = get_long_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : uint32_t(pid[0]);
}

bool has_state(Display* dpy, Window w, const char* state) {
    const Atom a = XInternAtom(dpy, state, False);
    for (long s : get_long_property(dpy, w, "_NET_WM_STATE", XA_ATOM))
        if (Atom(s) == a) return true;
    return false;
}

}  // namespace

WindowManager window_manager(_XDisplay* dpy) {
    WindowManager m;
    const Window named = check_window(dpy, DefaultRootWindow(dpy));
    if (named == 0) return m;
    ErrorTrap trap(dpy);
    const Window self = check_window(dpy, named);
    if (trap.sync_error() != 0 || self != named) return m;
    m.check = named;
    m.pid = window_pid(dpy, named);
    if (m.pid != 0) m.machine = get_text_property(dpy, named, "WM_CLIENT_MACHINE");
    return m;
}

bool compositing_manager_runs(_XDisplay* dpy) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

bool WindowManager::owns(_XDisplay* dpy, unsigned long window) const {
    if (!runs()) return false;
    if (window == check) return true;
    return pid != 0 && window_pid(dpy, window) == pid && get_text_property(dpy, window, "WM_CLIENT_MACHINE") == machine;
}

bool marked_iconic(_XDisplay* dpy, unsigned long window) {
    if (has_state(dpy, window, "_NET_WM_STATE_HIDDEN")) return true;
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    auto st = get_long_property(dpy, window, "WM_STATE", wm_state);
    return !st.empty() && st[0] == IconicState;
}

bool WindowManager::minimises(_XDisplay* dpy, unsigned long window) const {
    return runs() && marked_iconic(dpy, window);
}

unsigned long foreground_window(_XDisplay* dpy, const WindowManager& manager) {
    const Window root = DefaultRootWindow(dpy);
    if (manager.runs()) {
        auto active = get_long_property(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (active.empty() || active[0] == 0) return 0;
        const Window w = Window(active[0]);
        if (manager.owns(dpy, w)) return 0;
        // A window goes whenever its client likes: one gone meanwhile is none.
        ErrorTrap trap(dpy);
        XWindowAttributes a{};
        const bool shown = XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
        const bool minimised = shown && manager.minimises(dpy, w);
        if (trap.sync_error() != 0 || !shown || minimised) return 0;
        return w;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == root) return 0;
    if (focus == PointerRoot) {
        Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
        return child;
    }
    ErrorTrap trap(dpy);
    const unsigned long top = top_level(dpy, focus);
    return trap.sync_error() == 0 ? top : 0;
}

double xft_dpi_in(std::string_view resources) {
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        if (!line.starts_with("Xft.dpi:")) continue;
        const double v = std::strtod(std::string(line.substr(8)).c_str(), nullptr);
        return v > 0 && v < 10000 ? v : 96.0;
    }
    return 96.0;
}

double xft_dpi(_XDisplay* dpy) {
    // Read from the root window each time: a desktop that changes its DPI (xrdb -merge) changes
    // the property, while Xlib's string stays the one it read when it connected.
    return xft_dpi_in(get_string_property(dpy, DefaultRootWindow(dpy), "RESOURCE_MANAGER"));
}

}  // namespace qm::x11

namespace qm::x11 {
namespace {
thread_local int t_trap_depth = 0;
thread_local int t_first_error = 0;

// Windows of this process that other clients may destroy, with the other ids that name the same
// drawable (a GLX window), and whether they are gone. Kept after they go: errors about them may
// still arrive for requests made before the news.
struct Watched {
    unsigned long window = 0, alias = 0;
    bool gone = false;
    bool names(unsigned long id) const { return id != 0 && (id == window || id == alias); }
};
std::mutex g_watched_mu;
std::vector<Watched> g_watched;

// Marks the watched window named by `id` gone when `destroyed`; true when it is gone.
bool note_gone(unsigned long id, bool destroyed) {
    std::lock_guard lock(g_watched_mu);
    for (Watched& w : g_watched)
        if (w.names(id)) {
            w.gone = w.gone || destroyed;
            return w.gone;
        }
    return false;
}

int error_handler(Display*, XErrorEvent* ev) {
    if (t_trap_depth > 0) {
        if (t_first_error == 0) t_first_error = ev->error_code;
        return 0;
    }
    // A window of ours that another client destroyed: every request about it fails until the
    // GUI has let it go. That is its news, not an error.
    if (note_gone(ev->resourceid, ev->error_code == BadWindow || ev->error_code == BadDrawable)) return 0;
    // An error nobody waits for: note it and go on rather than end the process.
    std::fprintf(stderr, "X error %d (request %d.%d)\n", ev->error_code, ev->request_code, ev->minor_code);
    return 0;
}
}  // namespace

void install_error_handler() {
    init_threads();
    XSetErrorHandler(error_handler);
}

void watch_window(unsigned long window, unsigned long alias) {
    std::lock_guard lock(g_watched_mu);
    for (Watched& w : g_watched)
        if (w.window == window) {
            w = Watched{window, alias, false};
            return;
        }
    g_watched.push_back({window, alias, false});
}

void window_destroyed(unsigned long window) { note_gone(window, true); }

bool window_gone(unsigned long window) {
    std::lock_guard lock(g_watched_mu);
    for (const Watched& w : g_watched)
        if (w.names(window)) return w.gone;
    return false;
}

ErrorTrap::ErrorTrap(_XDisplay* dpy) : dpy_(dpy), saved_(t_first_error) {
    init_threads();
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(error_handler); });
    if (t_trap_depth++ == 0) t_first_error = 0;
}

ErrorTrap::~ErrorTrap() {
    if (--t_trap_depth == 0) t_first_error = saved_;
}

int ErrorTrap::sync_error() {
    XSync(dpy_, False);
    return t_first_error;
}

std::string error_text(_XDisplay* dpy, int code) {
    if (code == 0) return "no X error reported";
    char buf[256] = {};
    XGetErrorText(dpy, code, buf, sizeof buf);
    return buf;
}

}  // namespace qm::x11

namespace qm::x11 {
namespace {
struct Shared {
    std::mutex mu;
    std::optional<Connection> conn;
};
Shared& shared() {
    static Shared s;
    return s;
}
}  // namespace

Result<SharedDisplay> SharedDisplay::acquire() {
    auto& s = shared();
    SharedDisplay d;
    d.lock_ = std::unique_lock(s.mu);
    // A connection whose server went away is of no further use: the next server is tried.
    if (s.conn && connection_lost(s.conn->get())) s.conn.reset();
    if (!s.conn) {
        auto c = Connection::open();
        if (!c) return std::move(c).error();
        s.conn = std::move(*c);
    }
    d.dpy_ = s.conn->get();
    return d;
}

void close_shared_display() {
    auto& s = shared();
    std::lock_guard lock(s.mu);
    s.conn.reset();
}

namespace {

bool find_named(Display* dpy, Window w, const std::string& name, int depth) {
    XWindowAttributes a;
    if (w != DefaultRootWindow(dpy) && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) {
        if (window_title(dpy, w) == name) return true;
    }
    if (depth > 3) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) found = find_named(dpy, children[i], name, depth + 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool viewable_window_named(_XDisplay* dpy, const std::string& name) {
    // A window listed by its parent may be gone when it is looked at: that error is the
    // answer "not this one", never the end of the process.
    ErrorTrap trap(dpy);
    const bool found = find_named(dpy, DefaultRootWindow(dpy), name, 0);
    trap.sync_error();
    return found;
}

void keep_gl_driver_loaded() {
#if defined(__SANITIZE_ADDRESS__)
    static std::mutex mu;
    std::lock_guard lock(mu);
    // Marks every loaded GL driver as never unloaded; loading it again only counts a reference,
    // and RTLD_NOLOAD loads nothing that is not there already.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

}  // namespace qm::x11
