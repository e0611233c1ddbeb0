// Tests of the orb icon: stored sizes against the renderer, accent recolouring, squash, glow
// and the recording dot's geometry.
#include "app/icon_gen/icon_gen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "logo/orb.hpp"

namespace qm::icon_gen {
namespace {

struct Hsl {
    float h, s, l;
};
Hsl hsl(const uint8_t* p) {
    const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    const float l = (mx + mn) / 2;
    if (d <= 1e-6f) return {0, 0, l};
    const float s = std::min(d / std::max(1 - std::fabs(2 * l - 1), 1e-6f), 1.0f);
    float h = mx == r ? std::fmod((g - b) / d + 6, 6.0f) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
    return {h / 6, s, l};
}
float hue_distance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1 - d);
}

TEST(OrbIcon, DefaultAccentIsTheRenderersOutputExactly) {
    for (uint32_t size : {16u, 20u, 24u, 32u, 64u, 40u}) {
        SCOPED_TRACE(size);
        const auto ref = logo::render_icon(size);
        EXPECT_EQ(prerendered(size).has_value(), size != 40);
        if (auto stored = prerendered(size)) {
            EXPECT_TRUE(std::equal(stored->begin(), stored->end(), ref.begin(), ref.end()));
        }
        EXPECT_EQ(orb_icon(size, ORB_GREEN), ref);
        // The alpha byte of the accent is ignored.
        EXPECT_EQ(orb_icon(size, ORB_GREEN & 0x00ffffff), ref);
        EXPECT_EQ(orb_icon(size, ORB_GREEN, {1.0f, 1.0f, 0.0f, false}), ref);
    }
    EXPECT_TRUE(orb_icon(0, ORB_GREEN).empty());
    EXPECT_TRUE(orb_icon(0, pack_rgb(1, 2, 3), {0.5f, 2.0f, 1.0f, true}).empty());
}

TEST(OrbIcon, AppIconIsBuiltOnceInTheOrbsGreen) {
    const auto a = app_icon();
    EXPECT_EQ(a, app_icon());
    EXPECT_EQ(a->width, 64u);
    EXPECT_EQ(a->height, 64u);
    EXPECT_EQ(a->rgba, logo::render_icon(64));
}

TEST(OrbIcon, GreyAccentGivesAGreyOrbOfTheSameLightness) {
    for (uint32_t size : {32u, 64u}) {
        const auto src = orb_icon(size, ORB_GREEN);
        const auto grey = orb_icon(size, pack_rgb(128, 128, 128));
        ASSERT_EQ(grey.size(), src.size());
        for (std::size_t i = 0; i < src.size(); i += 4) {
            EXPECT_EQ(grey[i + 3], src[i + 3]);
            if (src[i + 3] == 0) {
                EXPECT_TRUE(std::equal(&src[i], &src[i + 4], &grey[i])) << i;
                continue;
            }
            EXPECT_EQ(grey[i], grey[i + 1]);
            EXPECT_EQ(grey[i], grey[i + 2]);
            const int mx = std::max({src[i], src[i + 1], src[i + 2]});
            const int mn = std::min({src[i], src[i + 1], src[i + 2]});
            EXPECT_NEAR(grey[i], (mx + mn) / 2.0, 0.51) << i;
        }
    }
}

TEST(OrbIcon, AccentTurnsTheHueAndScalesTheSaturation) {
    const auto src = orb_icon(64, ORB_GREEN);
    struct Case {
        uint32_t accent;
        float hue_shift;  // in turns
        float ratio;      // saturation scale
    };
    // #6a7fd3 has the orb's saturation at another hue (a blue at 0.6333 turns); pure red is
    // fully saturated, so every pixel's saturation rises, capped at 1.
    const Case cases[] = {{pack_rgb(0x6a, 0x7f, 0xd3), 0.6333f - 0.3f, 1.0f},
                          {pack_rgb(255, 0, 0), -0.3f, 1.0f / 0.54404145f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accent);
        const auto out = orb_icon(64, c.accent);
        int checked = 0;
        for (std::size_t i = 0; i < src.size(); i += 4) {
            EXPECT_EQ(out[i + 3], src[i + 3]);
            const Hsl a = hsl(&src[i]), b = hsl(&out[i]);
            // Only pixels with enough colour to carry a hue through 8-bit rounding.
            if (src[i + 3] == 0 || a.s < 0.3f || a.l < 0.15f || a.l > 0.85f) continue;
            ++checked;
            float want = a.h + c.hue_shift;
            want -= std::floor(want);
            EXPECT_LT(hue_distance(b.h, want), 0.02f) << i;
            EXPECT_NEAR(b.s, std::min(a.s * c.ratio, 1.0f), 0.05f) << i;
            EXPECT_NEAR(b.l, a.l, 0.01f) << i;
        }
        EXPECT_GT(checked, 500);
    }
}

