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
