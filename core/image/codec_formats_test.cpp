// JPEG, WebP and GIF: writer settings and file layout, round trips, animated files and frame
// placement, and the bad-input table of every reader.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <cstdlib>

#include "core/image/codec.hpp"
#include "core/image/codec_internal.hpp"
#include "core/image/test_util.hpp"

namespace qm::image {
namespace {

using test::pattern;

// A screenshot-like image: flat areas, gradients and sharp edges, opaque.
Rgba smooth(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {uint8_t(x * 200 / w + 20), uint8_t(y * 180 / h + 30), uint8_t(x < w / 2 ? 60 : 190), 255});
    return img;
}

std::vector<uint8_t> enc(const Rgba& img, ImageFormat f, uint8_t q = 90) {
    auto r = encode(img, f, q);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<uint8_t>{};
}

// ---- JPEG ----

struct JpegSegment {
    uint8_t marker;
    std::vector<uint8_t> body;  // after the length
};

std::vector<JpegSegment> jpeg_header_segments(const std::vector<uint8_t>& j) {
    std::vector<JpegSegment> out;
    std::size_t pos = 2;
    while (pos + 4 <= j.size() && j[pos] == 0xFF) {
        const uint8_t m = j[pos + 1];
        const std::size_t len = std::size_t(j[pos + 2]) << 8 | j[pos + 3];
        out.push_back({m, std::vector<uint8_t>(j.begin() + long(pos + 4), j.begin() + long(pos + 2 + len))});
        if (m == 0xDA) break;
        pos += 2 + len;
    }
    return out;
}

TEST(JpegEncode, SegmentOrderJfifHeaderAndFrame) {
    const auto j = enc(smooth(40, 24), ImageFormat::Jpeg, 90);
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    const auto segs = jpeg_header_segments(j);
    std::vector<uint8_t> markers;
    for (const auto& s : segs) markers.push_back(s.marker);
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    // APP0: "JFIF\0", version 1.02, density unit 0, density 1 x 1, no thumbnail.
    EXPECT_EQ(segs[0].body, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
    // SOF0: 8-bit, 24 x 40, three components 1, 2, 3 sampled 1 x 1 with tables 0, 1, 1.
    EXPECT_EQ(segs[1].body, (std::vector<uint8_t>{8, 0, 24, 0, 40, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
    EXPECT_EQ(segs[2].body[0], 0x00);  // DQT table 0, 8-bit entries
    EXPECT_EQ(segs[3].body[0], 0x01);
    const uint8_t dht_ids[4] = {0x00, 0x10, 0x01, 0x11};  // DC 0, AC 0, DC 1, AC 1
    for (int i = 0; i < 4; ++i) EXPECT_EQ(segs[4 + i].body[0], dht_ids[i]);
    // Annex K.1 luminance table scaled for quality 90 (scale 20): the first entry 16 -> 3.
    EXPECT_EQ(segs[2].body[1], (16 * 20 + 50) / 100);
}

TEST(JpegEncode, QualityIsClampedAndHundredGivesTablesOfOnes) {
    const Rgba img = smooth(16, 16);
    EXPECT_EQ(enc(img, ImageFormat::Jpeg, 0), enc(img, ImageFormat::Jpeg, 1));
    EXPECT_EQ(enc(img, ImageFormat::Jpeg, 250), enc(img, ImageFormat::Jpeg, 100));
    EXPECT_NE(enc(img, ImageFormat::Jpeg, 50), enc(img, ImageFormat::Jpeg, 100));
    for (const auto& s : jpeg_header_segments(enc(img, ImageFormat::Jpeg, 100)))
        if (s.marker == 0xDB) {
            ASSERT_EQ(s.body.size(), 65u);
            for (std::size_t i = 1; i < 65; ++i) EXPECT_EQ(s.body[i], 1) << i;
        }
}

TEST(JpegEncode, FlattensOverWhite) {
    struct Case {
        Rgba::Pixel in;
        uint8_t r, g, b;
    } cases[] = {
        {{0, 0, 0, 0}, 255, 255, 255},       {{0, 0, 0, 128}, 127, 127, 127},
        {{255, 0, 0, 128}, 255, 127, 127},   {{100, 100, 100, 64}, 216, 216, 216},
        {{10, 20, 30, 255}, 10, 20, 30},
    };
    for (const auto& c : cases) {
        const auto rgb = detail::flatten_over_white(Rgba::from_raw(1, 1, {c.in[0], c.in[1], c.in[2], c.in[3]}));
        EXPECT_EQ(rgb, (std::vector<uint8_t>{c.r, c.g, c.b})) << int(c.in[0]) << "," << int(c.in[3]);
    }
}

TEST(JpegEncode, SizeLimit) {
    // libjpeg's largest side is 65,500 pixels, below the format's 65,535: wider images fail
    // with the same message as those beyond the format's limit.
    EXPECT_TRUE(encode(Rgba::new_(65500, 1), ImageFormat::Jpeg, 90));
    for (uint32_t w : {65501u, 65535u, 65536u}) {
        const auto r = encode(Rgba::new_(w, 1), ImageFormat::Jpeg, 90);
        ASSERT_FALSE(r) << w;
        EXPECT_EQ(r.error().outermost(), "JPEG encode failed");
    }
}

TEST(JpegDecode, RoundTripWithinTolerance) {
    const Rgba img = smooth(160, 90);
    const auto back = decode(enc(img, ImageFormat::Jpeg, 90));
    ASSERT_TRUE(back) << back.error().to_string();
    ASSERT_EQ(back->width(), 160u);
    ASSERT_EQ(back->height(), 90u);
    uint64_t sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < img.data().size(); ++i) {
        const int d = std::abs(int(img.data()[i]) - int(back->data()[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(double(sum) / img.data().size(), 2.0);
    EXPECT_LE(worst, 40);
    for (std::size_t i = 3; i < back->data().size(); i += 4) ASSERT_EQ(back->data()[i], 255);
}

std::vector<uint8_t> tj_encode(const std::vector<uint8_t>& px, int w, int h, int pf, int samp, int flags) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, px.data(), w, 0, h, pf, &out, &size, samp, 95, flags), 0) << tjGetErrorStr2(tj);
    std::vector<uint8_t> v(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return v;
}

TEST(JpegDecode, GreyCmykProgressiveAndExifOrientation) {
    // Grey: R = G = B, alpha 255.
    std::vector<uint8_t> grey(32 * 16);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i % 32 * 8);
    const auto g = decode(tj_encode(grey, 32, 16, TJPF_GRAY, TJSAMP_GRAY, 0));
    ASSERT_TRUE(g) << g.error().to_string();
    for (std::size_t i = 0; i < g->data().size(); i += 4) {
        EXPECT_EQ(g->data()[i], g->data()[i + 1]);
        EXPECT_EQ(g->data()[i], g->data()[i + 2]);
        EXPECT_EQ(g->data()[i + 3], 255);
    }

    // CMYK (inverted, as Adobe stores it): C = M = Y = 255 and K = 128 is a mid grey.
    std::vector<uint8_t> cmyk(16 * 16 * 4);
    for (std::size_t i = 0; i < cmyk.size(); i += 4) {
        cmyk[i] = 255;
        cmyk[i + 1] = 255;
        cmyk[i + 2] = 255;
        cmyk[i + 3] = 128;
    }
    const auto c = decode(tj_encode(cmyk, 16, 16, TJPF_CMYK, TJSAMP_444, 0));
    ASSERT_TRUE(c) << c.error().to_string();
    for (std::size_t i = 0; i < c->data().size(); i += 4) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->data()[i + k], 128, 3);
        EXPECT_EQ(c->data()[i + 3], 255);
    }

    // Progressive decodes like baseline.
    const Rgba img = smooth(48, 32);
    const auto rgb = detail::flatten_over_white(img);
    const auto base = decode(tj_encode(rgb, 48, 32, TJPF_RGB, TJSAMP_444, 0));
    const auto prog = decode(tj_encode(rgb, 48, 32, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE));
    ASSERT_TRUE(base);
    ASSERT_TRUE(prog) << prog.error().to_string();
    EXPECT_EQ(*base, *prog);

    // An EXIF orientation of 90 degrees is not applied: the image keeps its stored layout.
    auto plain = enc(smooth(40, 20), ImageFormat::Jpeg, 90);
    const std::string tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::vector<uint8_t> exif(plain.begin(), plain.begin() + 2);
    exif.push_back(0xFF);
    exif.push_back(0xE1);
    exif.push_back(uint8_t((app1.size() + 2) >> 8));
    exif.push_back(uint8_t(app1.size() + 2));
    exif.insert(exif.end(), app1.begin(), app1.end());
    exif.insert(exif.end(), plain.begin() + 2, plain.end());
    const auto a = decode(plain), b = decode(exif);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->width(), 40u);
    EXPECT_EQ(*a, *b);
}

// ---- WebP ----

TEST(WebpEncode, LosslessRoundTripSimpleContainerAndAlphaFlag) {
    bool saw_odd = false, saw_even = false;
    for (uint32_t side = 1; side <= 24 && !(saw_odd && saw_even); ++side)
        for (bool opaque : {true, false}) {
            const Rgba img = pattern(side * 3, side, opaque);
            const auto w = enc(img, ImageFormat::Webp);
            ASSERT_GE(w.size(), 21u);
            ASSERT_EQ(std::memcmp(w.data(), "RIFF", 4), 0);
            ASSERT_EQ(std::memcmp(w.data() + 8, "WEBPVP8L", 8), 0);
            const uint32_t riff = w[4] | w[5] << 8 | w[6] << 16 | uint32_t(w[7]) << 24;
            const uint32_t len = w[16] | w[17] << 8 | w[18] << 16 | uint32_t(w[19]) << 24;
            EXPECT_EQ(riff, len + 12 + (len & 1));
            EXPECT_EQ(w.size(), 8u + riff);
            if (len & 1) {
                saw_odd = true;
                EXPECT_EQ(w.back(), 0);
            } else {
                saw_even = true;
            }
            EXPECT_EQ(w[20], 0x2f);
            EXPECT_TRUE(w[24] & 0x10) << "alpha-used flag";
            const auto back = decode(w);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, img);  // exact, alpha and colour under transparency included
        }
    EXPECT_TRUE(saw_odd);
    EXPECT_TRUE(saw_even);
}

TEST(WebpEncode, SizeLimit) {
    // libwebp encodes at most 16,383 pixels a side; 16,384 and beyond fail.
    EXPECT_TRUE(encode(Rgba::new_(16383, 1), ImageFormat::Webp, 90));
    for (uint32_t w : {16384u, 16385u}) {
        const auto r = encode(Rgba::new_(w, 1), ImageFormat::Webp, 90);
        ASSERT_FALSE(r) << w;
        EXPECT_EQ(r.error().outermost(), "WebP encode failed");
    }
}

TEST(WebpDecode, LossyFile) {
    const Rgba img = smooth(64, 48);
    uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeRGBA(img.data().data(), 64, 48, 64 * 4, 90, &out);
    ASSERT_GT(n, 0u);
    const std::vector<uint8_t> lossy(out, out + n);
    WebPFree(out);
    const auto back = decode(lossy);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->width(), 64u);
    EXPECT_NEAR(back->pixel(10, 10)[0], img.pixel(10, 10)[0], 12);
    EXPECT_EQ(back->pixel(10, 10)[3], 255);
}

