/*
 * Checks the BGRA to NV12 conversion and the region scaler against fixed values, against each
 * other's output and against a plain recomputation. Small one-colour frames pin the arithmetic,
 * then random frames compare the row converters and the pooled path with the scalar result byte
 * for byte. Rectangle conversion is checked for what it leaves alone as well as for what it
 * writes. The band planning is tested as pure numbers, without converting a frame. The scaler's
 * blocks are averaged again here in integers and must match exactly.
 */
#include "record/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace qm::convert {
namespace {

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = b, px[i + 1] = g, px[i + 2] = r, px[i + 3] = 255;
    return px;
}

// Source rows are packed, w * 4 bytes apart. The 0xEE fill makes an unwritten byte stand out where
// a test expects fixed values, as none of those is 238.
std::vector<uint8_t> to_nv12(const std::vector<uint8_t>& src, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(nv12_size(w, h), 0xEE);
    EXPECT_TRUE(bgra_to_nv12(src.data(), src.size(), std::size_t(w) * 4, w, h, out.data(), out.size()).ok());
    return out;
}

// A 2 x 2 frame is the smallest with a whole chroma block: four luma bytes, then one U and one V.
// Green shows the flooring: U is (128 - 87 * 255) >> 8 = -87, plus 128 is 41. A luma of -1 in the
// table means that it isn't compared.
TEST(Nv12, WorkedValuesOfOneColourBlocks) {
    struct Case {
        const char* name;
        uint8_t b, g, r;
        int y, u, v;
    } cases[] = {
        {"white", 255, 255, 255, 235, 127, 128}, {"black", 0, 0, 0, 16, 128, 128},
        {"red", 0, 0, 255, 63, 102, 240},        {"green", 0, 255, 0, 172, 41, 26},
        {"blue", 255, 0, 0, 32, 240, 118},       {"yellow", 0, 255, 255, -1, 15, 138},
    };
    for (const auto& c : cases) {
        const auto out = to_nv12(solid(2, 2, c.b, c.g, c.r), 2, 2);
        if (c.y >= 0) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.y) << c.name;
        }
        EXPECT_EQ(out[4], c.u) << c.name;
        EXPECT_EQ(out[5], c.v) << c.name;
    }
    // Two black and two white pixels: the block average.
    auto mixed = solid(2, 2, 0, 0, 0);
    // Bytes 0 and 12 start pixels 0 and 3, so the white ones lie on a diagonal. Their U parts are
    // -1 each and the black ones 0, so U is (-2 + 514) >> 2 = 128, not the 127 of plain white.
    for (int i : {0, 12}) mixed[i] = mixed[i + 1] = mixed[i + 2] = 255;
    const auto out = to_nv12(mixed, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), (std::vector<uint8_t>{235, 16, 16, 235, 128, 128}));
}

TEST(Nv12, EveryVariantAndThePoolGiveTheSameBytes) {
    // 1920 is a multiple of 16, while 50 and 34 each leave 2 pixels for the tail of the 16-pixel
    // loop. Only the first size is above the 640 x 360 pixels from which the work is split.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1082}, {50, 6}, {34, 200}}) {
        std::vector<uint8_t> src(std::size_t(w) * h * 4);
        // The seed depends on the size alone, so a mismatch comes back on the next run.
        std::mt19937 rng(w * 7 + h);
        for (auto& b : src) b = uint8_t(rng());
        detail::force_inline(true);
        detail::force_row_pair(detail::row_pair_scalar);
        const auto reference = to_nv12(src, w, h);
        detail::force_row_pair(detail::row_pair_sse2);
        EXPECT_EQ(to_nv12(src, w, h), reference) << "SSE2 " << w << "x" << h;
        if (detail::cpu_has_avx2()) {
            detail::force_row_pair(detail::row_pair_avx2);
            EXPECT_EQ(to_nv12(src, w, h), reference) << "AVX2 " << w << "x" << h;
        }
        // Both overrides are undone before the last comparison, which therefore takes the default
        // path, and before the next size or test. EXPECT_EQ doesn't leave the body on a mismatch,
        // so these lines still run.
        detail::force_row_pair(nullptr);
        detail::force_inline(false);
        EXPECT_EQ(to_nv12(src, w, h), reference) << "pool " << w << "x" << h;
    }
}

TEST(Nv12, ConvertRectWritesOnlyItsBoxes) {
    // (2, 2, 4, 2) in an 8 x 4 frame: luma 18..21 and 26..29, chroma 42..45.
    std::vector<uint8_t> frame(nv12_size(8, 4), 0xAA);
    // The source holds just the 4 x 2 box, with 16 bytes per row, while the offsets 2, 2 apply to
    // the destination. Chroma starts at byte 32, and its second row at 40, so column 2 is byte 42.
    const auto src = solid(4, 2, 255, 255, 255);
    convert_rect(src.data(), src.size(), 16, 2, 2, 4, 2, frame.data(), frame.size(), 8, 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const bool luma = (i >= 18 && i <= 21) || (i >= 26 && i <= 29);
        const bool chroma = i >= 42 && i <= 45;
        const int want = luma ? 235 : chroma ? (i % 2 == 0 ? 127 : 128) : 0xAA;
        EXPECT_EQ(frame[i], want) << "byte " << i;
    }
    // An empty rectangle writes nothing.
    std::vector<uint8_t> untouched(nv12_size(8, 4), 0xAA);
    convert_rect(src.data(), src.size(), 16, 2, 2, 0, 2, untouched.data(), untouched.size(), 8, 4);
    convert_rect(src.data(), src.size(), 16, 2, 2, 4, 0, untouched.data(), untouched.size(), 8, 4);
    EXPECT_EQ(untouched, std::vector<uint8_t>(nv12_size(8, 4), 0xAA));
}

