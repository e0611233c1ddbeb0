// Tests of the annotation document model: adding shapes, step numbers, moving, highlighter
// boxes, equality and copying with shared pictures.
#include "core/annotate/doc.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qm::annotate {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using K = ShapeKind;

// Fills the bytes with a pattern that depends only on the seed and the position, wrapping at 256.
// Equal arguments therefore give equal pictures with separate storage.
Rgba picture(uint32_t w, uint32_t h, uint8_t seed) {
    Rgba img = Rgba::new_(w, h);
    for (std::size_t i = 0; i < img.data().size(); ++i) img.data()[i] = uint8_t(seed + i * 7);
    return img;
}

Shape step(uint64_t id, uint32_t n) { return Shape{id, K::Step{{0, 0}, n, 10}, {}}; }

TEST(DocPush, HandsOutIdsAndAppends) {
    Doc d;
    EXPECT_EQ(d.version, 1u);
    EXPECT_EQ(d.next_id, 1u);
    // The counter is set well past the one shape present, which shows that ids come from next_id
    // and not from the number of shapes or their largest id.
    d.next_id = 7;
    d.shapes.push_back(step(1, 1));
    EXPECT_EQ(d.push(K::Redact{{1, 2, 3, 4}}, Style{}), 7u);
    EXPECT_EQ(d.next_id, 8u);
    ASSERT_EQ(d.shapes.size(), 2u);
    EXPECT_EQ(d.shapes.back().id, 7u);
    EXPECT_TRUE(d.shapes.back().kind.is<K::Redact>());

    // The largest id is still handed out; only the counter goes past the end.
    d.next_id = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(d.push(K::Redact{}, Style{}), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d.next_id, 0u);  // wraps
}

TEST(DocNextStepNumber, Cases) {
    Doc d;
    EXPECT_EQ(d.next_step_number(), 1u);
    // The largest number is neither first nor last, and a shape that is not a step lies between,
    // so neither the last step nor the shape count would give 5.
    d.shapes = {step(1, 1), step(2, 4), Shape{3, K::Redact{}, {}}, step(4, 2)};
    EXPECT_EQ(d.next_step_number(), 5u);
    d.baked = {step(9, 40)};  // baked steps do not count
    EXPECT_EQ(d.next_step_number(), 5u);
    // The baked step 40 is still there, yet an empty shape list starts again at 1.
    d.shapes = {};
    EXPECT_EQ(d.next_step_number(), 1u);
    d.shapes = {step(1, std::numeric_limits<uint32_t>::max())};
    EXPECT_EQ(d.next_step_number(), 0u);  // wraps
}

