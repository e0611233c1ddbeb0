// JPEG through TurboJPEG: baseline and progressive files read to RGBA; the writer produces a
// baseline JFIF file with 4:4:4 sampling and the standard tables, its segments put in the fixed
// order SOI, APP0, SOF0, DQT, DHT, SOS.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "core/image/codec.hpp"
#include "core/image/codec_internal.hpp"

namespace qm::image::detail {

namespace {

struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};
using Tj = std::unique_ptr<void, TjFree>;

Error tj_error(void* h) { return Error(tjGetErrorStr2(h)); }

// A segment of the header part of a JPEG file: its marker and its whole bytes.
struct Segment {
    uint8_t marker;
    std::size_t begin, end;
};

// Puts the segments before SOS in the order APP0, SOF0, DQT (by table), DHT (DC 0, AC 0, DC 1,
// AC 1), marks the file JFIF 1.02, and copies SOS and the entropy-coded data unchanged. The
// library writes the tables before the frame header and version 1.01.
Status reorder_segments(const uint8_t* jpg, std::size_t size, std::vector<uint8_t>& out) {
    if (size < 4 || jpg[0] != 0xFF || jpg[1] != 0xD8) return Error("encoder output does not start with SOI");
    std::vector<Segment> segs;
    std::size_t pos = 2;
    while (true) {
        if (pos + 4 > size || jpg[pos] != 0xFF) return Error("encoder output has a malformed header");
        const uint8_t marker = jpg[pos + 1];
        if (marker == 0xDA) break;
        const std::size_t len = std::size_t(jpg[pos + 2]) << 8 | jpg[pos + 3];
        if (len < 2 || pos + 2 + len > size) return Error("encoder output has a malformed segment");
        segs.push_back({marker, pos, pos + 2 + len});
        pos += 2 + len;
    }
    out.insert(out.end(), jpg, jpg + 2);
    for (uint8_t m : {uint8_t(0xE0), uint8_t(0xC0), uint8_t(0xDB), uint8_t(0xC4)})
        for (const Segment& s : segs)
            if (s.marker == m) out.insert(out.end(), jpg + s.begin, jpg + s.end);
    // Any other segment the library might add goes after the tables, before SOS.
    for (const Segment& s : segs)
        if (s.marker != 0xE0 && s.marker != 0xC0 && s.marker != 0xDB && s.marker != 0xC4)
            out.insert(out.end(), jpg + s.begin, jpg + s.end);
    // APP0 "JFIF\0" then the version bytes 1, 2.
    if (out.size() >= 2 + 4 + 7 && std::memcmp(&out[6], "JFIF\0", 5) == 0) out[12] = 2;
    out.insert(out.end(), jpg + pos, jpg + size);
    return ok();
}

}  // namespace

std::vector<uint8_t> flatten_over_white(const Rgba& image) {
    const std::size_t n = std::size_t(image.width()) * image.height();
    std::vector<uint8_t> rgb(n * 3);
    const uint8_t* s = image.data().data();
    uint8_t* d = rgb.data();
    for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
        const uint32_t a = s[3];
        if (a == 255) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            continue;
        }
        for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + 255 * (255 - a) + 127) / 255);
    }
    return rgb;
}

Status encode_jpeg(const Rgba& image, int quality, std::vector<uint8_t>& out) {
    // The format allows 65,535 pixels a side; libjpeg stops at 65,500 and reports that itself.
    if (image.width() > 65535 || image.height() > 65535)
        return Error(fmt::format("{} x {} pixels is beyond the JPEG size limit of 65535", image.width(), image.height()))
            .context("JPEG encode failed");
    const std::vector<uint8_t> rgb = flatten_over_white(image);
    Tj tj(tjInitCompress());
    if (!tj) return Error(tjGetErrorStr2(nullptr)).context("JPEG encode failed");
    unsigned char* jpg = nullptr;
    unsigned long jpg_size = 0;
    const int rc = tjCompress2(tj.get(), rgb.data(), int(image.width()), 0, int(image.height()), TJPF_RGB, &jpg,
                               &jpg_size, TJSAMP_444, quality, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpg, [](unsigned char* p) { tjFree(p); });
    if (rc != 0) return tj_error(tj.get()).context("JPEG encode failed");
    if (Status st = reorder_segments(jpg, jpg_size, out); !st) {
        out.clear();
        return std::move(st).error().context("JPEG encode failed");
    }
    return ok();
}

// Fails when a Huffman-coded file is too short for the size its frame declares: every 8 x 8 block
// of the most finely sampled component costs at least one bit in a file that decodes without a
// warning (sequential scans code a DC value and an end of block per block, progressive ones start
// with a DC scan). Arithmetic-coded files have no such floor and pass.
static Status check_jpeg_data_fills(std::span<const uint8_t> bytes, uint64_t w, uint64_t h) {
    for (std::size_t pos = 2; pos + 4 <= bytes.size();) {
        if (bytes[pos] != 0xFF) return ok();
        const uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (marker >= 0xC9) return ok();  // arithmetic coding
            const uint64_t blocks = ((w + 7) / 8) * ((h + 7) / 8);
            if (uint64_t(bytes.size()) * 8 < blocks)
                return Error(fmt::format("the JPEG data of {} bytes cannot hold {} x {} pixels", bytes.size(), w, h));
            return ok();
        }
        pos += 2 + (std::size_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
    }
    return ok();
}

