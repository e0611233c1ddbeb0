// Pixels of the optimiser: the decode to 8-bit RGBA, the palette and direct candidates, and the
// PNG row filters with their strategies.
#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include "core/image/codec.hpp"
#include "core/png_opt/internal.hpp"
#include "core/png_opt/png_opt.hpp"

namespace qm::png_opt {
namespace {

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error spng_error(int rc) { return Error(spng_strerror(rc)); }

constexpr std::array<FilterStrategy, 7> kFull{{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {2, 0}}};
constexpr std::array<FilterStrategy, 2> kLowDepthPalette{{{0, 0}, {1, 0}}};

}  // namespace

Result<std::optional<DecodedRgba>> decode_rgba(std::span<const uint8_t> bytes) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return Error("out of memory for the PNG reader").context("PNG header");
    // Damaged critical chunks fail the decode; a damaged ancillary chunk is the decoder's to
    // drop (the optimiser checks the chunks it copies itself).
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return spng_error(rc).context("PNG header");
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spng_error(rc).context("PNG header");
    if (ihdr.bit_depth == 16) return std::optional<DecodedRgba>{};

    // The expanded frame is 4 bytes per pixel. Its size is checked against the decoder's caps
    // before any pixel memory is taken, so a small file cannot ask for gigabytes.
    const unsigned __int128 size = (unsigned __int128)ihdr.width * 4 * ihdr.height;
    if (size > (unsigned __int128)INT64_MAX) return Error("PNG output size overflow");
    QM_TRY(image::check_decode_size(ihdr.width, ihdr.height, 4));
    QM_TRY_CTX(image::check_png_data_fills(bytes), "PNG data");
    DecodedRgba out{ihdr.width, ihdr.height, {}};
    out.pixels.assign(static_cast<std::size_t>(size), 0);
    if (int rc = spng_decode_image(ctx.get(), out.pixels.data(), out.pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return spng_error(rc).context("PNG data");
    // The rest of the file too: the decoder stops reading once the last row is out, and a
    // damaged final image-data chunk shows only here.
    if (int rc = spng_decode_chunks(ctx.get())) return spng_error(rc).context("PNG data");
    if (out.pixels.size() != std::size_t(out.width) * out.height * 4) return Error("decoded size mismatch");
    return std::optional<DecodedRgba>(std::move(out));
}

namespace detail {

RgbaRows::~RgbaRows() {
    if (ctx_) spng_ctx_free(static_cast<spng_ctx*>(ctx_));
}

Result<std::unique_ptr<RgbaRows>> RgbaRows::open(std::span<const uint8_t> bytes) {
    std::unique_ptr<RgbaRows> r(new RgbaRows);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return Error("out of memory for the PNG reader").context("PNG header");
    r->ctx_ = ctx;
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size())) return spng_error(rc).context("PNG header");
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr)) return spng_error(rc).context("PNG header");
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        auto whole = QM_TRY(decode_rgba(bytes));
        if (!whole) return Error("16-bit PNG");
        r->width_ = whole->width, r->height_ = whole->height;
        r->whole_ = std::move(whole);
        return r;
    }
    if (ihdr.bit_depth == 16) return Error("16-bit PNG");
    QM_TRY(image::check_decode_size(ihdr.width, ihdr.height, 4));
    QM_TRY_CTX(image::check_png_data_fills(bytes), "PNG data");
    r->width_ = ihdr.width, r->height_ = ihdr.height;
    r->row_.resize(std::size_t(ihdr.width) * 4);
    if (int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return spng_error(rc).context("PNG data");
    return r;
}

Result<std::span<const uint8_t>> RgbaRows::next_row() {
    if (y_ >= height_) return Error("no rows left");
    const uint32_t y = y_++;
    const std::size_t row_bytes = std::size_t(width_) * 4;
    if (whole_) return std::span<const uint8_t>(whole_->pixels.data() + y * row_bytes, row_bytes);
    auto* ctx = static_cast<spng_ctx*>(ctx_);
    const int rc = spng_decode_row(ctx, row_.data(), row_.size());
    if (rc != 0 && !(rc == SPNG_EOI && y_ == height_)) return spng_error(rc).context("PNG data");
    if (y_ == height_) {
        if (rc != SPNG_EOI) return Error("more rows than the header says").context("PNG data");
        if (int end = spng_decode_chunks(ctx)) return spng_error(end).context("PNG data");
    }
    return std::span<const uint8_t>(row_);
}

}  // namespace detail

