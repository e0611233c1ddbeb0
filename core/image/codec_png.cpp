// PNG: any PNG read through libspng to straight RGBA8; 8-bit RGB or RGBA files written with
// adaptive row filters and zlib, holding only IHDR, IDAT and IEND. The writer is ours because
// the libraries' adaptive filter choice doubles the time of saving a 4K capture.
#include <spng.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/image/codec.hpp"
#include "core/base/thread.hpp"
#include "core/image/codec_internal.hpp"

namespace qm::image::detail {

namespace {

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Error spng_error(int rc) { return Error(spng_strerror(rc)); }

// Bytes per pixel of the decoder's own layout: palettes expand to RGB (RGBA with a tRNS chunk),
// grey depths below 8 expand to 8 bits, 16-bit samples stay 16-bit.
uint64_t native_bytes_per_pixel(const spng_ihdr& h, bool has_trns) {
    uint64_t channels = 0;
    switch (h.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE: channels = has_trns ? 2 : 1; break;
        case SPNG_COLOR_TYPE_TRUECOLOR: channels = has_trns ? 4 : 3; break;
        case SPNG_COLOR_TYPE_INDEXED: channels = has_trns ? 4 : 3; break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: channels = 2; break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: channels = 4; break;
        default: channels = 4; break;
    }
    return channels * (h.bit_depth == 16 ? 2 : 1);
}

// Reads the chunks after the image data up to IEND, so that a file cut short after its pixels or
// a bad checksum of the last image data chunk is refused like any other truncation.
Status read_to_end(spng_ctx* ctx) {
    if (int rc = spng_decode_chunks(ctx)) return spng_error(rc);
    return ok();
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The signature and only the chunks the pixels depend on: every critical chunk (IHDR, PLTE, IDAT,
// IEND and any unknown critical chunk, which the reader then refuses) and tRNS. Metadata chunks
// are never used, and a malformed one must not make an intact image unreadable; the frames of
// an animated PNG live in ancillary chunks too and go with them. A chunk cut short by the end
// of the file is kept as it is, so the reader still sees the truncation.
std::vector<uint8_t> essential_chunks(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    std::size_t pos = 8;
    out.insert(out.end(), bytes.begin(), bytes.begin() + std::min<std::size_t>(8, bytes.size()));
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 12) {
            out.insert(out.end(), bytes.begin() + long(pos), bytes.end());
            break;
        }
        const uint64_t total = uint64_t(be32(&bytes[pos])) + 12;
        const bool critical = (bytes[pos + 4] & 0x20) == 0;
        const bool trns = std::memcmp(&bytes[pos + 4], "tRNS", 4) == 0;
        if (total > bytes.size() - pos) {
            out.insert(out.end(), bytes.begin() + long(pos), bytes.end());
            break;
        }
        if (critical || trns) out.insert(out.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + total));
        pos += std::size_t(total);
    }
    return out;
}

// An opened PNG: the chunks its pixels depend on, the reader over them and the header, checked
// against the decoding limits.
struct PngFile {
    std::vector<uint8_t> bytes;
    Ctx ctx;
    spng_ihdr ihdr{};
    bool wide = false;  // 16-bit samples

