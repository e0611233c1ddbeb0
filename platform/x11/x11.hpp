// A connection to the X server, shared by the platform layers that talk X11. Xlib's types stay
// out of this header: callers that need them include <X11/Xlib.h> in their own .cpp files and
// use `get()` as a `Display*`.
#pragma once

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

struct _XDisplay;

namespace qm::x11 {

class Connection {
public:
    // Opens $DISPLAY. Error: "cannot open display {}" (the name, or "(DISPLAY not set)").
    // A connection whose server goes away is marked lost (see connection_lost) instead of
    // ending the process; its calls then fail.
    static Result<Connection> open();

    _XDisplay* get() const { return dpy_.get(); }
    explicit operator bool() const { return dpy_ != nullptr; }

private:
    struct Closer {
        void operator()(_XDisplay* d) const;
    };
    std::unique_ptr<_XDisplay, Closer> dpy_;
};

// The process-wide connection of the small window helpers, opened on first use and held under
// a lock for the life of the handle.
class SharedDisplay {
public:
    static Result<SharedDisplay> acquire();
    _XDisplay* get() const { return dpy_; }
    SharedDisplay(SharedDisplay&&) noexcept = default;

private:
    SharedDisplay() = default;
    std::unique_lock<std::mutex> lock_;
    _XDisplay* dpy_ = nullptr;
};
// Closes the shared connection (before the X server goes away, and at exit).
void close_shared_display();

// True once the server of a connection opened by Connection::open went away.
bool connection_lost(_XDisplay* dpy);

// Makes Xlib safe for use from several threads; called once before the first connection.
void init_threads();

// Held while a connection is opened or closed, by every thread of the process that does either
// (Connection does; the GUI toolkit's start and end, which open and close its connection, take it
// too). libXext keeps one record of the connections that use the generic-event extension: made
// with the first connection to use it and thrown away with the last to close, without a lock, so
// a connection closed on one thread while another opens one leaves freed memory in use.
std::unique_lock<std::recursive_mutex> hold_connection_changes();
// Opening (as Connection does, the generic-event extension set up with it) and XCloseDisplay
// under that hold, for a connection not owned by Connection.
_XDisplay* open_unowned_display();
void close_display(_XDisplay* dpy);
// XIQueryVersion under that hold: the first XInput call on a connection. libXi keeps its record
// of the connections that use XInput the same way, made with the first to use it and thrown away
// with the last to close. Asks for `major`.`minor` and leaves there the version the server
// offers; true when it offers XInput 2.
bool query_xinput_version(_XDisplay* dpy, int& major, int& minor);

// The value of an atom-named CARDINAL/WINDOW/ATOM property as 32-bit items (Xlib returns them
// as longs); empty when absent.
std::vector<long> get_long_property(_XDisplay* dpy, unsigned long window, const char* name, unsigned long type);
// A UTF8_STRING (or STRING) property, empty when absent.
std::string get_string_property(_XDisplay* dpy, unsigned long window, const char* name);
// A text property (WM_NAME, WM_ICON_NAME, _NET_WM_NAME) as UTF-8, in whichever encoding its
// owner stored it: UTF8_STRING, COMPOUND_TEXT (what Xt clients such as xterm set for a text
// past Latin-1) or STRING (Latin-1). Empty when absent or in an encoding Xlib cannot convert.
// Always valid UTF-8 on one line: bytes that are not UTF-8 read as U+FFFD, and each run of
// control characters (a line break, a tab) as one space.
std::string get_text_property(_XDisplay* dpy, unsigned long window, const char* name);
// A window's title: _NET_WM_NAME, else WM_NAME, each as get_text_property reads it.
std::string window_title(_XDisplay* dpy, unsigned long window);

// The window's ancestor right below the root: the window manager's frame around a top-level
// window that it reparented, or the window itself when it has none; 0 when the window (or an
// ancestor met on the way) is gone.
unsigned long top_level(_XDisplay* dpy, unsigned long window);
// The same, or the window itself when it is gone (the requests that follow then fail on it).
unsigned long top_level_or_self(_XDisplay* dpy, unsigned long window);

// The window manager that runs on the display, as its EWMH check window shows it: the root names
// the check window, and that window names itself. A manager that was killed leaves the root's
// mark behind, naming a window that no longer exists (or, later, another client's window that
// names nothing): no manager runs then, and the marks it left (the lists and the active window on
// the root, the states and frame extents on the windows) are stale.
struct WindowManager {
    unsigned long check = 0;  // 0 when no window manager runs
    uint32_t pid = 0;         // the manager's process, when its check window names it
    std::string machine;      // the host of that process (WM_CLIENT_MACHINE), when named

