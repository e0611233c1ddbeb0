// The public screen captures over the program's capture service.
#include "platform/capture/screen.hpp"

#include <chrono>
#include <cstring>
#include <optional>

#include "core/base/log.hpp"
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

// Copies `part` (read at `at`) into `img` (read at `rect`, which holds `at`); false when it
// held the same already.
bool take_in(Rgba& img, const PxRect& rect, const PxRect& at, const Rgba& part) {
    if (part.width() != uint32_t(at.w) || part.height() != uint32_t(at.h)) return false;
    const std::size_t bytes = std::size_t(at.w) * 4;
    bool changed = false;
    for (int32_t y = 0; y < at.h; ++y) {
        uint8_t* dst = img.row(uint32_t(at.y - rect.y + y)) + std::size_t(at.x - rect.x) * 4;
        const uint8_t* src = part.row(uint32_t(y));
        if (std::memcmp(dst, src, bytes) == 0) continue;
        std::memcpy(dst, src, bytes);
        changed = true;
    }
    return changed;
}

// A still of `rect` without our covered windows: those over it leave the screen and the screen
// is read; then, each time after a round trip to the server, what they covered is read again
// until it reads the same twice (the windows below have repainted), for at most 100 ms; then
// they come back, without waiting for the server. A live read takes no picture of the
// duplication session older than its limit.
Result<Rgba> read_still(PxRect rect, bool live) {
    using Ms = std::chrono::duration<double, std::milli>;
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<window_util::CaptureCloak> cloak(std::in_place, rect);
    const auto t1 = std::chrono::steady_clock::now();
    Rgba img = QM_TRY(read_screen_rect(rect, live));
    std::vector<PxRect> covered;
    for (const PxRect& area : cloak->areas())
        if (auto part = area.intersect(rect)) covered.push_back(*part);
    if (covered.empty()) return img;
    const auto t2 = std::chrono::steady_clock::now();
    const auto give_up = t2 + 100ms;
    int looks = 0;
    for (bool settled = false; !settled && std::chrono::steady_clock::now() < give_up; ++looks) {
        // After the round trip the session has the news of all the server drew before it: no
        // need to wait for more.
        cloak->round_trip();
        settled = true;
        for (const PxRect& part : covered) {
            const Rgba again = QM_TRY(service().read_screen_rect(part, live, 0));
            if (take_in(img, rect, part, again)) settled = false;
        }
    }
    const auto t3 = std::chrono::steady_clock::now();
    cloak.reset();
    log::debug("quillmark_platform::capture", "still without {} of our windows: withdrawn in {:.1f} ms, read in {:.1f} ms, {} more looks in {:.1f} ms, restored in {:.1f} ms",
               covered.size(), Ms(t1 - t0).count(), Ms(t2 - t1).count(), looks, Ms(t3 - t2).count(),
               Ms(std::chrono::steady_clock::now() - t3).count());
    return img;
}

}  // namespace

Result<Rgba> capture_rect(PxRect rect, bool with_cursor) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    Rgba img = QM_TRY(read_still(rect, false));
    if (with_cursor)
        if (auto shot = cursor_shot()) draw_cursor(img, rect.x, rect.y, *shot);
    return img;
}

Result<Rgba> read_live_rect_without_ours(PxRect rect) {
    if (rect.w <= 0 || rect.h <= 0) return Error("capture rect is empty");
    return read_still(rect, true);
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
    g.image = QM_TRY(read_still(g.rect, false));
    g.cursor = cursor_shot();
    if (with_cursor && g.cursor) {
        draw_cursor(g.image, g.rect.x, g.rect.y, *g.cursor);
        g.cursor_drawn = true;
    }
    return g;
}

}  // namespace qm::capture
