// The view and the region: zoom limits, keeping the region on screen, placing a given image,
// monitor look-ups and toolbar placement; dragging, resizing, nudging and committing a region.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::Session;

// Zooming keeps the anchor in place: in the first row point 100 lands at 100 * 1.25 - 25 = 100.
// Taken literally, 0.98 would give an offset of 2, but the identity is expected. The limits depend
// on base: both minimum rows come to base * scale = 0.25, while the maximum is 16 for base 0.5 and
// 1 for base 10.
TEST(View, ClampZoom) {
    struct Case {
        ViewTransform view;
        PtF anchor;
        float factor, base;
        ViewTransform want;
    } cases[] = {
        {{0, 0, 1}, {100, 100}, 1.25f, 1, {-25, -25, 1.25f}},
        {{0, 0, 1}, {100, 100}, 0.98f, 1, {0, 0, 1}},        // within 0.03 of 1: the identity
        {{0, 0, 1}, {0, 0}, 100, 0.5f, {0, 0, 16}},          // base 0.5: up to 16
        {{0, 0, 1}, {0, 0}, 0.01f, 0.5f, {0, 0, 0.5f}},      // ... and down to 0.5
        {{0, 0, 1}, {0, 0}, 0.001f, 10, {0, 0, 0.025f}},     // base 10: down to 0.025
        {{0, 0, 1}, {0, 0}, 100, 10, {0, 0, 1}},             // ... and at most 1
    };
    for (const auto& c : cases) {
        const ViewTransform v = clamp_zoom(c.view, c.anchor, c.factor, c.base);
        EXPECT_NEAR(v.scale, c.want.scale, 1e-5) << c.factor << " " << c.base;
        EXPECT_NEAR(v.ox, c.want.ox, 1e-4);
        EXPECT_NEAR(v.oy, c.want.oy, 1e-4);
    }
}

TEST(View, SetViewKeepsPartOfTheRegionOnItsMonitor) {
    auto s = Session::capture(1920, 1080);
    Overlay& ov = **s;
    ov.set_view(ViewTransform{0.005f, -0.005f, 1.00005f});
    // Compared exactly, so rounding a view this close to the identity, or resetting it to zero
    // offset, would fail here.
    EXPECT_EQ(ov.view_offset, (PtF{0.005f, -0.005f})) << "near-identity views are stored as they are";
    ov.set_region(PxRect{300, 300, 200, 100});
    ov.set_view(ViewTransform{-1000, 0, 1});
    // The region spans x 300 to 500, so an offset of -436 puts its right edge at 500 - 436 = 64.
    // The requested -1000 would have pushed it off the left side.
    EXPECT_FLOAT_EQ(ov.view_offset.x, -436) << "the region's right 64 pixels stay on the monitor";
    // Returns to the identity first, so that the next offset is asked for from a plain view with
    // the smaller region.
    ov.set_view(ViewTransform{});
    ov.set_region(PxRect{300, 300, 40, 40});
    ov.set_view(ViewTransform{-1000, 0, 1});
    // Only 40 pixels exist to keep, so the limit is the region's own width: 300 - 300 = 0 puts its
    // left edge exactly on the monitor's.
    EXPECT_FLOAT_EQ(ov.view_offset.x, -300) << "a region narrower than 64 stays wholly visible";
}

