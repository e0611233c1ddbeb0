// Tests of single shapes drawn onto a canvas: strokes, joins, heads, shadows, dots, callout
// bodies, magnifier lenses and pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "core/annotate/draw.hpp"
#include "core/annotate/draw_canvas.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;
using Px = Rgba::Pixel;

Rgba draw_alone(K kind, Style style, uint32_t w = 120, uint32_t h = 60, const Rgba* under = nullptr) {
    Canvas c = under ? Canvas::from_rgba(*under) : Canvas::blank(0, 0, w, h);
    const Canvas source = c;
    draw_shape(c, Shape{1, std::move(kind), style}, test::pinned_fonts(), &source);
    return std::move(c).to_rgba();
}

Style st(Color c, float width, bool shadow = false, std::optional<Color> fill = std::nullopt) {
    return Style{c, width, fill, shadow};
}

TEST(DrawShape, ArrowShaftHeadAndShadow) {
    const Rgba a = draw_alone(K::Arrow{{0, 10}, {100, 10}}, st({255, 0, 0, 255}, 4, true));
    EXPECT_EQ(a.pixel(50, 10), (Px{255, 0, 0, 255}));  // the shaft
    EXPECT_EQ(a.pixel(50, 12), (Px{0, 0, 0, 96}));     // the shadow, 1.4 px lower
    EXPECT_EQ(a.pixel(95, 10), (Px{255, 0, 0, 255}));  // the filled head
    EXPECT_EQ(a.pixel(50, 15)[3], 0);
    // An open head is stroked, not filled: between its two strokes the canvas stays empty.
    const Rgba open = draw_alone(K::Arrow{{0, 30}, {100, 30}, std::nullopt, false, ArrowHead::Open}, st({0, 0, 255, 255}, 2));
    EXPECT_EQ(open.pixel(90, 32)[3], 0);
    EXPECT_EQ(open.pixel(99, 30)[3] > 0, true);
}

TEST(DrawShape, RectJoinsFollowTheCornerRadius) {
    const auto corner = [](float radius) {
        return draw_alone(K::Rect{{10, 10, 60, 40}, radius}, st({0, 0, 0, 255}, 6)).pixel(7, 7)[3];
    };
    EXPECT_EQ(corner(0.2f), 255);  // sharp corner, miter join
    EXPECT_LT(corner(1000), 40);   // the short sides are half circles
    // A filled rect with width 0 and the shadow flag: shadow and fill, no outline.
    const Rgba f = draw_alone(K::Rect{{10, 10, 20, 20}}, st({0, 0, 255, 255}, 0, true, Color{0, 255, 0, 255}));
    EXPECT_EQ(f.pixel(20, 20), (Px{0, 255, 0, 255}));
    EXPECT_EQ(f.pixel(20, 30), (Px{0, 0, 0, 96}));
}

TEST(DrawShape, PenDotsAndInvalidPoints) {
    const Rgba dot = draw_alone(K::Pen{{{20, 20}}}, st({0, 0, 0, 255}, 8, true));
    EXPECT_EQ(dot.pixel(20, 20), (Px{0, 0, 0, 255}));
    EXPECT_EQ(dot.pixel(20, 25)[3], 0);  // radius 4 and no shadow
    const Rgba none = draw_alone(K::Pen{{{NAN, 1}, {2, NAN}}}, st({0, 0, 0, 255}, 8));
    EXPECT_EQ(none, Rgba::new_(120, 60));
}

TEST(DrawShape, ALongStrokeDrawnInPiecesLooksDrawnInOne) {
    // A scribble of 1,500 points that crosses itself on every row, in a see-through colour, so
    // a place covered twice would show darker.
    std::vector<PtF> points;
    for (int i = 0; i < 1500; ++i) points.push_back({10 + float(i % 280) + float(i / 280) * 0.7f, i % 2 ? 190.f : 10.f});
    const auto pieced = smooth_path(points);
    ASSERT_TRUE(pieced);
    // The same stroke drawn in one go: a closed dot inside its end cap changes no pixel but
    // keeps the path from being cut into pieces.
    Path whole = *pieced;
    whole.cmds.push_back({Path::Cmd::Move, {points.back().x, points.back().y}});
    whole.cmds.push_back({Path::Cmd::Close, {}});
    const Stroke round{5, 4, LineCap::Round, LineJoin::Round};
    const Color see_through{200, 40, 40, 120};
    Canvas a = Canvas::blank(0, 0, 300, 200), b = Canvas::blank(0, 0, 300, 200);
    stroke_path(a, *pieced, see_through, round, Transform::identity());
    stroke_path(b, whole, see_through, round, Transform::identity());
    const Rgba ra = std::move(a).to_rgba(), rb = std::move(b).to_rgba();
    // No pixel is painted twice where pieces overlap; only anti-aliased edge pixels where
    // pieces meet may differ from the stroke drawn in one go.
    int differ = 0;
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            ASSERT_LE(ra.pixel(x, y)[3], see_through[3]) << x << "," << y;
            bool d = false;
            for (int k = 0; k < 4; ++k) d |= std::abs(int(ra.pixel(x, y)[k]) - int(rb.pixel(x, y)[k])) > 2;
            differ += d;
        }
    EXPECT_LT(differ, 300 * 200 / 40);
}

