// Pixel conversion, HDR tables, cursor geometry and blending.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/capture/hdr.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/screen.hpp"

namespace qm::capture {
namespace {

// The destination starts as nines, so a byte the converter leaves alone shows in the caller's
// comparison. EXPECT is used because ASSERT can only return from a void function.
std::array<uint8_t, 4> convert_one(uint32_t format, std::array<uint8_t, 4> src, bool keep_alpha) {
    std::array<uint8_t, 4> dst{9, 9, 9, 9};
    EXPECT_TRUE(bgra_to_rgba_parallel(format, src.data(), 4, 4, 1, 1, keep_alpha, 80.0f, dst.data(), 4, 4));
    return dst;
}

TEST(PixelConvert, FormatTable) {
    using A = std::array<uint8_t, 4>;
    // Without keep_alpha the fourth byte becomes 255. The Bgrx8 case gets 255 even with keep_alpha
    // set, because its fourth byte is no alpha.
    EXPECT_EQ(convert_one(kFormatBgra8, {1, 2, 3, 4}, true), (A{3, 2, 1, 4}));
    EXPECT_EQ(convert_one(kFormatBgra8, {1, 2, 3, 4}, false), (A{3, 2, 1, 255}));
    EXPECT_EQ(convert_one(kFormatBgra8Srgb, {1, 2, 3, 4}, true), (A{3, 2, 1, 4}));
    EXPECT_EQ(convert_one(kFormatBgrx8, {1, 2, 3, 4}, true), (A{3, 2, 1, 255}));
    EXPECT_EQ(convert_one(kFormatRgba8, {1, 2, 3, 4}, true), (A{1, 2, 3, 4}));
    EXPECT_EQ(convert_one(kFormatRgba8Srgb, {1, 2, 3, 4}, false), (A{1, 2, 3, 255}));
    // R10G10B10A2: R = bits 2..9, G = 12..19, B = 22..29.
    const uint32_t word = (0x3FFu) | (0x200u << 10) | (0x004u << 20);
    A w;
    std::memcpy(w.data(), &word, 4);
    // Each channel keeps the upper eight of its ten bits: 0x3FF gives 255, 0x200 (512) gives 128
    // and 0x004 gives 1. The word's two top bits are zero, yet 255 is expected despite keep_alpha.
    EXPECT_EQ(convert_one(kFormatRgb10A2, w, true), (A{255, 128, 1, 255}));

    // A row of several pixels (converted in groups and one by one) gives what each pixel gives.
    for (uint32_t format : {kFormatBgra8, kFormatBgrx8, kFormatBgra8Srgb})
        for (bool keep : {true, false}) {
            // Eleven pixels do not divide into groups of two, four or eight, so a tail is left
            // over whichever of these the converter uses.
            std::vector<uint8_t> row(4 * 11), out(row.size(), 9);
            // The values wrap at 256 but stay distinct over these 44 bytes (5, 42, 79, 116 for the
            // first pixel), so a swapped or shifted byte cannot go unnoticed.
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 37 + 5);
            ASSERT_TRUE(bgra_to_rgba_parallel(format, row.data(), row.size(), row.size(), 11, 1, keep, 80, out.data(), out.size(), out.size()));
            for (std::size_t x = 0; x < 11; ++x) {
                const A one = convert_one(format, {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]}, keep);
                EXPECT_EQ((A{out[4 * x], out[4 * x + 1], out[4 * x + 2], out[4 * x + 3]}), one) << format << " " << keep << " pixel " << x;
            }
        }

    A dst{9, 9, 9, 9};
    A src{1, 2, 3, 4};
    // A format the converter does not take must be refused before anything is written: the result
    // is false and the nines survive.
    EXPECT_FALSE(bgra_to_rgba_parallel(2, src.data(), 4, 4, 1, 1, false, 80, dst.data(), 4, 4));
    EXPECT_EQ(dst, (A{9, 9, 9, 9}));
}

