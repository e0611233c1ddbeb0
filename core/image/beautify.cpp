// Beautify: canvas geometry, the three backgrounds, the quarter-resolution shadow and the
// placement of the rounded screenshot.
#include "core/image/beautify.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "core/base/num.hpp"
#include "core/image/blur.hpp"
#include "core/image/frame.hpp"
#include "core/image/frame_internal.hpp"

namespace qm::beautify {

namespace {

using config::BeautifyAspect;
using config::BeautifyBackground;

float aspect_ratio(BeautifyAspect a) {
    switch (a) {
        case BeautifyAspect::Wide: return 16.0f / 9.0f;
        case BeautifyAspect::Square: return 1.0f;
        case BeautifyAspect::Portrait: return 0.8f;
        case BeautifyAspect::Free: break;
    }
    return 0.0f;
}

uint64_t round_u64(double v) { return saturating_cast<uint64_t>(std::round(v)); }

struct Canvas {
    uint64_t w = 0, h = 0;
    int limit = 0;  // as exceeds_pixel_limit
};

// Steps 2 and 3 of apply: the padded canvas, then grown to the aspect ratio when that fits.
Canvas canvas_for(uint32_t width, uint32_t height, const config::Beautify& s) {
    const uint64_t p = std::min(s.padding, kMaxPadding);
    Canvas c{uint64_t(width) + 2 * p, uint64_t(height) + 2 * p, 0};
    if (c.w * c.h > kMaxCanvasPixels) {
        c.limit = 2;
        return c;
    }
    if (s.aspect == BeautifyAspect::Free) return c;
    const float r = aspect_ratio(s.aspect);
    const float current = float(c.w) / float(c.h);
    uint64_t nw = c.w, nh = c.h;
    if (r > current)
        nw = std::max<uint64_t>(round_u64(double(c.h) * double(r)), width);
    else
        nh = std::max<uint64_t>(round_u64(double(c.w) / double(r)), height);
    if (nw * nh > kMaxCanvasPixels) {
        c.limit = 1;
        return c;
    }
    c.w = nw;
    c.h = nh;
    return c;
}

std::array<uint8_t, 3> rgb_or(const std::string& text, std::array<uint8_t, 3> fallback) {
    if (auto c = config::parse_hex_color(text)) return {c->r, c->g, c->b};
    return fallback;
}

// The fills append the canvas rows to `out` (reserved for the whole canvas), so each canvas
// byte is written once.
void fill_solid(std::vector<uint8_t>& out, uint32_t w, uint32_t h, const config::Beautify& s) {
    const auto c = rgb_or(s.color, {255, 255, 255});
    std::vector<uint8_t> row(std::size_t(w) * 4);
    for (std::size_t i = 0; i < row.size(); i += 4) {
        row[i] = c[0];
        row[i + 1] = c[1];
        row[i + 2] = c[2];
        row[i + 3] = 255;
    }
    for (uint32_t y = 0; y < h; ++y) out.insert(out.end(), row.begin(), row.end());
}

void fill_gradient(std::vector<uint8_t>& out, uint32_t w, uint32_t h, const config::Beautify& s) {
    const auto a = rgb_or(s.gradient_from, {0xff, 0x8a, 0x3d});
    const auto b = rgb_or(s.gradient_to, {0xc4, 0x3d, 0x8f});
    std::vector<std::array<uint8_t, 4>> table(1024);
    for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = float(a[c]) + (float(b[c]) - float(a[c])) * float(i) / 1023.0f;
            table[i][c] = uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
            table[i][3] = 255;
        }
    const float fw = float(w), fh = float(h);
    const float z = 1023.0f / (fw * fw + fh * fh);
    std::vector<uint8_t> row(std::size_t(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const float fy = float(y) * fh;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t idx = std::min<uint32_t>(1023, saturating_cast<uint32_t>((float(x) * fw + fy) * z));
            std::memcpy(&row[std::size_t(x) * 4], table[idx].data(), 4);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
}

// ((p00 (256 - fx) + p10 fx) (256 - fy) + (p01 (256 - fx) + p11 fx) fy + 32768) >> 16
inline uint32_t bilinear(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    return ((p00 * (256 - fx) + p10 * fx) * (256 - fy) + (p01 * (256 - fx) + p11 * fx) * fy + 32768) >> 16;
}

void fill_blurred(std::vector<uint8_t>& out_bytes, uint32_t w, uint32_t h, const Rgba& image) {
    Rgba t = image.downscale_to_fit(96, 96);
    const uint32_t tw = t.width(), th = t.height();
    std::vector<float> f(t.data().size());
    for (std::size_t i = 0; i < f.size(); i += 4) {
        uint8_t* p = &t.data()[i];
        const uint32_t a = p[3];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + (255 - a) * 255) / 255);
        p[3] = 255;
        for (int c = 0; c < 4; ++c) f[i + c] = float(p[c]);
    }
    redact::gaussian_blur(f.data(), f.size(), tw, th, 4, std::max(float(std::max(tw, th)) / 24.0f, 1.5f));
    for (std::size_t i = 0; i < f.size(); ++i) t.data()[i] = uint8_t(std::clamp(std::round(f[i]), 0.0f, 255.0f));

