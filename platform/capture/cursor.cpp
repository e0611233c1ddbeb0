// Cursor geometry and blending.
#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "platform/capture/screen.hpp"

namespace qm::capture {

// Sizes outside 1 to 512 give nothing; scaled sizes are capped at 512. The hotspot is scaled by
// the size after the cap, so it keeps its relative place: a 400 wide bitmap at 1.5 becomes 512,
// not 600, and hotspot 100 moves to 128.
std::optional<CursorGeometry> cursor_draw_geometry(int32_t w, int32_t h, int32_t hx, int32_t hy, float scale,
                                                   int32_t nominal_width) {
    if (w < 1 || h < 1 || w > 512 || h > 512) return std::nullopt;
    nominal_width = std::max(nominal_width, 1);
    // A bitmap wider than nominal is taken as drawn at its display size already.
    const float factor = scale > 1.01f && w <= nominal_width ? scale : 1.0f;
    auto round = [](float v) { return saturating_cast<int32_t>(std::round(v)); };  // half away from zero
    CursorGeometry g;
    g.width = std::min(round(float(w) * factor), 512);
    g.height = std::min(round(float(h) * factor), 512);
    g.hotspot_x = round(float(g.width) * float(hx) / float(w));
    g.hotspot_y = round(float(g.height) * float(hy) / float(h));
    return g;
}

// Blends the shot over the image with straight alpha; ox and oy are the screen position of the
// image's top left pixel. The 64-bit offsets cannot overflow when far apart positions are
// subtracted.
void draw_cursor(Rgba& image, int32_t ox, int32_t oy, const CursorShot& shot) {
    const int64_t dx = int64_t(shot.x) - ox, dy = int64_t(shot.y) - oy;
    const int64_t x0 = std::max<int64_t>(dx, 0), x1 = std::min<int64_t>(image.width(), dx + shot.image.width());
    const int64_t y0 = std::max<int64_t>(dy, 0), y1 = std::min<int64_t>(image.height(), dy + shot.image.height());
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* drow = image.row(uint32_t(y));
        const uint8_t* srow = shot.image.row(uint32_t(y - dy));
        for (int64_t x = x0; x < x1; ++x) {
            const uint8_t* s = srow + (x - dx) * 4;
            uint8_t* d = drow + x * 4;
            const uint32_t sa = s[3];
            // Skipping clear pixels also keeps the divisor below from being zero.
            if (sa == 0) continue;
            const uint32_t da = d[3];
            const uint32_t k = (255 - sa) * da;
            const uint32_t a = sa + k / 255;
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(std::min<uint32_t>((s[c] * sa * 255 + d[c] * k) / (a * 255), 255));
            d[3] = static_cast<uint8_t>(std::min<uint32_t>(a, 255));
        }
    }
}

}  // namespace qm::capture
