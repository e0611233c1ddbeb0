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

// Deleter that lets a unique_ptr own the libspng context, so each early error return in
// decode_rgba frees it.
struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error spng_error(int rc) { return Error(spng_strerror(rc)); }

// Each entry is {mode, filter_type}. Mode 0 applies one fixed filter, 0 to 4; with modes 1 and 2,
// which strategy_name calls minsum and entropy, the second number is not used for the name.
constexpr std::array<FilterStrategy, 7> kFull{{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {2, 0}}};
constexpr std::array<FilterStrategy, 2> kLowDepthPalette{{{0, 0}, {1, 0}}};

}  // namespace

// Three outcomes: an error for a damaged or oversized file, an empty optional for a readable
// header with 16 bits per sample, or the full picture. Callers must test the optional as well as
// the Result, as RgbaRows::open does.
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
    // Two 32-bit dimensions times 4 can need 66 bits, so the product is formed in 128 bits and
    // narrowed to size_t only after this test.
    if (size > (unsigned __int128)INT64_MAX) return Error("PNG output size overflow");
    QM_TRY(image::check_decode_size(ihdr.width, ihdr.height, 4));
    QM_TRY_CTX(image::check_png_data_fills(bytes), "PNG data");
    DecodedRgba out{ihdr.width, ihdr.height, {}};
    out.pixels.assign(static_cast<std::size_t>(size), 0);
    // SPNG_DECODE_TRNS folds tRNS transparency into the alpha byte, so the candidates built later
    // need to look only at RGBA.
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

// The object takes the context as soon as it exists, so each later error return frees it through
// the destructor.
Result<std::unique_ptr<RgbaRows>> RgbaRows::open(std::span<const uint8_t> bytes) {
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<RgbaRows> r(new RgbaRows);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return Error("out of memory for the PNG reader").context("PNG header");
    r->ctx_ = ctx;
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    // libspng reads from the caller's bytes instead of copying them, so they must stay alive as
    // long as the RgbaRows does.
    if (int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size())) return spng_error(rc).context("PNG header");
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx, &ihdr)) return spng_error(rc).context("PNG header");
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // decode_rgba opens a context of its own; the one made above has served only to read the
        // header and is freed with the object. An empty optional here means 16 bits per sample,
        // giving the same error as the non-interlaced path.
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
    // With the progressive flag, a null buffer and size 0, this call only prepares the decoder;
    // the pixels come from spng_decode_row in next_row.
    if (int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return spng_error(rc).context("PNG data");
    return r;
}

Result<std::span<const uint8_t>> RgbaRows::next_row() {
    // Calling again after the last row gives an error and leaves y_ where it is.
    if (y_ >= height_) return Error("no rows left");
    const uint32_t y = y_++;
    const std::size_t row_bytes = std::size_t(width_) * 4;
    if (whole_) return std::span<const uint8_t>(whole_->pixels.data() + y * row_bytes, row_bytes);
    auto* ctx = static_cast<spng_ctx*>(ctx_);
    const int rc = spng_decode_row(ctx, row_.data(), row_.size());
    // libspng reports the last row with SPNG_EOI instead of 0. y_ has already moved on, so with a
    // height of 3 the code is accepted on the third call, when y_ is 3, and is an error on the
    // second.
    if (rc != 0 && !(rc == SPNG_EOI && y_ == height_)) return spng_error(rc).context("PNG data");
    if (y_ == height_) {
        if (rc != SPNG_EOI) return Error("more rows than the header says").context("PNG data");
        if (int end = spng_decode_chunks(ctx)) return spng_error(end).context("PNG data");
    }
    return std::span<const uint8_t>(row_);
}

}  // namespace detail

// Applies one PNG filter to a row. `step` is the distance in bytes to the same byte of the pixel
// on the left, at least 1. `prior` and `out` must be at least as long as `cur`, and for a
// picture's first row PNG takes `prior` as zeros. `out` must not overlap `cur`, because the left
// neighbours are read unfiltered after earlier outputs have been written.
void filter_row(uint8_t type, std::size_t step, std::span<const uint8_t> prior, std::span<const uint8_t> cur,
                std::span<uint8_t> out) {
    const std::size_t n = cur.size();
    // The first pixel has no left neighbour, and PNG counts the missing bytes as 0.
    auto left = [&](std::size_t i) -> int { return i >= step ? cur[i - step] : 0; };
    auto upper_left = [&](std::size_t i) -> int { return i >= step ? prior[i - step] : 0; };
    switch (type) {
        case 0:
            std::copy(cur.begin(), cur.end(), out.begin());
            break;
        case 1:
            // The difference wraps modulo 256, and the reader's addition wraps back: 5 after 10
            // gives -5, stored as 251, and 251 + 10 = 261 is 5 again.
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - left(i));
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - prior[i]);
            break;
        case 3:
            // The sum is taken in int, so 255 + 255 halves to 255 instead of wrapping at 8 bits
            // first.
            for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(cur[i] - ((left(i) + prior[i]) >> 1));
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) {
                const int a = left(i), b = prior[i], c = upper_left(i);
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Paeth takes the neighbour nearest to a + b - c, with ties going to left, then
                // up, then upper left; a reader undoes the filter with that same order. For a =
                // 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so 20 is
                // subtracted.
                const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                out[i] = uint8_t(cur[i] - pred);
            }
            break;
    }
}

