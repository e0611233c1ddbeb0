// The public screen captures over the program's capture service.
#include "platform/capture/screen.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/capture/cloak.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/session.hpp"

namespace qm::capture {

CaptureService& service() {
    static CaptureService s(make_x11_backend());
    return s;
}

Result<Rgba> read_screen_rect(PxRect rect, bool live) { return service().read_screen_rect(rect, live); }

namespace {

using namespace std::chrono_literals;

// Whether the parts of `areas` inside `rect` (whose top-left pixel the images start at) are the
// same in both images.
bool same_in(const Rgba& a, const Rgba& b, const PxRect& rect, const std::vector<PxRect>& areas) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const std::size_t row = std::size_t(a.width()) * 4;
    for (const PxRect& area : areas) {
        auto part = area.intersect(rect);
        if (!part) continue;
        for (int32_t y = part->y; y < part->y + part->h; ++y) {
            const std::size_t at = std::size_t(y - rect.y) * row + std::size_t(part->x - rect.x) * 4;
            if (std::memcmp(a.data().data() + at, b.data().data() + at, std::size_t(part->w) * 4) != 0) return false;
        }
    }
    return true;
}

// A still of `rect` without our covered windows: they leave the screen, and the screen is read
// again until what they covered reads the same twice (the windows below have repainted), for at
// most 100 ms; then they come back.
Result<Rgba> read_still(PxRect rect) {
    window_util::CaptureCloak cloak;
    Rgba img = QM_TRY(read_screen_rect(rect, false));
    if (cloak.areas().empty()) return img;
    const auto give_up = std::chrono::steady_clock::now() + 100ms;
    for (;;) {
        std::this_thread::sleep_for(8ms);
        Rgba again = QM_TRY(read_screen_rect(rect, false));
        const bool settled = same_in(img, again, rect, cloak.areas());
        img = std::move(again);
        if (settled || std::chrono::steady_clock::now() >= give_up) return img;
    }
}

}  // namespace

Result<Rgba> capture_rect(PxRect rect, bool with_cursor) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    Rgba img = QM_TRY(read_still(rect));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, rect.x, rect.y, *shot);
    return img;
}

Result<Rgba> capture_rect_gdi(PxRect rect, bool with_cursor) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    Rgba img = QM_TRY(grab_gdi(rect));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, rect.x, rect.y, *shot);
    return img;
}

Result<DesktopGrab> capture_desktop(bool with_cursor) {
    DesktopGrab g;
    g.rect = monitors::virtual_desktop_rect();
    if (g.rect.w <= 0 || g.rect.h <= 0) return Error("no monitors found");
    if (auto pos = pointer_position()) {
        g.cursor_pos[0] = pos->first;
        g.cursor_pos[1] = pos->second;
    }
    g.image = QM_TRY(read_still(g.rect));
    g.cursor = cursor_shot();
    if (with_cursor && g.cursor) {
        draw_cursor(g.image, g.rect.x, g.rect.y, *g.cursor);
        g.cursor_drawn = true;
    }
    return g;
}

}  // namespace qm::capture
