// Shape geometry, shapes from drags and handle drags, snap guides and the measure tool.
#include <gtest/gtest.h>

#include <cmath>

#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/session/shapes.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;
const fonts::Fonts& fonts() { return *test::shared_fonts(); }

// Builds a black-stroked shape. Without filled the fill is empty, which is what leaves the middle
// of a rectangle open in the picking cases.
Shape shape(uint64_t id, ShapeKind k, float width = 2, bool filled = false) {
    return Shape{id, std::move(k), Style{{0, 0, 0, 255}, width, filled ? std::optional<Color>(Color{1, 1, 1, 255}) : std::nullopt, false}};
}

// The expected hits follow from stroke width plus tolerance. The centre of the 10 by 10 rectangle
// is 5 from its edges: half of a stroke of 2 plus 2 reaches 3 and misses, half of 8 plus 2 reaches
// 6 and hits. For the line, distance 3 still counts and 4 does not.
TEST(Shapes, Picking) {
    struct Case {
        Shape s;
        PtF p;
        float t;
        bool hit;
        const char* what;
    } cases[] = {
        {shape(1, ShapeKind::Rect{RectF{0, 0, 10, 10}, 0}, 2), {5, 5}, 2, false, "unfilled rect: the centre is open"},
        {shape(1, ShapeKind::Rect{RectF{0, 0, 10, 10}, 0}, 8), {5, 5}, 2, true, "a thick stroke closes it"},
        {shape(1, ShapeKind::Rect{RectF{0, 0, 10, 10}, 0}, 2, true), {5, 5}, 2, true, "filled"},
        {shape(1, ShapeKind::Spotlight{RectF{0, 0, 100, 100}, 0.5f}), {50, 50}, 2, false, "spotlight interior"},
        {shape(1, ShapeKind::Spotlight{RectF{0, 0, 100, 100}, 0.5f}), {3, 50}, 2, true, "spotlight border"},
        {shape(1, ShapeKind::Magnifier{RectF{0, 0, 40, 40}, RectF{100, 100, 80, 80}, true}), {140, 140}, 1, true, "magnified view"},
        {shape(1, ShapeKind::Magnifier{RectF{0, 0, 40, 40}, RectF{100, 100, 80, 80}, true}), {20, 20}, 1, false, "source inside"},
        {shape(1, ShapeKind::Magnifier{RectF{0, 0, 40, 40}, RectF{100, 100, 80, 80}, true}), {1, 20}, 1, true, "source border"},
        {shape(1, ShapeKind::Line{PtF{0, 0}, PtF{100, 0}}, 2), {50, 3}, 1, true, "near a line"},
        {shape(1, ShapeKind::Line{PtF{0, 0}, PtF{100, 0}}, 2), {50, 4}, 1, false, "beyond a line"},
    };
    for (const auto& c : cases) EXPECT_EQ(shapes::pick({c.s}, c.p, c.t, fonts()).has_value(), c.hit) << c.what;
    const std::vector<Shape> two = {shape(1, ShapeKind::Rect{RectF{0, 0, 10, 10}, 0}, 2, true),
                                    shape(2, ShapeKind::Rect{RectF{0, 0, 10, 10}, 0}, 2, true)};
    EXPECT_EQ(shapes::pick(two, {5, 5}, 1, fonts()), 2u) << "the later one is on top";
}

