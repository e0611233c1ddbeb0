// The pointer through whole frames: regions drawn, moved, resized and added, shapes drawn,
// moved and resized, the rubber band, the view gestures and the press routing.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

TEST(Pointer, RegionDrawClickAndAspect) {
    // Each click's move and press reach the overlay in one pass, as they do on a busy machine.
    const std::vector<ZOrderEntry> windows = {{7, PxRect{50, 60, 70, 80}}, {8, PxRect{400, 0, 400, 600}}};
    // The windows leave (300, 300) uncovered, so the first click has just the monitor to take.
    auto s = Session::capture(800, 600, 0, 0, {}, windows);
    s->click(300, 300);
    EXPECT_EQ(s->ov->region, (PxRect{0, 0, 800, 600})) << "a click over the desktop takes the monitor under it";
    auto w = Session::capture(800, 600, 0, 0, {}, windows);
    w->click(60, 70);
    EXPECT_EQ(w->ov->region, (PxRect{50, 60, 70, 80})) << "a first click takes the window under it before any hover pass";
    auto late = Session::capture(800, 600, 0, 0, {}, windows);
    late->move(300, 300, {}, false);
    EXPECT_EQ(late->ov->hover_rect, (PxRect{0, 0, 800, 600}));
    late->click(500, 300);
    EXPECT_EQ(late->ov->region, (PxRect{400, 0, 400, 600})) << "the window under the click, not the last hover pass's";

    auto sq = Session::capture();
    // The drag spans 60 by 30, and the shorter side grows to match the longer.
    sq->drag(100, 100, 160, 130, Mods{.shift = true});
    EXPECT_EQ(sq->ov->region, (PxRect{100, 100, 60, 60})) << "Shift draws a square";
    auto lock = Session::capture();
    // A 100 by 100 drag under a 2:1 lock keeps its height and widens to 200.
    lock->ov->aspect_lock = {true, 2, 1};
    lock->drag(100, 100, 200, 200);
    EXPECT_EQ(lock->ov->region, (PxRect{100, 100, 200, 100}));
}

TEST(Pointer, SpaceMovesTheRectangleBeingDrawn) {
    auto s = Session::capture();
    s->press(100, 100);
    s->move(150, 150);
    FrameInput f;
    f.primary_down = true;
    f.space_down = true;
    // The rectangle is 50 by 50 when space goes down. The pointer then moves by (20, 10), which
    // shifts the origin from (100, 100) to (120, 110) and leaves the size alone.
    s->frame(f, PtF{170, 160});
    s->release(170, 160);
    EXPECT_EQ(s->ov->region, (PxRect{120, 110, 50, 50}));
}

TEST(Pointer, UntouchedCaptureRegionMovesAndStaysOnTheDesktop) {
    auto s = Session::capture(800, 600);
    Overlay& ov = **s;
    ov.commit_region(PxRect{100, 100, 200, 100}, false);
    // Moving 850 to the right would leave the desktop, so x stops at 800 - 200 = 600.
    s->drag(150, 150, 1000, 150);
    EXPECT_EQ(ov.region, (PxRect{600, 100, 200, 100}));
}

TEST(Pointer, RegionHandleResizeSnapsUnlessAlt) {
    auto s = Session::capture(800, 600);
    Overlay& ov = **s;
    ov.commit_region(PxRect{100, 100, 100, 100}, false);
    ov.region_stacks.push_back(RegionStack{{PxRect{0, 0, 400, 400}, PxRect{100, 100, 203, 100}}, PxRect{100, 100, 100, 100}});
    // The press lands on the middle of the right edge. Dragged to 298, it is 5 short of the
    // element edge at 100 + 203 = 303, which is close enough to snap.
    s->drag(200, 150, 298, 150);
    EXPECT_EQ(ov.region->right(), 303) << "snapped to the element's edge";
    ov.set_region(PxRect{100, 100, 100, 100});
    ov.region_stacks.push_back(RegionStack{{PxRect{100, 100, 203, 100}}, PxRect{100, 100, 100, 100}});
    // The same drag from the same starting region, so Alt is what makes the difference.
    s->drag(200, 150, 298, 150, Mods{.alt = true});
    EXPECT_EQ(ov.region->right(), 298);
}

