/*
 * Works out a pin's geometry and opacity as pure arithmetic, with no shared state. Placement
 * reserves the toolbar strip first, fits the picture into what is left, then positions the window.
 * Zoom steps go through the wheel rule, whose result feeds the anchored rectangle together with
 * the same reserve. Picture sizes come from one pair of rounding helpers, so both paths agree to
 * the pixel.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/pin/pin.hpp"

namespace qm::pin {

std::vector<PinTool> toolbar_buttons(bool editable) {
    if (editable) return {PinTool::Opacity, PinTool::Edit, PinTool::Copy, PinTool::Close};
    return {PinTool::Opacity, PinTool::Copy, PinTool::Close};
}

int32_t round_px(double v) {
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // answered before the cast.
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

std::pair<int32_t, int32_t> toolbar_reserve(bool always, std::size_t buttons, float scale) {
    if (!always) return {0, 0};
    const double s = std::max(scale, 0.1f);
    const double w = std::ceil(double(toolbar_width(buttons)) * s);
    // Height comes first, then width: 4 buttons at scale 1.5 give 130 points, hence {57, 195}.
    return {round_px(38.0 * s), round_px(w)};
}

// At least 1, since anchored_rect divides by these sizes.
int32_t image_w(uint32_t width, float zoom) { return std::max(round_px(double(width) * zoom), 1); }
int32_t image_h(uint32_t height, float zoom) { return std::max(round_px(double(height) * zoom), 1); }

Placement place(uint32_t width, uint32_t height, std::size_t buttons, bool always_toolbar, const PxRect& work,
                float scale, std::optional<PxRect> capture) {
    const auto reserve = toolbar_reserve(always_toolbar, buttons, scale);
    const auto [Rh, Rw] = reserve;
    const float second = float(std::max(work.h - Rh, 1)) / float(std::max<uint32_t>(height, 1));
    float zoom = float(work.w) / float(std::max<uint32_t>(width, 1));
    if (std::isnan(zoom)) zoom = second;
    zoom = std::min(zoom, second);
    // Never enlarges on opening; at the 0.1 floor a huge picture can still exceed the work area.
    zoom = std::min(std::max(zoom, 0.1f), 1.0f);
    const int32_t w = image_w(width, zoom), h = image_h(height, zoom);
    const int64_t W = std::max(w, Rw), H = int64_t(h) + Rh;
    PxRect r;
    if (capture) {
        const int64_t W2 = std::min<int64_t>(W, work.w), H2 = std::min<int64_t>(H, work.h);
        // Shifts by the strip and half the toolbar's excess width, so the picture itself covers
        // the capture: y 300 with a 38 strip opens at 262.
        int64_t x = int64_t(capture->x) - (W - w) / 2;
        x = std::clamp<int64_t>(x, work.x, std::max<int64_t>(work.x, int64_t(work.x) + work.w - W2));
        int64_t y = int64_t(capture->y) - Rh;
        y = std::clamp<int64_t>(y, work.y, std::max<int64_t>(work.y, int64_t(work.y) + work.h - H2));
        r = {int32_t(x), int32_t(y), int32_t(W2), int32_t(H2)};
    } else {
        r = {int32_t(work.x + (work.w - W) / 2), int32_t(work.y + (work.h - H) / 2), int32_t(W), int32_t(H)};
    }
    return {r, zoom, reserve};
}

float zoom_in_cap(uint32_t width, uint32_t height, int32_t max_texture) {
    const float cap = float(max_texture - 64) / float(std::max({width, height, 1u}));
    return std::clamp(cap, 0.1f, 8.0f);
}

float zoom_out_floor(uint32_t width, uint32_t height) {
    const float floor = 32.0f / float(std::max(std::min(width, height), 1u));
    return std::clamp(floor, 0.1f, 1.0f);
}

float wheel_zoom(float zoom, float steps, uint32_t width, uint32_t height, int32_t max_texture) {
    const float z1 = std::clamp(zoom * std::pow(1.1f, steps), 0.1f, 8.0f);
    // A zoom already past the cap stays put instead of jumping back; zooming out treats its floor
    // likewise.
    if (steps > 0) return std::min(z1, std::max(zoom, zoom_in_cap(width, height, max_texture)));
    if (steps < 0) return std::max(z1, std::min(zoom, zoom_out_floor(width, height)));
    return zoom;
}

float wheel_opacity(float opacity, float steps) {
    // Rounding to whole percents stops float error building up over many steps.
    const float o = std::round((opacity + 0.05f * steps) * 100.0f) / 100.0f;
    return std::clamp(o, 0.2f, 1.0f);
}

float cycle_opacity(float opacity) {
    const float o = std::max(std::round(opacity * 100.0f) - 20.0f, 0.0f) / 100.0f;
    // 100, 80, 60, 40, 20, then 100 again; 0.199 lets 0.2 through despite float error.
    return o < 0.199f ? 1.0f : o;
}

PxRect anchored_rect(const PxRect& rect, float zoom, float next, std::pair<float, float> anchor, uint32_t width,
                     uint32_t height, std::pair<int32_t, int32_t> reserve) {
    const auto [Rh, Rw] = reserve;
    const int32_t w0 = image_w(width, zoom), h0 = image_h(height, zoom);
    const int32_t w1 = image_w(width, next), h1 = image_h(height, next);
    // Left margin of a picture centred under a wider toolbar, before and after.
    const int32_t ox0 = (std::max(Rw, w0) - w0) / 2, ox1 = (std::max(Rw, w1) - w1) / 2;
    // A 300 wide picture growing to 330 about 150 moves left by 15.
    const int64_t x = int64_t(rect.x) + ox0 + round_px((1.0 - double(w1) / w0) * anchor.first) - ox1;
    const int64_t y = int64_t(rect.y) + round_px((1.0 - double(h1) / h0) * anchor.second);
    return {int32_t(x), int32_t(y), std::max(Rw, w1), h1 + Rh};
}

}  // namespace qm::pin