TEST(Shapes, HandlesBoundsAndSelection) {
    const Shape arrow = shape(1, ShapeKind::Arrow{PtF{0, 0}, PtF{100, 0}, PtF{50, 40}});
    const auto hs = shapes::handles(arrow, fonts());
    ASSERT_EQ(hs.size(), 3u);
    // The control point lies off the curve. A quadratic curve's middle takes half of the control
    // point and a quarter of each end: half of 40 gives y = 20.
    EXPECT_EQ(hs[2].pos, (PtF{50, 20})) << "the curve handle sits on the curve's middle";
    EXPECT_EQ(shapes::rect_handle_at(RectF{5, 5, 0, 0}, PtF{5, 5}, 1), 0) << "coinciding handles: the lowest index";
    // Index 8 stands for the inside of the rectangle: the centre is 50 away from the nearest edge,
    // well beyond the reach of 9.
    EXPECT_EQ(shapes::rect_handle_at(RectF{0, 0, 100, 100}, PtF{50, 50}, 9), 8);

    // Empty text still gets a box, 0.6 by 1.25 times the size of 20. With a wrap width the box
    // takes that width instead.
    const RectF empty = shapes::text_layout(PtF{0, 0}, "", 20, false, std::nullopt, fonts());
    EXPECT_FLOAT_EQ(empty.w, 12);
    EXPECT_FLOAT_EQ(empty.h, 25);
    const RectF wrapped = shapes::text_layout(PtF{0, 0}, "", 20, false, 50.0f, fonts());
    EXPECT_FLOAT_EQ(wrapped.w, 50);
    EXPECT_FLOAT_EQ(wrapped.h, 25);
    const RectF two = shapes::text_layout(PtF{0, 0}, "Wwwwwwwwww Wwwwwwww", 20, false, 10.0f, fonts());
    EXPECT_FLOAT_EQ(two.h, 50) << "two words wider than the wrap: one line each";

    const std::vector<Shape> doc = {shape(1, ShapeKind::Redact{RectF{10, 10, 10, 10}})};
    EXPECT_EQ(shapes::ids_in_rect(doc, RectF{20, 20, 0, 0}, fonts()), std::vector<uint64_t>{1}) << "touching counts";
    // An unknown id gives no bounds at all, not an empty rectangle at the origin.
    EXPECT_EQ(shapes::union_bounds(doc, {9}, fonts()), std::nullopt);
    ShapeKind k = ShapeKind::Arrow{};
    // Setting text on a kind that holds none must leave it unchanged.
    shapes::set_text(k, "x");
    EXPECT_EQ(k, ShapeKind{ShapeKind::Arrow{}});
}

TEST(Shapes, FromDrag) {
    const shapes::DrawSettings ds;
    // A drag without length makes no rectangle, while a callout falls back to a default box of 160
    // by 56. Its tail sits a quarter of the width in, 5 + 40 = 45, and 0.6 of the height, 33.6,
    // below the box.
    EXPECT_FALSE(shapes::shape_from_drag(Tool::Rect, {5, 5}, {5, 5}, false, ds));
    const auto callout = shapes::shape_from_drag(Tool::Callout, {5, 5}, {5, 5}, false, ds);
    ASSERT_TRUE(callout);
    const auto* c = callout->first.get_if<ShapeKind::Callout>();
    EXPECT_EQ(c->rect, (RectF{5, 5, 160, 56}));
    EXPECT_FLOAT_EQ(c->tail.x, 45);
    EXPECT_FLOAT_EQ(c->tail.y, 5 + 56 + 33.6f);
    // A line may be thin in one direction, since its length counts; a rectangle only 1 wide is
    // refused.
    EXPECT_TRUE(shapes::shape_from_drag(Tool::Line, {0, 0}, {1, 30}, false, ds));
    EXPECT_FALSE(shapes::shape_from_drag(Tool::Rect, {0, 0}, {1, 30}, false, ds));
    // Shift takes the longer side, 10, for both and keeps the direction of the drag, so the square
    // grows upwards to y = -10.
    const auto sq = shapes::shape_from_drag(Tool::Rect, {0, 0}, {10, -3}, true, ds);
    EXPECT_EQ(sq->first.get_if<ShapeKind::Rect>()->rect, (RectF{0, -10, 10, 10}));
    // The drag rises by about 21.8 degrees, which is nearer to 0 than to 45, so the line turns
    // horizontal. Its length stays the square root of 116, about 10.770.
    const auto line = shapes::shape_from_drag(Tool::Line, {0, 0}, {10, 4}, true, ds);
    EXPECT_NEAR(line->first.get_if<ShapeKind::Line>()->to.x, 10.770f, 1e-3);
    EXPECT_NEAR(line->first.get_if<ShapeKind::Line>()->to.y, 0, 1e-5);
    const auto hl = shapes::new_shape_style(Tool::Highlighter, Style{{1, 2, 3, 255}, 2, std::nullopt, true});
    EXPECT_EQ(hl.color[3], 153);
    EXPECT_EQ(hl.width, 14);
}