TEST(PixelConvert, StaysInsideShortBuffers) {
    // Source ends inside its second row: that row is converted only as far as the source goes.
    std::vector<uint8_t> src(4 * 3 + 4, 7);
    // The source has 16 bytes at a stride of 12, so its second row holds one pixel. Bgrx8 writes
    // 255 as alpha, which marks converted pixels against the zero fill. A short source still
    // counts as success.
    std::vector<uint8_t> dst(2 * 3 * 4, 0);
    ASSERT_TRUE(bgra_to_rgba_parallel(kFormatBgrx8, src.data(), src.size(), 12, 3, 2, false, 80, dst.data(), dst.size(), 12));
    EXPECT_EQ(dst[12 + 3], 255);  // first pixel of row 2 converted
    EXPECT_EQ(dst[16 + 3], 0);    // the rest untouched
    // A destination too small for the rows asked for: conversion stops, nothing written past it.
    std::vector<uint8_t> big(4 * 1000 * 1000, 1);
    // Shrinking a vector keeps its allocation, so 16 bytes stay allocated behind the 40000 that
    // are passed as the size. Those hold exactly ten rows of 4000 bytes out of the 1000 rows asked
    // for.
    std::vector<uint8_t> small(4 * 1000 * 10 + 16, 0);
    small.resize(4 * 1000 * 10);
    ASSERT_TRUE(bgra_to_rgba_parallel(kFormatBgrx8, big.data(), big.size(), 4000, 1000, 1000, false, 80, small.data(),
                                      small.size(), 4000));
    // This is the alpha of the last pixel in the tenth row, so conversion reached the very end of
    // the room it had.
    EXPECT_EQ(small.back(), 255);
    // A large frame converts in parallel bands with the same result as serially.
    std::vector<uint8_t> frame(1000 * 700 * 4);
    // The pattern repeats every 256 bytes, which does not divide the 4000-byte row: row 0 starts
    // with 7 and row 1 with 103. A band written one row off would therefore differ.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 31 + 7);
    std::vector<uint8_t> a(frame.size()), b(frame.size());
    ASSERT_TRUE(bgra_to_rgba_parallel(kFormatBgra8, frame.data(), frame.size(), 4000, 1000, 700, true, 80, a.data(), a.size(), 4000));
    convert_rows(kFormatBgra8, frame.data(), frame.size(), 4000, 1000, 700, true, b.data(), b.size(), 4000);
    EXPECT_EQ(a, b);
}

TEST(PixelConvert, BlackTestAndAlphaStraightening) {
    // Two black pixels with alpha 255 and 0, then one with a 1 in a colour byte. Alpha does not
    // count for blackness, the width limits what is looked at, and zero rows count as black.
    std::vector<uint8_t> px = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(is_all_black(px.data(), px.size(), 12, 2, 1));
    EXPECT_FALSE(is_all_black(px.data(), px.size(), 12, 3, 1));
    EXPECT_TRUE(is_all_black(px.data(), px.size(), 12, 3, 0));

    // Colours are divided by alpha and rounded: 64 * 255 / 128 = 127.5 becomes 128, and 32 gives
    // 63.75, so 64. Pixels with alpha 255 or 0 keep their bytes.
    std::vector<uint8_t> p = {64, 32, 0, 128, 10, 10, 10, 255, 10, 10, 10, 0};
    straighten_alpha(p.data(), p.size());
    EXPECT_EQ(p, (std::vector<uint8_t>{128, 64, 0, 128, 10, 10, 10, 255, 10, 10, 10, 0}));
    // When every alpha in the buffer is zero, the pixels are taken as opaque and the colours stay.
    // This is why cursor_shot checks for a visible pixel before it calls straighten_alpha.
    std::vector<uint8_t> clear = {5, 6, 7, 0, 8, 9, 10, 0};
    straighten_alpha(clear.data(), clear.size());
    EXPECT_EQ(clear, (std::vector<uint8_t>{5, 6, 7, 255, 8, 9, 10, 255}));
}

// The same half float goes into all three colours, so the first output byte is the answer in
// either channel order. 0x3C00 is 1.0.
uint8_t to_srgb(const hdr::HdrLut& lut, uint16_t h) {
    std::array<uint16_t, 4> px{h, h, h, 0x3C00};
    std::array<uint8_t, 4> out{};
    hdr::fp16_to_bgra8(lut, reinterpret_cast<uint8_t*>(px.data()), 8, 8, 1, 1, out.data(), 4, 4, false);
    return out[0];
}