// An animated file whose frames sit at offsets of a larger canvas.
std::vector<uint8_t> animated_webp(const std::vector<std::pair<Rgba, std::pair<int, int>>>& frames, int cw, int ch) {
    WebPMux* mux = WebPMuxNew();
    std::vector<std::vector<uint8_t>> keep;
    for (const auto& [img, at] : frames) {
        keep.push_back(enc(img, ImageFormat::Webp));
        WebPMuxFrameInfo info{};
        info.bitstream = {keep.back().data(), keep.back().size()};
        info.x_offset = at.first;
        info.y_offset = at.second;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_NO_BLEND;
        EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    WebPMuxAnimParams params{0xFFFFFFFF, 0};
    EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, cw, ch), WEBP_MUX_OK);
    WebPData out{};
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    std::vector<uint8_t> v(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return v;
}

TEST(WebpDecode, AnimatedGivesFirstFrameInPlace) {
    const auto file = animated_webp({{test::filled(10, 8, {255, 0, 0, 255}), {6, 4}}, {test::filled(20, 20, {0, 0, 255, 255}), {0, 0}}}, 24, 20);
    const auto img = decode(file);
    ASSERT_TRUE(img) << img.error().to_string();
    ASSERT_EQ(img->width(), 24u);
    ASSERT_EQ(img->height(), 20u);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const bool inside = x >= 6 && x < 16 && y >= 4 && y < 12;
            ASSERT_EQ(img->pixel(x, y), (inside ? Rgba::Pixel{255, 0, 0, 255} : Rgba::Pixel{0, 0, 0, 0})) << x << "," << y;
        }
}

