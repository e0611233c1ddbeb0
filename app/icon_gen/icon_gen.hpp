// The orb icon: the static orb logo as a small square image for the tray, the toasts and the
// window icon, optionally squashed or stretched, brightened by a glow, turned to the accent
// colour and marked with a red recording dot.
//
// Icon images are straight-alpha sRGB RGBA8, size x size pixels, rows top-down with no gap: the
// format the orb renderer returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qm::icon_gen {

// The orb's own green, #7fd36a. An accent with these R, G, B means no recolouring.
inline constexpr uint32_t ORB_GREEN = 0x6ad37f;  // R in the lowest byte
// The accent packed as one word: R in the lowest byte, then G, B and alpha (ignored).
inline constexpr uint32_t pack_rgb(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xff000000u;
}

struct OrbIconOpts {
    float scale_x = 1.0f;  // horizontal scale of the picture (1 = unchanged)
    float scale_y = 1.0f;  // vertical scale of the picture (1 = unchanged)
    float glow = 0.0f;     // strength of the light-green glow (0 = none)
    bool recording = false;  // draw the red recording dot
};

// A new size x size icon. Cannot fail; a size of 0 gives an empty image.
std::vector<uint8_t> orb_icon(uint32_t size, uint32_t accent, const OrbIconOpts& opts = {});

// The icon made when the program was built for this exact size (16, 20, 24, 32 or 64 px), the
// same bytes render_icon(size) gives; none for other sizes.
std::optional<std::span<const uint8_t>> prerendered(uint32_t size);

// The window icon of every window: the 64 px orb in its own green, built once per process.
struct IconImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};
std::shared_ptr<const IconImage> app_icon();

// One sample of the recording dot at (u, v), in units of the icon size: the dot's colour, white
// for its ring, none outside. Exposed for the geometry tests.
struct DotSample {
    float r, g, b;
};
std::optional<DotSample> recording_dot_sample(uint32_t size, float u, float v);

}  // namespace qm::icon_gen
