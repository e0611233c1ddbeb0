/*
 * Checks the patch rectangle in three steps: the padding per shape kind, the choice between a
 * patch, an empty rectangle and a full render, and the spread through overlapping blur and
 * pixelate regions. Expected values are mostly built from shape bounds with the same pinned fonts
 * the calls receive, so text measurements agree on both sides.
 */
#include "app/overlay/render/dirty_patch.hpp"

#include <gtest/gtest.h>

#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::render {
namespace {

using annotate::Doc;
using annotate::Shape;
using annotate::ShapeKind;
using annotate::Style;

const fonts::Fonts& F() { return annotate::test::pinned_fonts(); }

Style stroke(float w) { return Style{{255, 0, 0, 255}, w, std::nullopt, false}; }

// The default stroke width of 0 leaves exactly 8 of padding, which keeps the expected rectangles
// easy to work out.
Shape rect_shape(uint64_t id, RectF r, float width = 0) { return Shape{id, ShapeKind::Rect{r, 0}, stroke(width)}; }

Doc doc_of(std::vector<Shape> shapes) {
    Doc d;
    d.base_width = 1000;
    d.base_height = 1000;
    d.shapes = std::move(shapes);
    d.next_id = 100;
    return d;
}

// Takes the padding as a plain number, so the padding test does not lean on the formula it checks.
PxRect grown(const Shape& s, float pad) {
    const RectF b = s.bounds(F());
    return RectF{b.x - pad, b.y - pad, b.w + 2 * pad, b.h + 2 * pad}.to_px();
}

TEST(DirtyPatch, PaddingTable) {
    Shape text{1, ShapeKind::Text{{100, 100}, "Hi", 40}, stroke(2)};
    Shape callout{2, ShapeKind::Callout{{50, 50, 80, 40}, {10, 10}, "x", 20}, stroke(1)};
    Shape rect = rect_shape(3, {10, 10, 20, 20}, 3);
    // 22 is 2 + 8 + 0.3 x 40; the callout's 15 is 1 + 8 + 0.3 x 20, and the rectangle's 11 is 3 +
    // 8 with no text part.
    EXPECT_EQ(padded_bounds(text, F()), grown(text, 22));
    EXPECT_EQ(padded_bounds(callout, F()), grown(callout, 15));
    EXPECT_EQ(padded_bounds(rect, F()), grown(rect, 11));
}

TEST(DirtyPatch, DecisionTable) {
    const Shape a = rect_shape(1, {100, 100, 50, 40});
    const Shape b = rect_shape(2, {300, 300, 30, 30});
    // The copy keeps id 1, so the pair counts as one altered shape and not as a removal plus an
    // addition.
    Shape a_moved = a;
    a_moved.kind = ShapeKind::Rect{{120, 110, 50, 40}, 0};
    // The union is written out here because the one in the code under test is private to its
    // source file.
    auto both = [&](const Shape& x, const Shape& y) {
        const PxRect p = padded_bounds(x, F()), q = padded_bounds(y, F());
        const int32_t l = std::min(p.x, q.x), t = std::min(p.y, q.y);
        return PxRect{l, t, int32_t(std::max(p.right(), q.right()) - l), int32_t(std::max(p.bottom(), q.bottom()) - t)};
    };
    const Shape spot{5, ShapeKind::Spotlight{{0, 0, 10, 10}, 0.5f}, stroke(0)};
    // A shift of a single pixel is enough to make the spotlights unequal and force a full render.
    Shape spot_moved = spot;
    spot_moved.kind = ShapeKind::Spotlight{{1, 0, 10, 10}, 0.5f};
    struct Case {
        const char* name;
        Doc prev, next;
        uint32_t w, h;
        std::optional<PxRect> expect;
    } cases[] = {
        {"equal documents", doc_of({a, b}), doc_of({a, b}), 1000, 1000, PxRect{}},
        {"moved shape: old and new extent", doc_of({a, b}), doc_of({a_moved, b}), 1000, 1000, both(a, a_moved)},
        {"added shape", doc_of({a}), doc_of({a, b}), 1000, 1000, padded_bounds(b, F())},
        {"removed shape", doc_of({a, b}), doc_of({b}), 1000, 1000, padded_bounds(a, F())},
        {"swapped stacking order", doc_of({a, b}), doc_of({b, a}), 1000, 1000, both(a, b)},
        {"spotlight moved", doc_of({spot, a}), doc_of({spot_moved, a}), 1000, 1000, std::nullopt},
        {"spotlight added", doc_of({a}), doc_of({a, spot}), 1000, 1000, std::nullopt},
        {"change outside the image", doc_of({}), doc_of({rect_shape(1, {5000, 5000, 10, 10})}), 1000, 1000,
         PxRect{}},
        {"empty image", doc_of({}), doc_of({a}), 0, 1000, std::nullopt},
        // Padded by 8: the shape's extent clamps to (0, 0, 100, 50), exactly half of 100 x 100.
        {"exactly half", doc_of({}), doc_of({rect_shape(1, {0, -20, 100, 62})}), 100, 100, std::nullopt},
        {"just under half", doc_of({}), doc_of({rect_shape(1, {0, -20, 100, 61})}), 100, 100,
         PxRect{0, 0, 100, 49}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirty_patch(c.prev, c.next, F(), c.w, c.h), c.expect) << c.name;
}

TEST(DirtyPatch, BlurAndPixelateRegionsArePulledIn) {
    // The changed shape touches blur A only; pixelate B overlaps A but comes first, so it joins
    // on the second pass. The redact region R overlaps the shape and stays out.
    const Shape b{1, ShapeKind::Pixelate{{300, 100, 200, 50}, 8}, stroke(0)};
    const Shape a{2, ShapeKind::Blur{{100, 100, 250, 50}, 6}, stroke(0)};
    const Shape r{3, ShapeKind::Redact{{0, 0, 90, 90}}, stroke(0)};
    const Shape s = rect_shape(4, {90, 90, 20, 20});
    // The shape `s` is the only difference between the documents; the regions are unchanged and
    // enter the patch only through overlap.
    const auto patch = dirty_patch(doc_of({b, a, r}), doc_of({b, a, r, s}), F(), 1000, 1000);
    ASSERT_TRUE(patch);
    const PxRect p = padded_bounds(s, F());
    // The padded shape starts at (82, 82). Blur A extends the patch to x = 350 and y = 150, then
    // pixelate B, spanning x from 300 to 500, extends it to x = 500. Left and top stay those of
    // the shape, since both regions begin further right and down.
    EXPECT_EQ(*patch, (PxRect{p.x, p.y, 500 - p.x, 150 - p.y}));
}

}  // namespace
}  // namespace qm::overlay::render