// The scale fits the image into 90 % of H: 900 / 3000 = 0.3 in the first row. The position centres
// it across the monitor and within H: (1920 - 1200) / 2 = 360 and (1000 - 900) / 2 = 50. In the
// last row 45 / 20 would enlarge the image, so the scale stops at 1 and y is (50 - 20) / 2 = 15.
TEST(View, FitViewPlacesAGivenImage) {
    struct Case {
        uint32_t w, h, mon_h;
        float scale;
        PtF pos;
    } cases[] = {
        {4000, 3000, 1080, 0.3f, {360, 50}},  // H = 1000: 1200 x 900 centred in the top 1000 pixels
        {100, 100, 1080, 1.0f, {910, 450}},   // never enlarged
        {100, 20, 100, 1.0f, {910, 15}},      // a 100-pixel monitor gives H = 50, not 20
    };
    for (const auto& c : cases) {
        auto s = Session::edit(c.w, c.h);
        Overlay& ov = **s;
        ov.monitors = {MonitorRect{0, 0, 1920, int32_t(c.mon_h), 1}};
        // The point 10,10 lies on the single monitor in each row, the 100-pixel one included.
        ov.capture_cursor[0] = ov.capture_cursor[1] = 10;
        ov.fit_view(c.w, c.h);
        // 0.3 has no exact float value, hence the tolerance; the expected positions are whole
        // numbers and are compared exactly.
        EXPECT_NEAR(ov.image_scale, c.scale, 1e-6) << c.w;
        EXPECT_EQ(ov.image_pos, c.pos) << c.w;
        EXPECT_EQ(ov.image_crop, (PxRect{0, 0, int32_t(c.w), int32_t(c.h)}));
    }
}

TEST(View, MonitorContainingAndPanelPlacement) {
    const std::vector<PxRect> mons = {{0, 0, 100, 100}, {100, 0, 100, 100}};
    const std::vector<PxRect> apart = {{0, 0, 100, 100}, {120, 0, 100, 100}};
    // The box spans x 60 to 160 and covers 40 pixels of each monitor, because the gap from 100 to
    // 120 belongs to neither. On the adjoining pair it would cover 40 and 60, which is no tie.
    EXPECT_EQ(monitor_containing(apart, {60, 10}, {100, 10}), (PxRect{120, 0, 100, 100})) << "equal overlap: the later";
    EXPECT_EQ(monitor_containing(mons, {-500, 500}, {10, 10}), (PxRect{0, 0, 100, 100})) << "off every monitor: the nearest";
    EXPECT_EQ(monitor_containing({}, {0, 0}, {1, 1}), std::nullopt);

    auto s = Session::capture(1920, 1080);
    Overlay& ov = **s;
    ov.monitors = {MonitorRect{0, 0, 800, 600, 1}};
    const PanelPlacement p = ov.place_panel(PtF{5000, 5000}, 1, PxRect{10, 10, 10, 10});
    // Both bars share one x, and the second starts 54 pixels below the first.
    EXPECT_EQ(p.second, (PtF{p.first.x, p.first.y + 8 + 46})) << "a narrow monitor stacks the bars";
    ov.monitors = {MonitorRect{0, 0, 500, 600, 1}};
    EXPECT_EQ(ov.place_panel(PtF{300, 100}, 1, PxRect{10, 10, 10, 10}).first.x, 8) << "too wide: at the left margin";
}

// Shapes are stored relative to the region's corner. Moving that corner from 100,100 to 110,90
// must shift them by -10,+10 for them to stay over the same pixels, so the rectangle at 10,10 is
// expected at 0,20.
TEST(View, ShiftDocumentMovesUndoSnapshotsAndTheClipboard) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.set_region(PxRect{100, 100, 200, 200});
    ov.add_shape(ShapeKind::Rect{RectF{10, 10, 20, 20}, 0}, test::red());
    ov.copy_shapes();
    // Added after the copy, this line gives undo a snapshot that holds the rectangle alone, taken
    // before the region moves.
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, test::red());
    ov.set_region(PxRect{110, 90, 200, 200});
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{0, 20, 20, 20}));
    EXPECT_EQ(ov.clipboard_shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{0, 20, 20, 20}));
    // Restores that older snapshot; had set_region shifted only the live document, the rectangle
    // would come back at 10,10.
    ov.undo_step();
    ASSERT_EQ(ov.doc.shapes.size(), 1u);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{0, 20, 20, 20})) << "no jump after undo";
}

