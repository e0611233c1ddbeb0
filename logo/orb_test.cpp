// Tests of the orb renderer: determinism across thread counts, the icon's silhouette at tray
// sizes, the animation, and the renderer identity.
#include "logo/orb.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/testing.hpp"

namespace qm::logo {
namespace {

struct Px {
    uint8_t r, g, b, a;
};
Px pixel(const std::vector<uint8_t>& img, uint32_t size, uint32_t x, uint32_t y) {
    const uint8_t* p = img.data() + (std::size_t(y) * size + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A cheaper variant of an icon so the thread-count comparisons stay quick.
Opts quick(Opts o) {
    o.ss = 2;
    return o;
}

TEST(OrbRender, EmptyAndDegenerateThreadCounts) {
    EXPECT_TRUE(render_threads(Opts::icon(0), 4).empty());
    EXPECT_TRUE(render_icon(0).empty());
    const Opts o = quick(Opts::icon(12));
    const auto one = render_threads(o, 1);
    ASSERT_EQ(one.size(), 12u * 12u * 4u);
    EXPECT_EQ(render_threads(o, 0), one);
    // More threads than rows are cut to one per row.
    EXPECT_EQ(render_threads(o, 50), one);
}

TEST(OrbRender, SameBytesWhateverTheThreadCountOrRowOrder) {
    for (const Opts& o : {quick(Opts::icon(24)), quick(Opts::icon(64)), Opts::about(40, 0.3f, 1)}) {
        SCOPED_TRACE(o.size);
        const auto one = render_threads(o, 1);
        EXPECT_EQ(render_threads(o, 5), one);
        EXPECT_EQ(render(o), one);

        // Rows from Prepared, taken bottom-up, still give the same image.
        const Prepared p = Prepared::new_(o);
        ASSERT_EQ(p.size(), o.size);
        std::vector<uint8_t> rows(one.size());
        for (uint32_t y = o.size; y-- > 0;)
            p.row(y, std::span<uint8_t>(rows.data() + std::size_t(y) * o.size * 4, o.size * 4));
        EXPECT_EQ(rows, one);
    }
}

TEST(OrbRender, IconsAtTraySizesFillTheCanvasWithAGreenOrb) {
    for (uint32_t size : {16u, 20u, 24u, 32u, 48u}) {
        SCOPED_TRACE(size);
        const auto img = render_icon(size);
        ASSERT_EQ(img.size(), std::size_t(size) * size * 4);
        for (auto [x, y] : {std::pair{0u, 0u}, {size - 1, 0u}, {0u, size - 1}, {size - 1, size - 1}})
            EXPECT_EQ(pixel(img, size, x, y).a, 0) << x << "," << y;
        // The top corners see neither orb nor shadow: zero coverage is exactly transparent
        // black, not a dithered near-zero. (Below, a faint shadow may tint an alpha-0 pixel.)
        const Px top = pixel(img, size, 0, 0);
        EXPECT_EQ(top.r | top.g | top.b | top.a, 0);
        const Px mid = pixel(img, size, size / 2, size / 2);
        EXPECT_GE(mid.a, 250);
        EXPECT_GT(mid.g, mid.r);
        EXPECT_GT(mid.g, mid.b);

        if (size <= 24) {
            std::size_t solid = 0;
            for (std::size_t i = 3; i < img.size(); i += 4) solid += img[i] > 200;
            EXPECT_GE(solid * 2, std::size_t(size) * size);
        }
    }
}

TEST(OrbRender, OutlineRingAtTraySizes) {
    // At tray sizes a dark outline surrounds the orb. Its samples are opaque #0f4a14, so the
    // pixels the ring alone covers have exactly that straight colour; larger icons have none.
    for (uint32_t size : {16u, 24u, 32u, 48u}) {
        SCOPED_TRACE(size);
        const auto img = render_icon(size);
        int outline = 0;
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x) {
                const Px p = pixel(img, size, x, y);
                outline += p.a > 0 && p.r == 0x0f && p.g == 0x4a && p.b == 0x14;
            }
        if (size <= 32)
            EXPECT_GE(outline, 4);
        else
            EXPECT_EQ(outline, 0);
    }
}

TEST(OrbRender, AboutFramesMoveWithThePhase) {
    const auto a = render(Opts::about(48, 0.0f, 1));
    const auto b = render(Opts::about(48, 0.25f, 1));
    EXPECT_NE(a, b);
    // The shadow and the wider view leave the corners empty but keep the orb in the middle.
    EXPECT_EQ(pixel(a, 48, 0, 0).a, 0);
    EXPECT_GE(pixel(a, 48, 24, 24).a, 250);
}

TEST(OrbRender, OptionTables) {
    struct Case {
        uint32_t size;
        float half, k, outline, shadow;
        uint32_t ss;
        bool small;
        float disp;
        uint32_t glow;
    };
    const Case cases[] = {
        {0, 1.22f, 0.40f, 0.85f, 0.0f, 8, true, 0.0f, 16},
        {16, 1.22f, 0.40f, 0.85f, 0.0f, 8, true, 0.0f, 16},
        {17, 1.24f, 0.40f, 0.80f, 0.0f, 8, true, 0.0f, 16},
        {24, 1.24f, 0.40f, 0.75f, 0.0f, 8, true, 0.0f, 16},
        {32, 1.28f, 0.34f, 0.70f, 0.0f, 8, true, 0.0f, 16},
        {33, 1.40f, 0.30f, 0.0f, 0.35f, 8, false, 0.0f, 36},
        {64, 1.41f, 0.30f, 0.0f, 0.42f, 6, false, 0.0f, 36},
        {127, 1.42f, 0.30f, 0.0f, 0.50f, 5, false, 0.0f, 36},
        {128, 1.42f, 0.30f, 0.0f, 0.50f, 5, false, 0.02f, 36},
        {129, 1.42f, 0.30f, 0.0f, 0.55f, 5, false, 0.02f, 36},
        {4096, 1.42f, 0.30f, 0.0f, 0.55f, 5, false, 0.02f, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Opts o = Opts::icon(c.size);
        EXPECT_EQ(o.half, c.half);
        EXPECT_EQ(o.k, c.k);
        EXPECT_EQ(o.outline_px, c.outline);
        EXPECT_EQ(o.shadow, c.shadow);
        EXPECT_EQ(o.ss, c.ss);
        EXPECT_EQ(o.small, c.small);
        EXPECT_EQ(o.disp, c.disp);
        EXPECT_EQ(o.glow_steps, c.glow);
        EXPECT_EQ(o.march_steps, 160u);
    }
    const Opts a = Opts::about(184, 0.5f, 0);
    EXPECT_EQ(a.ss, 1u);
    EXPECT_EQ(a.half, ABOUT_HALF);
    EXPECT_EQ(a.march_steps, 256u);
    EXPECT_EQ(a.glow_steps, 12u);
    EXPECT_EQ(a.t, 0.5f);
}

TEST(OrbIdentity, HashesTheRenderersOwnSource) {
    auto bytes = [](std::string_view s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    EXPECT_NE(fnv1a(1, bytes("a")), fnv1a(1, bytes("b")));
    EXPECT_EQ(fnv1a(FNV_OFFSET, bytes("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a(FNV_OFFSET, bytes("")), FNV_OFFSET);

    const uint64_t h = source_hash();
    EXPECT_EQ(source_hash(), h);
    const std::string src = testing::read_file(testing::source_dir() / "logo" / "orb.cpp");
    EXPECT_EQ(h, fnv1a(FNV_OFFSET, bytes(src)));
}

}  // namespace
}  // namespace qm::logo
