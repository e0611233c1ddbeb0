// The two downscales of Rgba: the quality one (box pre-reduction, then separable Lanczos3) for
// thumbnails, pins and the blurred beautify background, and the fast nine-sample preview.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/num.hpp"
#include "core/image/rgba.hpp"

namespace qm {

namespace {

// Rounds half away from zero and saturates into the unsigned 32-bit range.
uint32_t round_u32(double v) { return saturating_cast<uint32_t>(std::round(v)); }

float sinc(float x) {
    if (x == 0.0f) return 1.0f;
    const float px = std::numbers::pi_v<float> * x;
    return std::sin(px) / px;
}

float lanczos3(float x) {
    if (std::fabs(x) >= 3.0f) return 0.0f;
    return sinc(x) * sinc(x / 3.0f);
}

// The taps of one axis: output index i reads `count[i]` source indices from `first[i]`, with
// weights at `weights[i * stride ...]`, normalised to sum 1.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    uint32_t stride = 0;
};

Taps lanczos_taps(uint32_t n, uint32_t m) {
    Taps t;
    const float ratio = float(n) / float(m);
    const float fscale = std::max(ratio, 1.0f);
    const float support = 3.0f * fscale;
    t.stride = uint32_t(std::ceil(2.0f * support)) + 2;
    t.first.resize(m);
    t.count.resize(m);
    t.weights.assign(std::size_t(m) * t.stride, 0.0f);
    for (uint32_t i = 0; i < m; ++i) {
        const float centre = (float(i) + 0.5f) * ratio;
        int64_t first = int64_t(std::floor(centre - support));
        first = std::clamp<int64_t>(first, 0, int64_t(n) - 1);
        int64_t end = int64_t(std::ceil(centre + support));
        end = std::clamp<int64_t>(end, first + 1, n);
        end = std::min<int64_t>(end, first + t.stride);
        float* w = &t.weights[std::size_t(i) * t.stride];
        float sum = 0.0f;
        for (int64_t j = first; j < end; ++j) {
            w[j - first] = lanczos3((float(j) - (centre - 0.5f)) / fscale);
            sum += w[j - first];
        }
        if (sum != 0.0f)
            for (int64_t j = 0; j < end - first; ++j) w[j] /= sum;
        t.first[i] = uint32_t(first);
        t.count[i] = uint32_t(end - first);
    }
    return t;
}

// An 8-bit working image that is either borrowed from the source or owned.
struct Work {
    const uint8_t* px = nullptr;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> owned;
};

// Reduces by the integer factor f: each output pixel is the rounded mean of its f x f block,
// blocks at the right and bottom edges cut short and divided by their own pixel count.
void box_reduce(Work& work, uint32_t f) {
    const uint32_t ow = uint32_t((uint64_t(work.w) + f - 1) / f);
    const uint32_t oh = uint32_t((uint64_t(work.h) + f - 1) / f);
    std::vector<uint8_t> out(std::size_t(ow) * oh * 4);
    std::vector<uint32_t> sums(std::size_t(ow) * 4);
    for (uint32_t by = 0; by < oh; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        const uint32_t y0 = by * f;
        const uint32_t y1 = std::min<uint32_t>(y0 + f, work.h);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* s = work.px + std::size_t(y) * work.w * 4;
            for (uint32_t x = 0; x < work.w; ++x) {
                uint32_t* d = &sums[std::size_t(x / f) * 4];
                d[0] += s[x * 4 + 0];
                d[1] += s[x * 4 + 1];
                d[2] += s[x * 4 + 2];
                d[3] += s[x * 4 + 3];
            }
        }
        uint8_t* o = &out[std::size_t(by) * ow * 4];
        for (uint32_t bx = 0; bx < ow; ++bx) {
            const uint32_t cols = std::min<uint32_t>(f, work.w - bx * f);
            const uint32_t n = cols * (y1 - y0);
            for (int c = 0; c < 4; ++c) o[bx * 4 + c] = uint8_t((sums[bx * 4 + c] + n / 2) / n);
        }
    }
    work.owned = std::move(out);
    work.px = work.owned.data();
    work.w = ow;
    work.h = oh;
}

}  // namespace

