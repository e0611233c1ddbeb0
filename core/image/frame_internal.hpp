// The blend of one colour with alpha over a canvas pixel, shared by the frame and beautify.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qm::detail {

// Lays colour (r, g, b) with alpha s (1 ... 254, or 255 for a plain copy) over the canvas pixel
// at `dst` (straight RGBA).
inline void blend_over(uint8_t* dst, uint32_t r, uint32_t g, uint32_t b, uint32_t s) {
    if (s == 255) {
        dst[0] = uint8_t(r);
        dst[1] = uint8_t(g);
        dst[2] = uint8_t(b);
        dst[3] = 255;
        return;
    }
    const uint32_t u = (255 - s) * dst[3];
    const uint32_t v = s * 255;
    const uint32_t w = u + v;
    if (w == 0) return;
    dst[0] = uint8_t(std::min<uint32_t>(255, (w / 2 + r * v + dst[0] * u) / w));
    dst[1] = uint8_t(std::min<uint32_t>(255, (w / 2 + g * v + dst[1] * u) / w));
    dst[2] = uint8_t(std::min<uint32_t>(255, (w / 2 + b * v + dst[2] * u) / w));
    dst[3] = uint8_t(std::min<uint32_t>(255, (u + v + 127) / 255));
}

// Lays `src` (straight RGBA) over the canvas pixel: alpha 0 is skipped, 255 replaces.
inline void lay_pixel(uint8_t* dst, const uint8_t* src) {
    if (src[3] == 0) return;
    blend_over(dst, src[0], src[1], src[2], src[3]);
}

}  // namespace qm::detail