// ---- GIF ----

struct GifFrame {
    int left, top, w, h;
    std::vector<uint8_t> idx;
    int transparent = -1;
    bool interlace = false;
};

int gif_write(GifFileType* g, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Palette: 0 black, 1 red, 2 green, 3 blue.
std::vector<uint8_t> make_gif(int sw, int sh, const std::vector<GifFrame>& frames) {
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* g = EGifOpen(&out, gif_write, &err);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(g, true);
    EXPECT_EQ(EGifPutScreenDesc(g, sw, sh, 2, 0, map), GIF_OK);
    for (const auto& f : frames) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = f.transparent;
        gcb.DelayTime = 10;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EXPECT_EQ(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        EXPECT_EQ(EGifPutImageDesc(g, f.left, f.top, f.w, f.h, f.interlace, nullptr), GIF_OK);
        std::vector<int> order;
        if (f.interlace) {
            const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = starts[p]; y < f.h; y += steps[p]) order.push_back(y);
        } else {
            for (int y = 0; y < f.h; ++y) order.push_back(y);
        }
        for (int y : order) {
            std::vector<GifPixelType> line(f.idx.begin() + y * f.w, f.idx.begin() + (y + 1) * f.w);
            EXPECT_EQ(EGifPutLine(g, line.data(), f.w), GIF_OK);
        }
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    return out;
}

GifFrame fill_frame(int left, int top, int w, int h, uint8_t index) {
    return {left, top, w, h, std::vector<uint8_t>(std::size_t(w * h), index)};
}

TEST(GifDecode, FirstFrameLandsInPlaceOnTransparentCanvas) {
    const auto file = make_gif(20, 20, {fill_frame(5, 5, 10, 10, 1), fill_frame(0, 0, 20, 20, 3)});
    const auto img = decode(file);
    ASSERT_TRUE(img) << img.error().to_string();
    ASSERT_EQ(img->width(), 20u);
    ASSERT_EQ(img->height(), 20u);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            ASSERT_EQ(img->pixel(x, y), (inside ? Rgba::Pixel{255, 0, 0, 255} : Rgba::Pixel{0, 0, 0, 0}));
        }
}

