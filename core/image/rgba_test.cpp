// Rgba construction, pixel access, cropping and the two downscales.
#include "core/image/rgba.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/image/test_util.hpp"

namespace qm {
namespace {

using image::test::pattern;

// Checks construction, pixel bounds, cropping and both downscales, using small literal images and
// ones made by pattern. Crops are compared with the source pixel by pixel; the quality downscale
// is checked through sizes, flat colours and alpha extremes, where the right answer is known
// without repeating the filter. The death tests match text printed to stderr before the abort, so
// rewording those messages breaks them.
TEST(Rgba, NewIsTransparentBlackAndFromRawKeepsBytes) {
    const Rgba img = Rgba::new_(3, 2);
    EXPECT_EQ(img.data(), std::vector<uint8_t>(24, 0));
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(i);
    const Rgba raw = Rgba::from_raw(2, 1, bytes);
    // Each byte holds its own index, and pixel (1, 0) starts at byte 4.
    EXPECT_EQ(raw.pixel(1, 0), (Rgba::Pixel{4, 5, 6, 7}));
    EXPECT_TRUE(Rgba().empty());
    EXPECT_TRUE(Rgba().data().empty());
}

TEST(RgbaDeathTest, FromRawSizeMismatchAndBadPixelIndexStop) {
    EXPECT_DEATH(Rgba::from_raw(2, 2, std::vector<uint8_t>(15)), "Rgba::from_raw size mismatch: 15 bytes for 16");
    // This index and the next both start at byte 16, one past the end of a 2 x 2 image: (2 * 2 +
    // 0) * 4 and (1 * 2 + 2) * 4.
    EXPECT_DEATH(Rgba::new_(2, 2).pixel(0, 2), "out of range");
    EXPECT_DEATH(Rgba::new_(2, 2).set_pixel(2, 1, {}), "out of range");
}

TEST(Rgba, CropTable) {
    const Rgba src = pattern(10, 8, false);
    struct Case {
        PxRect rect;
        uint32_t w, h;
        uint32_t sx, sy;  // source of the result's top-left pixel
    } cases[] = {
        {{2, 3, 4, 2}, 4, 2, 2, 3},
        {{-5, -5, 8, 7}, 3, 2, 0, 0},          // sticks out top-left
        {{8, 6, 100, 100}, 2, 2, 8, 6},        // sticks out bottom-right
        {{0, 0, 10, 8}, 10, 8, 0, 0},
        {{10, 0, 5, 5}, 0, 0, 0, 0},           // wholly outside
        {{-20, 0, 5, 5}, 0, 0, 0, 0},
        {{2, 2, 0, 5}, 0, 0, 0, 0},            // zero width
        {{2, 2, 5, -3}, 0, 0, 0, 0},           // negative height
        // x + w passes the 32-bit range: the edges are computed in 64 bits.
        {{5, 0, std::numeric_limits<int32_t>::max(), 1}, 5, 1, 5, 0},
        {{std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 8}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << "," << c.rect.w << "," << c.rect.h);
        const Rgba out = src.crop(c.rect);
        // Sizes are asserted, not merely expected, because pixel() on a smaller result could abort
        // the whole test run.
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        ASSERT_EQ(out.data().size(), std::size_t(c.w) * c.h * 4);
        // Empty results run no iterations, so their sx and sy are never used.
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(out.pixel(x, y), src.pixel(c.sx + x, c.sy + y));
    }
}

TEST(Rgba, DownscaleToFitSizes) {
    // The tighter side sets the scale: 3840 x 2160 into 96 x 96 scales by 0.025 to 96 x 54. For 7
    // x 1000 into 100 x 100 the scale is 0.1, and the width of 0.7 rounds to 1.
    struct Case {
        uint32_t w, h, mw, mh, ew, eh;
    } cases[] = {
        {100, 50, 200, 200, 100, 50},  // no enlarging: an identical copy
        {100, 50, 0, 200, 0, 0},
        {100, 50, 200, 0, 0, 0},
        {4, 3, 2, 2, 2, 2},        // 1.5 rounds up
        {1000, 10, 50, 50, 50, 1}, // 0.5 rounds to 1
        {3840, 2160, 96, 96, 96, 54},
        {7, 1000, 100, 100, 1, 100},
        {0, 10, 5, 5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.mw << "x" << c.mh);
        // A source with a zero side comes from new_; its result is 0 x 0, not 0 x 10.
        const Rgba src = c.w && c.h ? pattern(c.w, c.h, true) : Rgba::new_(c.w, c.h);
        const Rgba out = src.downscale_to_fit(c.mw, c.mh);
        EXPECT_EQ(out.width(), c.ew);
        EXPECT_EQ(out.height(), c.eh);
        if (c.ew == c.w && c.eh == c.h && c.w) {
            EXPECT_EQ(out, src);
        }
    }
}

TEST(Rgba, DownscaleKeepsAlphaExtremesAndFlatColours) {
    const Rgba clear = Rgba::from_raw(64, 40, std::vector<uint8_t>(64 * 40 * 4, 0));
    Rgba tinted = clear;
    // Colour under zero alpha must not leak out: premultiplying makes it (200 * 0 + 127) / 255 =
    // 0.
    for (std::size_t i = 0; i < tinted.data().size(); i += 4) tinted.data()[i] = 200;  // red, alpha 0
    for (const Rgba* src : {&clear, static_cast<const Rgba*>(&tinted)}) {
        const Rgba out = src->downscale_to_fit(10, 10);
        for (std::size_t i = 0; i < out.data().size(); ++i) EXPECT_EQ(out.data()[i], 0) << i;
    }
    // The filter weights of each output pixel are normalised to sum 1, so a flat opaque image must
    // keep its exact colour, edges included.
    Rgba flat = Rgba::new_(300, 200);
    for (std::size_t i = 0; i < flat.data().size(); i += 4) {
        flat.data()[i] = 12;
        flat.data()[i + 1] = 200;
        flat.data()[i + 2] = 99;
        flat.data()[i + 3] = 255;
    }
    // The output is 31 x 21 and both whole-number ratios are 9, so the box factor is 9 / 2 = 4 and
    // the Lanczos pass works from 75 x 50.
    const Rgba out = flat.downscale_to_fit(31, 31);  // k = 6: box pre-reduction by 3 first
    ASSERT_EQ(out.width(), 31u);
    for (uint32_t y = 0; y < out.height(); ++y)
        for (uint32_t x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixel(x, y), (Rgba::Pixel{12, 200, 99, 255}));
}

TEST(Rgba, DownscaleOfHalfTransparentImageIsNotDarkenedByHiddenColour) {
    // Left half opaque white, right half transparent black: premultiplying keeps the white
    // from turning grey where the two meet.
    Rgba img = Rgba::new_(40, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x) img.set_pixel(x, y, {255, 255, 255, 255});
    const Rgba out = img.downscale_to_fit(10, 10);
    ASSERT_EQ(out.width(), 10u);
    for (uint32_t x = 0; x < 10; ++x) {
        // The result is 10 x 5, so row 2 is the middle one.
        const auto p = out.pixel(x, 2);
        // Nearly clear pixels are left out: at alpha 8, one step of premultiplied colour is worth
        // about 32 levels once divided back.
        if (p[3] > 8) {
            EXPECT_GE(p[0], 250) << x;
        }
    }
}

TEST(Rgba, PreviewDownscale) {
    const Rgba big = pattern(1920, 1080, false);
    // The width is the tighter side: 1080 * 296 / 1920 = 166.5.
    const Rgba prev = big.preview_downscale(296, 170);
    EXPECT_EQ(prev.width(), 296u);
    EXPECT_EQ(prev.height(), 167u);  // 166.5 rounds up

    const Rgba small = pattern(50, 30, false);
    // The scale is capped at 1, so the step is 1 and all three offsets fall in the same column or
    // row; (9 * p + 4) / 9 gives p back.
    EXPECT_EQ(small.preview_downscale(296, 170), small);  // nine samples of each pixel itself
    EXPECT_EQ(Rgba().preview_downscale(10, 10), Rgba());

    // A 2 x 1 reduction averages both columns: (10 * 4 + 20 * 5 + 4) / 9 with samples at
    // columns 0, 1, 1 for offsets 1/6, 1/2, 5/6 of a step of 2.
    Rgba two = Rgba::new_(2, 1);
    two.set_pixel(0, 0, {10, 10, 10, 255});
    two.set_pixel(1, 0, {20, 20, 20, 255});
    const Rgba one = two.preview_downscale(1, 1);
    ASSERT_EQ(one.width(), 1u);
    // The single source row serves all three sample rows, so column 0 is read three times and
    // column 1 six times: (30 + 120 + 4) / 9 = 17.
    EXPECT_EQ(one.pixel(0, 0), (Rgba::Pixel{17, 17, 17, 255}));
}

}  // namespace
}  // namespace qm