TEST(Shapes, HandleDrags) {
    Doc d;
    d.base_width = d.base_height = 100;
    const uint64_t rect = d.push(ShapeKind::Rect{RectF{10, 10, 20, 20}, 0}, Style{});
    const uint64_t arrow = d.push(ShapeKind::Arrow{PtF{0, 0}, PtF{100, 0}, PtF{50, 40}}, Style{});
    const uint64_t text = d.push(ShapeKind::Text{PtF{50, 50}, "hi", 20}, Style{});
    const uint64_t step = d.push(ShapeKind::Step{PtF{10, 10}, 1, 12}, Style{});
    const uint64_t cur = d.push(ShapeKind::Cursor{RectF{0, 0, 32, 32}, annotate::shared_image(Rgba::new_(32, 32))}, Style{});
    // drag_handle returns a changed copy and d stays as built, so the checks do not depend on each
    // other. The result is dereferenced, so the id must exist; the unknown id 99 is tested by a
    // direct call.
    const auto moved = [&](uint64_t id, HandleGroup g, uint8_t i, PtF p) { return *shapes::drag_handle(d, id, g, i, p, false, fonts()); };
    EXPECT_EQ(moved(rect, HandleGroup::Main, 7, {40, 20}).kind.get_if<ShapeKind::Rect>()->rect, (RectF{30, 10, 10, 20}))
        << "past the right edge: flipped";
    EXPECT_EQ(moved(rect, HandleGroup::Main, 7, {30, 20}).kind.get_if<ShapeKind::Rect>()->rect.w, 2) << "at least 2";
    EXPECT_FALSE(moved(arrow, HandleGroup::Curve, 0, {50, 3}).kind.get_if<ShapeKind::Arrow>()->ctrl) << "near the chord: straight";
    // The pointer is far left of the text's origin, so the width stops at its minimum of 16. The
    // step's radius and the cursor's size are checked at their limits in the same way: 120, and 8
    // to 256.
    EXPECT_EQ(moved(text, HandleGroup::Main, 3, {0, 0}).kind.get_if<ShapeKind::Text>()->width, 16.0f);
    EXPECT_EQ(moved(step, HandleGroup::Main, 3, {500, 10}).kind.get_if<ShapeKind::Step>()->radius, 120);
    EXPECT_EQ(moved(cur, HandleGroup::Main, 4, {1, 1}).kind.get_if<ShapeKind::Cursor>()->rect, (RectF{0, 0, 8, 8}));
    EXPECT_EQ(moved(cur, HandleGroup::Main, 4, {900, 900}).kind.get_if<ShapeKind::Cursor>()->rect, (RectF{0, 0, 256, 256}));
    EXPECT_FALSE(shapes::drag_handle(d, 99, HandleGroup::Main, 0, {0, 0}, false, fonts()));
    // Moving an end carries the bend with the chord.
    const Shape a = moved(arrow, HandleGroup::End, 0, {200, 0});
    // The chord doubles from 100 to 200, so the bend scales with it: halfway along and 40 off
    // becomes halfway along and 80 off.
    EXPECT_EQ(a.kind.get_if<ShapeKind::Arrow>()->ctrl, (PtF{100, 80}));
}