    const float s = std::max(float(w) / float(tw), float(h) / float(th));
    const auto cols = cover_samples(w, tw, s, (float(tw) * s - float(w)) * 0.5f);
    const auto rows = cover_samples(h, th, s, (float(th) * s - float(h)) * 0.5f);
    std::vector<uint8_t> row(std::size_t(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const CoverSample ry = rows[y];
        const uint8_t* r0 = t.row(ry.i0);
        const uint8_t* r1 = t.row(ry.i1);
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < w; ++x) {
            const CoverSample cx = cols[x];
            const uint8_t *p00 = r0 + cx.i0 * 4, *p10 = r0 + cx.i1 * 4, *p01 = r1 + cx.i0 * 4, *p11 = r1 + cx.i1 * 4;
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = uint8_t(bilinear(p00[c], p10[c], p01[c], p11[c], cx.f, ry.f) * 218 >> 8);
            out[x * 4 + 3] = 255;
        }
        out_bytes.insert(out_bytes.end(), row.begin(), row.end());
    }
}

// The soft shadow, computed on a quarter-resolution mask and enlarged bilinearly inside its
// bounding box only.
void draw_shadow(Rgba& canvas, const Rgba& image, const config::Beautify& s, uint32_t left, uint32_t top, float r) {
    const float m = std::clamp(float(s.padding) * 0.45f, 6.0f, 48.0f);
    const int64_t dy = int64_t(std::round(m / 3.0f));
    const uint32_t w = image.width(), h = image.height();
    const uint32_t W = canvas.width(), H = canvas.height();

    Rgba shape = Rgba::new_((w + 3) / 4, (h + 3) / 4);
    for (std::size_t i = 3; i < shape.data().size(); i += 4) shape.data()[i] = 255;
    shape.round_corners(r * 0.25f);

    const uint32_t mw = (W + 3) / 4, mh = (H + 3) / 4;
    std::vector<float> mask(std::size_t(mw) * mh, 0.0f);
    const uint32_t mx0 = (W - w) / 8;
    const int64_t my0 = int64_t(top) + dy <= 0 ? 0 : (int64_t(top) + dy) / 4;
    for (uint32_t y = 0; y < shape.height(); ++y) {
        const int64_t my = my0 + y;
        if (my >= mh) break;
        for (uint32_t x = 0; x < shape.width() && mx0 + x < mw; ++x)
            mask[std::size_t(my) * mw + mx0 + x] = float(shape.row(y)[x * 4 + 3]) / 255.0f;
    }
    redact::gaussian_blur(mask.data(), mask.size(), mw, mh, 1, 0.5f * m * 0.25f);
    std::vector<uint8_t> alpha(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i)
        alpha[i] = uint8_t(std::clamp(std::round(mask[i] * 0.38f * 255.0f), 0.0f, 255.0f));

    const auto cols = cover_samples(W, mw, 4.0f, 0.0f);
    const auto rows = cover_samples(H, mh, 4.0f, 0.0f);
    const int64_t n = int64_t(std::ceil(1.5f * m)) + dy;
    const uint32_t x0 = uint32_t(std::max<int64_t>(int64_t(left) - n - 4, 0));
    const uint32_t x1 = uint32_t(std::min<int64_t>(int64_t(left) + w + n + 4, W));
    const uint32_t y0 = uint32_t(std::max<int64_t>(int64_t(top) - n - 4, 0));
    const uint32_t y1 = uint32_t(std::min<int64_t>(int64_t(top) + h + n + 4, H));
    // Under an opaque image the shadow is hidden except near its rounded corners and edges.
    const bool opaque = image.is_opaque();
    const int64_t inset = int64_t(std::ceil(r)) + 1;
    const int64_t ix0 = int64_t(left) + inset, ix1 = int64_t(left) + w - inset;
    const int64_t iy0 = int64_t(top) + inset, iy1 = int64_t(top) + h - inset;
    for (uint32_t y = y0; y < y1; ++y) {
        const CoverSample ry = rows[y];
        const uint8_t* a0 = &alpha[std::size_t(ry.i0) * mw];
        const uint8_t* a1 = &alpha[std::size_t(ry.i1) * mw];
        const bool row_inside = opaque && y >= iy0 && y < iy1;
        uint8_t* out = canvas.row(y);
        for (uint32_t x = x0; x < x1; ++x) {
            if (row_inside && x >= ix0 && x < ix1) {
                x = uint32_t(ix1) - 1;
                continue;
            }
            const CoverSample cx = cols[x];
            const uint32_t s_alpha = bilinear(a0[cx.i0], a0[cx.i1], a1[cx.i0], a1[cx.i1], cx.f, ry.f);
            if (s_alpha > 0) detail::blend_over(out + std::size_t(x) * 4, 0, 0, 0, std::min<uint32_t>(s_alpha, 255));
        }
    }
}

}  // namespace