TEST(OrbIcon, GlowOnlyBrightensCoveredPixels) {
    const auto src = orb_icon(64, ORB_GREEN);
    const auto lit = orb_icon(64, ORB_GREEN, {1.0f, 1.0f, 1.0f, false});
    bool changed = false;
    for (std::size_t i = 0; i < src.size(); i += 4) {
        if (src[i + 3] == 0) {
            EXPECT_TRUE(std::equal(&src[i], &src[i + 4], &lit[i])) << i;
            continue;
        }
        for (int c = 0; c < 3; ++c) EXPECT_GE(lit[i + c], src[i + c]) << i;
        EXPECT_EQ(lit[i + 3], src[i + 3]);
        changed |= !std::equal(&src[i], &src[i + 3], &lit[i]);
    }
    EXPECT_TRUE(changed);
}

TEST(OrbIcon, SquashShrinksTowardTheBottomCentre) {
    const uint32_t size = 64;
    const auto out = orb_icon(size, ORB_GREEN, {0.5f, 0.5f, 0.0f, false});
    // The anchor sits at (32, 57.6): a half-size orb lies within x 16..48 and y 28.8..60.8.
    uint32_t min_x = size, max_x = 0, min_y = size, max_y = 0;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            if (out[(y * size + x) * 4 + 3] > 0) {
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
    EXPECT_GE(min_x, 15u);
    EXPECT_LE(max_x, 48u);
    EXPECT_GE(min_y, 28u);
    EXPECT_LE(max_y, 61u);
    EXPECT_GE(out[(45 * size + 32) * 4 + 3], 250);  // the orb's middle is still solid

    // Stretching upward pushes the orb out through the top edge.
    const auto tall = orb_icon(size, ORB_GREEN, {1.0f, 1.6f, 0.0f, false});
    EXPECT_GT(tall[(0 * size + 32) * 4 + 3], 0);
}

TEST(OrbIcon, RecordingDotGeometry) {
    // Distances in pixels from the dot's centre along the horizontal, and what a sample there
    // shows: the dot, its white ring, or nothing.
    enum Kind { Dot, Ring, None };
    struct Case {
        uint32_t size;
        float centre, dist;
        Kind kind;
    };
    const Case cases[] = {
        {16, 11.84f, 0.0f, Dot},  {16, 11.84f, 3.19f, Dot},  {16, 11.84f, 3.21f, Ring},
        {16, 11.84f, 4.19f, Ring}, {16, 11.84f, 4.21f, None}, {16, 11.84f, -3.19f, Dot},
        {32, 24.96f, 0.0f, Dot},  {32, 24.96f, 5.43f, Dot},  {32, 24.96f, 5.45f, Ring},
        {32, 24.96f, 6.55f, Ring}, {32, 24.96f, 6.57f, None}, {32, 24.96f, -6.57f, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " px at " << c.dist);
        const float s = static_cast<float>(c.size);
        const auto sample = recording_dot_sample(c.size, (c.centre + c.dist) / s, c.centre / s);
        ASSERT_EQ(sample.has_value(), c.kind != None);
        if (c.kind == Ring) {
            EXPECT_EQ(sample->g, 255.0f);
        } else if (c.kind == Dot) {
            EXPECT_LT(sample->g, 120.0f);
        }
    }
    // The dot's red darkens from its top to its bottom.
    const auto top = recording_dot_sample(16, 11.84f / 16, (11.84f - 3.1f) / 16);
    const auto bottom = recording_dot_sample(16, 11.84f / 16, (11.84f + 3.1f) / 16);
    ASSERT_TRUE(top && bottom);
    EXPECT_GT(top->r, bottom->r);
    EXPECT_NEAR(top->r, 255.0f, 6.0f);
}

TEST(OrbIcon, RecordingDotIsDrawnAfterTheAccent) {
    for (uint32_t accent : {ORB_GREEN, pack_rgb(40, 90, 240)}) {
        const auto img = orb_icon(16, accent, {1.0f, 1.0f, 0.0f, true});
        const uint8_t* centre = &img[(11 * 16 + 11) * 4];
        EXPECT_GT(centre[0], 220);
        EXPECT_LT(centre[1], 120);
        EXPECT_EQ(centre[3], 255);
        // (15, 11) lies wholly inside the ring, from 3.29 to 4.04 px out.
        const uint8_t* ring = &img[(11 * 16 + 15) * 4];
        EXPECT_EQ(ring[0], 255);
        EXPECT_EQ(ring[1], 255);
        EXPECT_EQ(ring[2], 255);
        EXPECT_EQ(ring[3], 255);
        // The top left quarter is untouched.
        const auto plain = orb_icon(16, accent);
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 6; ++x)
                EXPECT_TRUE(std::equal(&img[(y * 16 + x) * 4], &img[(y * 16 + x) * 4 + 4],
                                       &plain[(y * 16 + x) * 4]));
    }
}

}  // namespace
}  // namespace qm::icon_gen
