// WebP through libwebp: lossy and lossless files read (an animated file gives its first frame,
// composed on its canvas), lossless files written in the simple container with the alpha-used
// flag always set.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "core/image/codec.hpp"
#include "core/image/codec_internal.hpp"

namespace qm::image::detail {

namespace {

// The format's limit; libwebp's encoder stops one pixel earlier (16,383) and reports that as a
// bad dimension.
constexpr uint32_t kMaxWebpSide = 16384;

const char* vp8_status_text(VP8StatusCode c) {
    switch (c) {
        case VP8_STATUS_OK: return "ok";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "corrupt WebP bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
        case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP file is cut short";
    }
    return "unknown WebP error";
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

Result<Rgba> decode_animated_first_frame(std::span<const uint8_t> bytes) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) return Error("WebP library version mismatch");
    opts.color_mode = MODE_RGBA;
    opts.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &opts),
                                                                     WebPAnimDecoderDelete);
    if (!dec) return Error("corrupt animated WebP file");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return Error("corrupt animated WebP file");
    QM_TRY(check_decode_size(info.canvas_width, info.canvas_height, 4));
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(dec.get()) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp))
        return Error("the animated WebP file has no decodable frame");
    auto buf = QM_TRY(alloc_pixels(uint64_t(info.canvas_width) * info.canvas_height * 4));
    std::memcpy(buf.data(), frame, buf.size());
    return Rgba::from_raw(info.canvas_width, info.canvas_height, std::move(buf));
}

}  // namespace

namespace {

// A still WebP decoded whole into its buffer, served row by row from there.
class WebpRows final : public BufferRows {
public:
    WebpRows(uint32_t w, uint32_t h, DecodeBuffer buf, std::unique_lock<std::mutex> turn)
        : buf_(std::move(buf)), turn_(std::move(turn)) {
        width_ = w;
        height_ = h;
        pixels_ = buf_.data();
    }

private:
    DecodeBuffer buf_;
    std::unique_lock<std::mutex> turn_;
};

Result<WebPBitstreamFeatures> webp_features(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures f;
    if (VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f); st != VP8_STATUS_OK)
        return Error(vp8_status_text(st));
    if (f.width <= 0 || f.height <= 0) return Error("the WebP image has no pixels");
    // The canvas size is checked before the animation decoder allocates its canvas.
    QM_TRY(check_decode_size(uint64_t(f.width), uint64_t(f.height), 4));
    return f;
}

Result<DecodeBuffer> decode_still(std::span<const uint8_t> bytes, const WebPBitstreamFeatures& f) {
    const uint64_t stride = uint64_t(f.width) * 4;
    auto buf = QM_TRY(DecodeBuffer::make(stride * uint64_t(f.height)));
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), buf.data(), buf.size(), int(stride)))
        return Error("corrupt or truncated WebP data");
    return buf;
}

}  // namespace

Result<Rgba> decode_webp(std::span<const uint8_t> bytes) {
    const WebPBitstreamFeatures f = QM_TRY(webp_features(bytes));
    if (f.has_animation) return decode_animated_first_frame(bytes);
    auto buf = QM_TRY(decode_still(bytes, f));
    return Rgba::from_raw(uint32_t(f.width), uint32_t(f.height), QM_TRY(buf.take()));
}

Result<std::unique_ptr<RowDecoder>> webp_rows(std::span<const uint8_t> bytes) {
    const WebPBitstreamFeatures f = QM_TRY(webp_features(bytes));
    // The library decodes a WebP whole, never by rows.
    std::unique_lock<std::mutex> turn;
    if (uint64_t(f.width) * uint64_t(f.height) * 4 > kLargeWholePicture) turn = large_picture_turn();
    if (f.has_animation) {
        Rgba first = QM_TRY(decode_animated_first_frame(bytes));
        const uint32_t w = first.width(), h = first.height();
        return whole_rows(w, h, std::move(first.data()), std::move(turn));
    }
    auto buf = QM_TRY(decode_still(bytes, f));
    return std::unique_ptr<RowDecoder>(new WebpRows(uint32_t(f.width), uint32_t(f.height), std::move(buf), std::move(turn)));
}

Status encode_webp(const Rgba& image, std::vector<uint8_t>& out) {
    auto fail = [](std::string cause) { return Error(std::move(cause)).context("WebP encode failed"); };
    if (image.width() > kMaxWebpSide || image.height() > kMaxWebpSide)
        return fail(fmt::format("{} x {} pixels is beyond the WebP size limit of {}", image.width(), image.height(),
                                kMaxWebpSide));
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1)) return fail("WebP library version mismatch");
    // Exact: the colour under fully transparent pixels is kept, so a round trip gives the same
    // bytes.
    config.exact = 1;
    config.thread_level = 0;

    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return fail("WebP library version mismatch");
    std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> pic_guard(&pic, WebPPictureFree);
    pic.use_argb = 1;
    pic.width = int(image.width());
    pic.height = int(image.height());
    if (!WebPPictureImportRGBA(&pic, image.data().data(), int(image.width() * 4))) return fail("out of memory");

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> writer_guard(&writer, WebPMemoryWriterClear);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    if (!WebPEncode(&config, &pic)) return fail(fmt::format("encoder error {}", int(pic.error_code)));

    // Find the VP8L payload in whatever container the library wrote, then write the simple
    // container ourselves.
    const uint8_t* file = writer.mem;
    const std::size_t size = writer.size;
    std::size_t pos = 12;
    const uint8_t* payload = nullptr;
    uint32_t len = 0;
    while (size >= 12 && pos + 8 <= size) {
        const uint32_t clen = le32(file + pos + 4);
        if (std::memcmp(file + pos, "VP8L", 4) == 0 && pos + 8 + clen <= size) {
            payload = file + pos + 8;
            len = clen;
            break;
        }
        pos += 8 + clen + (clen & 1);
    }
    if (!payload || len < 5 || payload[0] != 0x2f) return fail("the encoder did not produce a lossless bitstream");

    const uint32_t pad = len & 1;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put_le32(out, len + 12 + pad);
    out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    put_le32(out, len);
    const std::size_t at = out.size();
    out.insert(out.end(), payload, payload + len);
    // The alpha-used flag: bit 28 of the 32 header bits after the signature byte.
    out[at + 4] |= 0x10;
    if (pad) out.push_back(0);
    return ok();
}

}  // namespace qm::image::detail
