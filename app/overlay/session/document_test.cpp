// Joining regions, the undo history and the document operations.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/session/shapes.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

// Gaps wider than 16 shrink to 16 and smaller ones stay. Between 100 and 300 the gap of 200 loses
// 184, so 300 lands at 116; a gap of 17 loses 1 and a gap of 10 nothing. Touching spans share one
// entry, and the spans may come unsorted.
TEST(Multi, CompressAxis) {
    using A = multi::AxisOffset;
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> spans;
        std::vector<A> want;
    } cases[] = {
        {{{300, 400}, {0, 100}}, {{0, 0}, {300, 184}}},
        {{{0, 100}, {100, 150}}, {{0, 0}}},
        {{{0, 100}, {110, 150}}, {{0, 0}, {110, 0}}},
        {{{0, 100}, {117, 200}}, {{0, 0}, {117, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(multi::compress_axis(c.spans), c.want);
}

// Two regions of 100 with the gap cut to 16 make 216 on each axis. The second part starts at 116,
// so pixel (119, 120) must be the capture's (503, 504); its expected colour is computed from those
// coordinates.
TEST(Multi, JoinsRegionsIntoOneEditedImage) {
    auto s = Session::capture(800, 700);
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 100, 100}, false);
    ov.other_regions.push_back(*ov.region);
    ov.set_region(PxRect{500, 500, 100, 100});
    ov.combine_regions();
    EXPECT_EQ(ov.mode, OverlayMode::Edit);
    ASSERT_TRUE(ov.window_image);
    const Rgba& j = *ov.window_image;
    EXPECT_EQ(j.width(), 216u);
    EXPECT_EQ(j.height(), 216u);
    EXPECT_EQ(j.pixel(150, 50)[3], 0) << "transparent between the parts";
    EXPECT_EQ(j.pixel(116 + 3, 116 + 4), (Rgba::Pixel{uint8_t(503), uint8_t(504), uint8_t(503 ^ 504), 255}));
    EXPECT_EQ(ov.doc.base_width, 216u);
    EXPECT_TRUE(ov.other_regions.empty());
    EXPECT_EQ(ov.edit_source->mode, "region");
}

// Both regions start beyond the 800 x 600 picture. They are assigned directly, so that
// combine_regions has to deal with them itself.
TEST(Multi, RegionsOutsideThePictureAreIgnored) {
    auto s = Session::capture(800, 600);
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 50, 50}, false);
    ov.other_regions = {PxRect{900, 900, 10, 10}};
    ov.region = PxRect{1000, 1000, 10, 10};
    ov.combine_regions();
    EXPECT_EQ(ov.mode, OverlayMode::Capture) << "nothing left to join";
    EXPECT_TRUE(ov.other_regions.empty());
}

// The second region moves from 500 to 116, a shift of 384, so the cursor at (520, 530) must arrive
// at (136, 146). It becomes a selected shape.
TEST(Multi, CapturedCursorFollowsItsRegion) {
    auto s = Session::capture_with_cursor(800, 700, 520, 530);
    Overlay& ov = **s;
    ov.other_regions = {PxRect{0, 0, 100, 100}};
    ov.region = PxRect{500, 500, 100, 100};
    ov.combine_regions();
    ASSERT_EQ(ov.doc.shapes.size(), 1u);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Cursor>()->rect, (RectF{136, 146, 16, 16}));
    EXPECT_TRUE(ov.single_selection_matches());
    EXPECT_TRUE(ov.notice.has_value());
}

// The popped region is replaced by the one added before it. Once a shape exists, going back would
// change the area under the drawing, so the call must refuse.
TEST(Multi, EscapeTakesBackTheLastAddedRegionOnlyWhileNothingIsDrawn) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 50, 50}, false);
    ov.other_regions.push_back(*ov.region);
    ov.set_region(PxRect{200, 200, 50, 50});
    EXPECT_TRUE(ov.pop_region());
    EXPECT_EQ(ov.region, (PxRect{10, 10, 50, 50}));
    ov.other_regions.push_back(PxRect{300, 300, 20, 20});
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, red());
    EXPECT_FALSE(ov.pop_region()) << "a drawn arrow keeps the regions";
}

