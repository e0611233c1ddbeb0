// Occlusion geometry.
#include <gtest/gtest.h>

#include "core/geom/occlusion.hpp"

namespace qm::occlusion {
namespace {

const PxRect R{0, 0, 100, 100};

TEST(Occlusion, NoOccluders) {
    EXPECT_EQ(visible_area(R, {}), 10000);
    EXPECT_EQ(largest_visible_rect(R, {}), R);
    EXPECT_EQ(highlight_rects(R, 5, 5, {}), (std::vector<PxRect>{R}));
    EXPECT_TRUE(highlight_rects(R, 100, 5, {}).empty()) << "the right edge is outside";
    EXPECT_TRUE(highlight_rects(R, 5, 100, {}).empty());
    EXPECT_EQ(largest_visible_rect(PxRect{0, 0, 0, 5}, {}), std::nullopt);
}

TEST(Occlusion, LeftHalfCovered) {
    const std::vector<PxRect> occ = {{-20, -10, 70, 200}};
    EXPECT_EQ(visible_area(R, occ), 5000);
    EXPECT_EQ(largest_visible_rect(R, occ), (PxRect{50, 0, 50, 100}));
    EXPECT_EQ(highlight_rects(R, 70, 10, occ), (std::vector<PxRect>{{50, 0, 50, 100}, R}));
    EXPECT_TRUE(highlight_rects(R, 10, 10, occ).empty()) << "point under an occluder";
}

TEST(Occlusion, BandAcrossTheMiddleKeepsTheUpperBand) {
    const std::vector<PxRect> occ = {{0, 40, 100, 20}};
    EXPECT_EQ(largest_visible_rect(R, occ), (PxRect{0, 0, 100, 40}));
}

TEST(Occlusion, HighlightPieceThreshold) {
    // Four visible strips of a one-pixel-high row, 100 pixels in all.
    const PxRect row{0, 0, 103, 1};
    const std::vector<PxRect> exact = {{30, 0, 1, 1}, {56, 0, 1, 1}, {82, 0, 1, 1}};  // 30, 25, 25, 20
    EXPECT_EQ(visible_area(row, exact), 100);
    EXPECT_EQ(highlight_rects(row, 5, 0, exact), (std::vector<PxRect>{{0, 0, 30, 1}, row})) << "0.3 is enough";
    const std::vector<PxRect> below = {{29, 0, 1, 1}, {55, 0, 1, 1}, {81, 0, 1, 1}};  // 29, 25, 25, 21
    EXPECT_EQ(highlight_rects(row, 5, 0, below), (std::vector<PxRect>{row})) << "0.29 is not";
}

TEST(Occlusion, VisiblePieceTiesKeepLeft) {
    const std::vector<PxRect> occ = {{50, 50, 10, 10}};
    // Point left of and above the occluder: left piece 50 x 100 and top piece 100 x 50 are equal.
    EXPECT_EQ(visible_piece_at(R, 10, 10, occ), (PxRect{0, 0, 50, 100}));
    EXPECT_EQ(visible_piece_at(R, 55, 55, occ), std::nullopt);
    EXPECT_EQ(visible_piece_at(R, 10, 10, {}), R);
}

TEST(Occlusion, CandidatesDeduplicateNestedEqualPieces) {
    const std::vector<PxRect> rects = {{10, 10, 20, 20}, {10, 10, 20, 20}, R};
    const auto c = highlight_candidates(rects, 15, 15, {});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, 0u);
    EXPECT_EQ(c[0].second, (PxRect{10, 10, 20, 20}));
    EXPECT_EQ(c[1].first, 2u);
    EXPECT_EQ(c[1].second, R);
    EXPECT_TRUE(highlight_candidates({}, 0, 0, {}).empty());
}

}  // namespace
}  // namespace qm::occlusion