TEST(DrawShape, CalloutBodies) {
    const Rgba plain = draw_alone(K::Callout{{10, 10, 80, 40}, {110, 55}, "", 12}, st({0, 0, 200, 128}, 4));
    EXPECT_EQ(plain.pixel(12, 30), (Px{0, 0, 200, 255}));  // full alpha, no border
    const Rgba framed = draw_alone(K::Callout{{10, 10, 80, 40}, {110, 55}, "", 12},
                                   st({200, 0, 0, 255}, 4, false, Color{255, 255, 255, 255}));
    EXPECT_EQ(framed.pixel(11, 30), (Px{200, 0, 0, 255}));  // the border
    EXPECT_EQ(framed.pixel(40, 30), (Px{255, 255, 255, 255}));
    EXPECT_GT(framed.pixel(104, 50)[3], 0);  // the tail
}

TEST(DrawShape, MagnifierLenses) {
    Rgba picture = test::solid(120, 60, {0, 0, 0, 255});
    for (uint32_t y = 0; y < 60; ++y) picture.set_pixel(119, y, {255, 255, 255, 255});
    // A source past the right edge shows the edge column stretched into that part.
    const Rgba pad = draw_alone(K::Magnifier{{110, 0, 20, 20}, {10, 10, 40, 40}, false}, st({0, 0, 0, 255}, 0), 0, 0, &picture);
    EXPECT_EQ(pad.pixel(44, 30), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pad.pixel(20, 30), (Px{0, 0, 0, 255}));
    // A circular lens in a 200 x 100 dest is a circle of radius 50 at the dest's centre.
    const Rgba round = draw_alone(K::Magnifier{{110, 0, 20, 20}, {0, 0, 200, 100}, true}, st({0, 0, 0, 255}, 0), 200, 100);
    EXPECT_EQ(round.pixel(100, 50)[3], 0);  // a transparent source enlarged
    EXPECT_EQ(round.pixel(50, 50), (Px{255, 255, 255, 255}));  // the white outline at radius 50
    EXPECT_EQ(round.pixel(20, 50)[3], 0);
}

TEST(DrawShape, PicturesAreCopiedExactlyAtTheirOwnSize) {
    Rgba pic = Rgba::new_(3, 2);
    for (uint32_t i = 0; i < 6; ++i) pic.set_pixel(i % 3, i / 3, {uint8_t(i * 40), uint8_t(200 - i * 30), 7, 255});
    const CursorImage handle = shared_image(pic);
    const Rgba exact = draw_alone(K::Image{{5, 6, 3, 2}, handle}, Style{}, 12, 10);
    EXPECT_EQ(exact.crop(PxRect{5, 6, 3, 2}), pic);
    EXPECT_EQ(exact.pixel(4, 6)[3], 0);
    // Half a pixel off, the picture is sampled bilinearly.
    const Rgba shifted = draw_alone(K::Image{{5.5f, 6, 3, 2}, handle}, Style{}, 12, 10);
    EXPECT_NE(shifted.crop(PxRect{6, 6, 2, 2}), pic.crop(PxRect{0, 0, 2, 2}));
}

TEST(DrawShape, TextBoxShadowFollowsTheBox) {
    const Rgba shadowed = draw_alone(K::Text{{20, 10}, "Box", 20, Color{255, 255, 255, 255}}, st({0, 0, 0, 255}, 0, true));
    const Rgba covered = draw_alone(K::Text{{20, 10}, "Box", 20, Color{255, 255, 255, 255}, false, std::nullopt, true},
                                    st({0, 0, 0, 255}, 0, true));
    // The box reaches y = 10 + 25 + 4 = 39; its shadow 1.75 px further.
    EXPECT_EQ(shadowed.pixel(30, 39), (Px{0, 0, 0, 96}));
    EXPECT_EQ(covered.pixel(30, 39)[3], 0);
}

}  // namespace
}  // namespace qm::annotate
