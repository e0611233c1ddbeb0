// The window-capture frame: rounded corners, an optional drop shadow and an optional solid
// padding (Rgba::round_corners and Rgba::apply_window_frame).
#pragma once

#include <array>
#include <cstdint>

#include "core/image/rgba.hpp"

namespace qm {

struct FrameStyle {
    float corner_radius = 0.0f;   // 0 or less: square corners
    bool shadow = false;
    float shadow_radius = 0.0f;   // softness in pixels; negative counts as 0
    float shadow_opacity = 0.0f;  // clamped to 0 ... 1 when applied
    bool padding = false;
    uint32_t padding_px = 0;      // margin on every side
    std::array<uint8_t, 4> padding_color{0, 0, 0, 0};  // straight R, G, B, A
};

// Canvas bounds shared by the frame and beautify: the padding counts at most kMaxPadding
// pixels a side, and no canvas holds more than kMaxCanvasPixels pixels.
inline constexpr uint32_t kMaxPadding = 4096;
inline constexpr uint64_t kMaxCanvasPixels = 100'000'000;

}  // namespace qm
