// PNG through libspng: any PNG read to straight RGBA8, and the writer of 8-bit RGB or RGBA files
// holding only IHDR, IDAT and IEND.
#include <spng.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "core/image/codec.hpp"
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

}  // namespace

Result<Rgba> decode_png(std::span<const uint8_t> input) {
    const std::vector<uint8_t> bytes = essential_chunks(input);
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return Error("out of memory for the PNG reader");
    // A tRNS chunk with a wrong checksum is dropped, as readers do with ancillary chunks.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return spng_error(rc);

    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spng_error(rc);
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
    QM_TRY(check_decode_size(ihdr.width, ihdr.height, native_bytes_per_pixel(ihdr, has_trns)));

    const uint64_t pixels = uint64_t(ihdr.width) * ihdr.height;
    if (ihdr.bit_depth != 16) {
        auto buf = QM_TRY(alloc_pixels(pixels * 4));
        if (int rc = spng_decode_image(ctx.get(), buf.data(), buf.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
            return spng_error(rc);
        QM_TRY(read_to_end(ctx.get()));
        return Rgba::from_raw(ihdr.width, ihdr.height, std::move(buf));
    }

    // 16-bit samples: each becomes (v + 128) / 257, the nearest 8-bit value.
    auto wide = QM_TRY(alloc_pixels(pixels * 8));
    if (int rc = spng_decode_image(ctx.get(), wide.data(), wide.size(), SPNG_FMT_RGBA16, SPNG_DECODE_TRNS))
        return spng_error(rc);
    QM_TRY(read_to_end(ctx.get()));
    auto buf = QM_TRY(alloc_pixels(pixels * 4));
    const auto* src = reinterpret_cast<const uint16_t*>(wide.data());
    for (uint64_t i = 0; i < pixels * 4; ++i) buf[i] = uint8_t((uint32_t(src[i]) + 128) / 257);
    return Rgba::from_raw(ihdr.width, ihdr.height, std::move(buf));
}

namespace {
int append_to_vector(spng_ctx*, void* user, void* src, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    try {
        const auto* p = static_cast<const uint8_t*>(src);
        out->insert(out->end(), p, p + length);
    } catch (const std::bad_alloc&) {
        return SPNG_IO_ERROR;
    }
    return 0;
}
}  // namespace

Status encode_png(const Rgba& image, std::vector<uint8_t>& out) {
    auto fail = [](int rc) { return Error(spng_strerror(rc)).context("PNG encode failed"); };
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return Error("out of memory for the PNG writer").context("PNG encode failed");

    // Opaque images are written as RGB; the scan stops at the first alpha below 255 and the
    // image's own RGBA bytes go to the writer without a copy.
    const bool opaque = image.is_opaque();
    std::vector<uint8_t> rgb;
    std::span<const uint8_t> pixels = image.data();
    if (opaque) {
        const std::size_t n = std::size_t(image.width()) * image.height();
        rgb.resize(n * 3);
        const uint8_t* s = image.data().data();
        uint8_t* d = rgb.data();
        for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        pixels = rgb;
    }

    spng_ihdr ihdr{};
    ihdr.width = image.width();
    ihdr.height = image.height();
    ihdr.bit_depth = 8;
    ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return fail(rc);
    // The fast setting: adaptive per-row filters, the quickest deflate level. Saved files are
    // made smaller later by the background optimiser.
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    if (int rc = spng_set_png_stream(ctx.get(), append_to_vector, &out)) return fail(rc);
    if (int rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
        out.clear();
        return fail(rc);
    }
    return ok();
}

}  // namespace qm::image::detail