namespace {

// The palette candidate, built a row of 8-bit RGBA at a time: every pixel's index in the order
// its colour first appears, until a 257th colour ends it.
class PaletteBuilder {
public:
    // One byte per pixel is taken up front. add_row fills it from a running position, so rows must
    // come top to bottom, each exactly once.
    PaletteBuilder(uint32_t width, uint32_t height) : width_(width), height_(height) {
        indices_.resize(std::size_t(width) * height);
    }

    void add_row(std::span<const uint8_t> rgba) {
        if (over_) return;
        for (uint32_t x = 0; x < width_; ++x, ++at_) {
            const uint8_t* p = rgba.data() + std::size_t(x) * 4;
            const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            // Runs of one colour skip the hash lookup. The at_ test matters because last_ starts
            // as 0, which is also the value of fully transparent black: without it, such a first
            // pixel would read before the start of indices_.
            if (at_ > 0 && v == last_) {
                indices_[at_] = indices_[at_ - 1];
                continue;
            }
            last_ = v;
            auto it = index_of_.find(v);
            if (it == index_of_.end()) {
                // Tested before the insertion, so an index never exceeds 255 and fits its byte.
                if (colours_.size() == 256) {
                    over_ = true;
                    // Swapping with an empty vector gives the memory back at once, where clear()
                    // would keep the capacity.
                    std::vector<uint8_t>().swap(indices_);
                    return;
                }
                it = index_of_.emplace(v, uint8_t(colours_.size())).first;
                colours_.push_back(v);
            }
            indices_[at_] = it->second;
        }
    }

    // The candidate, or none with more than 256 colours; the indices are let go.
    std::optional<PixelCandidate> finish() {
        if (over_) return std::nullopt;
        // Translucent entries first, so tRNS can stop at the first opaque one; first appearance
        // order inside each group.
        std::vector<std::size_t> order(colours_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The low byte of a colour is its alpha, and the stable sort is what keeps
        // first-appearance order within each group.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return (colours_[a] & 0xFF) != 0xFF && (colours_[b] & 0xFF) == 0xFF;
        });
        std::array<uint8_t, 256> renumber{};
        PixelCandidate c;
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Inverse of `order`, from first-seen index to palette position. For opaque red,
            // translucent blue, opaque green, `order` is {1, 0, 2}, so red's 0 becomes 1, blue's 1
            // becomes 0 and green stays 2.
            renumber[order[k]] = uint8_t(k);
            const uint32_t v = colours_[order[k]];
            c.palette.push_back({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
        const std::size_t n = c.palette.size();
        // The smallest depth PNG allows for the palette: 3 colours take 2 bits, 17 take 8.
        c.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        // Rounded up to whole bytes, as each PNG row starts on a byte: 5 pixels of 2 bits are 10
        // bits, so 2 bytes.
        c.row_bytes = (std::size_t(width_) * c.bit_depth + 7) / 8;
        c.rows.assign(c.row_bytes * height_, 0);
        for (uint32_t y = 0; y < height_; ++y) {
            uint8_t* row = c.rows.data() + y * c.row_bytes;
            const uint8_t* src = indices_.data() + std::size_t(y) * width_;
            if (c.bit_depth == 8) {
                for (uint32_t x = 0; x < width_; ++x) row[x] = renumber[src[x]];
                continue;
            }
            for (uint32_t x = 0; x < width_; ++x) {
                const std::size_t bit = std::size_t(x) * c.bit_depth;
                // The leftmost pixel goes into the highest bits. At depth 2, pixel 5 starts at bit
                // 10, so it lands in byte 1 shifted left by 4. The OR relies on the rows starting
                // as zeros, which also leaves the padding bits zero.
                row[bit / 8] |= uint8_t(renumber[src[x]] << (8 - c.bit_depth - bit % 8));
            }
        }
        std::vector<uint8_t>().swap(indices_);
        c.name = "palette";
        c.colour_type = 3;
        // PNG filters work on bytes, and a distance below one byte counts as one, so this holds
        // for the packed depths too.
        c.filter_step = 1;
        return c;
    }

private:
    uint32_t width_, height_;
    std::vector<uint8_t> indices_;
    std::vector<uint32_t> colours_;
    std::unordered_map<uint32_t, uint8_t> index_of_;
    std::size_t at_ = 0;
    uint32_t last_ = 0;
    bool over_ = false;
};

// The smallest direct colour type: a first look at every row of 8-bit RGBA finds whether the
// pixels are opaque and gray; then the rows are taken again with the channels that type keeps.
class DirectBuilder {
public:
    explicit DirectBuilder(bool may_be_gray) : gray_(may_be_gray) {}