TEST(GifDecode, TransparentIndexInterlaceAndClipping) {
    GifFrame f{0, 0, 4, 11, {}, 2, true};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 4; ++x) f.idx.push_back(uint8_t(x == 0 ? 2 : (y % 2 ? 1 : 3)));
    const auto img = decode(make_gif(4, 11, {f}));
    ASSERT_TRUE(img) << img.error().to_string();
    for (uint32_t y = 0; y < 11; ++y) {
        EXPECT_EQ(img->pixel(0, y), (Rgba::Pixel{0, 255, 0, 0})) << y;  // transparent index: alpha 0
        EXPECT_EQ(img->pixel(1, y), (y % 2 ? Rgba::Pixel{255, 0, 0, 255} : Rgba::Pixel{0, 0, 255, 255})) << y;
    }
    // A frame reaching past the logical screen is cut at its edge.
    const auto cut = decode(make_gif(8, 8, {fill_frame(6, 6, 5, 5, 1)}));
    ASSERT_TRUE(cut) << cut.error().to_string();
    EXPECT_EQ(cut->pixel(7, 7), (Rgba::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(cut->pixel(5, 7), (Rgba::Pixel{0, 0, 0, 0}));
}

TEST(GifDecode, StreamWithoutImage) {
    const auto r = decode(make_gif(4, 4, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "image decode failed: file does not contain any image data");
}

// ---- Bad input of every reader ----

std::vector<uint8_t> cut(std::vector<uint8_t> v, std::size_t keep) {
    v.resize(std::min(keep, v.size()));
    return v;
}

TEST(Decode, BadInputTableOfEveryReader) {
    const auto jpg = enc(smooth(64, 64), ImageFormat::Jpeg);
    const auto webp = enc(pattern(64, 64, false), ImageFormat::Webp);
    const auto gif = make_gif(16, 16, {fill_frame(0, 0, 16, 16, 1)});
    // A GIF header declaring a 65535 x 65535 screen, and one declaring a frame of 4000 x 4000
    // (64,000,000 bytes as RGBA) on a screen of the same size.
    const auto huge_screen = cut(make_gif(65535, 65535, {}), 13);
    auto huge_frame = make_gif(4000, 4000, {GifFrame{0, 0, 4000, 1, std::vector<uint8_t>(4000, 1)}});
    // Patch the frame height in the image descriptor (after the GCE at 13 + 12 bytes of
    // colour table + 8 bytes of extension): ',' left top width height.
    const std::size_t desc = 13 + 12 + 8;
    ASSERT_EQ(huge_frame[desc], ',');
    huge_frame[desc + 7] = 4000 & 0xff;
    huge_frame[desc + 8] = 4000 >> 8;
    // A WebP VP8X header declaring an animated canvas of 16,777,216 x 16,777,216.
    std::vector<uint8_t> vp8x = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                                 0x02, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* cause;  // empty: any reader text
    } cases[] = {
        {"jpeg signature only", {0xFF, 0xD8, 0xFF}, ""},
        {"jpeg truncated", cut(jpg, jpg.size() / 2), ""},
        {"jpeg header only", cut(jpg, 200), ""},
        {"webp truncated", cut(webp, webp.size() / 2), ""},
        {"webp header only", cut(webp, 16), ""},
        {"webp huge canvas", vp8x, ""},
        {"gif header only", cut(gif, 6), ""},
        {"gif truncated in pixels", cut(gif, gif.size() - 6), ""},
        {"gif huge screen", huge_screen, ""},
        {"gif frame over the frame limit", huge_frame, ""},
        {"riff that is not webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, ""},
        {"qoi", {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 4, 0}, ""},
    };
    for (const auto& c : cases) {
        const auto r = decode(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().outermost(), "image decode failed") << c.name;
        EXPECT_FALSE(r.error().message().empty()) << c.name;
    }
}

// The file and every start of it (each of its first 80 lengths, then every `step`th) read by
// rows as the whole reader reads it: the same pixels, or a failure where it fails.
void expect_cuts_read_as_whole(const std::string& what, const std::vector<uint8_t>& bytes, std::size_t step) {
    std::vector<std::size_t> lengths;
    for (std::size_t keep = 0; keep < bytes.size(); keep += keep < 80 ? 1 : step) lengths.push_back(keep);
    lengths.push_back(bytes.size());
    for (const std::size_t keep : lengths) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep));
        const auto whole = decode(part);
        const auto rows = test::by_rows(part);
        ASSERT_EQ(whole.ok(), rows.ok()) << what << " cut to " << keep << ": "
                                         << (whole.ok() ? rows.error().to_string() : whole.error().to_string());
        if (whole.ok()) {
            ASSERT_EQ(*whole, *rows) << what << " cut to " << keep;
        } else {
            EXPECT_EQ(rows.error().outermost(), "image decode failed") << what;
        }
    }
}

