// The two downscales of Rgba: the quality one (box pre-reduction, then separable Lanczos3) for
// thumbnails, pins and the blurred beautify background, and the fast nine-sample preview.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <cstring>

#include "core/base/num.hpp"
#include "core/image/fit.hpp"
#include "core/image/rgba.hpp"

namespace qm {

// The filter pieces the quality downscale is made of. A named namespace, as FitScaler's state
// holds them.
namespace image::fit_filters {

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

}  // namespace image::fit_filters

namespace image {

using namespace fit_filters;

// The source's rows are premultiplied as they come (which leaves opaque pixels as they are, so
// an opaque source gives what it gives unpremultiplied), summed into the box pre-reduction when
// there is one, and kept in a ring of as many working rows as one output row's vertical filter
// reads; each output row is made as soon as its last working row has come.
struct FitScaler::State {
    enum class Mode { Empty, Copy, Scale } mode = Mode::Empty;
    uint32_t width = 0, height = 0, nw = 0, nh = 0;
    uint32_t pushed = 0;
    std::vector<uint8_t> copy;  // Copy: the rows as they are

    bool opaque = true;
    uint32_t f = 1;              // box factor; 1: none
    uint32_t work_w = 0, work_h = 0;
    std::vector<uint8_t> pre;    // one premultiplied source row
    std::vector<uint32_t> sums;  // the box row being summed
    std::vector<uint8_t> box_row;
    uint32_t in_box = 0;         // source rows summed into it
    Taps vt, ht;
    std::vector<uint8_t> ring;
    uint32_t work_rows = 0;      // working rows made so far
    uint32_t next_out = 0;
    std::vector<float> mid;
    std::vector<uint8_t> out;

    void add_work_row(const uint8_t* r) {
        const std::size_t row_vals = std::size_t(work_w) * 4;
        std::memcpy(&ring[std::size_t(work_rows % vt.stride) * row_vals], r, row_vals);
        ++work_rows;
        while (next_out < nh && vt.first[next_out] + vt.count[next_out] <= work_rows) make_row(next_out++);
    }

    void emit_box() {
        std::vector<uint8_t>& r = box_row;
        for (uint32_t bx = 0; bx < work_w; ++bx) {
            const uint32_t cols = std::min<uint32_t>(f, width - bx * f);
            const uint32_t n = cols * in_box;
            for (int c = 0; c < 4; ++c) r[bx * 4 + c] = uint8_t((sums[bx * 4 + c] + n / 2) / n);
        }
        std::fill(sums.begin(), sums.end(), 0u);
        in_box = 0;
        add_work_row(r.data());
    }

