// Rounded corners and the window frame.
#include "core/image/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/num.hpp"
#include "core/image/blur.hpp"
#include "core/image/frame_internal.hpp"

namespace qm {

void Rgba::round_corners(float radius) {
    if (empty() || !(radius > 0.0f)) return;
    const float r = std::min({radius, float(width_) / 2.0f, float(height_) / 2.0f});
    const uint32_t n = saturating_cast<uint32_t>(std::ceil(r));
    const uint32_t rows = std::min(n, height_), cols = std::min(n, width_);
    for (uint32_t i = 0; i < rows && float(i) < r; ++i)
        for (uint32_t j = 0; j < cols && float(j) < r; ++j) {
            const float dx = float(j) + 0.5f - r, dy = float(i) + 0.5f - r;
            const float coverage = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (coverage >= 1.0f) continue;
            const uint32_t xs[4] = {j, width_ - 1 - j, j, width_ - 1 - j};
            const uint32_t ys[4] = {i, i, height_ - 1 - i, height_ - 1 - i};
            for (int k = 0; k < 4; ++k) {
                uint8_t& a = row(ys[k])[std::size_t(xs[k]) * 4 + 3];
                a = uint8_t(std::clamp(std::round(coverage * float(a)), 0.0f, 255.0f));
            }
        }
}

Rgba Rgba::apply_window_frame(const FrameStyle& style) const {
    if (empty()) return *this;
    Rgba rounded = *this;
    if (style.corner_radius > 0.0f) rounded.round_corners(style.corner_radius);

    const float r = style.shadow_radius > 0.0f ? style.shadow_radius : 0.0f;
    const bool shadow = style.shadow && style.shadow_opacity > 0.0f && r > 0.0f;
    if (!shadow && !style.padding) return rounded;
    const int64_t dy = shadow ? saturating_cast<int64_t>(std::round(r / 3.0f)) : 0;

    // The margin: the padding (at most kMaxPadding, as for beautify), or room for the shadow.
    const double margin = style.padding ? double(std::min(style.padding_px, kMaxPadding))
                                        : std::ceil(1.5 * double(r)) + double(dy);
    // A canvas beyond the limit (or one whose memory cannot be had) leaves the capture framed
    // by its rounded corners only, the same size.
    if (margin > double(kMaxCanvasPixels)) return rounded;
    const uint64_t m = uint64_t(margin);
    const uint64_t cw = uint64_t(width_) + 2 * m, ch = uint64_t(height_) + 2 * m;
    if (cw * ch > kMaxCanvasPixels) return rounded;

    try {
        // The canvas is written once: rows of the padding colour, or transparent.
        Rgba canvas;
        if (style.padding) {
            std::vector<uint8_t> row(std::size_t(cw) * 4), bytes;
            for (std::size_t i = 0; i < row.size(); i += 4) std::memcpy(&row[i], style.padding_color.data(), 4);
            bytes.reserve(std::size_t(cw * ch * 4));
            for (uint64_t y = 0; y < ch; ++y) bytes.insert(bytes.end(), row.begin(), row.end());
            canvas = from_raw(uint32_t(cw), uint32_t(ch), std::move(bytes));
        } else {
            canvas = new_(uint32_t(cw), uint32_t(ch));
        }

        if (shadow) {
            std::vector<float> mask(std::size_t(cw * ch), 0.0f);
            for (uint32_t y = 0; y < height_; ++y) {
                const uint64_t my = m + uint64_t(dy) + y;
                if (my >= ch) break;  // rows pushed below the canvas are dropped
                const uint8_t* src = rounded.row(y);
                float* dst = &mask[std::size_t(my * cw + m)];
                for (uint32_t x = 0; x < width_ && m + x < cw; ++x)
                    if (src[x * 4 + 3] > 0) dst[x] = float(src[x * 4 + 3]) / 255.0f;
            }
            redact::gaussian_blur(mask.data(), mask.size(), uint32_t(cw), uint32_t(ch), 1, r * 0.5f);
            const float opacity = std::clamp(style.shadow_opacity, 0.0f, 1.0f);
            uint8_t* p = canvas.data_.data();
            for (std::size_t i = 0; i < mask.size(); ++i) {
                const float s = std::clamp(std::round(mask[i] * opacity * 255.0f), 0.0f, 255.0f);
                if (s > 0.0f) detail::blend_over(p + i * 4, 0, 0, 0, uint32_t(s));
            }
        }

        for (uint32_t y = 0; y < height_; ++y) {
            const uint8_t* src = rounded.row(y);
            uint8_t* dst = canvas.row(uint32_t(m + y)) + m * 4;
            for (uint32_t x = 0; x < width_; ++x) detail::lay_pixel(dst + x * 4, src + x * 4);
        }
        return canvas;
    } catch (const std::bad_alloc&) {
        return rounded;
    }
}

}  // namespace qm
