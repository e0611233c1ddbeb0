// Beautify geometry, caps, backgrounds and shadow, and the picker's colour texts.
#include "core/image/beautify.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/image/picker_format.hpp"
#include "core/image/test_util.hpp"

namespace qm {
namespace {

using config::Beautify;
using config::BeautifyAspect;
using config::BeautifyBackground;

Rgba opaque(uint32_t w, uint32_t h, Rgba::Pixel p = {20, 200, 90, 255}) { return image::test::filled(w, h, p); }

Beautify settings(uint32_t padding, BeautifyAspect aspect, BeautifyBackground bg = BeautifyBackground::Solid) {
    Beautify b;
    b.padding = padding;
    b.aspect = aspect;
    b.background = bg;
    b.corner_radius = 0;
    b.shadow = false;
    return b;
}

TEST(Beautify, GeometryTable) {
    struct Case {
        uint32_t w, h, padding;
        BeautifyAspect aspect;
        uint32_t cw, ch, left, top;
        int limit;
    } cases[] = {
        {1000, 500, 64, BeautifyAspect::Free, 1128, 628, 64, 64, 0},
        {1000, 1000, 0, BeautifyAspect::Wide, 1778, 1000, 389, 0, 0},
        {1000, 500, 0, BeautifyAspect::Portrait, 1000, 1250, 0, 375, 0},
        {300, 200, 50, BeautifyAspect::Square, 400, 400, 50, 100, 0},
        {10, 10, 5000, BeautifyAspect::Free, 8202, 8202, 4096, 4096, 0},  // padding acts as 4096
        {3, 2, 0, BeautifyAspect::Free, 3, 2, 0, 0, 0},
        {11, 4, 0, BeautifyAspect::Square, 11, 11, 0, 3, 0},  // odd remainder: extra pixel below
        // Padded canvas fits, the aspect step would not: padding only.
        {10, 100000, 0, BeautifyAspect::Wide, 10, 100000, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " padding " << c.padding);
        const Beautify s = settings(c.padding, c.aspect);
        EXPECT_EQ(beautify::exceeds_pixel_limit(c.w, c.h, s), c.limit);
        const Rgba img = opaque(c.w, c.h);
        const Rgba out = beautify::apply(img, s);
        ASSERT_EQ(out.width(), c.cw);
        ASSERT_EQ(out.height(), c.ch);
        EXPECT_EQ(out.pixel(c.left, c.top), img.pixel(0, 0));
        EXPECT_EQ(out.pixel(c.left + c.w - 1, c.top + c.h - 1), img.pixel(0, 0));
        if (c.left > 0) {
            EXPECT_EQ(out.pixel(c.left - 1, c.top), (Rgba::Pixel{255, 255, 255, 255}));
        }
    }
}

TEST(Beautify, TooLargeCanvasReturnsTheImage) {
    const Beautify s = settings(64, BeautifyAspect::Free);
    EXPECT_EQ(beautify::exceeds_pixel_limit(10000, 10000, s), 2);  // 10,128^2 = 102,576,384
    EXPECT_EQ(beautify::exceeds_pixel_limit(9870, 9870, s), 0);    // 9,998^2 = 99,960,004
    // The same limit with a thin image (a 10,000 x 10,000 one would need 400 MB here).
    const Rgba thin = opaque(1000000, 1);
    EXPECT_EQ(beautify::exceeds_pixel_limit(1000000, 1, s), 2);
    EXPECT_EQ(beautify::apply(thin, s), thin);
    EXPECT_EQ(beautify::apply(Rgba(), s), Rgba());
}

TEST(Beautify, SolidColours) {
    Beautify s = settings(4, BeautifyAspect::Free);
    s.color = "not a colour";
    EXPECT_EQ(beautify::apply(opaque(4, 4), s).pixel(0, 0), (Rgba::Pixel{255, 255, 255, 255}));
    s.color = "#00000080";  // alpha is ignored: the canvas is opaque
    EXPECT_EQ(beautify::apply(opaque(4, 4), s).pixel(0, 0), (Rgba::Pixel{0, 0, 0, 255}));
}

TEST(Beautify, GradientEnds) {
    Beautify s = settings(40, BeautifyAspect::Free, BeautifyBackground::Gradient);
    s.gradient_from = "#102030";
    s.gradient_to = "#f0e0d0";
    const Rgba out = beautify::apply(opaque(20, 10), s);
    const uint64_t W = out.width(), H = out.height();
    EXPECT_EQ(out.pixel(0, 0), (Rgba::Pixel{0x10, 0x20, 0x30, 255}));
    const uint64_t entry = ((W - 1) * W + (H - 1) * H) * 1023 / (W * W + H * H);
    auto lerp = [&](int a, int b) { return uint8_t(std::round(a + (b - a) * float(entry) / 1023.0f)); };
    EXPECT_EQ(out.pixel(uint32_t(W - 1), uint32_t(H - 1)),
              (Rgba::Pixel{lerp(0x10, 0xf0), lerp(0x20, 0xe0), lerp(0x30, 0xd0), 255}));
    // Bad colour texts fall back to the default ends.
    s.gradient_from = "orange";
    EXPECT_EQ(beautify::apply(opaque(20, 10), s).pixel(0, 0), (Rgba::Pixel{0xff, 0x8a, 0x3d, 255}));
}

TEST(Beautify, BlurredBackgroundIsOpaqueAndDarkened) {
    Beautify s = settings(30, BeautifyAspect::Wide, BeautifyBackground::Blurred);
    const Rgba img = opaque(60, 40, {200, 200, 200, 255});
    const Rgba out = beautify::apply(img, s);
    // A flat image gives a flat background: 200 * 218 >> 8 = 170.
    EXPECT_EQ(out.pixel(0, 0), (Rgba::Pixel{170, 170, 170, 255}));
    EXPECT_EQ(out.pixel(out.width() - 1, out.height() - 1), (Rgba::Pixel{170, 170, 170, 255}));
}

TEST(Beautify, CoverSamples) {
    // Enlarging by 4: output 0 sits at -0.375 (clamped to 0 and 0 with weight round(0.625 * 256)).
    const auto s = beautify::cover_samples(8, 2, 4.0f, 0.0f);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0], (beautify::CoverSample{0, 0, 160}));
    EXPECT_EQ(s[2], (beautify::CoverSample{0, 1, 32}));
    EXPECT_EQ(s[7], (beautify::CoverSample{1, 1, 96}));
}

