// The two in-place redaction fills of Rgba: a region blur with position-keyed noise, and
// pixelation into square blocks of the alpha-weighted mean colour.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/image/blur_internal.hpp"
#include "core/image/rgba.hpp"

namespace qm {

namespace {

inline uint64_t fmix64(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

inline float noise_of(uint64_t n16) { return (float(n16) / 65535.0f * 2.0f - 1.0f) * 7.0f; }

// The noise of pixel (x, y) for red, green and blue, in -7 ... +7: a fixed function of the
// absolute position, so a pixel gets the same noise wherever the blurred region lies and the
// noise cannot be averaged away by blurring the same content twice at different offsets.
inline void position_noise(uint32_t x, uint32_t y, float out[3]) {
    uint64_t h = fmix64(uint64_t(y) * 0x9E3779B97F4A7C15ull + uint64_t(x) * 0xD1B54A32D192ED03ull);
    out[0] = noise_of(h & 0xffff);
    for (int c = 1; c < 3; ++c) {
        h *= 0x94D049BB133111EBull;
        h ^= h >> 33;
        out[c] = noise_of(h & 0xffff);
    }
}

inline uint8_t round_byte(float v) { return uint8_t(std::round(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

void Rgba::blur_region(PxRect rect, float radius) {
    const auto clip = clip_rect(rect, width_, height_);
    if (!clip) return;
    const uint32_t cols = clip->cols(), rows = clip->rows();
    const float longest = float(std::max(cols, rows));
    const float sigma = std::isfinite(radius) ? std::max(std::min(radius, longest), 4.0f) : 4.0f;

    // Rows enter the blur as premultiplied floats, noise added to the colours first, and go back
    // into the image as soon as they are finished; the blur reads each row before it writes it.
    auto source = [&](uint32_t j, float* dst) {
        const uint32_t y = clip->top + j;
        const uint8_t* src = row(y) + std::size_t(clip->left) * 4;
        for (uint32_t i = 0; i < cols; ++i, src += 4, dst += 4) {
            float noise[3];
            position_noise(clip->left + i, y, noise);
            const float a = float(src[3]) / 255.0f;
            for (int c = 0; c < 3; ++c) dst[c] = std::clamp(float(src[c]) + noise[c], 0.0f, 255.0f) * a;
            dst[3] = a * 255.0f;
        }
    };
    auto sink = [&](uint32_t j, const float* src) {
        uint8_t* dst = row(clip->top + j) + std::size_t(clip->left) * 4;
        for (uint32_t i = 0; i < cols; ++i, src += 4, dst += 4) {
            const float e = src[3];
            if (e <= 0.001f) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
                continue;
            }
            const float k = 255.0f / e;
            for (int c = 0; c < 3; ++c) dst[c] = round_byte(src[c] * k);
            dst[3] = round_byte(e);
        }
    };
    redact::box_blur_stream(cols, rows, 4, sigma, source, sink);
}

void Rgba::pixelate_region(PxRect rect, uint32_t block) {
    const auto clip = clip_rect(rect, width_, height_);
    if (!clip) return;
    const uint32_t cols = clip->cols(), rows = clip->rows();
    const uint32_t b = block < 4 ? 4 : std::min(block, std::max(4u, std::max(cols, rows)));

    for (uint64_t by = clip->top; by < clip->bottom; by += b) {
        const uint32_t y1 = uint32_t(std::min<uint64_t>(by + b, clip->bottom));
        for (uint64_t bx = clip->left; bx < clip->right; bx += b) {
            const uint32_t x1 = uint32_t(std::min<uint64_t>(bx + b, clip->right));
            const uint64_t n = uint64_t(x1 - bx) * (y1 - by);
            uint64_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (uint32_t y = uint32_t(by); y < y1; ++y) {
                const uint8_t* p = row(y) + bx * 4;
                for (uint32_t x = uint32_t(bx); x < x1; ++x, p += 4) {
                    const uint64_t a = p[3];
                    sa += a;
                    sr += p[0] * a;
                    sg += p[1] * a;
                    sb += p[2] * a;
                }
            }
            Pixel px{0, 0, 0, 0};
            if (sa > 0)
                px = {uint8_t((sr + sa / 2) / sa), uint8_t((sg + sa / 2) / sa), uint8_t((sb + sa / 2) / sa),
                      uint8_t((sa + n / 2) / n)};
            for (uint32_t y = uint32_t(by); y < y1; ++y) {
                uint8_t* p = row(y) + bx * 4;
                for (uint32_t x = uint32_t(bx); x < x1; ++x, p += 4) std::memcpy(p, px.data(), 4);
            }
        }
    }
}

}  // namespace qm
