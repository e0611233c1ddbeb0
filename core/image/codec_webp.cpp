// WebP through libwebp: lossy and lossless files read (an animated file gives its first frame,
// composed on its canvas), lossless files written in the simple container with the alpha-used
// flag always set.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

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

WebpBands g_bands;

// The rows of a WebP file's canvas: transparent black, with the still picture (or an animation's
// first frame, which is drawn on a cleared canvas as it is) at its place. libwebp decodes a
// picture whole, never row by row, and a lossless one holds all its pixels while it decodes: a
// large picture is therefore decoded in bands of rows, each band a decode of the picture cut to
// it, so that beside the library's own memory only one band is held.
class WebpRows final : public RowDecoder {
public:
    struct Frame {
        std::span<const uint8_t> bytes;  // the picture's bitstream
        uint32_t x = 0, y = 0, w = 0, h = 0;
    };

    static Result<std::unique_ptr<RowDecoder>> make(uint32_t canvas_w, uint32_t canvas_h, Frame frame,
                                                    std::unique_lock<std::mutex> turn) {
        std::unique_ptr<WebpRows> r(new WebpRows);
        r->width_ = canvas_w;
        r->height_ = canvas_h;
        r->frame_ = frame;
        r->turn_ = std::move(turn);
        const uint64_t row = uint64_t(frame.w) * 4;
        const uint64_t whole = row * frame.h;
        r->band_rows_ = whole <= g_bands.whole_limit
                            ? frame.h
                            : uint32_t(std::clamp<uint64_t>(g_bands.band_bytes / row, 1, frame.h));
        r->band_ = QM_TRY(DecodeBuffer::make(row * std::min<uint64_t>(frame.h, uint64_t(r->band_rows_) + 2 * kContext + 1)));
        // The first band is decoded at once, so that a file the library refuses fails at its open.
        QM_TRY(r->decode_band(0));
        return std::unique_ptr<RowDecoder>(std::move(r));
    }

    Status next(uint8_t* out) override {
        const uint32_t y = y_++;
        std::memset(out, 0, std::size_t(width_) * 4);
        if (y < frame_.y || y - frame_.y >= frame_.h) return ok();
        const uint32_t fy = y - frame_.y;
        if (fy >= band_top_ + band_height_) QM_TRY(decode_band(fy));
        std::memcpy(out + std::size_t(frame_.x) * 4, band_.data() + std::size_t(fy - cut_top_) * frame_.w * 4,
                    std::size_t(frame_.w) * 4);
        return ok();
    }

private:
    // Rows decoded beyond a band on either side and dropped: a cut picture's first and last rows
    // are made as the picture's own edges are (a lossy picture's colour, stored at half height,
    // is mirrored there instead of drawn from the next row), so they are never handed out. The
    // library starts a lossy cut on an even row.
    static constexpr uint32_t kContext = 2;

    WebpRows() = default;

    Status decode_band(uint32_t top) {
        const uint32_t rows = std::min(band_rows_, frame_.h - top);
        const uint32_t from = top >= kContext ? (top - kContext) & ~1u : 0;
        const uint32_t to = std::min(frame_.h, top + rows + kContext);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return Error("WebP library version mismatch");
        if (to - from < frame_.h) {
            config.options.use_cropping = 1;
            config.options.crop_left = 0;
            config.options.crop_top = int(from);
            config.options.crop_width = int(frame_.w);
            config.options.crop_height = int(to - from);
        }
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = band_.data();
        config.output.u.RGBA.stride = int(frame_.w * 4);
        config.output.u.RGBA.size = std::size_t(to - from) * frame_.w * 4;
        const VP8StatusCode st = WebPDecode(frame_.bytes.data(), frame_.bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (st != VP8_STATUS_OK) return Error("corrupt or truncated WebP data");
        cut_top_ = from;
        band_top_ = top;
        band_height_ = rows;
        return ok();
    }

    Frame frame_;
    std::unique_lock<std::mutex> turn_;
    DecodeBuffer band_;
    uint32_t band_rows_ = 0, cut_top_ = 0, band_top_ = 0, band_height_ = 0;
    uint32_t y_ = 0;
};

// The first frame of an animated file, as WebPAnimDecoder places it: its bitstream and its
// rectangle on the canvas.
Result<WebpRows::Frame> first_frame(std::span<const uint8_t> bytes) {
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return Error("corrupt animated WebP file");
    WebPIterator it;
    if (!WebPDemuxGetFrame(demux.get(), 1, &it)) return Error("the animated WebP file has no decodable frame");
    const WebpRows::Frame f{std::span<const uint8_t>(it.fragment.bytes, it.fragment.size), uint32_t(it.x_offset),
                            uint32_t(it.y_offset), uint32_t(it.width), uint32_t(it.height)};
    WebPDemuxReleaseIterator(&it);
    if (f.w == 0 || f.h == 0) return Error("the animated WebP file has no decodable frame");
    return f;
}

}  // namespace

WebpBands set_webp_bands(WebpBands bands) { return std::exchange(g_bands, bands); }

Result<Rgba> decode_webp(std::span<const uint8_t> bytes) {
    const WebPBitstreamFeatures f = QM_TRY(webp_features(bytes));
    if (f.has_animation) return decode_animated_first_frame(bytes);
    auto buf = QM_TRY(decode_still(bytes, f));
    return Rgba::from_raw(uint32_t(f.width), uint32_t(f.height), QM_TRY(buf.take()));
}

Result<std::unique_ptr<RowDecoder>> webp_rows(std::span<const uint8_t> bytes) {
    const WebPBitstreamFeatures f = QM_TRY(webp_features(bytes));
    const uint32_t w = uint32_t(f.width), h = uint32_t(f.height);
    // A lossless picture holds all its pixels in the library while a band is decoded.
    std::unique_lock<std::mutex> turn;
    if (uint64_t(w) * h * 4 > kLargeWholePicture) turn = large_picture_turn();
    const WebpRows::Frame frame = f.has_animation ? QM_TRY(first_frame(bytes)) : WebpRows::Frame{bytes, 0, 0, w, h};
    if (uint64_t(frame.x) + frame.w > w || uint64_t(frame.y) + frame.h > h) return Error("corrupt animated WebP file");
    return WebpRows::make(w, h, frame, std::move(turn));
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
