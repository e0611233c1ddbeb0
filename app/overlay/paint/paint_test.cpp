/*
 * Checks the overlay's painting code without a window or a GPU. Painters draw into a Recorder,
 * which keeps the calls of each kind in order, so an expectation such as texts[2] or lines[1] also
 * pins the drawing order. Functions that return plain values (dimming rectangles, readout texts,
 * caret phases) are compared directly, mostly through tables of cases. The tests share no state:
 * each builds its own recorders and inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "app/overlay/paint/live.hpp"
#include "app/overlay/paint/paint.hpp"
#include "app/overlay/paint/recorder_test_util.hpp"

namespace qm::overlay::paint {
namespace {

using test::Recorder;

using annotate::Shape;
using annotate::ShapeKind;
using annotate::Style;

Shape shape_of(ShapeKind k, annotate::Color c, float width = 2) { return Shape{1, std::move(k), Style{c, width, {}, false}}; }

// Adds the areas in double. A spot covered twice counts twice, so the sum equals the covered area
// only when the rectangles are disjoint.
double area(const std::vector<RectF>& rs) {
    double a = 0;
    for (const RectF& r : rs) a += double(r.w) * r.h;
    return a;
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap; neighbouring
// fills may touch.
bool overlaps(RectF a, RectF b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(Dimming, OverlappingHolesAreNeverFilledTwice) {
    Dimming d{1000, 800};
    d.other_regions = {{100, 100, 300, 200}, {250, 200, 300, 200}};
    d.current = RectF{500, 350, 200, 300};
    d.hover = RectF{-50, 700, 100, 200};  // partly off screen; a hole only while adding regions
    for (bool adding : {false, true}) {
        d.adding_regions = adding;
        const std::vector<RectF> fills = dim_rects(d);
        for (std::size_t i = 0; i < fills.size(); ++i)
            for (std::size_t j = i + 1; j < fills.size(); ++j) EXPECT_FALSE(overlaps(fills[i], fills[j]));
        for (const RectF& f : fills) {
            for (const RectF& h : d.other_regions) EXPECT_FALSE(overlaps(f, h));
            EXPECT_FALSE(overlaps(f, *d.current));
        }
        // Screen minus the union of the holes: 60000 + 60000 + 60000 - overlaps (150x100 and 50x50).
        const double union_area = 3 * 60000.0 - 150 * 100 - 50 * 50 + (adding ? 50 * 100 : 0);
        // The hover hole is clipped to the screen: x -50..50 leaves 50 points, y 700..900 leaves
        // 100. The dimmed area is thus 800000 - 162500 = 637500, and 5000 less while adding
        // regions.
        EXPECT_DOUBLE_EQ(area(fills), 1000.0 * 800 - union_area) << adding;
    }

    Recorder rec;
    // adding_regions is still true here from the last pass of the loop. The other regions are
    // numbered first, and the current one takes the next number, 3.
    dim_and_badges(rec, d, {0, 0, 0, 148}, {0, 120, 215, 255});
    ASSERT_EQ(rec.texts.size(), 3u);
    EXPECT_EQ(rec.texts[0].s, "1");
    EXPECT_EQ(rec.texts[1].s, "2");
    EXPECT_EQ(rec.texts[2].s, "3");
    // The badge centre lies 12 points right of and below the corner (500, 350).
    EXPECT_EQ(rec.circles[2].c, (PtF{512, 362}));  // the current region's badge
}

// Cases are filled by position, so reordering the fields of Dimming would change what they mean.
// Holes count only where they lie on the screen: the 20 x 20 region at (-10, -10) clears 10 x 10.
// With an editor canvas only the canvas is dimmed: 50 x 50 less the 10 x 10 region gives 2400.
TEST(Dimming, SingleClearAreaTable) {
    struct Case {
        const char* name;
        Dimming d;
        double dimmed;
    } cases[] = {
        {"nothing selected", {100, 100}, 10000},
        {"pick colour mode, nothing selected", {100, 100, {}, {}, {}, false, true}, 0},
        {"region", {100, 100, {}, RectF{10, 10, 20, 20}}, 10000 - 400},
        {"hover only", {100, 100, {}, {}, RectF{0, 0, 50, 100}}, 5000},
        {"region partly off screen", {100, 100, {}, RectF{-10, -10, 20, 20}}, 10000 - 100},
        {"editor canvas", {100, 100, {}, RectF{20, 20, 10, 10}, {}, false, false, RectF{10, 10, 50, 50}}, 2500 - 100},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(area(dim_rects(c.d)), c.dimmed) << c.name;
}

TEST(Painting, ShapeTable) {
    const View identity{};
    Recorder hb;
    shape(hb, identity, shape_of(ShapeKind::HighlightBox{{0, 0, 10, 10}}, {255, 0, 0, 255}));
    ASSERT_EQ(hb.fills.size(), 1u);
    // Alpha 102 is 40% of 255, and red is premultiplied by it, so both read 102.
    EXPECT_EQ(hb.fills[0].c, (Color32{102, 0, 0, 102}));

    Recorder rd;
    // The colour's alpha of 0 is ignored: a redaction has to cover what lies below it.
    shape(rd, identity, shape_of(ShapeKind::Redact{{0, 0, 10, 10}}, {10, 20, 30, 0}));
    EXPECT_EQ(rd.fills[0].c, (Color32{10, 20, 30, 255}));

    // Strokes never go below a point; an all-zero colour strokes its path with width 0.
    Recorder pen;
    shape(pen, View{{}, 0.5f}, shape_of(ShapeKind::Pen{{{0, 0}, {10, 10}}}, {0, 0, 0, 0}, 1));
    ASSERT_EQ(pen.path_widths.size(), 1u);
    EXPECT_EQ(pen.path_widths[0], 0.f);
    EXPECT_EQ(pen.circles.size(), 2u);
    // Width 1 at scale 0.5 would be 0.5 points, but it is raised to 1, so the round ends have
    // radius 0.5.
    EXPECT_EQ(pen.circles[0].radius, 0.5f);
    Recorder hl;
    shape(hl, identity, shape_of(ShapeKind::Highlighter{{{0, 0}, {10, 10}}}, {255, 255, 0, 255}, 6));
    EXPECT_TRUE(hl.circles.empty());  // flat ends
    Recorder dot;
    // A single point has no path to stroke, so it becomes a dot of half the width, 6 / 2 = 3.
    shape(dot, identity, shape_of(ShapeKind::Highlighter{{{5, 5}}}, {255, 255, 0, 255}, 6));
    ASSERT_EQ(dot.circles.size(), 1u);
    EXPECT_EQ(dot.circles[0].radius, 3.f);

    // Step text: dark on yellow and light blue, white on dark red.
    for (auto [c, dark] : {std::pair{annotate::Color{255, 209, 102, 255}, true},
                           {annotate::Color{76, 194, 255, 255}, true},
                           {annotate::Color{111, 17, 17, 255}, false}}) {
        Recorder st;
        shape(st, identity, shape_of(ShapeKind::Step{{50, 50}, 3, 12}, c));
        ASSERT_EQ(st.texts.size(), 1u);
        EXPECT_EQ(st.texts[0].s, "3");
        EXPECT_EQ(st.texts[0].col, (dark ? Color32{20, 20, 20, 255} : Color32{255, 255, 255, 255}));
    }

    // Pixelate: 4-point cells in a 10 x 10 rectangle, three by three, filled on even cells.
    Recorder px;
    shape(px, identity, shape_of(ShapeKind::Pixelate{{0, 0, 10, 10}, 2}, {0, 0, 0, 255}));
    std::vector<RectF> cells;
    // Selecting by colour leaves any other fill of the placeholder out of the count. Of nine cells
    // the five with an even column plus row are filled, and the last is cut to 2 x 2 by the edge
    // at 10.
    for (const auto& f : px.fills)
        if (f.c == Color32{40, 40, 40, 40}) cells.push_back(f.r);
    EXPECT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells.front(), (RectF{0, 0, 4, 4}));
    EXPECT_EQ(cells.back(), (RectF{8, 8, 2, 2}));
}

TEST(Painting, DashesAndBadges) {
    Recorder rec;
    // Dash and gap repeat every 7 points: 0..4 is drawn, then 7..11. The second dash meets the
    // corner at 10, so it is split into 3 points along the top and 1 down the right side.
    dashed_path(rec, {0, 0, 10, 10}, {1, {}, gui::StrokeKind::Middle}, 4, 3);
    ASSERT_GE(rec.lines.size(), 3u);
    EXPECT_EQ(rec.lines[0].a, (PtF{0, 0}));
    EXPECT_EQ(rec.lines[0].b, (PtF{4, 0}));
    EXPECT_EQ(rec.lines[1].a, (PtF{7, 0}));
    EXPECT_EQ(rec.lines[1].b, (PtF{10, 0}));
    EXPECT_EQ(rec.lines[2].a, (PtF{10, 0}));
    EXPECT_EQ(rec.lines[2].b, (PtF{10, 1}));

    Recorder badge;
    region_badge(badge, 100, 50, 7, {0, 120, 215, 255});
    ASSERT_EQ(badge.circles.size(), 1u);
    EXPECT_EQ(badge.circles[0].c, (PtF{112, 62}));
    EXPECT_EQ(badge.circles[0].radius, 9.f);
    EXPECT_EQ(badge.texts[0].s, "7");
}

// Numbers are rounded to one decimal and lose a trailing zero or a minus sign on zero. Angles run
// anticlockwise although screen y grows downwards, so (0, -1) is 90 and (1, 1) is 315.
TEST(Readouts, MeasureNumbersAndAngles) {
    EXPECT_EQ(number_text(12.97), "13");
    EXPECT_EQ(number_text(12.9), "12.9");
    EXPECT_EQ(number_text(-0.02), "0");
    EXPECT_EQ(number_text(measure_angle(1, 0)), "0");
    EXPECT_EQ(number_text(measure_angle(-1, 0)), "180");
    EXPECT_EQ(number_text(measure_angle(0, -1)), "90");
    // 359.97 degrees (a line just below the horizontal to the right) reads 0.
    const double rad = 359.97 / 57.29578;
    EXPECT_EQ(number_text(measure_angle(std::cos(rad), -std::sin(rad))), "0");
    EXPECT_EQ(number_text(measure_angle(1, 1)), "315");
}

// The first visible phase lasts 500 ms, later phases 530 ms each: hidden from 500, visible from
// 1030, hidden from 1560. A negative time counts as 0. The repaint delay is what remains of the
// phase, so 1029 gives 1.
TEST(Readouts, CaretBlinks) {
    using std::chrono::milliseconds;
    struct Case {
        int64_t ms;
        bool visible;
        int64_t next;
    } cases[] = {{-5, true, 500}, {0, true, 500}, {499, true, 1}, {500, false, 530}, {1029, false, 1},
                 {1030, true, 530}, {1559, true, 1}, {1560, false, 530}};
    for (const Case& c : cases) {
        const Blink b = caret_blink(milliseconds(c.ms));
        EXPECT_EQ(b.visible, c.visible) << c.ms;
        EXPECT_EQ(b.repaint_after, milliseconds(c.next)) << c.ms;
    }
}

}  // namespace
}  // namespace qm::overlay::paint