// Reading by rows, as thumbnails and text recognition read history pictures, gives what the
// whole reader gives for every format and layout: the same pixels, and a failure wherever the
// whole reader fails (every prefix of each file included).
TEST(RowReader, ReadsEveryFormatAndLayoutAsTheWholeReader) {
    const Rgba img = smooth(48, 32);
    const auto rgb = detail::flatten_over_white(img);
    std::vector<uint8_t> grey(32 * 16), cmyk(16 * 16 * 4);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i % 32 * 8);
    for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = uint8_t(i * 7);
    uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeRGBA(img.data().data(), 48, 32, 48 * 4, 80, &out);
    const std::vector<uint8_t> lossy(out, out + n);
    WebPFree(out);
    GifFrame interlaced{1, 2, 8, 11, {}, 2, true};
    for (int i = 0; i < 88; ++i) interlaced.idx.push_back(uint8_t(i % 4));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"png rgb", enc(img, ImageFormat::Png)},
        {"png rgba", enc(pattern(30, 20, false), ImageFormat::Png)},
        {"jpeg 4:4:4", tj_encode(rgb, 48, 32, TJPF_RGB, TJSAMP_444, 0)},
        {"jpeg 4:2:0", tj_encode(rgb, 48, 32, TJPF_RGB, TJSAMP_420, 0)},
        {"jpeg progressive", tj_encode(rgb, 48, 32, TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE)},
        {"jpeg grey", tj_encode(grey, 32, 16, TJPF_GRAY, TJSAMP_GRAY, 0)},
        {"jpeg cmyk", tj_encode(cmyk, 16, 16, TJPF_CMYK, TJSAMP_444, 0)},
        {"webp lossless", enc(pattern(30, 20, false), ImageFormat::Webp)},
        {"webp lossy", lossy},
        {"webp animated", animated_webp({{test::filled(10, 8, {255, 0, 0, 255}), {6, 4}}}, 24, 20)},
        {"gif offset", make_gif(20, 20, {fill_frame(5, 5, 10, 10, 1)})},
        {"gif interlaced, transparent, cut at the screen's edge", make_gif(6, 9, {interlaced})},
    };
    for (const auto& f : files) {
        expect_cuts_read_as_whole(f.name, f.bytes, 13);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(decode(f.bytes).ok()) << f.name;
    }
}

}  // namespace
}  // namespace qm::image