TEST(Hdr, TablesAtWhiteLevels) {
    struct Case {
        float white;
        uint16_t limit;
        uint16_t value;
        uint8_t code;
    };
    // The limit is white / 80 as a half float: 200 gives 2.5 (0x4100), 240 gives 3.0 (0x4200). A
    // value is divided by it before sRGB encoding, so 1.0 at white 200 is 0.4 and becomes 170. The
    // last two values, -1.0 and a NaN, must give 0.
    const Case cases[] = {
        {80, 0x3C00, 0x3C00, 255}, {80, 0x3C00, 0x3800, 188}, {80, 0x3C00, 0x3400, 137},
        {200, 0x4100, 0x3C00, 170}, {200, 0x4100, 0x4100, 255}, {240, 0x4200, 0x3C00, 156},
        {80, 0x3C00, 0xBC00, 0}, {80, 0x3C00, 0xFE00, 0},
    };
    for (const auto& c : cases) {
        auto lut = hdr::build_lut(c.white);
        EXPECT_EQ(lut->limit, c.limit) << c.white;
        EXPECT_EQ(to_srgb(*lut, c.value), c.code) << c.white << " " << c.value;
    }
    EXPECT_FLOAT_EQ(hdr::build_lut(0.5f)->scale, 100.0f);
    // One pattern above the limit takes the highlight path (and still lands on white).
    auto l200 = hdr::build_lut(200);
    EXPECT_EQ(hdr::compress_highlight(*l200, 0x4101, 0x4101, 0x4101) & 0xFF, 255u);
}

TEST(Hdr, HighlightCompression) {
    auto lut = hdr::build_lut(80);
    auto rgb = [&](uint16_t r, uint16_t g, uint16_t b) {
        std::array<uint16_t, 4> px{r, g, b, 0};
        std::array<uint8_t, 4> out{};
        lut->convert_rows(reinterpret_cast<uint8_t*>(px.data()), 8, 8, 1, out.data(), 4, false);
        return std::array<uint8_t, 3>{out[0], out[1], out[2]};
    };
    using T = std::array<uint8_t, 3>;
    // Dividing by the strongest channel alone would leave the others at 0.25, code 137. The
    // expected 207 is about 0.625, so overbright colours also move towards white. In the next case
    // zero channels rise to 137 likewise.
    EXPECT_EQ(rgb(0x4400, 0x3C00, 0x3C00), (T{255, 207, 207}));  // (4, 1, 1)
    EXPECT_EQ(rgb(0x4000, 0, 0), (T{255, 137, 137}));            // (2, 0, 0)
    // Infinity cannot be divided out into a ratio, so the whole pixel must turn white, even its
    // zero channel.
    EXPECT_EQ(rgb(0x7C00, 0x3800, 0), (T{255, 255, 255}));       // (+inf, 0.5, 0)
    EXPECT_EQ(rgb(0x3E00, 0x3E00, 0x3E00), (T{255, 255, 255}));  // (1.5, 1.5, 1.5)
    // BGR order on request.
    std::array<uint16_t, 4> px{0x3400, 0, 0x3C00, 0};
    std::array<uint8_t, 4> out{};
    // Red 0.25 gives 137 and blue 1.0 gives 255, now with blue first. Alpha comes out as 255
    // although the source holds 0.
    lut->convert_rows(reinterpret_cast<uint8_t*>(px.data()), 8, 8, 1, out.data(), 4, true);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{255, 0, 137, 255}));
}