TEST(Undo, HistoryRules) {
    UndoStack u;
    Doc d;
    // Each state differs in its width, so none is dropped as a duplicate: 201 pushes overfill the
    // limit of 200 and state 0 falls out.
    for (uint32_t i = 0; i < 201; ++i) {
        d.base_width = i;
        u.push(d);
    }
    EXPECT_EQ(u.undo.size(), 200u);
    EXPECT_EQ(u.undo.front().base_width, 1u) << "the first state is gone";
    u.redo.push_back(Doc{});
    const uint64_t gen = u.generation;
    // d still equals the newest entry. The redo entry has to survive too, since a push that
    // records nothing must not cost the user a redo.
    u.push(d);
    EXPECT_EQ(u.generation, gen) << "a snapshot equal to the newest changes nothing";
    EXPECT_EQ(u.redo.size(), 1u);
}

TEST(Undo, UndoPrunesTheSelectionAndFixesTheBaseSize) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, red());
    const uint64_t a = ov.selection[0];
    ov.add_shape(ShapeKind::Line{PtF{1, 1}, PtF{5, 5}}, red());
    const uint64_t b = ov.selection[0];
    ov.selection = {b, a};
    // Plants a wrong size in the snapshot, so the check below shows that undo takes the size from
    // the present base and not from history.
    ov.undo.undo.back().base_width = 7;
    // Takes back the second line, whose id must then leave the selection while the first one
    // stays.
    ov.undo_step();
    EXPECT_EQ(ov.selection, std::vector<uint64_t>{a});
    EXPECT_EQ(ov.doc.base_width, 400u) << "the crop's size wins over the snapshot's";
    ov.add_shape(ShapeKind::Line{PtF{2, 2}, PtF{5, 5}}, red());
    EXPECT_TRUE(ov.undo.redo.empty()) << "a new edit after an undo empties redo";
}

// Covers the four outcomes of closing a text: blank and new, filled and new, unchanged, and
// emptied. Only the second and the last may add an undo step.
TEST(Undo, CommittingTextEdits) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 300, 200}, false);
    const Doc empty = ov.doc;
    ov.place_shape(10, 10, std::nullopt);
    ov.text_edit->text = "   ";
    ov.commit_text_edit();
    EXPECT_EQ(ov.doc, empty) << "a blank new text leaves no trace";
    EXPECT_TRUE(ov.undo.undo.empty());

    ov.place_shape(10, 10, std::nullopt);
    ov.text_edit->text = "hello";
    ov.commit_text_edit();
    ASSERT_EQ(ov.undo.undo.size(), 1u);
    const uint64_t id = ov.doc.shapes[0].id;
    // Opens the existing text with the current document as the state to go back to; closing it
    // untouched must not record that state.
    ov.begin_text_edit(id, false, ov.doc);
    ov.commit_text_edit();
    EXPECT_EQ(ov.undo.undo.size(), 1u) << "an unchanged edit adds no step";
    ov.begin_text_edit(id, false, ov.doc);
    ov.text_edit->text.clear();
    ov.commit_text_edit();
    EXPECT_TRUE(ov.doc.shapes.empty());
    ov.undo_step();
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->text, "hello") << "clearing an old text is undoable";
}

// Deleting the middle badge moves the third to index 1, where it must be renumbered to 2. The copy
// of the first badge then gets 3 and not the number it was copied with.
TEST(Ops, StepsStayConsecutive) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    for (int i = 0; i < 3; ++i) ov.add_shape(ShapeKind::Step{PtF{float(10 * i), 10}, ov.doc.next_step_number(), 12}, red());
    ov.selection = {ov.doc.shapes[1].id};
    ov.delete_selected();
    EXPECT_EQ(ov.doc.shapes[1].kind.get_if<ShapeKind::Step>()->n, 2u);
    ov.selection = {ov.doc.shapes[0].id};
    ov.copy_shapes();
    ov.paste(1);
    EXPECT_EQ(ov.doc.shapes.back().kind.get_if<ShapeKind::Step>()->n, 3u) << "a pasted badge takes the next number";
}