// Each kind is moved by (5, -3) and compared as a whole, so fields that must stay, such as sizes,
// radii, flags and text, are checked along with the moved ones.
TEST(ShapeKindTranslate, MovesTheRightFields) {
    struct Case {
        const char* name;
        ShapeKind before, after;
    };
    // A point (1, 1) ends at (6, -2). The ellipse keeps its negative width of -3, because moving
    // does not normalise rectangles.
    const Case cases[] = {
        {"arrow without ctrl", K::Arrow{{1, 1}, {10, 10}}, K::Arrow{{6, -2}, {15, 7}}},
        {"arrow with ctrl", K::Arrow{{0, 0}, {1, 1}, PtF{2, 2}, true, ArrowHead::Open},
         K::Arrow{{5, -3}, {6, -2}, PtF{7, -1}, true, ArrowHead::Open}},
        {"line", K::Line{{0, 0}, {1, 1}}, K::Line{{5, -3}, {6, -2}}},
        {"rect", K::Rect{{1, 2, 3, 4}, 5}, K::Rect{{6, -1, 3, 4}, 5}},
        {"ellipse", K::Ellipse{{1, 2, -3, 4}}, K::Ellipse{{6, -1, -3, 4}}},
        {"pen", K::Pen{{{0, 0}, {1, 2}}}, K::Pen{{{5, -3}, {6, -1}}}},
        {"empty pen", K::Pen{}, K::Pen{}},
        {"highlighter", K::Highlighter{{{1, 1}}}, K::Highlighter{{{6, -2}}}},
        {"highlight box", K::HighlightBox{{0, 0, 1, 1}}, K::HighlightBox{{5, -3, 1, 1}}},
        {"text", K::Text{{1, 1}, "a", 12}, K::Text{{6, -2}, "a", 12}},
        {"step", K::Step{{1, 1}, 3, 9}, K::Step{{6, -2}, 3, 9}},
        {"blur", K::Blur{{0, 0, 2, 2}, 8}, K::Blur{{5, -3, 2, 2}, 8}},
        {"pixelate", K::Pixelate{{0, 0, 2, 2}, 8}, K::Pixelate{{5, -3, 2, 2}, 8}},
        {"redact", K::Redact{{0, 0, 2, 2}}, K::Redact{{5, -3, 2, 2}}},
        {"magnifier moves its lens only", K::Magnifier{{0, 0, 2, 2}, {10, 10, 4, 4}, true},
         K::Magnifier{{0, 0, 2, 2}, {15, 7, 4, 4}, true}},
        {"callout moves box and tail", K::Callout{{0, 0, 2, 2}, {9, 9}, "x", 3},
         K::Callout{{5, -3, 2, 2}, {14, 6}, "x", 3}},
        {"spotlight", K::Spotlight{{0, 0, 2, 2}, 0.5f}, K::Spotlight{{5, -3, 2, 2}, 0.5f}},
        {"cursor", K::Cursor{{0, 0, 2, 2}}, K::Cursor{{5, -3, 2, 2}}},
        {"image", K::Image{{0, 0, 2, 2}}, K::Image{{5, -3, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // translate() changes the kind in place, so it works on a copy of the const case.
        ShapeKind k = c.before;
        k.translate(5, -3);
        EXPECT_EQ(k, c.after);
    }
    // A straight arrow has to stay straight: moving it must not create a control point.
    ShapeKind a = K::Arrow{{1, 1}, {10, 10}};
    a.translate(5, -3);
    EXPECT_FALSE(a.get_if<K::Arrow>()->ctrl.has_value());
}

TEST(HighlighterBounds, Cases) {
    // The middle point has a finite y of 5 that must not count. The points left, (0, 0) and (10,
    // 4), span 10 x 4, and half width 0.5 on each side makes 11 x 5.
    const K::Highlighter stroke{{{0, 0}, {kNaN, 5}, {10, 4}}};
    struct Case {
        const char* name;
        ShapeKind kind;
        float width;
        std::optional<RectF> want;
    };
    // In the case without a finite point, both points have one good coordinate each, which is not
    // enough to keep either.
    const Case cases[] = {
        {"non-finite points dropped, width under 1 counts as 1", stroke, 0.5f, RectF{-0.5f, -0.5f, 11, 5}},
        {"wide stroke", stroke, 4, RectF{-2, -2, 14, 8}},
        {"infinite width uses half width 0.5", stroke, kInf, RectF{-0.5f, -0.5f, 11, 5}},
        {"NaN width uses half width 0.5", stroke, kNaN, RectF{-0.5f, -0.5f, 11, 5}},
        {"negative width counts as 1", stroke, -3, RectF{-0.5f, -0.5f, 11, 5}},
        {"no finite point", K::Highlighter{{{kInf, 0}, {0, kNaN}}}, 2, std::nullopt},
        {"empty stroke", K::Highlighter{}, 2, std::nullopt},
        {"a pen stroke is not a highlighter", K::Pen{{{0, 0}, {10, 4}}}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison works here because the expected values, halves and whole numbers, have
        // exact float forms.
        EXPECT_EQ(highlighter_bounds(c.kind, c.width), c.want);
    }
}

TEST(DocEquality, FloatsCompareAsIeeeValues) {
    Doc d;
    d.push(K::Line{{0.0f, 1}, {2, 3}}, Style{});
    Doc copy = d;
    EXPECT_EQ(copy, d);
    // Only the sign bit of the zero changes, so a comparison of raw bytes would wrongly report a
    // difference.
    copy.shapes[0].kind.get_if<K::Line>()->from.x = -0.0f;
    EXPECT_EQ(copy, d);  // 0.0 equals -0.0

    d.push(K::Blur{{kNaN, 0, 1, 1}, 4}, Style{});
    // The copy holds the same NaN, and the defaulted comparisons go down to that float without a
    // shortcut for identical contents.
    const Doc with_nan = d;
    EXPECT_NE(with_nan, d);  // NaN is unequal to itself, so also to a copy
}

TEST(DocEquality, FieldsThatDiffer) {
    Doc base;
    base.base_width = 10;
    // The background and the wrapping width are set here so that resetting them below is a real
    // change.
    base.push(K::Text{{1, 1}, "hi", 12, Color{1, 2, 3, 4}, false, 100.0f, false},
              Style{{255, 0, 0, 255}, 3, std::nullopt, false});
    // Applies one edit to a fresh copy, so each check differs from base in that edit alone and the
    // edits do not add up.
    auto changed = [&](auto edit) {
        Doc d = base;
        edit(d);
        return d;
    };
    EXPECT_NE(changed([](Doc& d) { d.version = 2; }), base);
    EXPECT_NE(changed([](Doc& d) { d.base_height = 1; }), base);
    EXPECT_NE(changed([](Doc& d) { d.next_id = 9; }), base);
    EXPECT_NE(changed([](Doc& d) { d.baked.push_back(d.shapes[0]); }), base);
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].id = 5; }), base);
    // A fully transparent fill is still a fill, and so differs from having none.
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].style.fill = Color{0, 0, 0, 0}; }), base);
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].style.shadow = true; }), base);
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].kind.get_if<K::Text>()->text = "hI"; }), base);
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].kind.get_if<K::Text>()->width.reset(); }), base);
    EXPECT_NE(changed([](Doc& d) { d.shapes[0].kind.get_if<K::Text>()->background.reset(); }), base);
    // Same fields, other kind.
    EXPECT_NE(ShapeKind(K::Redact{{0, 0, 1, 1}}), ShapeKind(K::HighlightBox{{0, 0, 1, 1}}));
    // The variant compares which kind it holds before the fields, so equal points in a pen and a
    // highlighter do not make them equal.
    EXPECT_NE(ShapeKind(K::Pen{{{0, 0}}}), ShapeKind(K::Highlighter{{{0, 0}}}));
    // A repeated point counts, even though it leaves the covered area the same.
    EXPECT_NE(ShapeKind(K::Pen{{{0, 0}}}), ShapeKind(K::Pen{{{0, 0}, {0, 0}}}));
}

