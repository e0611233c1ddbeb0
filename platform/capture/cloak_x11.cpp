// Taking our covered windows off the screen around a still capture, over a connection of its own.
#include "platform/x11/xlib.hpp"

#include <X11/extensions/shape.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/base/log.hpp"
#include "platform/capture/cloak.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/x11/x11.hpp"

namespace qm::window_util {
namespace {

constexpr const char* kTarget = "quillmark_platform::capture";

struct Asked {
    bool wanted = false;
    bool always = false;
};

struct Registry {
    std::mutex mu;
    std::map<uint64_t, Asked> windows;
};
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void remember_capture_exclusion(uint64_t window, bool wanted, bool always) {
    Registry& r = registry();
    std::lock_guard g(r.mu);
    if (!wanted && !always)
        r.windows.erase(window);
    else
        r.windows[window] = Asked{wanted, always};
}

struct CaptureCloak::Impl {
    struct Hidden {
        Window top = 0;
        bool shaped = false;                // had a bounding shape of its own
        std::vector<XRectangle> rectangles;  // that shape
    };
    std::vector<Hidden> hidden;
    std::vector<PxRect> areas;
};

CaptureCloak::CaptureCloak(PxRect area) : impl_(std::make_unique<Impl>()) {
    std::vector<uint64_t> asked;
    {
        Registry& r = registry();
        std::lock_guard g(r.mu);
        const bool setting = hide_from_captures_enabled();
        for (const auto& [w, a] : r.windows)
            if (a.always || (a.wanted && setting)) asked.push_back(w);
    }
    if (asked.empty()) return;
    auto shared = x11::SharedDisplay::acquire();
    if (!shared) {
        log::debug(kTarget, "{}", shared.error().to_string());
        return;
    }
    Display* dpy = shared->get();
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return;
    std::vector<uint64_t> gone;
    {
        x11::ErrorTrap trap(dpy);
        for (uint64_t w : asked) {
            // The window's top-level (the window manager's frame) tells whether it is on screen
            // and where: its place is in the root's coordinates.
            const Window top = x11::top_level(dpy, Window(w));
            if (!top) {
                gone.push_back(w);
                continue;
            }
            if (std::any_of(impl_->hidden.begin(), impl_->hidden.end(), [&](const auto& h) { return h.top == top; }))
                continue;
            XWindowAttributes ta;
            if (!XGetWindowAttributes(dpy, top, &ta) || ta.map_state != IsViewable) continue;
            const PxRect place{ta.x, ta.y, ta.width + 2 * ta.border_width, ta.height + 2 * ta.border_width};
            // A window outside the area read stays where it is.
            if (!place.intersect(area)) continue;
            Impl::Hidden h;
            h.top = top;
            int bx, by, cx, cy;
            unsigned bw, bh, cw, ch;
            Bool bounding = False, clip = False;
            XShapeQueryExtents(dpy, top, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
            h.shaped = bounding;
            if (h.shaped) {
                int count = 0, ordering = 0;
                if (XRectangle* r = XShapeGetRectangles(dpy, top, ShapeBounding, &count, &ordering)) {
                    h.rectangles.assign(r, r + count);
                    XFree(r);
                }
            }
            impl_->areas.push_back(place);
            XShapeCombineRectangles(dpy, top, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
            impl_->hidden.push_back(std::move(h));
        }
        trap.sync_error();
    }
    for (uint64_t w : gone) remember_capture_exclusion(w, false, false);
}

CaptureCloak::~CaptureCloak() {
    if (impl_->hidden.empty()) return;
    auto shared = x11::SharedDisplay::acquire();
    if (!shared) return;
    Display* dpy = shared->get();
    // Sent without a round trip: the capture goes on while the server puts them back. A window
    // closed meanwhile only earns an error that the connection's handler notes.
    for (auto& h : impl_->hidden) {
        if (h.shaped)
            XShapeCombineRectangles(dpy, h.top, ShapeBounding, 0, 0, h.rectangles.data(), int(h.rectangles.size()),
                                    ShapeSet, Unsorted);
        else
            XShapeCombineMask(dpy, h.top, ShapeBounding, 0, 0, None, ShapeSet);
    }
    XFlush(dpy);
}

const std::vector<PxRect>& CaptureCloak::areas() const { return impl_->areas; }

void CaptureCloak::round_trip() const {
    if (auto shared = x11::SharedDisplay::acquire()) XSync(shared->get(), False);
}

}  // namespace qm::window_util
