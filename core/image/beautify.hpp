// Beautify: a screenshot set on a larger canvas with a solid, gradient or blurred background,
// an optional aspect ratio, rounded corners and a soft drop shadow.
#pragma once

#include <cstdint>
#include <vector>

#include "core/config/config.hpp"
#include "core/image/rgba.hpp"

namespace qm::beautify {

// The framed image. Never fails and never changes `image`: when the canvas would pass the pixel
// limit, or its memory cannot be had, an unchanged copy comes back.
Rgba apply(const Rgba& image, const config::Beautify& settings);

// What the canvas limit will do to an image of width x height: 2 when the padded canvas alone
// passes it (apply returns the image unchanged), 1 when the padded canvas fits but the aspect
// step would pass it (padding only), 0 otherwise.
int exceeds_pixel_limit(uint32_t width, uint32_t height, const config::Beautify& settings);

// One output index of a bilinear enlargement: the two source indices and the weight of the
// second, in 1/256.
struct CoverSample {
    uint32_t i0 = 0;
    uint32_t i1 = 0;
    uint32_t f = 0;
    friend bool operator==(const CoverSample&, const CoverSample&) = default;
};
// For output index i: c = (i + 0.5 + offset) / scale - 0.5; i0 = floor(c), i1 = i0 + 1 (both
// clamped to the source), f = min(round((c - i0) * 256), 256).
std::vector<CoverSample> cover_samples(uint32_t out_len, uint32_t src_len, float scale, float offset);

}  // namespace qm::beautify
