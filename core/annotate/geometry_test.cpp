// Tests of the arrow and callout geometry against the worked examples.
#include "core/annotate/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm::annotate {
namespace {

// Absolute tolerance in pixels. The expected values are decimals such as 84.192 that floats only
// approximate, so points are compared within this margin.
constexpr float kEps = 1e-3f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the point once, so a call passed as the argument runs a single time. The do/while wrapper
// makes the two checks one statement, which lets the macro stand as the unbraced body of a loop.
// Both checks are non-fatal, so a wrong x still lets y be reported.
#define EXPECT_PT(actual, ex, ey)                     \
    do {                                              \
        const PtF p_ = (actual);                      \
        EXPECT_NEAR(p_.x, (ex), kEps) << #actual;     \
        EXPECT_NEAR(p_.y, (ey), kEps) << #actual;     \
    } while (0)

// The head length is 4 * 3.2 + 8 = 20.8, which puts the base at x = 79.2. Half the width is 0.46 *
// 20.8 = 9.568, and the notch lies 0.76 * 20.8 = 15.808 behind the tip, so the shaft ends at
// 84.192.
TEST(ArrowGeometry, StraightNotchedArrow) {
    const auto g = arrow_geometry({0, 0}, {100, 0}, std::nullopt, 4, ArrowHead::Notched, false);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->head, ArrowHead::Notched);
    ASSERT_EQ(g->shaft.size(), 2u);
    EXPECT_PT(g->shaft[0], 0, 0);
    EXPECT_PT(g->shaft[1], 84.192f, 0);
    ASSERT_EQ(g->heads.size(), 1u);
    const auto& h = g->heads[0];
    EXPECT_PT(h.tip, 100, 0);
    EXPECT_PT(h.corner_a, 79.2f, 9.568f);
    EXPECT_PT(h.inner, 84.192f, 0);
    EXPECT_PT(h.corner_b, 79.2f, -9.568f);
    EXPECT_NEAR(h.half_width, 9.568f, kEps);
}

// Each head may use half the path, here 50, so both keep the full length of 20.8. The shaft is
// reversed to cut its start and then reversed back, so its first point must still be the one near
// `from`.
TEST(ArrowGeometry, DoubleArrowHasBothHeadsEndHeadFirst) {
    const auto g = arrow_geometry({0, 0}, {100, 0}, std::nullopt, 4, ArrowHead::Notched, true);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->heads.size(), 2u);
    EXPECT_PT(g->heads[0].tip, 100, 0);
    EXPECT_PT(g->heads[1].tip, 0, 0);
    EXPECT_PT(g->heads[1].inner, 15.808f, 0);
    EXPECT_PT(g->heads[1].corner_a, 20.8f, -9.568f);  // (-ty, tx) of the direction (-1, 0)
    ASSERT_EQ(g->shaft.size(), 2u);
    EXPECT_PT(g->shaft[0], 15.808f, 0);
    EXPECT_PT(g->shaft[1], 84.192f, 0);
}

// The style changes only the inset: 0.76 * 40 = 30.4 when notched, the whole 40 for a triangle,
// and 0.5 * 10 = 5 when open. The base corners stay at x = 160, 0.46 * 40 = 18.4 off the axis, for
// all three.
TEST(ArrowGeometry, HeadStylesSetTheShaftInset) {
    struct Case {
        ArrowHead head;
        float width;
        float shaft_end;  // x of the shaft's end on an arrow from (0, 0) to (200, 0)
        float inner_x;
    };
    // Head length for width 10: 10 * 3.2 + 8 = 40.
    const Case cases[] = {
        {ArrowHead::Notched, 10, 200 - 30.4f, 200 - 30.4f},
        {ArrowHead::Triangle, 10, 160, 160},  // inner lies on the head's base
        {ArrowHead::Open, 10, 195, 195},      // only half the stroke width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.head));
        const auto g = arrow_geometry({0, 0}, {200, 0}, std::nullopt, c.width, c.head, false);
        ASSERT_TRUE(g);
        EXPECT_PT(g->shaft.back(), c.shaft_end, 0);
        EXPECT_PT(g->heads[0].inner, c.inner_x, 0);
        EXPECT_PT(g->heads[0].corner_a, 160, 18.4f);
    }
}