    // Vertical pass into float values of the working width, no clamping; then the horizontal
    // pass, clamped and rounded to 8 bits.
    void make_row(uint32_t i) {
        const std::size_t row_vals = std::size_t(work_w) * 4;
        std::fill(mid.begin(), mid.end(), 0.0f);
        const float* w = &vt.weights[std::size_t(i) * vt.stride];
        for (uint32_t t = 0; t < vt.count[i]; ++t) {
            const uint8_t* src = &ring[std::size_t((vt.first[i] + t) % vt.stride) * row_vals];
            const float wt = w[t];
            for (std::size_t v = 0; v < row_vals; ++v) mid[v] += wt * float(src[v]);
        }
        uint8_t* o = &out[std::size_t(i) * nw * 4];
        for (uint32_t x = 0; x < nw; ++x) {
            const float* hw = &ht.weights[std::size_t(x) * ht.stride];
            const float* src = mid.data() + std::size_t(ht.first[x]) * 4;
            float acc[4] = {0, 0, 0, 0};
            for (uint32_t t = 0; t < ht.count[x]; ++t)
                for (int c = 0; c < 4; ++c) acc[c] += hw[t] * src[t * 4 + c];
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = uint8_t(std::round(std::clamp(acc[c], 0.0f, 255.0f)));
        }
    }
};

FitScaler::FitScaler(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.width = width;
    s.height = height;
    if (width == 0 || height == 0 || max_width == 0 || max_height == 0) return;
    if (max_width >= width && max_height >= height) {
        s.mode = State::Mode::Copy;
        s.copy.reserve(std::size_t(width) * height * 4);
        return;
    }
    s.mode = State::Mode::Scale;
    const double scale = std::min(double(max_width) / width, double(max_height) / height);
    s.nw = round_u32(width * scale);
    s.nw = s.nw == 0 ? 1 : std::min(s.nw, max_width);
    s.nh = round_u32(height * scale);
    s.nh = s.nh == 0 ? 1 : std::min(s.nh, max_height);
    const uint32_t k = std::min(width / s.nw, height / s.nh);
    s.f = k >= 4 ? k / 2 : 1;
    s.work_w = uint32_t((uint64_t(width) + s.f - 1) / s.f);
    s.work_h = uint32_t((uint64_t(height) + s.f - 1) / s.f);
    s.pre.resize(std::size_t(width) * 4);
    if (s.f > 1) {
        s.sums.assign(std::size_t(s.work_w) * 4, 0u);
        s.box_row.resize(std::size_t(s.work_w) * 4);
    }
    s.vt = lanczos_taps(s.work_h, s.nh);
    s.ht = lanczos_taps(s.work_w, s.nw);
    s.ring.resize(std::size_t(s.vt.stride) * s.work_w * 4);
    s.mid.resize(std::size_t(s.work_w) * 4);
    s.out.resize(std::size_t(s.nw) * s.nh * 4);
}

FitScaler::~FitScaler() = default;
FitScaler::FitScaler(FitScaler&&) noexcept = default;
FitScaler& FitScaler::operator=(FitScaler&&) noexcept = default;

void FitScaler::push(const uint8_t* row) {
    State& s = *s_;
    if (s.pushed >= s.height) return;
    ++s.pushed;
    const std::size_t n = std::size_t(s.width) * 4;
    if (s.mode == State::Mode::Copy) s.copy.insert(s.copy.end(), row, row + n);
    if (s.mode != State::Mode::Scale) return;
    // Premultiplying leaves an opaque row as it is.
    const uint8_t* p = row;
    std::size_t first = 3;
    while (first < n && row[first] == 255) first += 4;
    if (first < n) {
        s.opaque = false;
        uint8_t* q = s.pre.data();
        for (std::size_t i = 0; i < n; i += 4) {
            const uint32_t a = row[i + 3];
            for (int c = 0; c < 3; ++c) q[i + c] = uint8_t((row[i + c] * a + 127) / 255);
            q[i + 3] = row[i + 3];
        }
        p = q;
    }
    if (s.f == 1) {
        s.add_work_row(p);
    } else {
        for (uint32_t bx = 0, x = 0; bx < s.work_w; ++bx) {
            uint32_t* d = &s.sums[std::size_t(bx) * 4];
            for (const uint32_t end = std::min(s.width, x + s.f); x < end; ++x)
                for (int c = 0; c < 4; ++c) d[c] += p[x * 4 + c];
        }
        if (++s.in_box == s.f || s.pushed == s.height) s.emit_box();
    }
}

Rgba FitScaler::finish() {
    State& s = *s_;
    if (s.mode == State::Mode::Empty) return Rgba();
    if (s.mode == State::Mode::Copy) {
        s.copy.resize(std::size_t(s.width) * s.height * 4);
        return Rgba::from_raw(s.width, s.height, std::move(s.copy));
    }
    std::vector<uint8_t>& out = s.out;
    if (!s.opaque) {
        for (std::size_t i = 0; i < out.size(); i += 4) {
            const uint32_t a = out[i + 3];
            for (int c = 0; c < 3; ++c)
                out[i + c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (out[i + c] * 255 + a / 2) / a));
        }
    }
    return Rgba::from_raw(s.nw, s.nh, std::move(out));
}

}  // namespace image

Rgba Rgba::downscale_to_fit(uint32_t max_width, uint32_t max_height) const {
    if (empty() || max_width == 0 || max_height == 0) return Rgba();
    if (max_width >= width_ && max_height >= height_) return *this;
    image::FitScaler scaler(width_, height_, max_width, max_height);
    for (uint32_t y = 0; y < height_; ++y) scaler.push(row(y));
    return scaler.finish();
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