TEST(CursorImage, CopiesSharePicturesAndCompareByPixels) {
    const CursorImage a = shared_image(picture(3, 2, 1));
    EXPECT_EQ(a.use_count(), 1);
    Doc d;
    d.push(K::Image{{0, 0, 3, 2}, a}, Style{});
    d.push(K::Cursor{{0, 0, 3, 2}, a}, Style{});
    const Doc copy = d;
    // The five handles are a itself, two in d and two in its copy. The temporaries passed to push
    // are gone by now.
    EXPECT_EQ(a.use_count(), 5);  // copies share the picture, never its pixels
    EXPECT_TRUE(copy.shapes[0].kind.get_if<K::Image>()->image.same_handle(a));
    EXPECT_EQ(copy, d);

    // Pictures made separately compare by size and bytes.
    EXPECT_EQ(shared_image(picture(3, 2, 1)), a);
    // 2 x 3 and 3 x 2 pictures from one seed hold the same 24 bytes, so only the comparison of the
    // sizes tells them apart.
    EXPECT_NE(shared_image(picture(2, 3, 1)), a);
    Rgba one_off = picture(3, 2, 1);
    // Flips a single bit, turning byte 5 from 1 + 5 * 7 = 36 into 37, the smallest change the
    // comparison has to notice.
    one_off.data()[5] ^= 1;
    EXPECT_NE(shared_image(std::move(one_off)), a);
    // The left handle has no picture at all and the right one wraps an empty picture, so the
    // pointers differ and the equality comes from size and bytes.
    EXPECT_EQ(CursorImage(), shared_image(Rgba()));

    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "CursorImage(3x2)");
}

}  // namespace
}  // namespace qm::annotate