Rgba Rgba::downscale_to_fit(uint32_t max_width, uint32_t max_height) const {
    if (empty() || max_width == 0 || max_height == 0) return Rgba();
    if (max_width >= width_ && max_height >= height_) return *this;

    const double s = std::min(double(max_width) / width_, double(max_height) / height_);
    uint32_t nw = round_u32(width_ * s);
    nw = nw == 0 ? 1 : std::min(nw, max_width);
    uint32_t nh = round_u32(height_ * s);
    nh = nh == 0 ? 1 : std::min(nh, max_height);

    Work work{data_.data(), width_, height_, {}};
    const bool opaque = is_opaque();
    if (!opaque) {
        work.owned = data_;
        uint8_t* p = work.owned.data();
        for (std::size_t i = 0; i < work.owned.size(); i += 4) {
            const uint32_t a = p[i + 3];
            for (int c = 0; c < 3; ++c) p[i + c] = uint8_t((p[i + c] * a + 127) / 255);
        }
        work.px = work.owned.data();
    }

    const uint32_t k = std::min(width_ / nw, height_ / nh);
    if (k >= 4) box_reduce(work, k / 2);

    // Vertical pass: 8-bit rows into float rows of the working width, no clamping.
    const Taps vt = lanczos_taps(work.h, nh);
    const std::size_t row_vals = std::size_t(work.w) * 4;
    std::vector<float> mid(row_vals * nh, 0.0f);
    for (uint32_t i = 0; i < nh; ++i) {
        float* o = &mid[i * row_vals];
        const float* w = &vt.weights[std::size_t(i) * vt.stride];
        for (uint32_t t = 0; t < vt.count[i]; ++t) {
            const uint8_t* s = work.px + (vt.first[i] + t) * row_vals;
            const float wt = w[t];
            for (std::size_t v = 0; v < row_vals; ++v) o[v] += wt * float(s[v]);
        }
    }
    work.owned.clear();
    work.owned.shrink_to_fit();

    // Horizontal pass: clamped and rounded to 8 bits.
    const Taps ht = lanczos_taps(work.w, nw);
    std::vector<uint8_t> out(std::size_t(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
        const float* src = &mid[y * row_vals];
        uint8_t* o = &out[std::size_t(y) * nw * 4];
        for (uint32_t x = 0; x < nw; ++x) {
            const float* w = &ht.weights[std::size_t(x) * ht.stride];
            const float* s = src + std::size_t(ht.first[x]) * 4;
            float acc[4] = {0, 0, 0, 0};
            for (uint32_t t = 0; t < ht.count[x]; ++t)
                for (int c = 0; c < 4; ++c) acc[c] += w[t] * s[t * 4 + c];
            for (int c = 0; c < 4; ++c)
                o[x * 4 + c] = uint8_t(std::round(std::clamp(acc[c], 0.0f, 255.0f)));
        }
    }

    if (!opaque) {
        for (std::size_t i = 0; i < out.size(); i += 4) {
            const uint32_t a = out[i + 3];
            for (int c = 0; c < 3; ++c)
                out[i + c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (out[i + c] * 255 + a / 2) / a));
        }
    }
    return from_raw(nw, nh, std::move(out));
}

Rgba Rgba::preview_downscale(uint32_t max_width, uint32_t max_height) const {
    if (empty()) return *this;
    const float s = std::min({float(max_width) / float(width_), float(max_height) / float(height_), 1.0f});
    uint32_t nw = saturating_cast<uint32_t>(std::round(float(width_) * s));
    uint32_t nh = saturating_cast<uint32_t>(std::round(float(height_) * s));
    if (nw == 0) nw = 1;
    if (nh == 0) nh = 1;
    const float step_x = float(width_) / float(nw);
    const float step_y = float(height_) / float(nh);
    static constexpr float kOffsets[3] = {0.16666667f, 0.5f, 0.8333333f};

    // Source columns and rows of the 3 x 3 sample grid, three per output index.
    auto samples = [](uint32_t n, float step, uint32_t limit) {
        std::vector<uint32_t> idx(std::size_t(n) * 3);
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                idx[i * 3 + k] = std::min(saturating_cast<uint32_t>((float(i) + kOffsets[k]) * step), limit - 1);
        return idx;
    };
    const std::vector<uint32_t> cols = samples(nw, step_x, width_);
    const std::vector<uint32_t> rows = samples(nh, step_y, height_);

    std::vector<uint8_t> out(std::size_t(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
        const uint8_t* r[3] = {row(rows[y * 3]), row(rows[y * 3 + 1]), row(rows[y * 3 + 2])};
        uint8_t* o = &out[std::size_t(y) * nw * 4];
        for (uint32_t x = 0; x < nw; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int ry = 0; ry < 3; ++ry)
                for (int cx = 0; cx < 3; ++cx) {
                    const uint8_t* p = r[ry] + std::size_t(cols[x * 3 + cx]) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = uint8_t((sum[c] + 4) / 9);
        }
    }
    return from_raw(nw, nh, std::move(out));
}

}  // namespace qm
