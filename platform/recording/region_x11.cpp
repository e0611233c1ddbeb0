// The recorder's region reader on X11: its own connection, one shared-memory reader per monitor
// part, DAMAGE on the root window to learn which parts changed, RandR screen-change events to
// learn that a monitor went away, and XFIXES cursor-change events for the cursor's identity.
#include "platform/x11/xlib.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/recording/recording.hpp"
#include "platform/x11/x11.hpp"

namespace qm::screenrec {
namespace {

// open() must succeed before the other calls are of use: until conn_ is set, lost() is true, so
// poll() reports a loss, read_part() fails and cursor() returns nothing.
class X11RegionReader : public RegionReader {
public:
    // images_ is sized from the member parts_, not from the parameter, which is already moved
    // from; this relies on parts_ being declared before images_.
    explicit X11RegionReader(std::vector<SourcePart> parts) : parts_(std::move(parts)), images_(parts_.size()) {}
    ~X11RegionReader() override {
        if (conn_ && !lost()) {
            Display* dpy = conn_.get();
            if (damage_) XDamageDestroy(dpy, damage_);
            if (saver_suspended_) XScreenSaverSuspend(dpy, False);
            XFlush(dpy);
        }
        images_.clear();  // detach the segments before the connection closes
    }

    Status open() {
        conn_ = QM_TRY(x11::Connection::open());
        Display* dpy = conn_.get();
        const Window root = DefaultRootWindow(dpy);
        int err_base = 0;
        if (XDamageQueryExtension(dpy, &damage_base_, &err_base)) {
            // XDamageCreate reports failure only as an asynchronous X error, so the trap syncs to
            // catch it. With damage_ at 0, poll() falls back to reporting 1 for every part.
            x11::ErrorTrap trap(dpy);
            // At the bounding-box level the server sends an event only when the damaged box grows.
            // Drawing inside a box already reported stays silent until poll() subtracts the
            // damage.
            damage_ = XDamageCreate(dpy, root, XDamageReportBoundingBox);
            if (trap.sync_error() != 0) damage_ = 0;
        }
        if (XRRQueryExtension(dpy, &randr_base_, &err_base)) XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
        else randr_base_ = -1;
        if (XFixesQueryExtension(dpy, &fixes_base_, &err_base)) {
            // Events are selected before the current serial is fetched, so a cursor change in
            // between still arrives as an event. Without the fetch, cursor() would report handle 0
            // until the first change.
            XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
            if (XFixesCursorImage* ci = XFixesGetCursorImage(dpy)) {
                cursor_serial_ = ci->cursor_serial;
                XFree(ci);
            }
        } else {
            fixes_base_ = -1;
        }
        int ev = 0, er = 0;
        if (XScreenSaverQueryExtension(dpy, &ev, &er)) {
            XScreenSaverSuspend(dpy, True);
            saver_suspended_ = true;
        }
        // Has the server process the requests above before open() returns; False keeps events that
        // have already arrived in the queue for poll().
        XSync(dpy, False);
        return {};
    }

    const char* backend() const override { return "X11 MIT-SHM"; }
    bool lost() const override { return !conn_ || x11::connection_lost(conn_.get()); }

    Result<SourcePoll> poll() override {
        SourcePoll out;
        out.reports.assign(parts_.size(), damage_ ? 0u : 1u);
        if (lost()) return lost_poll(std::move(out));
        Display* dpy = conn_.get();
        bool layout_changed = false, any_damage = false;
        // XNextEvent blocks on an empty queue; asking XPending first keeps the poll from waiting.
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (damage_ && ev.type == damage_base_ + XDamageNotify) {
                const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                // One damaged box may span several parts, and each part it touches counts it.
                for (std::size_t i = 0; i < parts_.size(); ++i)
                    if (touches(parts_[i], d->area)) ++out.reports[i];
                any_damage = true;
            } else if (randr_base_ >= 0 && ev.type == randr_base_ + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&ev);
                layout_changed = true;
            } else if (fixes_base_ >= 0 && ev.type == fixes_base_ + XFixesCursorNotify) {
                cursor_serial_ = reinterpret_cast<XFixesCursorNotifyEvent*>(&ev)->cursor_serial;
            }
        }
        // The connection can break while events are read; the counts gathered so far are still
        // returned, with lost set.
        if (lost()) return lost_poll(std::move(out));
        // Clear what was reported at once: drawing handled after this raises a new event.
        if (any_damage) XDamageSubtract(dpy, damage_, None, None);
        // Not every monitor change raises a screen-change event (a monitor deleted with
        // `xrandr --delmonitor` does not), so the list is also checked twice a second.
        const auto now = std::chrono::steady_clock::now();
        if (layout_changed || now - last_monitor_check_ >= std::chrono::milliseconds(500)) {
            last_monitor_check_ = now;
            // Only this poll's result is marked: the connection still works, so lost() stays false
            // and read_part() would go on reading the old coordinates.
            if (!monitors_still_there()) out.lost = true;
        }
        // The subtract request may still sit in Xlib's buffer, and until the server gets it, new
        // drawing inside the old box raises no event.
        XFlush(dpy);
        if (lost()) return lost_poll(std::move(out));
        return out;
    }