TEST(Pointer, AddingRegions) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    s->drag(300, 300, 400, 380, Mods{.shift = true});
    EXPECT_EQ(ov.other_regions.size(), 1u);
    EXPECT_EQ(ov.region, (PxRect{300, 300, 100, 80})) << "Shift adds a region, not a square";
    // The press falls inside the first region, so the two trade places instead of a new one being
    // drawn.
    s->click(20, 20);
    EXPECT_EQ(ov.region, (PxRect{10, 10, 100, 100})) << "a press on another region makes it current";
    EXPECT_EQ(ov.other_regions.back(), (PxRect{300, 300, 100, 80}));
    // The press parks the current region in the list before drawing. As the click draws nothing,
    // that entry has to come out again, which keeps the count at 1.
    s->click(600, 500, Mods{.shift = true});
    EXPECT_EQ(ov.other_regions.size(), 1u) << "an add-region click that makes nothing puts the list back";
    // A line is a real annotation, unlike a lone captured cursor, so the next attempt to add a
    // region is refused with a notice.
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, red());
    s->drag(600, 500, 650, 550, Mods{.shift = true});
    EXPECT_EQ(ov.other_regions.size(), 1u);
    EXPECT_EQ(ov.notice->first, "Add Regions Before Annotating");
}

TEST(Pointer, DrawingShapes) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{100, 100, 300, 300}, false);
    s->key(Key::R);
    // Shapes are stored relative to the region, whose corner is at (100, 100), so a press at 150
    // is stored as 50.
    s->drag(150, 150, 250, 200);
    ASSERT_EQ(ov.doc.shapes.size(), 1u);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{50, 50, 100, 50}));
    EXPECT_EQ(ov.undo.undo.size(), 1u);
    EXPECT_EQ(ov.last_tool, Tool::Rect);

    s->key(Key::P);
    s->press(120, 120);
    // The moves reach x 130, 140 and 150, and together with the press at 120 they give four
    // distinct points. The release repeats the last position and adds none.
    for (int i = 1; i <= 3; ++i) s->move(120 + 10.0f * i, 120);
    s->release(150, 120);
    ASSERT_EQ(ov.doc.shapes.size(), 2u);
    EXPECT_EQ(ov.doc.shapes[1].kind.get_if<ShapeKind::Pen>()->points.size(), 2u * 3 + 2) << "4 kept points smoothed";

    s->key(Key::N);
    s->click(300, 300);
    // The second press is far enough from the first step to place another, and the number counts
    // up from the document.
    s->click(350, 300);
    EXPECT_EQ(ov.doc.shapes.back().kind.get_if<ShapeKind::Step>()->n, 2u);

    s->key(Key::M);
    // Alt turns off guide snapping, so the dragged sizes are exact and the limit of 6 per side is
    // what gets tested.
    s->drag(120, 250, 125, 270, Mods{.alt = true});
    EXPECT_FALSE(ov.magnifier_source) << "5 x 20 is too small";
    s->drag(120, 250, 130, 260, Mods{.alt = true});
    ASSERT_TRUE(ov.magnifier_source);
    s->move(200, 200, {}, false);
    EXPECT_TRUE(ov.magnifier_hover) << "the placement follows the pointer";
    s->click(200, 200);
    EXPECT_FALSE(ov.magnifier_hover) << "and is gone once placed";
    const auto* m = ov.doc.shapes.back().kind.get_if<ShapeKind::Magnifier>();
    ASSERT_TRUE(m);
    // The click is at (100, 100) in region coordinates, and a 48 wide lens centred there starts at
    // 100 - 24 = 76.
    EXPECT_EQ(m->dest, (RectF{76, 76, 48, 48}));
    EXPECT_TRUE(m->circular);
}

TEST(Pointer, HighlighterShiftSwapsBoxAndStroke) {
    for (const bool box_setting : {false, true}) {
        auto s = Session::capture();
        Overlay& ov = **s;
        ov.commit_region(PxRect{0, 0, 300, 300}, false);
        ov.highlighter_box = box_setting;
        s->key(Key::H);
        // Shift is held in both rounds while the setting changes, so one round must give a box and
        // the other a stroke.
        s->drag(10, 10, 60, 40, Mods{.shift = true});
        ASSERT_EQ(ov.doc.shapes.size(), 1u);
        EXPECT_EQ(ov.doc.shapes[0].kind.is<ShapeKind::HighlightBox>(), !box_setting);
    }
}

