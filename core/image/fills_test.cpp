// The Gaussian blur against a literal reference of its box passes, and the two region fills.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/image/blur.hpp"
#include "core/image/rgba.hpp"
#include "core/image/test_util.hpp"

namespace qm {
namespace {

using image::test::filled;
using image::test::pattern;

TEST(GaussianBlur, BoxSizes) {
    struct Case {
        float sigma;
        std::array<int64_t, 3> sizes;
    } cases[] = {{1, {1, 1, 3}}, {4, {7, 7, 9}}, {12, {23, 23, 25}}, {0.5f, {1, 1, 1}}, {50, {99, 99, 101}}};
    for (const auto& c : cases) EXPECT_EQ(redact::box_sizes(c.sigma), c.sizes) << c.sigma;
}

// The passes as written: for each box and channel, every row then every column, each line
// copied to scratch and replaced by its running mean.
void reference_blur(std::vector<float>& buf, uint32_t w, uint32_t h, uint32_t ch, float sigma) {
    const auto sizes = redact::box_sizes(sigma);
    std::vector<float> scratch(std::max(w, h));
    auto pass = [&](std::size_t start, std::size_t step, int64_t n, int64_t r) {
        for (int64_t i = 0; i < n; ++i) scratch[i] = buf[start + i * step];
        auto at = [&](int64_t i) { return scratch[std::clamp<int64_t>(i, 0, n - 1)]; };
        float sum = 0;
        for (int64_t i = -r; i <= r; ++i) sum += at(i);
        const float inv = 1.0f / float(2 * r + 1);
        for (int64_t x = 0; x < n; ++x) {
            buf[start + x * step] = sum * inv;
            sum += at(x + r + 1);
            sum -= at(x - r);
        }
    };
    for (int64_t size : sizes) {
        if (size == 1) continue;
        const int64_t r = (size - 1) / 2;
        for (uint32_t c = 0; c < ch; ++c) {
            for (uint32_t y = 0; y < h; ++y) pass(c + std::size_t(ch) * w * y, ch, w, r);
            for (uint32_t x = 0; x < w; ++x) pass(c + std::size_t(ch) * x, std::size_t(ch) * w, h, r);
        }
    }
}

TEST(GaussianBlur, MatchesReferencePassesBitForBit) {
    struct Case {
        uint32_t w, h, ch;
        float sigma;
    } cases[] = {
        {37, 23, 4, 1.0f}, {37, 23, 4, 4.0f}, {64, 5, 1, 6.0f}, {5, 64, 3, 12.0f},
        {1, 1, 4, 3.0f},   {9, 7, 4, 40.0f},  {200, 150, 4, 0.3f}, {3, 2, 2, 500.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.ch << " sigma " << c.sigma);
        std::vector<float> buf(std::size_t(c.w) * c.h * c.ch);
        uint32_t seed = 7;
        for (float& v : buf) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 24);
        }
        std::vector<float> ref = buf;
        reference_blur(ref, c.w, c.h, c.ch, c.sigma);
        redact::gaussian_blur(buf.data(), buf.size(), c.w, c.h, c.ch, c.sigma);
        ASSERT_EQ(buf, ref);
    }
    // A window far longer than the line is summed in closed form: equal up to rounding.
    std::vector<float> buf = {10, 200, 30, 40, 50, 60};
    std::vector<float> ref = buf;
    reference_blur(ref, 3, 2, 1, 20000.0f);
    redact::gaussian_blur(buf.data(), buf.size(), 3, 2, 1, 20000.0f);
    for (std::size_t i = 0; i < buf.size(); ++i) EXPECT_NEAR(buf[i], ref[i], 0.05f);
}

TEST(GaussianBlur, NoOps) {
    std::vector<float> buf = {1, 2, 3, 4, 5, 6};
    const auto before = buf;
    redact::gaussian_blur(buf.data(), buf.size(), 6, 1, 1, 0.0f);
    redact::gaussian_blur(buf.data(), buf.size(), 6, 1, 1, -2.0f);
    redact::gaussian_blur(buf.data(), buf.size(), 6, 1, 1, std::numeric_limits<float>::quiet_NaN());
    redact::gaussian_blur(buf.data(), buf.size(), 0, 1, 1, 3.0f);
    redact::gaussian_blur(buf.data(), buf.size(), 6, 0, 1, 3.0f);
    redact::gaussian_blur(buf.data(), 5, 6, 1, 1, 3.0f);  // buffer too short
    EXPECT_EQ(buf, before);
}

TEST(BlurRegion, EmptyRegionsLeaveTheImageAlone) {
    const Rgba src = pattern(30, 20, false);
    for (PxRect r : {PxRect{30, 0, 5, 5}, PxRect{-10, -10, 10, 30}, PxRect{2, 2, 0, 5}, PxRect{2, 2, 5, -1},
                     PxRect{std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int32_t>::max(), 5}}) {
        Rgba img = src;
        img.blur_region(r, 12);
        EXPECT_EQ(img, src);
    }
}

