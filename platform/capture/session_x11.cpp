// The X11 back-end of the capture session. Each session opens its own connection; every output
// is "duplicated" by a shared-memory reader, and one DAMAGE object on the root window tells
// which outputs changed since their last frame, so an unchanged screen is not read again.
#include "platform/x11/xlib.hpp"

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/capture/pixels.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/session.hpp"
#include "platform/x11/x11.hpp"

namespace qm::capture {
namespace {

class X11Duplication;

// The connection and damage tracking shared by the duplications of one session.
struct DamageHub {
    x11::Connection conn;
    Damage damage = 0;
    int event_base = 0;
    std::vector<X11Duplication*> dups;

    void pump(int timeout_ms);
};

class X11Duplication : public Duplication {
public:
    X11Duplication(std::shared_ptr<DamageHub> hub, PxRect rect) : hub_(std::move(hub)), rect_(rect) {
        hub_->dups.push_back(this);
    }
    ~X11Duplication() override { std::erase(hub_->dups, this); }

    Result<std::optional<bool>> acquire_next_frame(uint32_t timeout_ms) override {
        hub_->pump(0);
        if (!first_ && !dirty_ && hub_->damage != 0) hub_->pump(int(timeout_ms));
        // Without DAMAGE every acquire is a new frame: the screen is read each time.
        if (first_ || dirty_ || hub_->damage == 0) {
            first_ = dirty_ = false;
            return std::optional<bool>(true);
        }
        return std::optional<bool>();
    }
    ShadowDesc frame_desc() override { return ShadowDesc{uint32_t(rect_.w), uint32_t(rect_.h), kFormatBgra8}; }
    Status copy_frame(std::vector<uint8_t>& shadow) override {
        QM_TRY(image_.read(hub_->conn.get(), 0, rect_.x, rect_.y, unsigned(rect_.w), unsigned(rect_.h)));
        const std::size_t row = std::size_t(rect_.w) * 4;
        if (shadow.size() < row * std::size_t(rect_.h)) return Error("shadow smaller than the frame");
        for (int32_t y = 0; y < rect_.h; ++y)
            std::memcpy(shadow.data() + std::size_t(y) * row, image_.data() + std::size_t(y) * image_.stride(), row);
        return {};
    }
    void release_frame() override {}
    // The segment's content goes with its pages, so the next acquire reads the screen anew
    // (through the segment, far quicker than the plain grab that would seed an empty shadow).
    void trim() override {
        if (image_.release_pages()) first_ = true;
    }

    void mark_if_touched(const XRectangle& a) {
        const int64_t l = std::max<int64_t>(a.x, rect_.x), t = std::max<int64_t>(a.y, rect_.y);
        const int64_t r = std::min<int64_t>(int64_t(a.x) + a.width, rect_.right());
        const int64_t b = std::min<int64_t>(int64_t(a.y) + a.height, rect_.bottom());
        if (l < r && t < b) dirty_ = true;
    }

private:
    std::shared_ptr<DamageHub> hub_;
    PxRect rect_;
    x11::ScreenImage image_;
    bool first_ = true;
    bool dirty_ = false;
};

void DamageHub::pump(int timeout_ms) {
    Display* dpy = conn.get();
    if (damage == 0) return;
    if (timeout_ms > 0 && XPending(dpy) == 0) {
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, timeout_ms);
    }
    bool any = false;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == event_base + XDamageNotify) {
            const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            for (auto* dup : dups) dup->mark_if_touched(d->area);
            any = true;
        }
    }
    // Clear what was reported, at once: drawing that the server handles after this raises a new
    // event, while a subtract left in the output buffer would swallow it.
    if (any) {
        XDamageSubtract(dpy, damage, None, None);
        XFlush(dpy);
    }
}

class X11Backend : public CaptureBackend {
public:
    std::vector<PxRect> layout() override {
        std::vector<PxRect> out;
        for (const auto& m : monitors::list_monitors()) out.push_back(m.rect);
        return out;
    }
    std::vector<monitors::HdrState> hdr_states() override { return monitors::query_hdr_states(); }
    Result<std::vector<BackendOutput>> outputs() override {
        auto conn = x11::Connection::open();
        if (!conn) return std::move(conn).error();
        auto hub = std::make_shared<DamageHub>();
        hub->conn = std::move(*conn);
        Display* dpy = hub->conn.get();
        int error_base = 0;
        if (XDamageQueryExtension(dpy, &hub->event_base, &error_base)) {
            x11::ErrorTrap trap(dpy);
            hub->damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportBoundingBox);
            if (trap.sync_error() != 0) hub->damage = 0;
        }
        hub_ = hub;
        std::vector<BackendOutput> outs;
        for (const auto& m : monitors::list_monitors()) outs.push_back(BackendOutput{m.name, m.rect});
        return outs;
    }
    Result<std::unique_ptr<Duplication>> duplicate(const BackendOutput& out, bool hdr) override {
        if (hdr) return Error("HDR outputs cannot be duplicated on X11");
        if (!hub_) return Error("no X connection for the session");
        Display* dpy = hub_->conn.get();
        const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
        if (out.rect.empty() || out.rect.x < 0 || out.rect.y < 0 || out.rect.right() > sw || out.rect.bottom() > sh)
            return Error("the output lies outside the screen");
        return std::unique_ptr<Duplication>(std::make_unique<X11Duplication>(hub_, out.rect));
    }
    void end_build() override { hub_.reset(); }  // the duplications keep the hub alive
    // The shadows are large enough to sit in the heap once the allocator raised its mapping
    // threshold; the heap keeps freed pages until it is trimmed.
    void trim_devices() override { malloc_trim(0); }
    Result<Rgba> grab_gdi(PxRect rect) override { return capture::grab_gdi(rect); }
    TimePoint now() override { return SteadyClock::now(); }

private:
    std::shared_ptr<DamageHub> hub_;
};

}  // namespace

std::shared_ptr<CaptureBackend> make_x11_backend() { return std::make_shared<X11Backend>(); }

}  // namespace qm::capture