TEST(Pointer, MovingAndResizingShapes) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 400, 400}, false);
    ov.add_shape(ShapeKind::Rect{RectF{100, 100, 50, 50}, 0}, Style{{1, 1, 1, 255}, 2, Color{1, 1, 1, 255}, false});
    ov.selection.clear();
    const std::size_t steps = ov.undo.undo.size();
    s->click(125, 125);
    EXPECT_EQ(ov.selection.size(), 1u);
    EXPECT_EQ(ov.undo.undo.size(), steps) << "a click changes nothing";
    // The click above selected the shape. A Shift press on a selected shape would take it out of
    // the selection instead of dragging it.
    ov.selection.clear();
    // The pointer moves by (38, 6). Shift keeps the larger axis, so x goes from 100 to 138 and y
    // stays.
    s->drag(125, 125, 163, 131, Mods{.alt = true, .shift = true});
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{138, 100, 50, 50})) << "Shift: one axis";
    EXPECT_EQ(ov.undo.undo.size(), steps + 1);
    // After the move the bottom right corner is at (188, 150). Pulling it by (12, 20) turns 50 by
    // 50 into 62 by 70 with the origin fixed.
    s->drag(188, 150, 200, 170, Mods{.alt = true});
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{138, 100, 62, 70})) << "the corner handle";
    s->press(200, 170);
    s->move(260, 260);
    // Escape arrives while the button is still down, so the shape must return to its state at the
    // press.
    s->key(Key::Escape);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Rect>()->rect, (RectF{138, 100, 62, 70})) << "Esc restores";
}

TEST(Pointer, Marquee) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Rect{RectF{10, 10, 20, 20}, 0}, red());
    ov.add_shape(ShapeKind::Rect{RectF{100, 100, 20, 20}, 0}, red());
    const PtF o = ov.image_pos;
    // Drawn from right to left, so the band has to work with a negative width. It encloses the
    // first rectangle but stays clear of the second.
    s->drag(o.x + 40, o.y + 5, o.x + 2, o.y + 50);
    EXPECT_EQ(ov.selection, std::vector<uint64_t>{ov.doc.shapes[0].id});
    s->drag(o.x + 90, o.y + 90, o.x + 130, o.y + 130, Mods{.shift = true});
    EXPECT_EQ(ov.selection.size(), 2u) << "Shift adds";
    // An unshifted press on empty canvas starts a new rubber band, which clears the selection at
    // the press.
    s->click(o.x + 300, o.y + 250);
    EXPECT_TRUE(ov.selection.empty()) << "a click on nothing clears";
}

TEST(Pointer, ViewGestures) {
    auto s = Session::capture(1920, 1080);
    Overlay& ov = **s;
    FrameInput wheel;
    wheel.events.push_back(FrameEvent::wheel(PtF{0, 3}));
    s->frame(wheel, PtF{500, 500});
    EXPECT_FLOAT_EQ(ov.view_scale, 1) << "no region: no zoom";
    ov.commit_region(PxRect{400, 400, 200, 200}, false);
    s->frame(wheel);
    EXPECT_EQ(ov.view_offset, (PtF{0, 0})) << "plain wheel on the identity view does nothing";
    FrameInput zoom;
    zoom.mods.ctrl = true;
    // Two lines at 1.1 each give 1.21. Keeping the point at 500 in place takes an offset of 500 -
    // 605 = -105.
    zoom.events.push_back(FrameEvent::wheel(PtF{0, 2}, Mods{.ctrl = true}));
    s->frame(zoom);
    EXPECT_NEAR(ov.view_scale, 1.21f, 1e-5) << "1.1 per line";
    EXPECT_NEAR(ov.view_offset.x, 500 - 500 * 1.21f, 1e-3) << "the point under the pointer stays";
    FrameInput shift = wheel;
    shift.mods.shift = true;
    const PtF before = ov.view_offset;
    s->frame(shift);
    // Three lines at 40 each make the 120.
    EXPECT_NEAR(ov.view_offset.x, before.x + 120, 1e-3) << "Shift scrolls sideways";
    // The sideways scroll left the offset at 15, so undoing the zoom alone would not bring it to
    // zero. The zero checked below shows that the whole view is reset.
    zoom.events[0].delta = PtF{0, -2};
    s->frame(zoom);
    EXPECT_FLOAT_EQ(ov.view_scale, 1) << "back within 0.03 of 1: the identity";
    EXPECT_EQ(ov.view_offset, (PtF{0, 0}));
}