// A side of 20000 is refused and one of 16384 accepted. The large image shrinks to 640, which is
// 0.8 of the document's height of 800, and is centred: (1000 - 640) / 2 = 180 and (800 - 640) / 2
// = 80.
TEST(Ops, ImagesAreFittedCascadedAndRefused) {
    auto s = Session::edit(1000, 800);
    Overlay& ov = **s;
    ov.add_image_shape(Rgba::new_(20000, 10));
    EXPECT_TRUE(ov.doc.shapes.empty());
    ov.add_image_shape(Rgba::new_(16384, 16384));
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Image>()->rect, (RectF{180, 80, 640, 640}));
    // A centred 100 x 100 image would sit at (450, 350). The first small one is shifted by 32
    // since a shape is already there, and the one at index 8 is back at the centre.
    for (int i = 0; i < 8; ++i) ov.add_image_shape(Rgba::new_(100, 100));
    EXPECT_EQ(ov.doc.shapes[1].kind.get_if<ShapeKind::Image>()->rect, (RectF{482, 382, 100, 100}));
    EXPECT_EQ(ov.doc.shapes[8].kind.get_if<ShapeKind::Image>()->rect, (RectF{450, 350, 100, 100}))
        << "the ninth image is cascaded back to the first place";
}

// After the shapes are copied, something else takes the clipboard. Only an image there may win
// over the copied shapes.
TEST(Ops, PasteTakesAForeignImageOverCopiedShapes) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Rect{RectF{10, 10, 20, 20}, 0}, red());
    ov.copy_shapes();
    s->ports.copy_from_elsewhere(std::nullopt, std::string("text"));
    ov.paste(1);
    EXPECT_TRUE(ov.doc.shapes.back().kind.is<ShapeKind::Rect>()) << "copied text is not an image: the shapes paste";
    s->ports.copy_from_elsewhere(Rgba::new_(10, 10));
    ov.paste(1);
    EXPECT_TRUE(ov.doc.shapes.back().kind.is<ShapeKind::Image>());
}

TEST(Ops, PasteKeepsCopiesInsideTheDocument) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    // The original ends at 390, already closer to the edge than the margin allows. The copy must
    // therefore end at 392 however far the paste offset would carry it.
    ov.paste_shapes({Shape{1, ShapeKind::Rect{RectF{380, 10, 10, 10}, 0}, Style{}}}, 1, 1);
    const RectF r = ov.doc.shapes.back().kind.get_if<ShapeKind::Rect>()->rect;
    EXPECT_FLOAT_EQ(r.x + r.w, 400 - 8) << "the copy's right edge sits 8 pixels inside";
}

TEST(Ops, ArrangeAndNudge) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    for (int i = 0; i < 3; ++i) ov.add_shape(ShapeKind::Line{PtF{float(i), 0}, PtF{5, 5}}, red());
    const uint64_t top = ov.doc.shapes[2].id;
    ov.selection = {top};
    const std::size_t steps = ov.undo.undo.size();
    ov.arrange(1);
    EXPECT_EQ(ov.undo.undo.size(), steps) << "forward on the topmost records nothing";
    ov.arrange(-2);
    EXPECT_EQ(ov.doc.shapes[0].id, top);

    const std::size_t before = ov.undo.undo.size();
    ov.nudge_shapes(1, 0);
    ov.nudge_shapes(1, 0);
    EXPECT_EQ(ov.undo.undo.size(), before + 1) << "consecutive nudges are one step";
    ov.set_palette_colour(Color{0, 0, 255, 255});
    ov.nudge_shapes(1, 0);
    // The colour change is one step and also ends the run of nudges, so the last nudge starts a
    // new one: 1 + 1 + 1 = 3.
    EXPECT_EQ(ov.undo.undo.size(), before + 3);
}

// A new callout opens for typing at once. Closing it without text must remove the box as well, and
// leave no step that would undo to an identical document.
TEST(Ops, EmptyNewTextLeavesNothing) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    ov.create_shape(ShapeKind::Callout{RectF{10, 10, 100, 40}, PtF{20, 80}, "", 20}, red());
    ov.commit_text_edit();
    EXPECT_TRUE(ov.doc.shapes.empty());
    EXPECT_TRUE(ov.undo.undo.empty());
}

}  // namespace
}  // namespace qm::overlay