    // The caller keeps `i` below the number of parts and gives `dst` room for src.h rows of src.w
    // * 4 bytes at the given stride; neither is checked here.
    Status read_part(std::size_t i, uint8_t* dst, std::size_t dst_stride) override {
        if (lost()) return Error("the connection to the X server was lost");
        const SourcePart& p = parts_[i];
        auto& img = images_[i];
        // The share is relative to its monitor, the read is in desktop coordinates: a monitor at x
        // = 1920 with src.x = 100 is read from x = 2020.
        QM_TRY(img.read(conn_.get(), 0, p.monitor.x + p.src.x, p.monitor.y + p.src.y, unsigned(p.src.w),
                        unsigned(p.src.h)));
        for (int32_t y = 0; y < p.src.h; ++y)
            copy_opaque(img.data() + std::size_t(y) * img.stride(), dst + std::size_t(y) * dst_stride, std::size_t(p.src.w));
        return {};
    }

    std::optional<CursorState> cursor() override {
        if (lost()) return std::nullopt;
        Display* dpy = conn_.get();
        Window root_ret, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        // False means the pointer is on another X screen, so there is no position to give. rx and
        // ry are relative to the root window, which makes them desktop coordinates.
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
        if (lost()) return std::nullopt;
        return CursorState{cursor_serial_, rx, ry};
    }

private:
    // `n` pixels of a row, their fourth byte (unused by the server) made opaque. A frame's rows
    // go through here 30 times a second: four pixels at a time.
    static void copy_opaque(const uint8_t* src, uint8_t* dst, std::size_t n) {
        std::size_t x = 0;
#if defined(__SSE2__)
        // In a little-endian word the top byte is the fourth in memory, the alpha of B, G, R, A.
        // With n = 10, two rounds cover pixels 0 to 7 and the loop below does 8 and 9.
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        for (; x + 4 <= n; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_or_si128(v, alpha));
        }
#endif
        for (; x < n; ++x) {
            uint32_t w;
            std::memcpy(&w, src + x * 4, 4);
            w |= 0xFF000000u;
            std::memcpy(dst + x * 4, &w, 4);
        }
    }

    static bool touches(const SourcePart& p, const XRectangle& a) {
        // Both rectangles exclude their right and bottom edges. A part at px = 2020 with width 640
        // ends at 2660: damage from x = 2600, 100 wide, gives l = 2600 and r = 2660 and touches,
        // while damage starting at 2660 gives l = r and does not.
        const int64_t px = int64_t(p.monitor.x) + p.src.x, py = int64_t(p.monitor.y) + p.src.y;
        const int64_t l = std::max<int64_t>(a.x, px), t = std::max<int64_t>(a.y, py);
        const int64_t r = std::min<int64_t>(int64_t(a.x) + a.width, px + p.src.w);
        const int64_t b = std::min<int64_t>(int64_t(a.y) + a.height, py + p.src.h);
        return l < r && t < b;
    }

    Result<SourcePoll> lost_poll(SourcePoll out) {
        out.lost = true;
        return out;
    }

    // Every part's monitor is still listed with its name and rectangle.
    bool monitors_still_there() {
        Display* dpy = conn_.get();
        int n = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
        if (!mons) return false;
        bool all = true;
        for (const auto& p : parts_) {
            bool found = p.monitor_handle == 0;  // no RandR monitors: the whole screen
            for (int i = 0; i < n && !found; ++i) {
                // The rectangle must match exactly, because parts_ never changes after
                // construction: a monitor that was moved or given another resolution counts as
                // gone.
                found = uint64_t(mons[i].name) == p.monitor_handle && mons[i].x == p.monitor.x &&
                        mons[i].y == p.monitor.y && mons[i].width == p.monitor.w && mons[i].height == p.monitor.h;
            }
            all = all && found;
        }
        XRRFreeMonitors(mons);
        return all;
    }

    std::vector<SourcePart> parts_;
    std::vector<x11::ScreenImage> images_;
    // Declared after images_ and so destroyed before it, which is why the destructor empties
    // images_ by hand.
    x11::Connection conn_;
    Damage damage_ = 0;
    int damage_base_ = 0;
    int randr_base_ = -1;
    int fixes_base_ = -1;
    unsigned long cursor_serial_ = 0;
    bool saver_suspended_ = false;
    std::chrono::steady_clock::time_point last_monitor_check_ = std::chrono::steady_clock::now();
};

}  // namespace

Result<std::unique_ptr<RegionReader>> open_region_reader(std::vector<SourcePart> parts) {
    auto r = std::make_unique<X11RegionReader>(std::move(parts));
    // If opening fails, `r` is destroyed on the way out, and its destructor undoes whatever open()
    // had set up.
    QM_TRY(r->open());
    return std::unique_ptr<RegionReader>(std::move(r));
}

}  // namespace qm::screenrec
