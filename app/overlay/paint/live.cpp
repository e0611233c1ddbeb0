/*
 * Splits the dimmed area around the selection into rectangles, paints them together with the
 * numbered region badges, and computes the measure readout and the caret's blink. dim_rects sweeps
 * bands across a set of holes or frames a single clear area on four sides, and dim_and_badges
 * paints that result before the outlines, so the scrim never covers them. Nothing is kept between
 * calls.
 */
#include "app/overlay/paint/live.hpp"

#include <algorithm>
#include <cmath>

#include "app/overlay/paint/paint.hpp"
#include "fmt/format.h"

namespace qm::overlay::paint {

namespace {

struct Box {
    float x0, y0, x1, y1;
};

Box to_box(RectF r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }
RectF from(float x0, float y0, float x1, float y1) { return {x0, y0, x1 - x0, y1 - y0}; }

void add_if(std::vector<RectF>& out, float x0, float y0, float x1, float y1) {
    if (x1 > x0 && y1 > y0) out.push_back(from(x0, y0, x1, y1));
}

// Cuts the screen into bands at each hole's top and bottom, so a hole spans a band fully or not at
// all. On a 100 x 100 screen a hole from (20, 10) to (40, 30) gives bands 0-10, 10-30 and 30-100,
// the middle one filled from 0 to 20 and from 40 to 100. Holes must already be clipped to the
// screen.
std::vector<RectF> holes_method(const std::vector<Box>& holes, float W, float H) {
    std::vector<RectF> out;
    if (holes.empty()) {
        add_if(out, 0, 0, W, H);
        return out;
    }
    std::vector<float> ys{0, H};
    for (const Box& h : holes) ys.insert(ys.end(), {h.y0, h.y1});
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
        const float y0 = ys[i], y1 = ys[i + 1];
        std::vector<std::pair<float, float>> spans;
        for (const Box& h : holes)
            if (h.y0 <= y0 && h.y1 >= y1) spans.emplace_back(h.x0, h.x1);
        std::sort(spans.begin(), spans.end());
        float cursor = 0;
        for (auto [l, r] : spans) {
            if (l > cursor) add_if(out, cursor, y0, l, y1);
            // A narrow hole inside a wider one must not pull the cursor back, or the rest of the
            // wider hole would be filled.
            cursor = std::max(cursor, r);
        }
        if (W > cursor) add_if(out, cursor, y0, W, y1);
    }
    return out;
}

}  // namespace

std::vector<RectF> dim_rects(const Dimming& d) {
    const float W = d.width, H = d.height;
    auto clip = [&](RectF r) {
        Box b = to_box(r);
        return Box{std::max(b.x0, 0.f), std::max(b.y0, 0.f), std::min(b.x1, W), std::min(b.y1, H)};
    };
    if (!d.other_regions.empty() || (d.adding_regions && d.hover)) {
        std::vector<Box> holes;
        auto hole = [&](RectF r) {
            const Box b = clip(r);
            if (b.x1 > b.x0 && b.y1 > b.y0) holes.push_back(b);
        };
        for (const RectF& r : d.other_regions) hole(r);
        if (d.current) hole(*d.current);
        if (d.adding_regions && d.hover) hole(*d.hover);
        return holes_method(holes, W, H);
    }
    std::vector<RectF> out;
    const Box c = clip(d.canvas.value_or(RectF{0, 0, W, H}));
    // The current region wins over the hover; one that clips to nothing falls through to the full
    // fill below.
    const std::optional<RectF> clear = d.current ? d.current : d.hover;
    if (clear) {
        const Box r = clip(*clear);
        if (r.x1 > r.x0 && r.y1 > r.y0) {
            add_if(out, c.x0, c.y0, c.x1, r.y0);
            add_if(out, c.x0, r.y1, c.x1, c.y1);
            // The side strips span just the clear area's height, so they don't overlap the strips
            // above and below.
            add_if(out, c.x0, r.y0, r.x0, r.y1);
            add_if(out, r.x1, r.y0, c.x1, r.y1);
            return out;
        }
    }
    if (!d.pick_colour) add_if(out, 0, 0, W, H);
    return out;
}

void dim_and_badges(Canvas& canvas, const Dimming& d, Color32 scrim, Color32 accent) {
    for (const RectF& r : dim_rects(d)) canvas.fill_rect(r, 0, scrim);
    std::size_t n = 0;
    for (const RectF& r : d.other_regions) {
        canvas.stroke_rect(r, 0, {1.5f, accent.scaled(0.7f), gui::StrokeKind::Outside});
        region_badge(canvas, r.x, r.y, ++n, accent);
    }
    if (n > 0 && d.current) region_badge(canvas, d.current->x, d.current->y, n + 1, accent);
}

std::string number_text(double v) {
    const double r = std::round(v);
    // The integer cast also turns -0.02 into "0" rather than "-0".
    if (std::abs(v - r) < 0.05) return fmt::format("{}", int64_t(r));
    return fmt::format("{:.1f}", v);
}

double measure_angle(double dx, double dy) {
    double a = std::fmod(std::atan2(-dy, dx) * 57.29578, 360.0);
    if (a < 0) a += 360;
    // From 359.95 up, the rounding below would give 360.
    if (a >= 359.95) return 0;
    return std::round(10 * a) / 10;
}

Blink caret_blink(std::chrono::milliseconds e) {
    using std::chrono::milliseconds;
    if (e < milliseconds(0)) e = milliseconds(0);
    if (e < milliseconds(500)) return {true, milliseconds(500) - e};
    const int64_t t = (e - milliseconds(500)).count();
    // At 1100 ms, t is 600: one whole period has passed, so the caret is on, with 530 - 70 = 460
    // ms left.
    return {(t / 530) % 2 == 1, milliseconds(530 - t % 530)};
}

}  // namespace qm::overlay::paint
