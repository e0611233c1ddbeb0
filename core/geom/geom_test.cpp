// Tests of the shared geometric operations: float to pixel rectangles and intersection.
#include "core/geom/geom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm {

void PrintTo(const PxRect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")"; }

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(RectFToPx, Cases) {
    struct Case {
        RectF in;
        PxRect want;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 10, 10}, {0, 0, 11, 11}},
        {{0, 0, 10, 10}, {0, 0, 10, 10}},
        {{-0.5f, -1.5f, 1, 1}, {-1, -2, 2, 2}},
        // Not normalised: a negative size stays negative.
        {{10, 0, -5, 5}, {10, 0, -5, 5}},
        // Clamped to 2^29 on both sides; NaN becomes 0.
        {{1e10f, 0, 1, 1}, {536870912, 0, 0, 1}},
        {{-1e10f, 0, 1, 1}, {-536870912, 0, 0, 1}},
        {{kNaN, kNaN, 4, 4}, {0, 0, 0, 0}},
        {{0, 0, kInf, -kInf}, {0, 0, 536870912, -536870912}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.w << "," << c.in.h);
        EXPECT_EQ(c.in.to_px(), c.want);
    }
}

TEST(RectFNormalized, FlipsNegativeSizes) {
    EXPECT_EQ((RectF{10, 20, -4, -6}.normalized()), (RectF{6, 14, 4, 6}));
    EXPECT_EQ((RectF{1, 2, 3, 4}.normalized()), (RectF{1, 2, 3, 4}));
}

TEST(PxRectIntersect, Cases) {
    struct Case {
        PxRect a, b;
        std::optional<PxRect> want;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, PxRect{5, 5, 5, 5}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, std::nullopt},  // touching edges
        {{0, 0, 10, 10}, {10, 10, 5, 5}, std::nullopt},  // touching corners
        {{0, 0, 10, 10}, {2, 3, 0, 4}, std::nullopt},    // empty
        {{0, 0, 10, 10}, {2, 3, 4, 5}, PxRect{2, 3, 4, 5}},
        {{-5, -5, 10, 10}, {0, 0, 10, 10}, PxRect{0, 0, 5, 5}},
        // Edges past the 32-bit range do not wrap around.
        {{2147483000, 0, 2000, 10}, {2147483100, 0, 100, 10}, PxRect{2147483100, 0, 100, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersect(c.b), c.want);
        EXPECT_EQ(c.b.intersect(c.a), c.want);
    }
}

}  // namespace
}  // namespace qm