namespace qm::image {
namespace {

// Every prefix of a small file of each format, and the file with single bytes changed, decodes
// or fails with the decode error; under the sanitizer build this also shows no reader reads or
// writes out of bounds on such input.
TEST(Decode, EveryPrefixAndByteFlipFailsCleanly) {
    const Rgba img = test::pattern(23, 17, false);
    std::vector<std::vector<uint8_t>> files = {enc(img, ImageFormat::Png), enc(img, ImageFormat::Jpeg),
                                               enc(img, ImageFormat::Webp),
                                               make_gif(12, 9, {GifFrame{1, 1, 8, 6, std::vector<uint8_t>(48, 2), 1, true}})};
    for (const auto& file : files) {
        for (std::size_t n = 0; n < file.size(); n += n < 64 ? 1 : 7) {
            const auto r = decode(std::span<const uint8_t>(file.data(), n));
            if (!r) {
                ASSERT_EQ(r.error().outermost(), "image decode failed");
            }
        }
        for (std::size_t i = 0; i < file.size(); i += 5) {
            std::vector<uint8_t> bad = file;
            bad[i] ^= uint8_t(0x5a + i);
            const auto r = decode(bad);
            if (!r) {
                ASSERT_EQ(r.error().outermost(), "image decode failed");
            }
        }
    }
}

}  // namespace
}  // namespace qm::image

