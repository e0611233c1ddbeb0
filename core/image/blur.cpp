// Three box passes per Gaussian. Each box is a horizontal pass over every row followed by a
// vertical pass over every column; channels never mix, so all channels of a row or a column run
// side by side. The vertical pass sweeps the image top-down with one running sum per column,
// keeping the original values of the rows it has already overwritten in a ring, and the next
// box's horizontal pass runs on each row as soon as it is final. The image is thus swept four
// times in all instead of six, rows staying in cache between the two passes that meet there.
#include "core/image/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/num.hpp"
#include "core/image/blur_internal.hpp"

namespace qm::redact {

std::array<int64_t, 3> box_sizes(float sigma) {
    const float c = 12.0f * sigma * sigma;
    const float ideal = std::sqrt(c / 3.0f + 1.0f);
    int64_t wl = saturating_cast<int64_t>(std::floor(ideal));
    if (wl % 2 == 0) wl -= 1;
    if (wl < 2) wl = 1;
    const int64_t wu = wl + 2;
    const float fl = float(wl);
    const float mf = (c - 3.0f * fl * fl - 12.0f * fl - 9.0f) / (-4.0f * fl - 4.0f);
    const int64_t m = saturating_cast<int64_t>(std::round(mf));
    std::array<int64_t, 3> sizes{};
    for (int i = 0; i < 3; ++i) sizes[i] = m > i ? wl : wu;
    return sizes;
}

namespace {

inline int64_t clampi(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// The window sum of values -r ... r around index 0 of a line of n values (indices clamped),
// added in order. A window far longer than the line (a thin region blurred with the sigma of its
// long side) is summed in closed form instead, which keeps the cost per line bounded by its
// length; the float result then differs from the sequential sum only by rounding.
inline bool sum_in_order(int64_t r, int64_t n) { return r <= 8 * n + 2048; }

template <class Get>
float initial_sum(int64_t r, int64_t n, Get get) {
    float sum = 0.0f;
    if (sum_in_order(r, n)) {
        for (int64_t i = -r; i <= r; ++i) sum += get(clampi(i, n - 1));
        return sum;
    }
    sum = float(r + 1) * get(0);
    for (int64_t i = 1; i < n - 1; ++i) sum += get(i);
    if (n > 1) sum += float(r - (n - 2)) * get(n - 1);
    return sum;
}

// One horizontal box pass over a row of n pixels of CH channels (CH = 0: `ch` at run time).
// With a fixed channel count the channels advance side by side, so their running sums, each
// one a chain of dependent additions, overlap instead of running one after the other; each
// channel's own sequence of operations is the same either way.
template <int CH>
void horizontal(float* row, float* scratch, int64_t n, uint32_t ch_rt, int64_t r, float inv) {
    const int64_t ch = CH ? CH : ch_rt;
    std::memcpy(scratch, row, std::size_t(n * ch) * sizeof(float));
    if constexpr (CH == 0) {
        for (int64_t c = 0; c < ch; ++c) {
            float sum = initial_sum(r, n, [&](int64_t i) { return scratch[i * ch + c]; });
            for (int64_t x = 0; x < n; ++x) {
                row[x * ch + c] = sum * inv;
                sum += scratch[clampi(x + r + 1, n - 1) * ch + c];
                sum -= scratch[clampi(x - r, n - 1) * ch + c];
            }
        }
    } else {
        float sum[CH];
        for (int c = 0; c < CH; ++c) sum[c] = initial_sum(r, n, [&](int64_t i) { return scratch[i * CH + c]; });
        for (int64_t x = 0; x < n; ++x) {
            const float* add = scratch + clampi(x + r + 1, n - 1) * CH;
            const float* sub = scratch + clampi(x - r, n - 1) * CH;
            float* out = row + x * CH;
            for (int c = 0; c < CH; ++c) {
                out[c] = sum[c] * inv;
                sum[c] += add[c];
                sum[c] -= sub[c];
            }
        }
    }
}

void horizontal_pass_row(float* row, float* scratch, uint32_t width, uint32_t ch, int64_t r) {
    const float inv = 1.0f / float(2 * r + 1);
    switch (ch) {
        case 1: horizontal<1>(row, scratch, width, ch, r, inv); break;
        case 4: horizontal<4>(row, scratch, width, ch, r, inv); break;
        default: horizontal<0>(row, scratch, width, ch, r, inv); break;
    }
}

}  // namespace

void box_blur_passes(float* buf, uint32_t width, uint32_t height, uint32_t ch, float sigma,
                     const RowDone& row_done) {
    std::vector<int64_t> radii;
    for (int64_t size : box_sizes(sigma))
        if (size != 1) radii.push_back((size - 1) / 2);
    const std::size_t row_len = std::size_t(width) * ch;
    if (radii.empty()) {
        if (row_done)
            for (uint32_t y = 0; y < height; ++y) row_done(y, buf + y * row_len);
        return;
    }

    std::vector<float> scratch(row_len);
    for (uint32_t y = 0; y < height; ++y) horizontal_pass_row(buf + y * row_len, scratch.data(), width, ch, radii[0]);

    std::vector<float> sums(row_len);
    // The ring holds at most r + 1 rows of the largest box; it is written before it is read, so
    // it is not cleared.
    const int64_t h = height;
    const int64_t max_ring_rows = std::min<int64_t>(*std::max_element(radii.begin(), radii.end()) + 1, h);
    std::unique_ptr<float[]> ring(new float[std::size_t(max_ring_rows) * row_len]);
    for (std::size_t b = 0; b < radii.size(); ++b) {
        const int64_t r = radii[b];
        const float inv = 1.0f / float(2 * r + 1);
        const bool last = b + 1 == radii.size();
        // Rows y - r ... y in their state before this pass; row 0 stays while y < r.
        const int64_t ring_rows = std::min<int64_t>(r + 1, h);

        std::fill(sums.begin(), sums.end(), 0.0f);
        if (sum_in_order(r, h)) {
            for (int64_t i = -r; i <= r; ++i) {
                const float* src = buf + std::size_t(clampi(i, h - 1)) * row_len;
                for (std::size_t k = 0; k < row_len; ++k) sums[k] += src[k];
            }
        } else {
            for (std::size_t k = 0; k < row_len; ++k)
                sums[k] = initial_sum(r, h, [&](int64_t i) { return buf[std::size_t(i) * row_len + k]; });
        }

        for (int64_t y = 0; y < h; ++y) {
            float* row = buf + std::size_t(y) * row_len;
            float* saved = &ring[std::size_t(y % ring_rows) * row_len];
            std::memcpy(saved, row, row_len * sizeof(float));
            const int64_t add_y = clampi(y + r + 1, h - 1);
            // Rows after y are untouched; row y itself was just saved.
            const float* add = add_y > y ? buf + std::size_t(add_y) * row_len : &ring[std::size_t(add_y % ring_rows) * row_len];
            const int64_t sub_y = clampi(y - r, h - 1);
            const float* sub = &ring[std::size_t(sub_y % ring_rows) * row_len];
            for (std::size_t k = 0; k < row_len; ++k) {
                row[k] = sums[k] * inv;
                float s = sums[k] + add[k];
                sums[k] = s - sub[k];
            }
            if (!last)
                horizontal_pass_row(row, scratch.data(), width, ch, radii[b + 1]);
            else if (row_done)
                row_done(uint32_t(y), row);
        }
    }
}

void gaussian_blur(float* buffer, std::size_t length, uint32_t width, uint32_t height, uint32_t channels,
                   float sigma) {
    if (width == 0 || height == 0 || channels == 0 || !(sigma > 0.0f)) return;
    if (uint64_t(width) * height * channels > length) return;
    box_blur_passes(buffer, width, height, channels, sigma, nullptr);
}

}  // namespace qm::redact
