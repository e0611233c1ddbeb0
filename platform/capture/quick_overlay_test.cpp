// The quick popup's input rules and selection.
#include <gtest/gtest.h>

#include "platform/capture/quick_overlay.hpp"

namespace qm::quick_overlay {
namespace {

TEST(QuickOverlay, DimTableAndBands) {
    const auto d = dim_table();
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[128], 54);
    EXPECT_EQ(d[255], 107);
    EXPECT_EQ(band_rows(1080, 1), 1080u);
    EXPECT_EQ(band_rows(1080, 8), 270u);
    EXPECT_EQ(band_rows(5, 4), 2u);
    EXPECT_EQ(band_rows(5, 0), 2u) << "unknown processor count counts as 4";
    EXPECT_EQ(band_rows(1, 4), 1u);
}

TEST(QuickOverlay, ClickOrDragByThreePixels) {
    struct Case {
        int dx, dy;
        bool drag;
    };
    for (const Case c : {Case{3, 3, false}, Case{-3, 0, false}, Case{4, 0, true}, Case{0, -4, true}}) {
        QuickState s;
        s.drag_start = s.pointer = Point{100, 100};
        s.button_down = true;
        release_button(s, 100 + c.dx, 100 + c.dy);
        EXPECT_FALSE(s.button_down);
        EXPECT_EQ(s.drag_end.has_value(), c.drag) << c.dx << "," << c.dy;
        EXPECT_EQ(s.click.has_value(), !c.drag);
        EXPECT_EQ(s.drag_start.has_value(), c.drag);
        EXPECT_EQ(s.pointer, (Point{100 + c.dx, 100 + c.dy}));
    }
    QuickState idle;
    release_button(idle, 5, 6);
    EXPECT_EQ(idle.pointer, (Point{5, 6}));
    EXPECT_FALSE(idle.click) << "no press, no click";
}

TEST(QuickOverlay, CaptureLoss) {
    QuickState s;
    s.drag_start = Point{10, 10};
    s.pointer = Point{40, 10};
    s.button_down = true;
    EXPECT_EQ(on_capture_lost(s, true), (Point{40, 10}));
    EXPECT_TRUE(s.button_down) << "still held: the press goes on";
    EXPECT_EQ(on_capture_lost(s, false), (Point{40, 10}));
    EXPECT_FALSE(s.button_down);
    EXPECT_EQ(s.drag_end, (Point{40, 10}));
}

TEST(QuickOverlay, SelectionRectangles) {
    const std::vector<PxRect> rects = {{5000, 5000, 100, 100}, {-50, -50, 200, 200}, {0, 0, 640, 480}};
    const Point origin{100, 100};  // the popup's screen position
    QuickState s;
    // Hover over a window that lies wholly outside the popup: nothing, and no further window tried.
    EXPECT_EQ(selection_rect(s, {{0, 0, 95, 95}, {0, 0, 640, 480}}, origin, 300, 200, -10, -10), std::nullopt);
    // Hover: the first window under the point, clipped to the popup.
    EXPECT_EQ(selection_rect(s, rects, origin, 300, 200, 10, 10), (PxRect{0, 0, 50, 50}));
    // A press with no movement: 1 x 1 with a border.
    s.drag_start = s.pointer = Point{150, 150};
    s.button_down = true;
    EXPECT_EQ(selection_rect(s, rects, origin, 300, 200, 50, 50), (PxRect{50, 50, 1, 1}));
    EXPECT_TRUE(draws_border(s));
    EXPECT_EQ(selection_rect(s, rects, origin, 300, 200, 40, 70), (PxRect{40, 50, 11, 21}));
    release_button(s, 140, 170);
    EXPECT_EQ(selection_rect(s, rects, origin, 300, 200, 0, 0), (PxRect{40, 50, 11, 21})) << "the finished drag stays";
    // After a click the window under the pointer shows, without a border.
    QuickState c;
    c.drag_start = Point{150, 150};
    c.button_down = true;
    release_button(c, 151, 151);
    EXPECT_FALSE(draws_border(c));
    EXPECT_EQ(selection_rect(c, rects, origin, 300, 200, 10, 10), (PxRect{0, 0, 50, 50}));
}

}  // namespace
}  // namespace qm::quick_overlay