TEST(Pointer, TrayDoubleClickAndPanels) {
    // Built by hand because the test sets the tray flag and the mouse position in the start data
    // before the overlay exists.
    auto s = std::make_unique<Session>();
    OverlayStart st;
    st.grab.image = test::gradient(800, 600);
    st.grab.rect = PxRect{0, 0, 800, 600};
    st.grab.mouse[0] = 700;
    st.grab.mouse[1] = 590;
    st.opened_by_tray_click = true;
    s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
    s->ports.advance(std::chrono::milliseconds(300));
    // A click 300 ms later and a few pixels from the recorded mouse position counts as the second
    // half of a double click. The overlay closes and sends its cancel before the tray command.
    s->click(705, 596);
    EXPECT_TRUE(s->ov->close);
    ASSERT_EQ(s->shell.outbox.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<cmd::Cancelled>(s->shell.outbox[0]));
    EXPECT_TRUE(std::holds_alternative<cmd::TrayDoubleClick>(s->shell.outbox[1]));

    auto p = Session::capture();
    // The press happens over a panel, but the move and release happen on the canvas. They must not
    // be taken for a drag.
    FrameInput over;
    over.over_panel = true;
    over.primary_down = true;
    over.events.push_back(FrameEvent::button_event(Button::Primary, true, 1));
    p->frame(over, PtF{100, 100});
    p->move(300, 300);
    p->release(300, 300);
    EXPECT_FALSE(p->ov->region) << "a press on a panel starts nothing on the canvas";
}

TEST(Pointer, PickColourCopiesAndEnds) {
    auto s = Session::purpose(4);
    s->shell.cfg.editor.picker_format = "rgb";
    s->click(10, 20);
    EXPECT_EQ(s->ports.copied, std::vector<std::string>{"rgb(10, 20, 30)"});
    ASSERT_EQ(s->shell.outbox.size(), 2u);
    EXPECT_EQ(std::get<cmd::Notify>(s->shell.outbox[0]).body, "rgb(10, 20, 30)");
    EXPECT_TRUE(std::holds_alternative<cmd::Cancelled>(s->shell.outbox[1]));
    // The recent list keeps hex whatever the copy format is: 10, 20 and 30 are 0A, 14 and 1E.
    EXPECT_EQ(s->shell.cfg.editor.picker_recent, std::vector<std::string>{"#0A141E"});
}

TEST(Pointer, LostReleaseEndsTheDrag) {
    auto s = Session::capture();
    s->press(10, 10);
    s->move(100, 100);
    s->frame({}, PtF{120, 120});  // no button activity at all: the release was lost outside
    EXPECT_TRUE(s->ov->interaction.idle());
    // The frame that notices the lost release still supplies the final corner, so the region runs
    // from 10 to 120 rather than stopping at the last move.
    EXPECT_EQ(s->ov->region, (PxRect{10, 10, 110, 110}));
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

TEST(Frame, PanelsActAtTheEndOfTheFrameAndTheWindowUncloaksAfterTwoFrames) {
    auto s = test::Session::capture();
    Overlay& ov = **s;
    ov.on_created();
    // The extra pass is requested until two frames have been presented. The third after_frame must
    // add no mark, which the exact list below checks.
    EXPECT_TRUE(ov.wants_extra_pass());
    ov.after_frame();
    EXPECT_TRUE(ov.wants_extra_pass()) << "never after the first frame";
    ov.after_frame();
    EXPECT_FALSE(ov.wants_extra_pass());
    ov.after_frame();
    EXPECT_EQ(s->ports.marks, (std::vector<std::string>{"overlay: window styled and shown (cloaked)",
                                                         "overlay: presented 1 (cloaked)", "overlay: presented 2 (cloaked)",
                                                         "overlay: uncloaked"}));

    ov.commit_region(PxRect{0, 0, 50, 50}, false);
    int passes = 0;
    FrameInput f;
    f.pointer = PtF{10, 10};
    // The callback still sees the Select tool because the action it returns is applied after it
    // finishes. Applying that action must not run the panels a second time in the same update.
    ov.update(f, [&](Overlay& o, const PointerSnapshot& snap) {
        ++passes;
        EXPECT_TRUE(snap.image_pos);
        EXPECT_EQ(o.tool, Tool::Select);
        UiAction a;
        a.kind = UiAction::Kind::SelectTool;
        a.a = uint32_t(Tool::Arrow);
        return std::vector<UiAction>{a};
    });
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(ov.tool, Tool::Arrow);
    EXPECT_EQ(ov.viewport(), (RectF{0, 0, 800, 600}));
}

}  // namespace
}  // namespace qm::overlay