namespace qm::image {
namespace {

// Small files whose headers declare images their data cannot fill (shapes a fuzzer found) are
// refused without taking the memory the header asks for. Where the format puts a floor under the
// data an image needs (deflate's largest ratio, one bit per JPEG block) the refusal comes before
// any pixel buffer; the rest stop where their data ends.
TEST(Decode, TinyFilesDeclaringHugeImagesAreRefused) {
    // A 16-bit RGBA PNG one pixel wide and 200,000,000 rows high: 1.6 GB of rows.
    std::string raw_row(1 + 8, '\0');
    const auto tall_png = test::bytes_of(test::make_png(1, 200'000'000, 16, 6, raw_row));
    // The same, interlaced (the reader decodes those whole): 800 MB and 4 s before, here.
    auto interlaced_png = test::bytes_of(test::make_png(1, 100'000'000, 16, 6, raw_row));
    interlaced_png[28] = 1;
    const std::string ihdr(interlaced_png.begin() + 12, interlaced_png.begin() + 29);
    const uint32_t crc = test::crc32(ihdr);
    for (int i = 0; i < 4; ++i) interlaced_png[29 + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    // A real 16 x 16 JPEG whose frame header then says 16384 x 16384.
    auto big_jpeg = enc(smooth(16, 16), ImageFormat::Jpeg);
    for (std::size_t i = 2; i + 9 < big_jpeg.size(); ++i)
        if (big_jpeg[i] == 0xFF && big_jpeg[i + 1] == 0xC0) {
            big_jpeg[i + 5] = 0x40, big_jpeg[i + 6] = 0x00, big_jpeg[i + 7] = 0x40, big_jpeg[i + 8] = 0x00;
            break;
        }
    // Lossy and lossless WebP files of 16 x 16 whose headers then say 16383 x 16383.
    uint8_t* out = nullptr;
    const Rgba small = smooth(16, 16);
    const std::size_t n = WebPEncodeRGBA(small.data().data(), 16, 16, 16 * 4, 50, &out);
    std::vector<uint8_t> big_lossy(out, out + n);
    WebPFree(out);
    ASSERT_EQ(std::string(big_lossy.begin() + 12, big_lossy.begin() + 16), "VP8 ");
    ASSERT_EQ(big_lossy[23], 0x9d);
    big_lossy[26] = 0xff, big_lossy[27] = 0x3f, big_lossy[28] = 0xff, big_lossy[29] = 0x3f;
    auto big_lossless = enc(pattern(16, 16, true), ImageFormat::Webp);
    ASSERT_EQ(std::string(big_lossless.begin() + 12, big_lossless.begin() + 16), "VP8L");
    uint32_t bits = uint32_t(big_lossless[21]) | uint32_t(big_lossless[22]) << 8 | uint32_t(big_lossless[23]) << 16 |
                    uint32_t(big_lossless[24]) << 24;
    bits = (bits & ~((1u << 28) - 1)) | 16382u | 16382u << 14;
    for (int i = 0; i < 4; ++i) big_lossless[21 + std::size_t(i)] = uint8_t(bits >> (8 * i));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* cause;  // empty: any reader text
    } cases[] = {
        {"16-bit png of huge height", tall_png, "the PNG image data of 20 bytes cannot hold 1 x 200000000 pixels"},
        {"interlaced 16-bit png of huge height", interlaced_png, "cannot hold 1 x 100000000 pixels"},
        {"jpeg of 16384 x 16384", big_jpeg, "cannot hold 16384 x 16384 pixels"},
        {"lossy webp of 16383 x 16383", big_lossy, ""},
        {"lossless webp of 16383 x 16383", big_lossless, ""},
    };
    for (const auto& c : cases) {
        ASSERT_LT(c.bytes.size(), 1024u) << c.name;
        const auto r = decode(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().to_string().find(c.cause), std::string::npos) << c.name << ": " << r.error().to_string();
    }
}

// A large WebP picture is read in bands of rows, each a decode of the picture cut to it: the rows
// are those of the whole picture across every band's edge, for lossy pictures (whose filter
// and chroma reach over macroblock rows), lossy ones with alpha, lossless ones and an
// animation's first frame at its offset; a cut file fails as the whole reader fails.
TEST(RowReader, LargeWebpPicturesReadInBandsAsTheWholeReader) {
    const Rgba img = pattern(37, 61, false), opaque = pattern(37, 61, true);
    auto lossy = [](const Rgba& i) {
        uint8_t* out = nullptr;
        const std::size_t n = WebPEncodeRGBA(i.data().data(), int(i.width()), int(i.height()), int(i.width() * 4), 70, &out);
        std::vector<uint8_t> v(out, out + n);
        WebPFree(out);
        return v;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"webp lossy", lossy(opaque)},
        {"webp lossy with alpha", lossy(img)},
        {"webp lossless", enc(img, ImageFormat::Webp)},
        {"webp animated", animated_webp({{img, {6, 4}}, {test::filled(10, 8, {255, 0, 0, 255}), {0, 0}}}, 50, 70)},
    };
    struct Bands {
        detail::WebpBands before;
        ~Bands() { detail::set_webp_bands(before); }
    };
    for (const uint32_t rows : {1u, 5u, 16u, 17u, 60u}) {
        const Bands restore{detail::set_webp_bands({0, uint64_t(37) * 4 * rows})};
        for (const auto& f : files) {
            expect_cuts_read_as_whole(fmt::format("{} in bands of {}", f.name, rows), f.bytes, 29);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace qm::image
