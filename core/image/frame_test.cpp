// Rounded corners, the window frame and its canvas bounds.
#include "core/image/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/image/test_util.hpp"

namespace qm {
namespace {

Rgba opaque(uint32_t w, uint32_t h, Rgba::Pixel p = {200, 100, 50, 255}) { return image::test::filled(w, h, p); }

TEST(RoundCorners, RadiusIsLimitedToHalfTheShorterSide) {
    Rgba a = opaque(10, 4), b = opaque(10, 4);
    a.round_corners(8);
    b.round_corners(2);
    EXPECT_EQ(a, b);
    EXPECT_LT(a.pixel(0, 0)[3], 255);
    EXPECT_EQ(a.pixel(2, 2)[3], 255);
    // Mirrored in all four corners; colour bytes untouched.
    EXPECT_EQ(a.pixel(0, 0), a.pixel(9, 0));
    EXPECT_EQ(a.pixel(0, 0), a.pixel(0, 3));
    EXPECT_EQ(a.pixel(0, 0), a.pixel(9, 3));
    EXPECT_EQ(a.pixel(0, 0)[0], 200);
}

TEST(RoundCorners, CoverageValuesAndNoOps) {
    Rgba img = opaque(20, 20);
    img.round_corners(5);
    // Pixel (0, 0): d = sqrt(2) * 4.5, coverage = clamp(5 - 6.364 + 0.5) = 0.
    EXPECT_EQ(img.pixel(0, 0)[3], 0);
    // Pixel (2, 0): d = sqrt(2.5^2 + 4.5^2) = 5.1478, coverage 0.3522 -> round(89.8) = 90.
    EXPECT_EQ(img.pixel(2, 0)[3], 90);
    EXPECT_EQ(img.pixel(4, 4)[3], 255);  // coverage 1 keeps its alpha
    EXPECT_EQ(img.pixel(10, 0)[3], 255);

    Rgba clear = Rgba::new_(8, 8);
    clear.round_corners(3);
    EXPECT_EQ(clear, Rgba::new_(8, 8));  // transparent corners stay transparent

    const Rgba src = opaque(6, 6);
    for (float r : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Rgba img2 = src;
        img2.round_corners(r);
        EXPECT_EQ(img2, src);
    }
}

TEST(WindowFrame, CanvasTable) {
    struct Case {
        FrameStyle style;
        uint32_t w, h;  // result size
        uint32_t at;    // image offset
    } cases[] = {
        {{8, false, 0, 0, false, 0, {}}, 100, 50, 0},           // corners only: same size
        {{8, true, 12, 0, false, 0, {}}, 100, 50, 0},           // opacity 0: no shadow
        {{8, true, 0, 0.4f, false, 0, {}}, 100, 50, 0},         // radius 0: no shadow
        {{0, true, 12, 0.4f, false, 0, {}}, 144, 94, 22},       // margin ceil(18) + 4
        {{0, false, 0, 0, true, 10, {1, 2, 3, 255}}, 120, 70, 10},
        {{0, true, 12, 0.4f, true, 0, {1, 2, 3, 255}}, 100, 50, 0},
        // The padding counts at most 4096 pixels, as for beautify.
        {{0, false, 0, 0, true, 100000, {}}, 100 + 8192, 50 + 8192, 4096},
    };
    const Rgba src = opaque(100, 50);
    // Corner pixels of the rounded copy (radius 8) are cut.
    EXPECT_LT(src.apply_window_frame(cases[0].style).pixel(0, 0)[3], 255);
    for (const auto& c : cases) {
        const Rgba out = src.apply_window_frame(c.style);
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        EXPECT_EQ(out.pixel(c.at + 50, c.at + 25), (Rgba::Pixel{200, 100, 50, 255}));
    }
}

TEST(WindowFrame, ShadowSitsBelowAndPaddingHasItsColour) {
    const Rgba src = opaque(100, 50);
    FrameStyle s{0, true, 12, 0.4f, false, 0, {}};
    const Rgba out = src.apply_window_frame(s);
    // The mask is 4 pixels lower: below the image the shadow is darker than above it.
    const auto above = out.pixel(72, 22 - 3), below = out.pixel(72, 22 + 50 + 3);
    EXPECT_GT(below[3], above[3]);
    EXPECT_EQ(below[0], 0);
    EXPECT_LE(below[3], uint8_t(std::round(0.4f * 255)));
    EXPECT_EQ(out.pixel(0, 0), (Rgba::Pixel{0, 0, 0, 0}));  // far corner: nothing

    FrameStyle p{0, false, 0, 0, true, 6, {10, 20, 30, 128}};
    const Rgba padded = src.apply_window_frame(p);
    EXPECT_EQ(padded.pixel(0, 0), (Rgba::Pixel{10, 20, 30, 128}));

    // A half-transparent image over the padding blends: alpha (u + v + 127) / 255.
    const Rgba half = opaque(4, 4, {255, 255, 255, 128});
    const Rgba framed = half.apply_window_frame({0, false, 0, 0, true, 2, {0, 0, 0, 255}});
    const uint32_t u = (255 - 128) * 255, v = 128 * 255, w = u + v;
    EXPECT_EQ(framed.pixel(3, 3), (Rgba::Pixel{uint8_t((w / 2 + 255 * v) / w), uint8_t((w / 2 + 255 * v) / w),
                                               uint8_t((w / 2 + 255 * v) / w), uint8_t((u + v + 127) / 255)}));
}

TEST(WindowFrame, OversizedCanvasKeepsTheRoundedCopy) {
    // 1,000,000 x 1 with 64 pixels of padding gives a canvas of 129,016,512 pixels, beyond the
    // 100,000,000-pixel limit.
    const Rgba thin = opaque(1000000, 1);
    const Rgba out = thin.apply_window_frame({4, false, 0, 0, true, 64, {255, 255, 255, 255}});
    EXPECT_EQ(out.width(), 1000000u);
    EXPECT_EQ(out.height(), 1u);
    const Rgba shadowed = opaque(30, 30).apply_window_frame({0, true, 1e30f, 0.5f, false, 0, {}});
    EXPECT_EQ(shadowed.width(), 30u);
    EXPECT_EQ(Rgba().apply_window_frame({0, false, 0, 0, true, 5, {}}), Rgba());
}

}  // namespace
}  // namespace qm