// With an aspect, the side that needs the larger rectangle leads: 100 x 10 at 16:9 becomes 100 x
// 56 (56.25 cut to whole pixels), and 10 x 90 becomes 160 x 90. The bounds then limit both sides
// together: starting at 990 leaves 10 pixels of width, so the square is 10 x 10 although the drag
// was far longer.
TEST(Region, RectFromDrag) {
    using selection::Aspect;
    const PxRect b{0, 0, 1000, 1000};
    struct Case {
        int32_t x0, y0, x1, y1;
        Aspect aspect;
        PxRect want;
    } cases[] = {
        {100, 100, 50, 180, std::nullopt, {50, 100, 50, 80}},
        {0, 0, 100, 10, std::pair{16u, 9u}, {0, 0, 100, 56}},
        {0, 0, 10, 90, std::pair{16u, 9u}, {0, 0, 160, 90}},
        {990, 10, 1200, 300, std::pair{1u, 1u}, {990, 10, 10, 10}},
        {100, 100, 50, 180, std::pair{0u, 9u}, {50, 100, 50, 80}},  // a zero ratio is no aspect
    };
    for (const auto& c : cases)
        EXPECT_EQ(selection::rect_from_drag(c.x0, c.y0, c.x1, c.y1, b, c.aspect), c.want) << c.x1 << "," << c.y1;
}

TEST(Region, ResizeByHandle) {
    // Handle 3 moves the right edge alone. Pulled from 300 to 50, it passes the left edge at 100,
    // which leaves 50 to 100; the pointer's y is ignored.
    EXPECT_EQ(selection::resize_by_handle({100, 100, 200, 100}, 3, 50, 150, {0, 0, 1000, 1000}, std::nullopt),
              (PxRect{50, 100, 50, 100}))
        << "crossed edges are re-ordered";
    // Handle 5 moves the bottom edge: a height of 200 at 2:1 asks for a width of 400, but the
    // bounds have 300, so the height follows down to 150.
    EXPECT_EQ(selection::resize_by_handle({0, 0, 100, 50}, 5, 0, 200, {0, 0, 300, 1000}, std::pair{2u, 1u}),
              (PxRect{0, 0, 300, 150}))
        << "too wide for the bounds: the bounds' width, anchored at the top";
    // Handle 4 moves the bottom right corner. Dropped on the opposite corner it still leaves one
    // pixel each way, not an empty rectangle.
    EXPECT_EQ(selection::resize_by_handle({10, 10, 50, 50}, 4, 10, 10, {0, 0, 100, 100}, std::nullopt), (PxRect{10, 10, 1, 1}));
}

TEST(Region, ApplyDragSnapsToRecordedEdges) {
    const RegionStack stack{{PxRect{0, 0, 500, 500}, PxRect{100, 100, 200, 200}}, PxRect{100, 100, 200, 200}};
    const PxRect bounds{0, 0, 1000, 1000};
    // The recorded region 100 + 200 has its right edge at 300. The pointer at 297 is 3 away,
    // within the reach of 6, and snaps; at 293 it is 7 away and the edge stays under the pointer.
    EXPECT_EQ(selection::apply_drag(stack, {100, 100, 150, 150}, 3, 297, 150, bounds, std::nullopt, 6).right(), 300);
    EXPECT_EQ(selection::apply_drag(stack, {100, 100, 150, 150}, 3, 293, 150, bounds, std::nullopt, 6).right(), 293);
}

TEST(Region, NudgeAndClamp) {
    auto s = Session::capture();
    const Overlay& ov = **s;
    // A move against the border stops there and keeps the size; it does not cut the region.
    EXPECT_EQ(ov.nudge_region({0, 0, 50, 50}, {0, 0, 800, 600}, -1, 0, 10, false), (PxRect{0, 0, 50, 50}));
    // With the last argument true the step changes the size instead: 5 - 10 would be negative, so
    // each side stops at 1.
    EXPECT_EQ(ov.nudge_region({0, 0, 5, 5}, {0, 0, 800, 600}, -1, -1, 10, true), (PxRect{0, 0, 1, 1}));
    EXPECT_EQ(clamp_rect({-10, -10, 5000, 5000}, {0, 0, 800, 600}), (PxRect{0, 0, 800, 600}));
}

