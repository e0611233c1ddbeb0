// Tests of shape bounds: every kind's rule, in a table of the documented cases.
#include <gtest/gtest.h>

#include <cmath>

#include "core/annotate/doc.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;

// Wraps a kind in a shape whose only varying style field is the stroke width, the one style value
// bounds() reads.
Shape with_width(K kind, float width) { return Shape{1, std::move(kind), Style{{0, 0, 0, 255}, width, std::nullopt, false}}; }

TEST(Bounds, EveryKind) {
    struct Case {
        const char* name;
        Shape shape;
        RectF want;
    };
    // The first case traced: {10, 10, -4, -6} is normalised to {6, 4, 4, 6}, then grown by half of
    // width 2 to {5, 3, 6, 8}. The short arrow is 0.2 long and expects its path alone, 0.2 + 4 =
    // 4.2 wide.
    const Case cases[] = {
        {"reversed rect", with_width(K::Rect{{10, 10, -4, -6}}, 2), {5, 3, 6, 8}},
        {"ellipse", with_width(K::Ellipse{{0, 0, 10, 10}}, 4), {-2, -2, 14, 14}},
        {"blur is not grown", with_width(K::Blur{{0, 0, 50, 20}, 4}, 8), {0, 0, 50, 20}},
        {"step ignores width", with_width(K::Step{{50, 50}, 1, 12}, 30), {38, 38, 24, 24}},
        {"magnifier width 2", with_width(K::Magnifier{{}, {10, 10, 20, 20}}, 2), {7.5f, 7.5f, 25, 25}},
        {"magnifier width 10", with_width(K::Magnifier{{}, {10, 10, 20, 20}}, 10), {2.5f, 2.5f, 35, 35}},
        {"empty pen", with_width(K::Pen{}, 4), {-2, -2, 4, 4}},
        {"pen", with_width(K::Pen{{{5, 5}, {1, 9}}}, 2), {0, 4, 6, 6}},
        {"line", with_width(K::Line{{10, 0}, {0, 10}}, 2), {-1, -1, 12, 12}},
        {"callout", with_width(K::Callout{{0, 0, 100, 50}, {150, 80}, "long long text", 30}, 2), {-1, -1, 151, 81}},
        {"short arrow", with_width(K::Arrow{{0, 0}, {0.2f, 0}}, 4), {-2, -2, 4.2f, 4}},
        {"negative width", with_width(K::Rect{{0, 0, 10, 10}}, -3), {0, 0, 10, 10}},
        {"NaN magnifier width", with_width(K::Magnifier{{}, {0, 0, 10, 10}}, NAN), {-2.5f, -2.5f, 15, 15}},
        {"image", with_width(K::Image{{4, 4, -2, 2}}, 9), {2, 4, 2, 2}},
    };
    for (const Case& c : cases) {
        const RectF b = c.shape.bounds(test::pinned_fonts());
        EXPECT_NEAR(b.x, c.want.x, 1e-4) << c.name;
        EXPECT_NEAR(b.y, c.want.y, 1e-4) << c.name;
        EXPECT_NEAR(b.w, c.want.w, 1e-4) << c.name;
        EXPECT_NEAR(b.h, c.want.h, 1e-4) << c.name;
    }
}

TEST(Bounds, ArrowsUniteThePathWithTheirHeads) {
    // The width is the path's own, 100 plus 2 at each end, so the heads add nothing lengthwise.
    // They set the height, which is twice 10.568 because they lie evenly about the line y = 0.
    const RectF b = with_width(K::Arrow{{0, 0}, {100, 0}}, 4).bounds(test::pinned_fonts());
    EXPECT_NEAR(b.x, -2, 1e-4);
    EXPECT_NEAR(b.y, -10.568, 1e-3);
    EXPECT_NEAR(b.w, 104, 1e-4);
    EXPECT_NEAR(b.h, 21.136, 1e-3);
}

TEST(Bounds, TextUsesItsLaidOutBox) {
    // The stroke width of 9 must have no effect, since text is measured by its layout. The box
    // with a background starts 8 left of and 4 above the text position.
    const Shape t = with_width(K::Text{{10, 20}, "two\nlines", 20, Color{0, 0, 0, 255}}, 9);
    const RectF b = t.bounds(test::pinned_fonts());
    EXPECT_FLOAT_EQ(b.x, 2);
    EXPECT_FLOAT_EQ(b.y, 16);
    EXPECT_FLOAT_EQ(b.h, 58);
}

}  // namespace
}  // namespace qm::annotate