    bool runs() const { return check != 0; }
    // The manager's own windows: its check window, and any other window of its process on its
    // host. They are helpers it maps or focuses for itself, never a window a user captures or
    // names a capture after. A process id alone names no process: a client of another host, or
    // of another process namespace, may carry the same number.
    bool owns(_XDisplay* dpy, unsigned long window) const;
    // Whether the window is minimised (_NET_WM_STATE_HIDDEN, or the ICCCM iconic state). Only a
    // running manager minimises windows: what one that went away left on a window is stale, and
    // the server has mapped the window again.
    bool minimises(_XDisplay* dpy, unsigned long window) const;
};
WindowManager window_manager(_XDisplay* dpy);

// Whether a compositing manager runs on the display's default screen: a client owns its
// _NET_WM_CM_S<screen> selection. Windows with an alpha channel are blended with what lies below
// them only then; without one the screen shows them opaque.
bool compositing_manager_runs(_XDisplay* dpy);

// Whether the window carries the marks of a minimised window (_NET_WM_STATE_HIDDEN, or the
// ICCCM iconic state), whoever left them.
bool marked_iconic(_XDisplay* dpy, unsigned long window);

// The top-level window that takes the keyboard, 0 when none does. With a window manager running,
// its active window: none when it says none is active (every window minimised, or none open),
// when it names a window of its own, or a window that is not on screen (it may keep naming a
// window that its client withdrew). Without one, the focus window's top-level window, or, while
// the focus follows the pointer (the server's default, and what is left after a manager was
// killed), the top-level window under the pointer.
unsigned long foreground_window(_XDisplay* dpy, const WindowManager& manager);

// Xft.dpi of the server's resource database as it stands now (the root window's
// RESOURCE_MANAGER, not Xlib's copy from when the connection opened); 96 when unset or unreadable.
double xft_dpi(_XDisplay* dpy);
// The Xft.dpi value of a resource-database text ("name:\tvalue" lines); 96 when the line is
// missing or its value is not a DPI (zero, negative, 10000 or more, not a number).
double xft_dpi_in(std::string_view resources);

}  // namespace qm::x11

namespace qm::x11 {

// Catches X protocol errors raised on the calling thread while it lives (instead of Xlib's
// default handler, which ends the process). Call `sync_error()` after the requests to learn the
// first error code (0 when none).
class ErrorTrap {
public:
    explicit ErrorTrap(_XDisplay* dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Flushes the requests, waits for the server and returns the first error code seen.
    int sync_error();

private:
    _XDisplay* dpy_;
    int saved_;
};

// Installs the process's X error handler (again): protocol errors then never end the process.
// Libraries that reset the handler to Xlib's default after their own trapped calls (GLFW 3.3
// does) make this necessary after their calls.
void install_error_handler();

// Windows of this process that another client may destroy. Once one is destroyed (its
// DestroyNotify reported through window_destroyed, or a protocol error naming it or its alias),
// window_gone is true for it and errors about it are no longer printed. Watching a window id
// anew forgets its old state.
void watch_window(unsigned long window, unsigned long alias = 0);
void window_destroyed(unsigned long window);
bool window_gone(unsigned long window);

// The text of an X error code, as "BadMatch (invalid parameter attributes)".
std::string error_text(_XDisplay* dpy, int code);

// Maps the whole pages within [data, data + len) into the process at once, ready for reading or
// for writing: one call instead of a fault at the first touch of every page, which costs more
// than the copy itself for a screen's worth of fresh memory. A hint only: a system that cannot
// leaves the pages to their faults.
void map_pages_now(const void* data, std::size_t len, bool for_writing);

// A screen area read into client memory: MIT-SHM when the server offers it, else XGetImage.
// Pixels are 32-bit BGRX rows, `stride()` bytes apart.
class ScreenImage {
public:
    ScreenImage() = default;
    ~ScreenImage();
    ScreenImage(ScreenImage&&) noexcept;
    ScreenImage& operator=(ScreenImage&&) noexcept;

    // Reads (x, y, w, h) of `drawable` (the root window when 0). The area must lie inside it.
    // `reuse` keeps the shared segment between reads of the same size.
    Status read(_XDisplay* dpy, unsigned long drawable, int x, int y, unsigned w, unsigned h);

    const uint8_t* data() const { return data_; }
    // The pixel at (x, y) of the last read as 0xRRGGBB.
    uint32_t rgb(unsigned x, unsigned y) const {
        const uint8_t* p = data_ + y * stride_ + std::size_t(x) * 4;  // BGRX
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    std::size_t stride() const { return stride_; }
    std::size_t size() const { return stride_ * h_; }
    unsigned width() const { return w_; }
    unsigned height() const { return h_; }
    bool shared() const { return shm_ != nullptr; }
    // Hands the shared segment's pages back to the system while keeping the segment attached,
    // so a reader left idle costs no memory; the next read faults them in again. The data of
    // the last read is gone afterwards. True when pages went back; false without a mapped
    // segment or when the system refused.
    bool release_pages();

private:
    void reset();
    struct Shm;
    _XDisplay* dpy_ = nullptr;
    Shm* shm_ = nullptr;
    void* ximage_ = nullptr;  // XImage*
    const uint8_t* data_ = nullptr;
    std::size_t stride_ = 0;
    unsigned w_ = 0, h_ = 0;
};

// True when a viewable window titled `name` (window_title) is anywhere in the window tree of
// the connection's screen.
bool viewable_window_named(_XDisplay* dpy, const std::string& name);

// Called once a GL context was made: in a sanitizer build, keeps the GL driver that Mesa loaded
// for it (its "*_dri.so") in the process until the process ends. Mesa unloads the driver when
// the display closes, with blocks its globals still point to; the leak checker, which looks at
// the end, would then count those as lost in a module it can no longer name. Does nothing in
// other builds.
void keep_gl_driver_loaded();

}  // namespace qm::x11