TEST(ArrowGeometry, UndrawableArrowsHaveNone) {
    struct Case {
        const char* name;
        PtF from, to;
        std::optional<PtF> ctrl;
        bool double_;
    };
    // The double arrow passes the first length check with 0.9 but leaves only 0.45 for each head,
    // under the limit of 0.5. The NaN and infinite ends make the summed length non-finite, and the
    // loop whose three points coincide has a length of about zero.
    const Case cases[] = {
        {"length 0.4", {0, 0}, {0.4f, 0}, std::nullopt, false},
        {"double of length 0.9", {0, 0}, {0.9f, 0}, std::nullopt, true},
        {"from equals to", {5, 5}, {5, 5}, std::nullopt, false},
        {"NaN end", {0, 0}, {kNaN, 3}, std::nullopt, false},
        {"infinite end", {0, 0}, {std::numeric_limits<float>::infinity(), 3}, std::nullopt, false},
        {"double loop without a direction at the start", {5, 5}, {5, 5}, PtF{5, 5}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(arrow_geometry(c.from, c.to, c.ctrl, 2, ArrowHead::Notched, c.double_));
    }
    // Just over the limit of 0.5: the head length is capped at the path's 0.6, so the arrow is
    // still drawn.
    EXPECT_TRUE(arrow_geometry({0, 0}, {0.6f, 0}, std::nullopt, 2, ArrowHead::Notched, false));
}

TEST(ArrowGeometry, CurvedArrowFollowsTheControlPoint) {
    // A loop out to the control point and back: no direction from `from` to `to`, but the head
    // points from ctrl to to.
    const auto loop = arrow_geometry({5, 5}, {5, 5}, PtF{5, 105}, 2, ArrowHead::Triangle, false);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->shaft.size() >= 2, true);
    const auto& h = loop->heads[0];
    EXPECT_PT(h.tip, 5, 5);
    EXPECT_GT(h.inner.y, 5);  // the tangent (0, -1) arrives from below
    EXPECT_NEAR(h.inner.x, 5, kEps);

    // A curved arrow's head follows ctrl -> to, not from -> to.
    const auto g = arrow_geometry({0, 0}, {100, 0}, PtF{100, 100}, 2, ArrowHead::Triangle, false);
    // The tangent from ctrl to the tip is (0, -1), so the inner point lies 14.4 below the tip.
    // Taken from the straight line between the ends, it would be at (85.6, 0) instead.
    ASSERT_TRUE(g);
    const float hl = 2 * 3.2f + 8;
    EXPECT_PT(g->heads[0].inner, 100, hl);
}

TEST(ArrowPath, StraightAndCurved) {
    EXPECT_EQ(arrow_path({1, 2}, {3, 4}, std::nullopt), (std::vector<PtF>{{1, 2}, {3, 4}}));
    const auto curve = arrow_path({0, 0}, {96, 0}, PtF{48, 48});
    ASSERT_EQ(curve.size(), 49u);
    // The ends are compared exactly because arrow_path overwrites them with the given points after
    // computing the curve.
    EXPECT_EQ(curve.front(), (PtF{0, 0}));
    EXPECT_EQ(curve.back(), (PtF{96, 0}));
    // 49 points make 48 steps, so index 24 is exactly t = 0.5, with weights 0.25, 0.5 and 0.25: x
    // = 0.5 * 48 + 0.25 * 96 = 48 and y = 0.5 * 48 = 24.
    EXPECT_PT(curve[24], 48, 24);  // t = 0.5
}