    uint64_t pixels() const { return uint64_t(ihdr.width) * ihdr.height; }
    int format() const { return wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8; }
};

Result<std::unique_ptr<PngFile>> open_png(std::span<const uint8_t> input) {
    QM_TRY(check_png_data_fills(input));
    auto f = std::make_unique<PngFile>();
    f->bytes = essential_chunks(input);
    f->ctx.reset(spng_ctx_new(0));
    if (!f->ctx) return Error("out of memory for the PNG reader");
    // A tRNS chunk with a wrong checksum is dropped, as readers do with ancillary chunks.
    spng_set_crc_action(f->ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (int rc = spng_set_png_buffer(f->ctx.get(), f->bytes.data(), f->bytes.size())) return spng_error(rc);
    if (int rc = spng_get_ihdr(f->ctx.get(), &f->ihdr)) return spng_error(rc);
    spng_trns trns{};
    const bool has_trns = spng_get_trns(f->ctx.get(), &trns) == 0;
    QM_TRY(check_decode_size(f->ihdr.width, f->ihdr.height, native_bytes_per_pixel(f->ihdr, has_trns)));
    f->wide = f->ihdr.bit_depth == 16;
    return f;
}

// 16-bit samples: each becomes (v + 128) / 257, the nearest 8-bit value.
void narrow(const uint16_t* src, uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = uint8_t((uint32_t(src[i]) + 128) / 257);
}

// Interlaced passes land all over the image: it is decoded whole.
Result<std::vector<uint8_t>> decode_interlaced(PngFile& f) {
    auto buf = QM_TRY(alloc_pixels(f.pixels() * (f.wide ? 8 : 4)));
    if (int rc = spng_decode_image(f.ctx.get(), buf.data(), buf.size(), f.format(), SPNG_DECODE_TRNS)) return spng_error(rc);
    QM_TRY(read_to_end(f.ctx.get()));
    if (f.wide) {
        std::vector<uint8_t> out = QM_TRY(alloc_pixels(f.pixels() * 4));
        narrow(reinterpret_cast<const uint16_t*>(buf.data()), out.data(), out.size());
        buf = std::move(out);
    }
    return buf;
}

// What the PNG row readers share: the file, one decoded row and its conversion to RGBA8.
class PngRowReader : public RowDecoder {
protected:
    explicit PngRowReader(std::unique_ptr<PngFile> f) : f_(std::move(f)) {
        width_ = f_->ihdr.width;
        height_ = f_->ihdr.height;
        row_.resize(std::size_t(width_) * 4 * (f_->wide ? 2 : 1));
    }
    // One decoded row (in the decoder's layout) as the caller's RGBA8 row.
    void emit(const uint8_t* row, uint8_t* out) const {
        const std::size_t values = std::size_t(width_) * 4;
        if (f_->wide)
            narrow(reinterpret_cast<const uint16_t*>(row), out, values);
        else
            std::memcpy(out, row, values);
    }
    std::unique_ptr<PngFile> f_;
    std::vector<uint8_t> row_;
    uint32_t y_ = 0;
};

// The rows of a PNG that is not interlaced, decoded one at a time. A file whose data ends early
// fails at the row it cannot give.
class PngRows final : public PngRowReader {
public:
    static Result<std::unique_ptr<RowDecoder>> make(std::unique_ptr<PngFile> f) {
        if (int rc = spng_decode_image(f->ctx.get(), nullptr, 0, f->format(), SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
            return spng_error(rc);
        return std::unique_ptr<RowDecoder>(new PngRows(std::move(f)));
    }

    Status next(uint8_t* out) override {
        const int rc = spng_decode_row(f_->ctx.get(), row_.data(), row_.size());
        if (rc != 0 && !(rc == SPNG_EOI && y_ + 1 == height_)) return spng_error(rc);
        emit(row_.data(), out);
        if (++y_ == height_) QM_TRY(read_to_end(f_->ctx.get()));
        return ok();
    }

private:
    explicit PngRows(std::unique_ptr<PngFile> f) : PngRowReader(std::move(f)) {}
};

// The rows of an interlaced PNG. Its first six passes fill the even rows only and the seventh
// gives the odd rows whole, top-down: the even rows are gathered first (half the picture, held
// in its turn when large), then each odd row is decoded as it is asked for.
class InterlacedPngRows final : public PngRowReader {
public:
    static Result<std::unique_ptr<RowDecoder>> make(std::unique_ptr<PngFile> f) {
        std::unique_ptr<InterlacedPngRows> r(new InterlacedPngRows(std::move(f)));
        spng_ctx* ctx = r->f_->ctx.get();
        if (int rc = spng_decode_image(ctx, nullptr, 0, r->f_->format(), SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
            return spng_error(rc);
        const std::size_t even_rows = (std::size_t(r->height_) + 1) / 2;
        if (uint64_t(even_rows) * r->row_.size() > kLargeWholePicture) r->turn_ = large_picture_turn();
        r->even_ = QM_TRY(alloc_pixels(uint64_t(even_rows) * r->row_.size()));
        for (;;) {
            spng_row_info info{};
            int rc = spng_get_row_info(ctx, &info);
            if (rc == SPNG_EOI) break;
            if (rc) return spng_error(rc);
            if (info.pass == 6) break;  // the odd rows, which come one after another
            rc = spng_decode_row(ctx, r->even_.data() + std::size_t(info.row_num / 2) * r->row_.size(), r->row_.size());
            if (rc == SPNG_EOI) break;
            if (rc) return spng_error(rc);
        }
        return std::unique_ptr<RowDecoder>(std::move(r));
    }

    Status next(uint8_t* out) override {
        const uint32_t y = y_++;
        const uint8_t* row = even_.data() + std::size_t(y / 2) * row_.size();
        if (y % 2 == 1) {
            const int rc = spng_decode_row(f_->ctx.get(), row_.data(), row_.size());
            if (rc != 0 && !(rc == SPNG_EOI && y + 2 >= height_)) return spng_error(rc);
            row = row_.data();
        }
        emit(row, out);
        if (y_ == height_) QM_TRY(read_to_end(f_->ctx.get()));
        return ok();
    }

private:
    explicit InterlacedPngRows(std::unique_ptr<PngFile> f) : PngRowReader(std::move(f)) {}
    std::vector<uint8_t> even_;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace

Result<std::unique_ptr<RowDecoder>> png_rows(std::span<const uint8_t> input) {
    auto f = QM_TRY(open_png(input));
    if (f->ihdr.interlace_method == SPNG_INTERLACE_NONE) return PngRows::make(std::move(f));
    return InterlacedPngRows::make(std::move(f));
}

Result<Rgba> decode_png(std::span<const uint8_t> input) {
    auto f = QM_TRY(open_png(input));
    if (f->ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        const uint32_t w = f->ihdr.width, h = f->ihdr.height;
        return Rgba::from_raw(w, h, QM_TRY(decode_interlaced(*f)));
    }
    auto rows = QM_TRY(PngRows::make(std::move(f)));
    return collect_rows(*rows);
}

namespace {

// Adaptive filtering, row by row: each of the five filters is tried and the one whose output
// has the smallest sum of absolute values (bytes taken as signed) is kept, the usual heuristic
// of PNG writers. All five run in one pass over the row while it is in cache.
class RowFilter {
public:
    RowFilter(std::size_t row_bytes, unsigned bpp) : bpp_(bpp), n_(row_bytes), prev_(row_bytes, 0) {
        for (auto& c : cand_) c.resize(row_bytes + 1);
        for (int f = 0; f < 5; ++f) cand_[f][0] = uint8_t(f);
    }

    // Makes `row` the previous row of the next one filtered (a stripe starting below the top).
    void prime(const uint8_t* row) { std::memcpy(prev_.data(), row, n_); }

    // Filters `cur` (n bytes) against the previous row; returns the filter byte and row.
    const std::vector<uint8_t>& filter(const uint8_t* cur) {
        uint32_t s[5] = {0, 0, 0, 0, 0};
        // The first pixel has no left neighbour; the rest of the row runs without that test.
        const std::size_t head = std::min(bpp_, n_);
        run<true>(cur, 0, head, s);
        run<false>(cur, head, n_, s);
        int best = 0;
        for (int f = 1; f < 5; ++f)
            if (s[f] < s[best]) best = f;
        std::memcpy(prev_.data(), cur, n_);
        return cand_[best];
    }

private:
    // The filtered byte as a signed value, absolute.
    static uint32_t cost(uint8_t v) { return v < 128 ? v : 256u - v; }

    template <bool Head>
    void run(const uint8_t* __restrict cur, std::size_t from, std::size_t to, uint32_t s[5]) {
        const uint8_t* __restrict up = prev_.data();
        uint8_t* __restrict o0 = &cand_[0][1];
        uint8_t* __restrict o1 = &cand_[1][1];
        uint8_t* __restrict o2 = &cand_[2][1];
        uint8_t* __restrict o3 = &cand_[3][1];
        uint8_t* __restrict o4 = &cand_[4][1];
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (std::size_t i = from; i < to; ++i) {
            const int x = cur[i];
            const int a = Head ? 0 : cur[i - bpp_];
            const int b = up[i];
            const int c = Head ? 0 : up[i - bpp_];
            // Paeth: the neighbour closest to a + b - c, ties to a, then b.
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            const uint8_t f0 = uint8_t(x), f1 = uint8_t(x - a), f2 = uint8_t(x - b);
            const uint8_t f3 = uint8_t(x - ((a + b) >> 1)), f4 = uint8_t(x - pred);
            o0[i] = f0;
            o1[i] = f1;
            o2[i] = f2;
            o3[i] = f3;
            o4[i] = f4;
            s0 += cost(f0);
            s1 += cost(f1);
            s2 += cost(f2);
            s3 += cost(f3);
            s4 += cost(f4);
        }
        s[0] += s0;
        s[1] += s1;
        s[2] += s2;
        s[3] += s3;
        s[4] += s4;
    }

    std::size_t bpp_, n_;
    std::vector<uint8_t> prev_;
    std::vector<uint8_t> cand_[5];
};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, std::size_t len) {
    put_be32(out, uint32_t(len));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (len) out.insert(out.end(), data, data + len);
    put_be32(out, uint32_t(crc32(0, out.data() + at, uInt(len + 4))));
}

// The least room deflate is given for its output at each call.
constexpr std::size_t kDeflateRoom = std::size_t(1) << 16;

struct Deflater {
    z_stream z{};
    bool live = false;
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
};

// One band of rows filtered and compressed on its own: raw deflate data that ends on a byte
// boundary (a sync flush) or, for the last band, with the final block, so the bands' data
// joined in order is one deflate stream; and the Adler-32 and length of the filtered bytes.
struct Stripe {
    std::vector<uint8_t> data;
    uLong adler = 1;
    uLong length = 0;
    bool failed = false;
};

// The pixels of an image as the file lays them out: `row(y, scratch)` gives row y as `bpp`-byte
// samples, written into `scratch` (room for one row) when they have to be rearranged.
struct RowSource {
    uint32_t width = 0, height = 0;
    unsigned bpp = 4;
    std::function<const uint8_t*(uint32_t, uint8_t*)> row;
};

void compress_stripe(const RowSource& source, uint32_t y0, uint32_t y1, bool last, Stripe& out) {
    const unsigned bpp = source.bpp;
    const std::size_t row_bytes = std::size_t(source.width) * bpp;
    std::vector<uint8_t> scratch(row_bytes);
    const auto file_row = [&](uint32_t y) { return source.row(y, scratch.data()); };
    // The fast setting: the quickest deflate level over rows chosen for small filtered values.
    // Saved files are made smaller later by the background optimiser.
    Deflater d;
    if (deflateInit2(&d.z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        out.failed = true;
        return;
    }
    d.live = true;
    RowFilter filter(row_bytes, bpp);
    if (y0 > 0) filter.prime(file_row(y0 - 1));
    // The output grows with what deflate gives: a screen compresses to a small part of its
    // pixels, and room for the worst case would be memory cleared and never written.
    std::size_t used = 0;
    const auto pump = [&](const uint8_t* data, std::size_t len, int flush) {
        d.z.next_in = const_cast<Bytef*>(data);
        d.z.avail_in = uInt(len);
        for (;;) {
            if (out.data.size() - used < kDeflateRoom) out.data.resize(std::max(out.data.size() * 2, used + 4 * kDeflateRoom));
            d.z.next_out = out.data.data() + used;
            d.z.avail_out = uInt(out.data.size() - used);
            const int rc = deflate(&d.z, flush);
            used = out.data.size() - d.z.avail_out;
            if (rc == Z_STREAM_ERROR) return false;
            // Done once the input is taken and deflate left room unused (a flush is then complete).
            if (d.z.avail_in == 0 && d.z.avail_out > 0) return true;
        }
    };
    for (uint32_t y = y0; y < y1; ++y) {
        const auto& row = filter.filter(file_row(y));
        out.adler = adler32(out.adler, row.data(), uInt(row.size()));
        out.length += uLong(row.size());
        if (!pump(row.data(), row.size(), Z_NO_FLUSH)) {
            out.failed = true;
            return;
        }
    }
    if (!pump(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH)) {
        out.failed = true;
        return;
    }
    out.data.resize(used);
}

}  // namespace

namespace {

// Writes the PNG file of the pixels `source` gives: 8-bit RGB (colour type 2) for 3 bytes a
// pixel, else 8-bit RGBA (type 6).
Status encode_rows(const RowSource& source, std::vector<uint8_t>& out) {
    auto fail = [&](std::string cause) {
        out.clear();
        return Error(std::move(cause)).context("PNG encode failed");
    };
    const bool opaque = source.bpp == 3;
    const uint32_t w = source.width, h = source.height;
    const std::size_t row_bytes = std::size_t(w) * (opaque ? 3 : 4);
    if (row_bytes + 1 > UINT32_MAX) return fail("the image is too wide for PNG");

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = uint8_t(w >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(h >> (24 - 8 * i));
    }
    ihdr[8] = 8;                  // bit depth
    ihdr[9] = opaque ? 2 : 6;     // colour type
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlacing
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);

    // Large images are filtered and compressed in horizontal bands side by side, half a million
    // pixels a band at least; each band starts its compression afresh, which costs a few bytes.
    constexpr uint64_t kStripePixels = 512 * 1024;
    const uint64_t by_size = std::max<uint64_t>(1, uint64_t(w) * h / kStripePixels);
    const uint32_t count = uint32_t(std::clamp<uint64_t>(std::min<uint64_t>(by_size, worker_count(4)), 1, std::max(h, 1u)));
    std::vector<Stripe> stripes(count);
    run_jobs(count, count, "png-encode", [&](std::size_t i) {
        const uint32_t y0 = uint32_t(uint64_t(h) * i / count), y1 = uint32_t(uint64_t(h) * (i + 1) / count);
        compress_stripe(source, y0, y1, i + 1 == count, stripes[i]);
    });

    // The zlib stream: its two header bytes (the fastest level), the bands' deflate data and the
    // Adler-32 of all the filtered bytes, cut into IDAT chunks.
    std::vector<uint8_t> stream{0x78, 0x01};
    uLong adler = 1;
    for (const Stripe& s : stripes) {
        if (s.failed) return fail("deflate failed");
        stream.insert(stream.end(), s.data.begin(), s.data.end());
        adler = adler32_combine(adler, s.adler, z_off_t(s.length));
    }
    put_be32(stream, uint32_t(adler));
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    for (std::size_t at = 0; at < stream.size(); at += kChunk)
        put_chunk(out, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return ok();
}

}  // namespace

Status encode_png(const Rgba& image, std::vector<uint8_t>& out, PngSamples samples) {
    // Opaque images are written as RGB (colour type 2), others as RGBA (type 6) straight from
    // the image's own bytes. The scan stops at the first alpha below 255.
    const bool opaque = samples == PngSamples::Fitting && image.is_opaque();
    RowSource source{image.width(), image.height(), opaque ? 3u : 4u, nullptr};
    if (opaque)
        source.row = [&](uint32_t y, uint8_t* dst) -> const uint8_t* {
            const uint8_t* src = image.row(y);
            for (uint32_t x = 0; x < image.width(); ++x, src += 4) {
                dst[3 * x] = src[0];
                dst[3 * x + 1] = src[1];
                dst[3 * x + 2] = src[2];
            }
            return dst;
        };
    else
        source.row = [&](uint32_t y, uint8_t*) { return image.row(y); };
    return encode_rows(source, out);
}

Status encode_png_bgrx(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride,
                       std::vector<uint8_t>& out) {
    const RowSource source{width, height, 3, [&](uint32_t y, uint8_t* dst) -> const uint8_t* {
                               const uint8_t* src = bgrx + std::size_t(y) * stride;
                               for (uint32_t x = 0; x < width; ++x, src += 4) {
                                   dst[3 * x] = src[2];
                                   dst[3 * x + 1] = src[1];
                                   dst[3 * x + 2] = src[0];
                               }
                               return dst;
                           }};
    return encode_rows(source, out);
}

}  // namespace qm::image::detail
