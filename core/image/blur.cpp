// Three box passes per Gaussian. Each box is a horizontal pass over every row followed by a
// vertical pass over every column; channels never mix, so all channels of a row or a column run
// side by side. The vertical passes sweep top-down with one running sum per column and need
// only a window of 2r + 2 rows of their input, so the passes run as a pipeline over rows: a
// source row enters, flows through the horizontal and vertical passes of each box, and leaves
// finished a few dozen rows later. Only those windows are held, not a float copy of the
// whole image, which keeps the work in cache and spares the page faults of a large buffer.
#include "core/image/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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

namespace {

// One vertical box pass as a stage of a pipeline. It pulls its input rows in order from
// `input` (the source, or the stage before with the next horizontal pass applied), keeps the
// last 2r + 2 of them in a ring (all rows when the image is shorter), and hands out its output
// rows in order. Its running sums start as the in-order sum of rows -r ... r (clamped); after
// output y they add row y + r + 1 and subtract row y - r, both clamped.
class VerticalStage {
public:
    using Input = std::function<void(int64_t i, float* row)>;

    VerticalStage(int64_t r, int64_t h, std::size_t row_len, Input input)
        : r_(r), h_(h), len_(row_len), ring_rows_(std::min<int64_t>(2 * r + 2, h)), inv_(1.0f / float(2 * r + 1)),
          input_(std::move(input)), ring_(new float[std::size_t(ring_rows_) * row_len]), sums_(row_len, 0.0f) {}

    void next(float* out) {
        const int64_t y = next_y_++;
        if (y == 0) start_sums();
        const int64_t add_y = clampi(y + r_ + 1, h_ - 1);
        fetch(add_y);
        const float* add = row(add_y);
        const float* sub = row(clampi(y - r_, h_ - 1));
        float* sums = sums_.data();
        for (std::size_t k = 0; k < len_; ++k) {
            out[k] = sums[k] * inv_;
            const float s = sums[k] + add[k];
            sums[k] = s - sub[k];
        }
    }

private:
    float* row(int64_t i) { return ring_.get() + std::size_t(i % ring_rows_) * len_; }

    void fetch(int64_t upto) {
        for (; have_ <= upto; ++have_) input_(have_, row(have_));
    }

    void start_sums() {
        fetch(std::min(r_, h_ - 1));
        if (sum_in_order(r_, h_)) {
            for (int64_t i = -r_; i <= r_; ++i) {
                const float* src = row(clampi(i, h_ - 1));
                for (std::size_t k = 0; k < len_; ++k) sums_[k] += src[k];
            }
        } else {
            fetch(h_ - 1);  // the ring holds the whole column here
            for (std::size_t k = 0; k < len_; ++k)
                sums_[k] = initial_sum(r_, h_, [&](int64_t i) { return row(i)[k]; });
        }
    }

    const int64_t r_, h_;
    const std::size_t len_;
    const int64_t ring_rows_;
    const float inv_;
    Input input_;
    // Written before it is read, so it is not cleared.
    std::unique_ptr<float[]> ring_;
    std::vector<float> sums_;
    int64_t have_ = 0;
    int64_t next_y_ = 0;
};

}  // namespace

void box_blur_stream(uint32_t width, uint32_t height, uint32_t ch, float sigma, const RowSource& source,
                     const RowSink& sink) {
    std::vector<int64_t> radii;
    for (int64_t size : box_sizes(sigma))
        if (size != 1) radii.push_back((size - 1) / 2);
    const std::size_t row_len = std::size_t(width) * ch;
    std::vector<float> scratch(row_len), out(row_len);
    if (radii.empty()) {
        for (uint32_t y = 0; y < height; ++y) {
            source(y, out.data());
            sink(y, out.data());
        }
        return;
    }
    // Stage b reads rows that have had horizontal pass b: from the source for the first box,
    // from stage b - 1 for the others.
    std::vector<std::unique_ptr<VerticalStage>> stages;
    for (std::size_t b = 0; b < radii.size(); ++b) {
        const int64_t r = radii[b];
        VerticalStage* prev = b == 0 ? nullptr : stages.back().get();
        stages.push_back(std::make_unique<VerticalStage>(r, int64_t(height), row_len, [&, prev, r](int64_t i, float* row) {
            if (prev)
                prev->next(row);
            else
                source(uint32_t(i), row);
            horizontal_pass_row(row, scratch.data(), width, ch, r);
        }));
    }
    for (uint32_t y = 0; y < height; ++y) {
        stages.back()->next(out.data());
        sink(y, out.data());
    }
}

void gaussian_blur(float* buffer, std::size_t length, uint32_t width, uint32_t height, uint32_t channels,
                   float sigma) {
    if (width == 0 || height == 0 || channels == 0 || !(sigma > 0.0f)) return;
    if (uint64_t(width) * height * channels > length) return;
    // Each row is read before any row at or below it is written back, so the buffer can be both
    // the source and the destination.
    const std::size_t row_len = std::size_t(width) * channels;
    box_blur_stream(
        width, height, channels, sigma,
        [&](uint32_t y, float* row) { std::memcpy(row, buffer + y * row_len, row_len * sizeof(float)); },
        [&](uint32_t y, const float* row) { std::memcpy(buffer + y * row_len, row, row_len * sizeof(float)); });
}

}  // namespace qm::redact
