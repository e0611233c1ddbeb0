// The quick popup's input rules and selection.
#include "platform/capture/quick_overlay.hpp"

#include <algorithm>
#include <cstdlib>

namespace qm::quick_overlay {

// Holds the popup's decisions apart from any window system: dimming, band size, and how a press
// becomes a click or a drag. Both ways a press can end go through end_press, and selection_rect
// and draws_border then read the resulting state. The functions take no lock, so callers sharing a
// state must hold its mutex.
std::array<uint8_t, 256> dim_table() {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = uint8_t((107 * v + 127) / 255);
    return t;
}

uint32_t band_rows(uint32_t height, unsigned cpus) {
    const unsigned workers = cpus == 0 ? 4 : std::min(cpus, 4u);
    // Rounds up, so 5 rows for 4 workers give bands of 2. The minimum of 1 lets a loop stepping by
    // it advance.
    return std::max<uint32_t>((height + workers - 1) / workers, 1);
}

namespace {
void end_press(QuickState& s, Point e) {
    s.button_down = false;
    // The larger axis distance decides: 3 pixels is still a click, 4 a drag. A click drops
    // drag_start, so no rectangle remains.
    if (s.drag_start && std::max(std::abs(e.x - s.drag_start->x), std::abs(e.y - s.drag_start->y)) > 3) {
        s.drag_end = e;
    } else {
        s.drag_start.reset();
        s.click = e;
    }
}
}  // namespace

void release_button(QuickState& s, int32_t x, int32_t y) {
    s.pointer = Point{x, y};
    if (!s.button_down) return;
    end_press(s, Point{x, y});
}

std::optional<Point> on_capture_lost(QuickState& s, bool still_down) {
    if (!still_down && s.button_down && (s.drag_start || s.pointer)) {
        // Ends the press at the last known pointer position, or at its start if none was recorded.
        const Point e = s.pointer ? *s.pointer : *s.drag_start;
        s.pointer = e;
        end_press(s, e);
    }
    return s.pointer;
}

std::optional<PxRect> selection_rect(const QuickState& s, const std::vector<PxRect>& rects, Point origin, int32_t width,
                                     int32_t height, int32_t cx, int32_t cy) {
    std::optional<Point> cur;
    if (s.button_down)
        cur = Point{cx, cy};
    else if (s.drag_end)
        cur = Point{s.drag_end->x - origin.x, s.drag_end->y - origin.y};
    if (cur && s.drag_start) {
        const Point st{s.drag_start->x - origin.x, s.drag_start->y - origin.y};
        // Both end pixels count, so a press without movement gives 1 x 1.
        return PxRect{std::min(cur->x, st.x), std::min(cur->y, st.y), std::abs(cur->x - st.x) + 1, std::abs(cur->y - st.y) + 1};
    }
    const int64_t sx = int64_t(cx) + origin.x, sy = int64_t(cy) + origin.y;
    for (const auto& r : rects) {
        if (!(sx >= r.x && sx < r.right() && sy >= r.y && sy < r.bottom())) continue;
        const int64_t l = std::max<int64_t>(int64_t(r.x) - origin.x, 0), t = std::max<int64_t>(int64_t(r.y) - origin.y, 0);
        const int64_t rr = std::min<int64_t>(r.right() - origin.x, width), b = std::min<int64_t>(r.bottom() - origin.y, height);
        // The first hit is final, even when clipping leaves nothing of it.
        if (l >= rr || t >= b) return std::nullopt;
        return PxRect{int32_t(l), int32_t(t), int32_t(rr - l), int32_t(b - t)};
    }
    return std::nullopt;
}

bool draws_border(const QuickState& s) { return s.drag_start && (s.button_down || s.drag_end); }

}  // namespace qm::quick_overlay