TEST(Region, CommitRegion) {
    {
        auto s = Session::capture(1920, 1080);
        s->ov->magnifier_source = RectF{1, 1, 10, 10};
        s->ov->magnifier_hover = PtF{5, 5};
        // The region is moved inside the screen at full size, not cut to the 80 x 80 part that was
        // visible.
        s->ov->commit_region(PxRect{-20, -20, 100, 100}, false);
        EXPECT_EQ(s->ov->region, (PxRect{0, 0, 100, 100}));
        EXPECT_FALSE(s->ov->magnifier_source);
        EXPECT_FALSE(s->ov->magnifier_hover);
    }
    {
        auto s = Session::purpose(0, 800, 600, -1920);
        s->ov->commit_region(PxRect{100, 100, 200, 100}, false);
        ASSERT_EQ(s->pushed<cmd::RegionChosen>().size(), 1u);
        // The overlay's origin is at x -1920, so the command and the saved last region carry 100 -
        // 1920 = -1820, in desktop coordinates.
        EXPECT_EQ(s->pushed<cmd::RegionChosen>()[0]->rect, (PxRect{-1820, 100, 200, 100}));
        EXPECT_EQ(s->shell.cfg.capture.last_region, (PxRect{-1820, 100, 200, 100}));
        EXPECT_TRUE(s->ov->close);
    }
    for (const bool arrows : {false, true}) {
        auto s = Session::capture();
        s->ov->copy_text_mode = true;
        s->ov->commit_region(PxRect{10, 10, 50, 50}, arrows);
        EXPECT_EQ(s->ov->pending_finish.has_value(), !arrows) << "copy text finishes only for a region of the mouse";
    }
    struct Instant {
        bool arrows;
        bool others;
        bool opens;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    // Instant opens the editor only for a mouse region that stands alone; an arrow-key region or
    // an existing second region keeps the overlay from doing so.
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.capture.after_region = config::AfterRegion::Instant;
        auto s = Session::capture(800, 600, 0, 0, cfg);
        if (c.others) s->ov->other_regions.push_back(PxRect{0, 0, 5, 5});
        s->ov->commit_region(PxRect{100, 100, 50, 50}, c.arrows);
        EXPECT_EQ(s->pushed<cmd::OpenEditor>().size(), c.opens ? 1u : 0u) << c.arrows << c.others;
    }
}

TEST(Region, CaptureSourceSkipsOwnWindows) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.windows = {WindowEntry{"Doc", "editor", 7, PxRect{0, 0, 400, 400}}};
    ov.zorder = {ZOrderEntry{9, PxRect{0, 0, 200, 200}, true}, ZOrderEntry{7, PxRect{0, 0, 400, 400}, false}};
    // Both windows contain this rectangle, and the flagged entry comes first in the z-order. It
    // ends the search with an empty source; the editor beneath it is not reported.
    EXPECT_EQ(ov.capture_source(PxRect{10, 10, 20, 20}), SourceInfo{}) << "over our own window";
    EXPECT_EQ(ov.capture_source(PxRect{300, 300, 20, 20}).app, "editor");
}

TEST(Region, CapturedCursorIsPlacedOnceWhereARegionTouchesIt) {
    // The cursor is at 500,500 on the screen. A region that misses it leaves it pending, so the
    // later one at 450,450 can still place it, at 500 - 450 = 50 in region coordinates.
    auto s = Session::capture_with_cursor(800, 600, 500, 500);
    Overlay& ov = **s;
    ASSERT_TRUE(ov.cursor_pending);
    ov.commit_region(PxRect{0, 0, 100, 100}, false);
    ov.place_captured_cursor();
    EXPECT_TRUE(ov.doc.shapes.empty()) << "the region does not touch the cursor";
    ov.set_region(PxRect{450, 450, 100, 100});
    ov.place_captured_cursor();
    ASSERT_EQ(ov.doc.shapes.size(), 1u);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Cursor>()->rect, (RectF{50, 50, 16, 16}));
    EXPECT_TRUE(ov.single_selection_matches()) << "selected and noted as kept";
    ov.drop_lone_cursor();
    EXPECT_TRUE(ov.doc.shapes.empty());
    EXPECT_TRUE(ov.cursor_pending) << "a drawing press makes it pending again";
}

}  // namespace
}  // namespace qm::overlay