TEST(Nv12, BandsAndParts) {
    struct Case {
        uint64_t pixels;
        uint32_t processors, height, parts, band, bands;
    } cases[] = {
        {640 * 358, 8, 358, 1, 358, 1},    // below 640 x 360: inline
        {640 * 360, 8, 360, 4, 90, 4},     // through the pool
        {1920 * 1080, 8, 1080, 4, 270, 4}, // three jobs, the last band inline
        {1920 * 1082, 8, 1082, 4, 272, 4}, // the last band 266 rows
        {1920 * 1080, 2, 1080, 2, 540, 2}, // two processors: one job
        {1920 * 1080, 1, 1080, 1, 1080, 1},
    };
    for (const auto& c : cases) {
        // With three pool threads the caller makes a fourth part. Above the size limit the
        // expected count is the smaller of the processors and the threads plus one.
        const uint32_t parts = detail::plan_parts(c.pixels, c.processors, 3);
        EXPECT_EQ(parts, c.parts) << c.height;
        // A band has an even number of rows because two luma rows share one chroma row: 1082 / 4 =
        // 270.5 becomes 272.
        const auto plan = detail::plan_bands(c.height, parts);
        EXPECT_EQ(plan.band_rows, c.band) << c.height;
        EXPECT_EQ(plan.bands, c.bands) << c.height;
    }
    EXPECT_EQ(1082 - 3 * detail::plan_bands(1082, 4).band_rows, 266u);
    EXPECT_EQ(detail::plan_parts(1920 * 1080, 8, 0), 1u);  // a pool without threads
}

TEST(ScaleRegion, AveragesRepeatsAndRefuses) {
    // Each pixel has the same value in its four channels. The sum is 258, plus 2 for rounding is
    // 260, and 260 / 4 = 65.
    const std::vector<uint8_t> four = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 255, 255, 255, 255};
    // (0 + 1 + 2 + 255 + 2) / 4 = 64 (half up).
    EXPECT_EQ(scale_region(four.data(), four.size(), 2, 2, 0, 0, 2, 2, 1, 1), (std::vector<uint8_t>(4, 65)));
    const std::vector<uint8_t> one = {10, 20, 30, 40};
    auto big = scale_region(one.data(), one.size(), 1, 1, 0, 0, 1, 1, 2, 2);
    for (std::size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], one[i % 4]);
    EXPECT_EQ(scale_region(four.data(), four.size(), 2, 2, 1, 0, 2, 2, 3, 3), std::vector<uint8_t>(36, 0));
}

TEST(ScaleRegion, EveryBlockIsItsRoundedMean) {
    // Random pixels, so that any rounding slip shows; blocks of 2 x 2, uneven ones, and blocks of
    // more than 4096 pixels (a 100 x 50 source to 1 x 1).
    std::mt19937 rng(7);
    const struct {
        uint32_t w, h, out_w, out_h;
    } cases[] = {{64, 36, 32, 18}, {37, 23, 10, 7}, {100, 50, 1, 1}, {255, 9, 3, 2}};
    for (const auto& c : cases) {
        std::vector<uint8_t> src(std::size_t(c.w) * c.h * 4);
        for (auto& b : src) b = uint8_t(rng());
        const auto out = scale_region(src.data(), src.size(), c.w, c.h, 0, 0, c.w, c.h, c.out_w, c.out_h);
        const float sx = float(c.w) / float(c.out_w), sy = float(c.h) / float(c.out_h);
        for (uint32_t oy = 0; oy < c.out_h; ++oy)
            for (uint32_t ox = 0; ox < c.out_w; ++ox) {
                // Blocks run from the floor to the ceiling of their edges, so uneven ones overlap:
                // 37 to 10 columns has a step of 3.7, giving 0..4 and 3..8, ends excluded. The cap
                // holds the last block inside the source if the float product lands just above the
                // width.
                const uint32_t x0 = uint32_t(std::floor(float(ox) * sx)), x1 = std::min(c.w, uint32_t(std::ceil(float(ox + 1) * sx)));
                const uint32_t y0 = uint32_t(std::floor(float(oy) * sy)), y1 = std::min(c.h, uint32_t(std::ceil(float(oy + 1) * sy)));
                for (int ch = 0; ch < 4; ++ch) {
                    uint64_t sum = 0;
                    for (uint32_t y = y0; y < y1; ++y)
                        for (uint32_t x = x0; x < x1; ++x) sum += src[(std::size_t(y) * c.w + x) * 4 + ch];
                    const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
                    // Adding n / 2 before the division rounds half up. ASSERT_EQ ends the test at
                    // the first wrong byte instead of reporting thousands.
                    ASSERT_EQ(out[(std::size_t(oy) * c.out_w + ox) * 4 + ch], (sum + n / 2) / n)
                        << c.w << "x" << c.h << " to " << c.out_w << "x" << c.out_h << " at " << ox << "," << oy;
                }
            }
    }
}

}  // namespace
}  // namespace qm::convert