TEST(Hdr, ReverseTableAndCache) {
    auto t80 = hdr::srgb8_to_fp16_table(80);
    EXPECT_EQ(t80[0], 0x0000);
    // 0x32E8 is about 0.216, the linear value of sRGB code 128. Code 255 maps to white / 80, hence
    // 1.0 here and 3.0 for white 240.
    EXPECT_EQ(t80[128], 0x32E8);
    EXPECT_EQ(t80[255], 0x3C00);
    EXPECT_EQ(hdr::srgb8_to_fp16_table(240)[255], 0x4200);

    auto first = hdr::lut_for_white(101.0f);
    EXPECT_EQ(hdr::lut_for_white(101.0f), first);
    // Eight other levels push 101 out of the cache. The old handle is still read below, so it must
    // keep its table usable after eviction.
    for (int i = 0; i < 8; ++i) hdr::lut_for_white(300.0f + float(i));
    auto again = hdr::lut_for_white(101.0f);
    EXPECT_NE(again, first) << "evicted after eight newer levels";
    EXPECT_EQ(again->table, first->table);
}

TEST(Cursor, DrawGeometry) {
    struct Case {
        int32_t w, h, hx, hy;
        float scale;
        int32_t nominal;
        std::optional<std::array<int32_t, 4>> expect;
    };
    // In the first case 32 * 1.5 = 48, and the hotspot 7.5, 10.5 rounds to 8, 11. The second is
    // wider than nominal and the third sits exactly on the 1.01 threshold, so neither is scaled.
    // 512 is the largest size accepted.
    const Case cases[] = {
        {32, 32, 5, 7, 1.5f, 32, std::array<int32_t, 4>{48, 48, 8, 11}},
        {48, 48, 5, 7, 1.5f, 32, std::array<int32_t, 4>{48, 48, 5, 7}},
        {32, 32, 5, 7, 1.01f, 32, std::array<int32_t, 4>{32, 32, 5, 7}},
        {512, 512, 0, 0, 1.0f, 32, std::array<int32_t, 4>{512, 512, 0, 0}},
        {513, 32, 0, 0, 1.0f, 32, std::nullopt},
        {0, 32, 0, 0, 1.0f, 32, std::nullopt},
    };
    for (const auto& c : cases) {
        auto g = cursor_draw_geometry(c.w, c.h, c.hx, c.hy, c.scale, c.nominal);
        // ASSERT ends the test on a mismatch, so the expected value is not dereferenced below
        // while empty.
        ASSERT_EQ(g.has_value(), c.expect.has_value()) << c.w;
        if (g) {
            EXPECT_EQ((std::array<int32_t, 4>{g->width, g->height, g->hotspot_x, g->hotspot_y}), *c.expect);
        }
    }
}

TEST(Cursor, BlendsOnlyTheOverlap) {
    Rgba img = Rgba::new_(4, 4);
    for (std::size_t i = 0; i < img.data().size(); i += 4) {
        img.data()[i] = 200;
        img.data()[i + 1] = 100;
        img.data()[i + 2] = 0;
        img.data()[i + 3] = 255;
    }
    CursorShot shot;
    shot.image = Rgba::new_(2, 2);
    for (std::size_t i = 0; i < shot.image.data().size(); i += 4) {
        shot.image.data()[i] = 0;
        shot.image.data()[i + 1] = 50;
        shot.image.data()[i + 2] = 250;
        shot.image.data()[i + 3] = 128;
    }
    // Image at screen (10, 10); shot at (13, 9): only pixel (3, 0) overlaps.
    shot.x = 13;
    shot.y = 9;
    const Rgba before = img;
    draw_cursor(img, 10, 10, shot);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint8_t* p = img.row(y) + x * 4;
            // The shot's offset is (3, -1), so its lower left pixel lands here. Over an opaque
            // image the weights are 128 and 127 out of 255, giving 99, 74 and 125 after
            // truncation.
            if (x == 3 && y == 0) {
                EXPECT_EQ(p[0], (128 * 0 + 127 * 200) / 255);
                EXPECT_EQ(p[1], (128 * 50 + 127 * 100) / 255);
                EXPECT_EQ(p[2], (128 * 250 + 127 * 0) / 255);
                EXPECT_EQ(p[3], 255);
            } else {
                EXPECT_EQ(0, std::memcmp(p, before.row(y) + x * 4, 4));
            }
        }
    shot.x = 100;  // wholly outside
    Rgba copy = img;
    draw_cursor(img, 10, 10, shot);
    EXPECT_EQ(img, copy);
}

}  // namespace
}  // namespace qm::capture