TEST(BlurRegion, TouchesOnlyTheClippedRegionAndIsDeterministic) {
    const Rgba src = pattern(40, 30, false);
    Rgba a = src, b = src;
    a.blur_region({-5, 10, 20, 100}, 6);
    b.blur_region({-5, 10, 20, 100}, 6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, src);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            if (!(x < 15 && y >= 10)) {
                ASSERT_EQ(a.pixel(x, y), src.pixel(x, y)) << x << "," << y;
            }
}

TEST(BlurRegion, SigmaClamping) {
    const Rgba src = pattern(50, 20, false);
    auto blurred = [&](float radius) {
        Rgba img = src;
        img.blur_region({0, 0, 50, 20}, radius);
        return img;
    };
    const Rgba four = blurred(4);
    EXPECT_EQ(blurred(1), four);
    EXPECT_EQ(blurred(std::numeric_limits<float>::infinity()), four);
    EXPECT_EQ(blurred(std::numeric_limits<float>::quiet_NaN()), four);
    EXPECT_EQ(blurred(1000), blurred(50));
    EXPECT_NE(blurred(20), four);
}

TEST(BlurRegion, TransparentStaysTransparentAndOpaqueFlatStaysNearItsColour) {
    Rgba clear = filled(30, 30, {90, 40, 200, 0});
    clear.blur_region({0, 0, 30, 30}, 8);
    EXPECT_EQ(clear, filled(30, 30, {0, 0, 0, 0}));

    Rgba flat = filled(60, 40, {100, 150, 3, 255});
    flat.blur_region({5, 5, 50, 30}, 12);
    int spread = 0;
    for (uint32_t y = 5; y < 35; ++y)
        for (uint32_t x = 5; x < 55; ++x) {
            const auto p = flat.pixel(x, y);
            ASSERT_EQ(p[3], 255);
            ASSERT_LE(std::abs(p[0] - 100), 7);
            ASSERT_LE(std::abs(p[1] - 150), 7);
            ASSERT_LE(p[2], 3 + 7);
            spread = std::max(spread, std::abs(p[0] - 100));
        }
    EXPECT_LE(spread, 7);
}

TEST(PixelateRegion, BlockLayoutTable) {
    struct Case {
        PxRect rect;
        uint32_t block;
        uint32_t expect;  // effective block side
    } cases[] = {
        {{0, 0, 10, 10}, 4, 4}, {{0, 0, 10, 10}, 0, 4}, {{0, 0, 10, 10}, 3, 4},
        {{0, 0, 10, 6}, 100, 10}, {{3, 2, 10, 6}, 5, 5}, {{0, 0, 3, 2}, 9, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h << " block " << c.block);
        const Rgba src = pattern(16, 12, true);
        Rgba img = src;
        img.pixelate_region(c.rect, c.block);
        const auto clip = *clip_rect(c.rect, 16, 12);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                if (!inside) {
                    ASSERT_EQ(img.pixel(x, y), src.pixel(x, y));
                    continue;
                }
                // Every pixel has its block's top-left pixel's colour, blocks counted from the
                // region's corner.
                const uint32_t bx = clip.left + (x - clip.left) / c.expect * c.expect;
                const uint32_t by = clip.top + (y - clip.top) / c.expect * c.expect;
                ASSERT_EQ(img.pixel(x, y), img.pixel(bx, by)) << x << "," << y;
            }
        // Neighbouring blocks differ (the pattern is not flat).
        if (clip.cols() > c.expect) {
            EXPECT_NE(img.pixel(clip.left, clip.top), img.pixel(clip.left + c.expect, clip.top));
        }
    }
}

TEST(PixelateRegion, AlphaWeightedMean) {
    Rgba img = Rgba::new_(8, 4);
    img.set_pixel(0, 0, {255, 0, 0, 255});  // one opaque red, three transparent (with colour)
    img.set_pixel(1, 0, {0, 255, 0, 0});
    img.set_pixel(0, 1, {0, 0, 255, 0});
    img.pixelate_region({0, 0, 2, 2}, 4);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(img.pixel(x, y), (Rgba::Pixel{255, 0, 0, 64}));
    img.pixelate_region({4, 0, 4, 4}, 4);  // all transparent
    EXPECT_EQ(img.pixel(5, 2), (Rgba::Pixel{0, 0, 0, 0}));

    Rgba two = Rgba::new_(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) two.set_pixel(x, y, x < 2 ? Rgba::Pixel{200, 0, 0, 255} : Rgba::Pixel{0, 0, 100, 85});
    two.pixelate_region({0, 0, 4, 4}, 4);
    // alpha (8 * 255 + 8 * 85 + 8) / 16 = 170; red (8*200*255 + S_A/2) / S_A with S_A = 2720.
    EXPECT_EQ(two.pixel(3, 3), (Rgba::Pixel{uint8_t((8 * 200 * 255 + 1360) / 2720), 0, uint8_t((8 * 100 * 85 + 1360) / 2720), 170}));
}

}  // namespace
}  // namespace qm
