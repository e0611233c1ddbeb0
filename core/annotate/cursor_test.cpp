// Tests of the cursor picture rebuild from its renders on black and on white.
#include "core/annotate/cursor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qm::cursor {
namespace {

using Bgr = std::array<uint8_t, 3>;

// Renders in B, G, R, X order from per-pixel (B, G, R) triples; X is filled with junk.
std::vector<uint8_t> render(const std::vector<Bgr>& px) {
    std::vector<uint8_t> out;
    for (const auto& p : px) out.insert(out.end(), {p[0], p[1], p[2], 0x5A});
    return out;
}

TEST(RebuildRgba, SinglePixels) {
    struct Case {
        const char* name;
        Bgr black, white;
        Rgba::Pixel want;
    };
    const Case cases[] = {
        {"same in both renders: opaque, colour from black", {10, 20, 30}, {10, 20, 30}, {30, 20, 10, 255}},
        {"untouched pixel (d = 765): transparent", {0, 0, 0}, {255, 255, 255}, {0, 0, 0, 0}},
        {"half-transparent white", {128, 128, 128}, {255, 255, 255}, {255, 255, 255, 128}},
        {"d = -194 is not inverting", {200, 200, 200}, {136, 135, 135}, {200, 200, 200, 255}},
        {"d = -195 inverts", {200, 200, 200}, {135, 135, 135}, {0, 0, 0, 255}},
        {"white on black, black on white inverts", {255, 255, 255}, {0, 0, 0}, {0, 0, 0, 255}},
        // d = 3: alpha 254, colour un-premultiplied with rounding: (100 * 255 + 127) / 254.
        {"slightly transparent", {100, 50, 0}, {101, 51, 1}, {0, 50, 100, 254}},
        // d = 762: alpha 1, colour capped at 255.
        {"almost transparent", {1, 0, 0}, {255, 254, 254}, {0, 0, 255, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgba out = rebuild_rgba(render({c.black}), render({c.white}), 1, 1);
        ASSERT_EQ(out.width(), 1u);
        EXPECT_EQ(out.pixel(0, 0), c.want);
    }
}

TEST(RebuildRgba, InvertingPixelsGetAWhiteOutlineOnTheirSides) {
    // 3 x 3, the centre inverts, everything else is untouched; a corner pixel is opaque grey.
    const Bgr inv_k{255, 255, 255}, inv_w{0, 0, 0}, clear_k{0, 0, 0}, clear_w{255, 255, 255};
    std::vector<Bgr> k(9, clear_k), w(9, clear_w);
    k[4] = inv_k;
    w[4] = inv_w;
    k[1] = w[1] = Bgr{90, 90, 90};  // above the centre: opaque, stays as it is
    const Rgba out = rebuild_rgba(render(k), render(w), 3, 3);
    const Rgba::Pixel white{255, 255, 255, 255}, clear{0, 0, 0, 0}, black{0, 0, 0, 255};
    EXPECT_EQ(out.pixel(1, 1), black);
    EXPECT_EQ(out.pixel(1, 0), (Rgba::Pixel{90, 90, 90, 255}));
    EXPECT_EQ(out.pixel(0, 1), white);
    EXPECT_EQ(out.pixel(2, 1), white);
    EXPECT_EQ(out.pixel(1, 2), white);
    // Diagonal neighbours stay transparent, and the new white pixels do not spread.
    for (auto [x, y] : {std::pair{0u, 0u}, {2u, 0u}, {0u, 2u}, {2u, 2u}}) EXPECT_EQ(out.pixel(x, y), clear);
}

TEST(RebuildRgba, NoInvertingPixelsMeansNoWhite) {
    std::vector<Bgr> k = {{0, 0, 0}, {40, 40, 40}}, w = {{255, 255, 255}, {40, 40, 40}};
    const Rgba out = rebuild_rgba(render(k), render(w), 2, 1);
    EXPECT_EQ(out.pixel(0, 0), (Rgba::Pixel{0, 0, 0, 0}));
    EXPECT_EQ(out.pixel(1, 0), (Rgba::Pixel{40, 40, 40, 255}));
}

TEST(RebuildRgba, ShortRendersGiveATransparentImage) {
    const auto full = render(std::vector<Bgr>(4, Bgr{9, 9, 9}));
    const std::vector<uint8_t> short_render(full.begin(), full.end() - 1);
    for (const auto& [k, w] : {std::pair{short_render, full}, std::pair{full, short_render}}) {
        const Rgba out = rebuild_rgba(k, w, 2, 2);
        EXPECT_EQ(out.width(), 2u);
        EXPECT_EQ(out.height(), 2u);
        EXPECT_EQ(out.data(), std::vector<uint8_t>(16, 0));
    }
}

}  // namespace
}  // namespace qm::cursor