TEST(Guides, Snapping) {
    const std::vector<RectF> doc_only = {RectF{0, 0, 200, 100}};
    // y = 50 already lies on the document's horizontal centre line, so just x moves, from 3 to 0,
    // and one guide is returned.
    auto [p, g] = guides::snap_point({3, 50}, doc_only, 6, true, true);
    EXPECT_EQ(p, (PtF{0, 50})) << "the document's own edge";
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g[0].vertical);
    auto [q, none] = guides::snap_point({0, 50}, doc_only, 6, true, true);
    EXPECT_TRUE(none.empty()) << "already aligned: no guide";
    const std::vector<RectF> two = {RectF{10, 0, 0, 0}, RectF{-10, 0, 0, 0}};
    // Both candidates are exactly 10 away with a distance of 10, which also shows that the limit
    // is inclusive.
    EXPECT_EQ(guides::snap_point({0, 100}, two, 10, true, false).first.x, 10) << "equal distance: the earlier";
    EXPECT_EQ(guides::snap_point({3, 50}, doc_only, 0, true, true).first, (PtF{3, 50})) << "distance 0: exact only";
    // Left, centre and right of a zero-width rectangle coincide at 50 and must not give the same
    // guide three times.
    EXPECT_EQ(guides::collect(RectF{50, 0, 0, 10}, {RectF{50, 20, 10, 10}}).size(), 1u) << "a zero-width rect: one vertical";
    // The rectangle's centre is at 23 and the first candidate's at 22. The second has lines at 12
    // and 14, also 1 away from the left edge at 13, so the order of the candidates decides.
    const auto rs = guides::snap_rect(RectF{13, 40, 20, 20}, {RectF{0, 0, 44, 10}, RectF{10, 80, 4, 4}}, 3);
    EXPECT_FLOAT_EQ(rs.dx, -1) << "the centre meets the first candidate's centre before a later equal one";
    Doc d;
    d.base_width = 10;
    d.base_height = 10;
    d.push(ShapeKind::Rect{}, Style{});
    EXPECT_EQ(guides::snap_candidates(d, {1}, fonts()).size(), 1u) << "all excluded: only the document";
}

TEST(Measure, EdgesAndAngles) {
    Rgba img = Rgba::new_(40, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) img.set_pixel(x, y, x < 10 ? Rgba::Pixel{100, 100, 100, 255} : Rgba::Pixel{127, 127, 127, 255});
    EXPECT_FALSE(measure::edge_in_row(img, 5, 10)) << "a step of 27 is no edge";
    // Raises the right side from 127 to 128. The step against 100 is now 28, the smallest
    // difference here that counts as an edge.
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 10; x < 40; ++x) img.set_pixel(x, y, {128, 128, 128, 255});
    EXPECT_EQ(measure::edge_in_row(img, 5, 12)->pos, 10);
    // A drag of (10, 3) is closer to horizontal and (10, 8) closer to the diagonal, where both
    // coordinates end 9 from the start.
    EXPECT_EQ(measure::snap_angle({10, 10}, {20, 13}), (PtF{20, 10}));
    EXPECT_EQ(measure::snap_angle({10, 10}, {20, 18}), (PtF{19, 19}));

    auto s = Session::edit(40, 20);
    Overlay& ov = **s;
    Rgba bw = Rgba::new_(40, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) bw.set_pixel(x, y, x < 20 ? Rgba::Pixel{0, 0, 0, 255} : Rgba::Pixel{255, 255, 255, 255});
    // Placing the picture in the cache directly gives the measure tool a known border at x = 20.
    // The pointer is passed in image coordinates, hence the origin, while the result is in
    // document coordinates.
    ov.composed_cache = std::make_shared<const Rgba>(std::move(bw));
    const PtF origin = ov.image_pos;
    EXPECT_EQ(ov.measure_snap_to_edges(origin.x + 22, origin.y + 5, false).x, 20) << "onto the border";
    EXPECT_EQ(ov.measure_snap_to_edges(origin.x + 22, origin.y + 5, true).x, 22) << "Alt keeps the pointer";
    // Alt inverts the setting rather than just switching snapping off, so with the setting off the
    // same call snaps again.
    ov.snap_to_elements = false;
    EXPECT_EQ(ov.measure_snap_to_edges(origin.x + 22, origin.y + 5, true).x, 20) << "setting off: Alt snaps";
}

}  // namespace
}  // namespace qm::overlay