void filter_row(uint8_t type, std::size_t step, std::span<const uint8_t> prior, std::span<const uint8_t> cur,
                std::span<uint8_t> out) {
    const std::size_t n = cur.size();
    auto left = [&](std::size_t i) -> int { return i >= step ? cur[i - step] : 0; };
    auto upper_left = [&](std::size_t i) -> int { return i >= step ? prior[i - step] : 0; };
    switch (type) {
        case 0:
            std::copy(cur.begin(), cur.end(), out.begin());
            break;
        case 1:
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - left(i));
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - prior[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - ((left(i) + prior[i]) >> 1));
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) {
                const int a = left(i), b = prior[i], c = upper_left(i);
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                out[i] = uint8_t(cur[i] - pred);
            }
            break;
    }
}

std::optional<PixelCandidate> palette_candidate(const DecodedRgba& image) {
    const std::size_t count = std::size_t(image.width) * image.height;
    const uint8_t* px = image.pixels.data();
    auto value_at = [&](std::size_t i) {
        return uint32_t(px[i * 4]) << 24 | uint32_t(px[i * 4 + 1]) << 16 | uint32_t(px[i * 4 + 2]) << 8 | px[i * 4 + 3];
    };
    std::vector<uint8_t> indices(count);
    std::vector<uint32_t> colours;
    std::unordered_map<uint32_t, uint8_t> index_of;
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t v = value_at(i);
        if (i > 0 && v == value_at(i - 1)) {
            indices[i] = indices[i - 1];
            continue;
        }
        auto it = index_of.find(v);
        if (it == index_of.end()) {
            if (colours.size() == 256) return std::nullopt;
            it = index_of.emplace(v, uint8_t(colours.size())).first;
            colours.push_back(v);
        }
        indices[i] = it->second;
    }
    // Translucent entries first, so tRNS can stop at the first opaque one; first appearance
    // order inside each group.
    std::vector<std::size_t> order(colours.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (colours[a] & 0xFF) != 0xFF && (colours[b] & 0xFF) == 0xFF;
    });
    std::array<uint8_t, 256> renumber{};
    PixelCandidate c;
    for (std::size_t k = 0; k < order.size(); ++k) {
        renumber[order[k]] = uint8_t(k);
        const uint32_t v = colours[order[k]];
        c.palette.push_back({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    const std::size_t n = c.palette.size();
    c.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    c.row_bytes = (std::size_t(image.width) * c.bit_depth + 7) / 8;
    c.rows.assign(c.row_bytes * image.height, 0);
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = c.rows.data() + y * c.row_bytes;
        const uint8_t* src = indices.data() + std::size_t(y) * image.width;
        if (c.bit_depth == 8) {
            for (uint32_t x = 0; x < image.width; ++x) row[x] = renumber[src[x]];
            continue;
        }
        for (uint32_t x = 0; x < image.width; ++x) {
            const std::size_t bit = std::size_t(x) * c.bit_depth;
            row[bit / 8] |= uint8_t(renumber[src[x]] << (8 - c.bit_depth - bit % 8));
        }
    }
    c.name = "palette";
    c.colour_type = 3;
    c.filter_step = 1;
    return c;
}

PixelCandidate direct_candidate(const DecodedRgba& image, bool may_be_gray) {
    const std::size_t count = std::size_t(image.width) * image.height;
    const uint8_t* px = image.pixels.data();
    bool opaque = true, gray = may_be_gray;
    for (std::size_t i = 0; i < count && (opaque || gray); ++i) {
        opaque &= px[i * 4 + 3] == 255;
        gray &= px[i * 4] == px[i * 4 + 1] && px[i * 4] == px[i * 4 + 2];
    }
    PixelCandidate c;
    // Channels kept per pixel, as byte offsets into RGBA.
    std::vector<int> keep;
    if (gray && opaque) c.name = "gray", c.colour_type = 0, keep = {0};
    else if (gray) c.name = "gray+alpha", c.colour_type = 4, keep = {0, 3};
    else if (opaque) c.name = "rgb", c.colour_type = 2, keep = {0, 1, 2};
    else c.name = "rgba", c.colour_type = 6, keep = {0, 1, 2, 3};
    c.filter_step = keep.size();
    c.row_bytes = keep.size() * image.width;
    c.bit_depth = 8;
    if (keep.size() == 4) {
        c.rows = image.pixels;
        return c;
    }
    c.rows.resize(c.row_bytes * image.height);
    uint8_t* dst = c.rows.data();
    for (std::size_t i = 0; i < count; ++i)
        for (int k : keep) *dst++ = px[i * 4 + k];
    return c;
}

std::span<const FilterStrategy> strategies_for(const PixelCandidate& c) {
    if (c.colour_type == 3 && c.bit_depth < 8) return kLowDepthPalette;
    return kFull;
}

std::string_view strategy_name(FilterStrategy s) {
    if (s.mode == 1) return "minsum";
    if (s.mode == 2) return "entropy";
    constexpr std::array<std::string_view, 5> names{"none", "sub", "up", "average", "paeth"};
    return s.filter_type < 5 ? names[s.filter_type] : "paeth";
}

}  // namespace qm::png_opt