TEST(ShortenPolyline, Cases) {
    struct Case {
        const char* name;
        std::vector<PtF> in;
        float distance;
        std::vector<PtF> want;
    };
    // Across the corner, the last segment uses up 5 of the 8 and is dropped, and the remaining 3
    // shorten the first from 10 to 7. A distance equal to a segment's length drops that segment
    // too. Duplicate end points form a segment of length 0, which is removed before any division
    // by its length.
    const Case cases[] = {
        {"partial cut", {{0, 0}, {10, 0}}, 4, {{0, 0}, {6, 0}}},
        {"whole length keeps one point", {{0, 0}, {10, 0}}, 10, {{0, 0}}},
        {"beyond the length keeps one point", {{0, 0}, {10, 0}}, 25, {{0, 0}}},
        {"across a corner", {{0, 0}, {10, 0}, {10, 5}}, 8, {{0, 0}, {7, 0}}},
        {"zero distance", {{0, 0}, {10, 0}}, 0, {{0, 0}, {10, 0}}},
        {"single point", {{3, 3}}, 5, {{3, 3}}},
        {"duplicate end points", {{0, 0}, {10, 0}, {10, 0}}, 2, {{0, 0}, {8, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PtF> pts = c.in;
        shorten_polyline(pts, c.distance);
        // Fatal, because the loop below indexes both vectors by the same i.
        ASSERT_EQ(pts.size(), c.want.size());
        for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_PT(pts[i], c.want[i].x, c.want[i].y);
    }
}

// The triangle's inset equals its head length, here capped at 10, so the cut consumes the only
// segment and leaves the starting point. Code that strokes a shaft must therefore accept a single
// point.
TEST(ArrowGeometry, ShortTriangleArrowKeepsOnlyItsHead) {
    // Shorter than its head length (2 * 3.2 + 8 = 14.4): the head takes the whole path.
    const auto g = arrow_geometry({0, 0}, {10, 0}, std::nullopt, 2, ArrowHead::Triangle, false);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->shaft.size(), 1u);
    EXPECT_PT(g->shaft[0], 0, 0);
}

TEST(CalloutTail, Cases) {
    const RectF box{0, 0, 200, 100};
    struct Case {
        const char* name;
        RectF rect;
        PtF tail;
        std::optional<std::pair<PtF, PtF>> want;
    };
    // For the 200 by 100 box the corner allowance is 16 and half the base is 14, so the base
    // centre on the right side may range from 30 to 70. A tail at (300, 95) crosses that side at
    // 50 + 45 * 100 / 200 = 72.5, which is clamped to 70 and gives 56 to 84. In the 20 by 12 box
    // the range would run from 7 to 5, so it is ignored and the centre stays at 6.
    const Case cases[] = {
        {"right side", box, {300, 50}, std::pair{PtF{199, 36}, PtF{199, 64}}},
        {"below", box, {100, 300}, std::pair{PtF{86, 99}, PtF{114, 99}}},
        {"right side, crossing clamped to hi", box, {300, 95}, std::pair{PtF{199, 56}, PtF{199, 84}}},
        {"left side", box, {-100, 50}, std::pair{PtF{1, 36}, PtF{1, 64}}},
        {"above", box, {100, -300}, std::pair{PtF{86, 1}, PtF{114, 1}}},
        {"inside", box, {50, 50}, std::nullopt},
        {"on the edge", box, {200, 100}, std::nullopt},
        {"non-finite tail", box, {kNaN, 500}, std::nullopt},
        {"box under a pixel", {0, 0, 0.5f, 100}, {300, 50}, std::nullopt},
        // Too short for the corners: the base stays centred.
        {"small box", {0, 0, 20, 12}, {100, 11}, std::pair{PtF{19, 3}, PtF{19, 9}}},
        {"crossing clamped into a short side", {0, 0, 20, 20}, {100, 18}, std::pair{PtF{19, 6}, PtF{19, 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = callout_tail(c.rect, c.tail);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        // Cases that expect no tail end here, since neither optional holds a value to read.
        if (!got) continue;
        EXPECT_PT(got->first, c.want->first.x, c.want->first.y);
        EXPECT_PT(got->second, c.want->second.x, c.want->second.y);
    }
}

}  // namespace
}  // namespace qm::annotate
