// Monitor list ordering, virtual desktop, point lookup and framing.
#include <gtest/gtest.h>

#include "platform/capture/monitors.hpp"

namespace qm::monitors {
namespace {

// Checks the rectangle and lookup functions on hand-built values, with no monitor listing
// involved. The helper here gives each monitor a work area equal to its full rectangle, so tests
// state only a name, a rectangle and the primary flag. Rectangles are x, y, width, height, and the
// expected results treat right and bottom edges as outside.
Monitor mon(std::string name, PxRect r, bool primary = false) {
    Monitor m;
    m.name = std::move(name);
    m.rect = m.work = r;
    m.primary = primary;
    return m;
}

TEST(Monitors, OrderAndVirtualDesktop) {
    std::vector<Monitor> list = {mon("right", {0, 0, 1920, 1080}, true), mon("left", {-1920, 0, 1920, 1080})};
    // Puts the primary monitor last, so the check fails if the sort does nothing. The other
    // monitor lies further left, which shows that the primary flag outranks position.
    std::reverse(list.begin(), list.end());
    sort_monitors(list);
    EXPECT_EQ(list[0].name, "right") << "primary first";
    // The union runs from x = -1920 to 1920, hence a width of 3840.
    EXPECT_EQ(fold_virtual_rect(list, {}), (PxRect{-1920, 0, 3840, 1080}));

    // All four share the left edge 0, so the top edge decides: 0, 0, 500, 900.
    std::vector<Monitor> same_left = {mon("c", {0, 900, 10, 10}), mon("a", {0, 0, 10, 10}), mon("b", {0, 500, 10, 10}),
                                      mon("a2", {0, 0, 10, 10})};
    sort_monitors(same_left);
    EXPECT_EQ(same_left[0].name, "a");
    EXPECT_EQ(same_left[1].name, "a2") << "equal keys keep their order";
    EXPECT_EQ(same_left[2].name, "b");
    EXPECT_EQ(same_left[3].name, "c");

    EXPECT_EQ(fold_virtual_rect({}, PxRect{1, 2, 3, 4}), (PxRect{1, 2, 3, 4}));
    // An empty first rectangle is replaced; an empty later one ignored.
    EXPECT_EQ(fold_virtual_rect({mon("e", {5, 5, 0, 0}), mon("m", {0, 0, 100, 50}), mon("z", {900, 900, 0, 10})}, {}),
              (PxRect{0, 0, 100, 50}));
}

TEST(Monitors, PointLookupExcludesRightAndBottomEdges) {
    std::vector<Monitor> list = {mon("only", {0, 0, 1920, 1080}, true)};
    EXPECT_TRUE(find_monitor_at(list, 0, 0));
    // The last pixel inside is 1919, 1079; one further on either axis is already a miss.
    EXPECT_TRUE(find_monitor_at(list, 1919, 1079));
    EXPECT_FALSE(find_monitor_at(list, 1920, 5));
    EXPECT_FALSE(find_monitor_at(list, 5, 1080));
    EXPECT_FALSE(find_monitor_at({}, 0, 0));
}

TEST(Monitors, UnionPaddedClipped) {
    const std::vector<PxRect> mons = {{0, 0, 1000, 1000}, {1200, 0, 1000, 1000}};
    const std::vector<PxRect> rects = {{100, 100, 50, 50}, {}, {200, 300, 10, 10}};
    // The empty middle rectangle is skipped, or it would pull the box to 0, 0. The others span 100
    // to 210 across and 100 to 310 down; padding by 5 gives 95 to 215 and 95 to 315.
    EXPECT_EQ(union_padded_clipped(rects, {}, 5, mons), (PxRect{95, 95, 120, 220}));
    // Negative padding counts as zero and does not shrink the box.
    EXPECT_EQ(union_padded_clipped(rects, {}, -5, mons), union_padded_clipped(rects, {}, 0, mons));
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{}, {3, 3, 0, 9}}, {}, 5, mons), std::nullopt);
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{5000, 5000, 10, 10}}, {}, 5, mons), std::nullopt);
    // Crossing the desktop's outer edge: cut there.
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{-50, 10, 100, 10}}, {}, 0, mons), (PxRect{0, 10, 50, 10}));
    // Spanning the gap between the monitors: the gap stays inside the box.
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{900, 10, 400, 10}}, {}, 0, mons), (PxRect{900, 10, 400, 10}));
    // Bounds grown by the padding clip the frame; a frame outside them gives none.
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{100, 100, 50, 50}}, PxRect{120, 0, 500, 500}, 4, mons),
              (PxRect{116, 96, 38, 58}));
    // The padded frame spans 96 to 154 and the grown bounds 396 to 414, so nothing is left.
    EXPECT_EQ(union_padded_clipped(std::vector<PxRect>{{100, 100, 50, 50}}, PxRect{400, 400, 10, 10}, 4, mons),
              std::nullopt);
}

TEST(Monitors, HdrLookupIgnoresAsciiCase) {
    const std::vector<HdrState> states = {{"DP-1", 200, true}, {"HDMI-1", 80, false}};
    auto s = find_hdr_state(states, "dp-1");
    EXPECT_TRUE(s.hdr);
    EXPECT_FLOAT_EQ(s.sdr_white_nits, 200);
    auto unknown = find_hdr_state(states, "VGA-9");
    // A name without an entry still gets a usable state: the name asked for, no HDR and 80 nits.
    EXPECT_EQ(unknown.name, "VGA-9");
    EXPECT_FALSE(unknown.hdr);
    EXPECT_FLOAT_EQ(unknown.sdr_white_nits, 80);
}

}  // namespace
}  // namespace qm::monitors