namespace {

// CMYK and YCCK files come out of the decoder as CMYK, stored inverted as Adobe writes it: each
// colour is c x k / 255, rounded, over an opaque alpha.
void cmyk_to_rgba(uint8_t* p, uint64_t pixels) {
    for (uint64_t i = 0; i < pixels; ++i, p += 4) {
        const uint32_t k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * k + 127) / 255);
        p[3] = 255;
    }
}

// libjpeg's errors end the call that met them through a jump; warnings (a file cut short,
// corrupt data) fail too, as the whole reader makes them, so that no half-grey image comes out.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0) jpeg_fail(cinfo);
}

// The steps below hold no object with a destructor between the jump's mark and a jump.
bool jpeg_begin(jpeg_decompress_struct* cinfo, JpegErrors* err, const uint8_t* data, std::size_t size) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, (unsigned long)size);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

bool jpeg_start(jpeg_decompress_struct* cinfo, JpegErrors* err, J_COLOR_SPACE out) {
    if (setjmp(err->jump)) return false;
    cinfo->out_color_space = out;
    jpeg_start_decompress(cinfo);
    return true;
}

bool jpeg_line(jpeg_decompress_struct* cinfo, JpegErrors* err, uint8_t* out, bool last) {
    if (setjmp(err->jump)) return false;
    JSAMPROW row = out;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (last) jpeg_finish_decompress(cinfo);
    return true;
}

// The rows of a JPEG through libjpeg's scan lines: a sequential file is decoded as its rows are
// asked for; a progressive one keeps its coefficients until the last row (the decoder needs every
// scan of a row before it), which holds a large picture's turn.
class JpegRows final : public RowDecoder {
public:
    ~JpegRows() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    static Result<std::unique_ptr<RowDecoder>> make(std::span<const uint8_t> bytes) {
        std::unique_ptr<JpegRows> r(new JpegRows);
        r->cinfo_.err = jpeg_std_error(&r->err_.mgr);
        r->err_.mgr.error_exit = jpeg_fail;
        r->err_.mgr.emit_message = jpeg_message;
        r->err_.message[0] = 0;
        r->created_ = true;
        if (!jpeg_begin(&r->cinfo_, &r->err_, bytes.data(), bytes.size())) return r->error();
        const uint64_t w = r->cinfo_.image_width, h = r->cinfo_.image_height;
        if (w == 0 || h == 0) return Error("the JPEG image has no pixels");
        const J_COLOR_SPACE cs = r->cinfo_.jpeg_color_space;
        const bool grey = cs == JCS_GRAYSCALE;
        r->cmyk_ = cs == JCS_CMYK || cs == JCS_YCCK;
        QM_TRY(check_decode_size(w, h, grey ? 1 : r->cmyk_ ? 4 : 3));
        QM_TRY(check_jpeg_data_fills(bytes, w, h));
        // Two bytes of coefficient per sample and component, the least a progressive file keeps.
        if (jpeg_has_multiple_scans(&r->cinfo_) && w * h * 2 * uint64_t(r->cinfo_.num_components) > kLargeWholePicture)
            r->turn_ = large_picture_turn();
        if (!jpeg_start(&r->cinfo_, &r->err_, r->cmyk_ ? JCS_CMYK : JCS_EXT_RGBA)) return r->error();
        r->width_ = uint32_t(w);
        r->height_ = uint32_t(h);
        return std::unique_ptr<RowDecoder>(std::move(r));
    }

    Status next(uint8_t* out) override {
        if (!jpeg_line(&cinfo_, &err_, out, ++y_ == height_)) return error();
        if (cmyk_) cmyk_to_rgba(out, width_);
        return ok();
    }

private:
    JpegRows() = default;
    Error error() const { return Error(err_.message[0] ? err_.message : "the JPEG data ends before its last row"); }

    jpeg_decompress_struct cinfo_{};
    JpegErrors err_{};
    bool created_ = false;
    bool cmyk_ = false;
    uint32_t y_ = 0;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace

Result<std::unique_ptr<RowDecoder>> jpeg_rows(std::span<const uint8_t> bytes) { return JpegRows::make(bytes); }

Result<Rgba> decode_jpeg(std::span<const uint8_t> bytes) {
    Tj tj(tjInitDecompress());
    if (!tj) return Error(tjGetErrorStr2(nullptr));
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
        return tj_error(tj.get());
    if (w <= 0 || h <= 0) return Error("the JPEG image has no pixels");
    const bool grey = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    QM_TRY(check_decode_size(uint64_t(w), uint64_t(h), grey ? 1 : cmyk ? 4 : 3));

    QM_TRY(check_jpeg_data_fills(bytes, uint64_t(w), uint64_t(h)));

    // Grey and YCbCr files are decoded straight into RGBA (alpha 255). CMYK and YCCK come out as
    // CMYK and are converted below.
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    auto out = QM_TRY(DecodeBuffer::make(pixels * 4));
    // Warnings (a file cut short, corrupt data) fail too: no half-grey image is returned.
    if (tjDecompress2(tj.get(), bytes.data(), bytes.size(), out.data(), w, 0, h, cmyk ? TJPF_CMYK : TJPF_RGBA,
                      TJFLAG_STOPONWARNING) != 0)
        return tj_error(tj.get());
    auto buf = QM_TRY(out.take());
    if (cmyk) cmyk_to_rgba(buf.data(), pixels);
    return Rgba::from_raw(uint32_t(w), uint32_t(h), std::move(buf));
}

}  // namespace qm::image::detail