    void look(std::span<const uint8_t> rgba) {
        // Both flags only ever go from true to false, so the scan stops once both are lost, and a
        // gray_ that starts false stays false.
        for (std::size_t i = 0; i + 3 < rgba.size() && (opaque_ || gray_); i += 4) {
            opaque_ &= rgba[i + 3] == 255;
            gray_ &= rgba[i] == rgba[i + 1] && rgba[i] == rgba[i + 2];
        }
    }

    // After the look at every row: the candidate's form, ready for the rows of a `width` x
    // `height` image.
    void start(uint32_t width, uint32_t height) {
        if (gray_ && opaque_) c_.name = "gray", c_.colour_type = 0, keep_ = {0};
        else if (gray_) c_.name = "gray+alpha", c_.colour_type = 4, keep_ = {0, 3};
        else if (opaque_) c_.name = "rgb", c_.colour_type = 2, keep_ = {0, 1, 2};
        else c_.name = "rgba", c_.colour_type = 6, keep_ = {0, 1, 2, 3};
        // Each kept channel is one 8-bit sample, so the channel count is also the bytes per pixel.
        c_.filter_step = keep_.size();
        c_.row_bytes = keep_.size() * width;
        c_.bit_depth = 8;
        c_.rows.reserve(c_.row_bytes * height);
    }

    void add_row(std::span<const uint8_t> rgba) {
        if (keep_.size() == 4) {
            c_.rows.insert(c_.rows.end(), rgba.begin(), rgba.end());
            return;
        }
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            for (int k : keep_) c_.rows.push_back(rgba[i + k]);
    }

    // Moves the candidate out, so the builder is used up afterwards.
    PixelCandidate finish() { return std::move(c_); }

private:
    bool opaque_ = true, gray_;
    std::vector<int> keep_;  // channels kept per pixel, as byte offsets into RGBA
    PixelCandidate c_;
};

// A view into the image's own pixels, valid only while they live and are not resized.
std::span<const uint8_t> row_of(const DecodedRgba& image, uint32_t y) {
    const std::size_t row_bytes = std::size_t(image.width) * 4;
    return std::span<const uint8_t>(image.pixels).subspan(y * row_bytes, row_bytes);
}

}  // namespace

std::optional<PixelCandidate> palette_candidate(const DecodedRgba& image) {
    PaletteBuilder b(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y) b.add_row(row_of(image, y));
    return b.finish();
}

PixelCandidate direct_candidate(const DecodedRgba& image, bool may_be_gray) {
    DirectBuilder b(may_be_gray);
    for (uint32_t y = 0; y < image.height; ++y) b.look(row_of(image, y));
    b.start(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y) b.add_row(row_of(image, y));
    return b.finish();
}

namespace detail {

Result<Candidates> candidates_of(std::span<const uint8_t> png, bool may_be_gray) {
    Candidates out;
    // Declared outside the block because it spans both readings, while the first reader and the
    // palette indices are released at the block's end, before the second reading begins.
    DirectBuilder direct(may_be_gray);
    {
        auto rows = QM_TRY(RgbaRows::open(png));
        out.width = rows->width(), out.height = rows->height();
        PaletteBuilder palette(out.width, out.height);
        for (uint32_t y = 0; y < out.height; ++y) {
            const std::span<const uint8_t> row = QM_TRY(rows->next_row());
            // Both builders use the row before the next call to next_row, which may overwrite it.
            palette.add_row(row);
            direct.look(row);
        }
        if (auto p = palette.finish()) out.candidates.push_back(std::move(*p));
    }
    // RgbaRows only moves forward, so the second reading opens the file anew and repeats its
    // checks.
    auto rows = QM_TRY(RgbaRows::open(png));
    direct.start(out.width, out.height);
    for (uint32_t y = 0; y < out.height; ++y) direct.add_row(QM_TRY(rows->next_row()));
    out.candidates.push_back(direct.finish());
    return out;
}

}  // namespace detail

// The returned span points at constants with static lifetime, so it may outlive the candidate.
std::span<const FilterStrategy> strategies_for(const PixelCandidate& c) {
    if (c.colour_type == 3 && c.bit_depth < 8) return kLowDepthPalette;
    return kFull;
}

std::string_view strategy_name(FilterStrategy s) {
    if (s.mode == 1) return "minsum";
    if (s.mode == 2) return "entropy";
    constexpr std::array<std::string_view, 5> names{"none", "sub", "up", "average", "paeth"};
    // Types above 4 are named paeth, matching the default branch of filter_row.
    return s.filter_type < 5 ? names[s.filter_type] : "paeth";
}

}  // namespace qm::png_opt