std::vector<CoverSample> cover_samples(uint32_t out_len, uint32_t src_len, float scale, float offset) {
    std::vector<CoverSample> out(out_len);
    const int64_t last = src_len == 0 ? 0 : int64_t(src_len) - 1;
    for (uint32_t i = 0; i < out_len; ++i) {
        const float c = (float(i) + 0.5f + offset) / scale - 0.5f;
        const float fl = std::floor(c);
        const int64_t i0 = saturating_cast<int64_t>(fl);
        const uint32_t f = std::min<uint32_t>(saturating_cast<uint32_t>(std::round((c - fl) * 256.0f)), 256);
        out[i] = {uint32_t(std::clamp<int64_t>(i0, 0, last)), uint32_t(std::clamp<int64_t>(i0 + 1, 0, last)), f};
    }
    return out;
}

int exceeds_pixel_limit(uint32_t width, uint32_t height, const config::Beautify& settings) {
    return canvas_for(width, height, settings).limit;
}

Rgba apply(const Rgba& image, const config::Beautify& s) {
    if (image.empty()) return image;
    const Canvas c = canvas_for(image.width(), image.height(), s);
    if (c.limit == 2) return image;
    try {
        // Reserving the canvas is the memory probe: when it fails the image comes back as is.
        const uint32_t cw = uint32_t(c.w), ch = uint32_t(c.h);
        std::vector<uint8_t> bytes;
        bytes.reserve(std::size_t(c.w * c.h * 4));
        switch (s.background) {
            case BeautifyBackground::Solid: fill_solid(bytes, cw, ch, s); break;
            case BeautifyBackground::Gradient: fill_gradient(bytes, cw, ch, s); break;
            case BeautifyBackground::Blurred: fill_blurred(bytes, cw, ch, image); break;
        }
        Rgba canvas = Rgba::from_raw(cw, ch, std::move(bytes));
        const uint32_t left = uint32_t((c.w - image.width()) / 2);
        const uint32_t top = uint32_t((c.h - image.height()) / 2);
        const float r = std::isnan(s.corner_radius) ? 0.0f : std::clamp(s.corner_radius, 0.0f, 256.0f);
        if (s.padding != 0 && s.shadow) draw_shadow(canvas, image, s, left, top, r);

        Rgba rounded = image;
        rounded.round_corners(r);
        for (uint32_t y = 0; y < rounded.height(); ++y) {
            const uint8_t* src = rounded.row(y);
            uint8_t* dst = canvas.row(top + y) + std::size_t(left) * 4;
            bool opaque_row = true;
            for (uint32_t x = 0; x < rounded.width() && opaque_row; ++x) opaque_row = src[x * 4 + 3] == 255;
            if (opaque_row) {
                std::memcpy(dst, src, std::size_t(rounded.width()) * 4);
                continue;
            }
            for (uint32_t x = 0; x < rounded.width(); ++x) detail::lay_pixel(dst + x * 4, src + x * 4);
        }
        return canvas;
    } catch (const std::bad_alloc&) {
        return image;
    }
}

}  // namespace qm::beautify