TEST(Beautify, ShadowAndCorners) {
    Beautify s = settings(64, BeautifyAspect::Free);
    s.shadow = true;
    s.corner_radius = 300;  // acts as 256, then half the shorter side
    const Rgba img = opaque(200, 100);
    const Rgba out = beautify::apply(img, s);
    // Below the image the background is darkened by the shadow; far away it is white.
    const auto under = out.pixel(64 + 100, 64 + 100 + 10);
    EXPECT_LT(under[0], 255);
    EXPECT_EQ(under[3], 255);
    EXPECT_EQ(out.pixel(0, 0), (Rgba::Pixel{255, 255, 255, 255}));
    // The image's corner is cut (radius 50): the canvas pixel there is background or shadow.
    EXPECT_NE(out.pixel(64, 64), img.pixel(0, 0));
    EXPECT_EQ(out.pixel(64 + 100, 64 + 50), img.pixel(0, 0));

    // Padding 0 with shadow on draws no shadow, and corner_radius 300 equals 256.
    s.padding = 0;
    Beautify s256 = s;
    s256.corner_radius = 256;
    const Rgba tall = opaque(600, 600);
    EXPECT_EQ(beautify::apply(tall, s), beautify::apply(tall, s256));
    s.shadow = false;
    EXPECT_EQ(beautify::apply(tall, s), beautify::apply(tall, s256));
    // The shadow radius is the same for padding 5000 and 4096 (48 both).
    EXPECT_EQ(beautify::exceeds_pixel_limit(10, 10, settings(5000, BeautifyAspect::Free)), 0);
}

TEST(PickerFormat, ParseAndFormat) {
    EXPECT_EQ(PickerFormat::parse("  RGB \t"), PickerFormat::Rgb);
    // Unicode white space is trimmed as well: a no-break space, an ideographic space.
    EXPECT_EQ(PickerFormat::parse("rgb\xC2\xA0"), PickerFormat::Rgb);
    EXPECT_EQ(PickerFormat::parse("\xE3\x80\x80HSL"), PickerFormat::Hsl);
    EXPECT_EQ(PickerFormat::parse("Hsl"), PickerFormat::Hsl);
    for (const char* t : {"hex", "", "rgba", "r g b"}) EXPECT_EQ(PickerFormat::parse(t), PickerFormat::Hex) << t;

    struct Case {
        std::array<uint8_t, 3> rgb;
        const char *hex, *rgb_text, *hsl;
    } cases[] = {
        {{255, 0, 0}, "#FF0000", "rgb(255, 0, 0)", "hsl(0, 100%, 50%)"},
        {{10, 11, 12}, "#0A0B0C", "rgb(10, 11, 12)", "hsl(210, 9%, 4%)"},
        {{128, 128, 128}, "#808080", "rgb(128, 128, 128)", "hsl(0, 0%, 50%)"},
        {{255, 255, 255}, "#FFFFFF", "rgb(255, 255, 255)", "hsl(0, 0%, 100%)"},
        {{0, 0, 0}, "#000000", "rgb(0, 0, 0)", "hsl(0, 0%, 0%)"},
        {{255, 0, 1}, "#FF0001", "rgb(255, 0, 1)", "hsl(0, 100%, 50%)"},  // 359.76 rounds to 360 -> 0
        {{0, 255, 0}, "#00FF00", "rgb(0, 255, 0)", "hsl(120, 100%, 50%)"},
        {{0, 0, 255}, "#0000FF", "rgb(0, 0, 255)", "hsl(240, 100%, 50%)"},
        {{255, 255, 0}, "#FFFF00", "rgb(255, 255, 0)", "hsl(60, 100%, 50%)"},  // red wins the tie
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PickerFormat::format_color(PickerFormat::Hex, c.rgb), c.hex);
        EXPECT_EQ(PickerFormat::format_color(PickerFormat::Rgb, c.rgb), c.rgb_text);
        EXPECT_EQ(PickerFormat::format_color(PickerFormat::Hsl, c.rgb), c.hsl);
    }
}

}  // namespace
}  // namespace qm
