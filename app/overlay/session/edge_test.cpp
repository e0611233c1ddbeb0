// Edge cases of several areas that need a whole session: automatic cover colours, region
// records, cancelled drags, text placement and bold toggling.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"
#include "core/base/log.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

// Runs overlay sessions on fake ports and reads the results straight from the overlay's fields. A
// test brings its session to a starting state by calling operations or setting fields, then acts
// on it directly or sends keys, pointer moves and frames. Capture sessions commit a region before
// they draw, because a drag without one selects a region instead. The last test builds its
// overlays without the session helper, since it counts what a ports object of its own receives.
Rgba filled(uint32_t w, uint32_t h, Rgba::Pixel c) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, c);
    return img;
}

// A white box gets dark letters and a black box white ones. A text at (300, 300) lies outside the
// 200 by 100 picture and gets the white box with dark letters although that picture is black, so
// the fallback cannot be mistaken for a sampled colour.
TEST(CoverColours, Table) {
    struct Case {
        const char* what;
        Rgba picture;
        PtF pos;
        Color box, letters;
    };
    Rgba ring = filled(200, 100, {200, 200, 200, 255});
    // The ring of the sampling box (x 8..71, y 8..36 for a short 20 px text at (10, 10)): its
    // left half red (key 0xf00), its right half blue (key 0x00f), 93 pixels each: a tie.
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x) ring.set_pixel(x, y, x < 40 ? Rgba::Pixel{255, 0, 0, 255} : Rgba::Pixel{0, 0, 255, 255});
    Case cases[] = {
        {"uniform white", filled(200, 100, {255, 255, 255, 255}), {10, 10}, {255, 255, 255, 255}, {20, 20, 22, 255}},
        {"uniform black", filled(200, 100, {0, 0, 0, 255}), {10, 10}, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {"beyond the picture", filled(200, 100, {0, 0, 0, 255}), {300, 300}, {255, 255, 255, 255}, {20, 20, 22, 255}},
    };
    for (auto& c : cases) {
        auto s = Session::edit(200, 100);
        Overlay& ov = **s;
        ov.window_image = ov.composed_cache = std::make_shared<const Rgba>(std::move(c.picture));
        ov.add_shape(ShapeKind::Text{c.pos, "hi", 20}, red());
        // add_shape leaves colours alone, unlike create_shape with text_cover on, so the choice
        // has to be requested here.
        ov.auto_text_colours(ov.doc.shapes[0].id, true);
        EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->background, c.box) << c.what;
        EXPECT_EQ(ov.doc.shapes[0].style.color, c.letters) << c.what;
    }
    auto s = Session::edit(200, 100);
    s->ov->window_image = s->ov->composed_cache = std::make_shared<const Rgba>(std::move(ring));
    s->ov->add_shape(ShapeKind::Text{PtF{10, 10}, "hi", 20}, red());
    s->ov->auto_text_colours(s->ov->doc.shapes[0].id, true);
    const auto bg = *s->ov->doc.shapes[0].kind.get_if<ShapeKind::Text>()->background;
    // The candidates are pure red and pure blue, so the first channel alone tells them apart: 255
    // or 0.
    EXPECT_EQ(bg[0], 255) << "a tie takes the larger key (red)";
}

TEST(RegionRecords, ALeavingResizeDropsTheRecord) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 50, 50}, false);
    ov.hover_stack = {PxRect{10, 10, 50, 50}, PxRect{0, 0, 100, 100}};
    ov.record_region_stack();
    ASSERT_TRUE(ov.current_region_record());
    // The record is told of the old and new rectangles before the region itself changes. The new
    // one ends at (70, 70), inside the outer 100 by 100.
    ov.update_region_record(PxRect{10, 10, 50, 50}, PxRect{20, 20, 50, 50});
    ov.set_region(PxRect{20, 20, 50, 50});
    ASSERT_TRUE(ov.current_region_record()) << "still inside the element";
    // This one starts inside but ends at (130, 130): sticking out in part is enough to drop the
    // record.
    ov.update_region_record(PxRect{20, 20, 50, 50}, PxRect{80, 80, 50, 50});
    EXPECT_TRUE(ov.region_stacks.empty()) << "left the element's outer rectangle";
}

TEST(Drags, CancellingAHandleDragRestoresTheWholeDocument) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 400, 400}, false);
    ov.doc.baked.push_back(Shape{77, ShapeKind::Redact{RectF{1, 1, 5, 5}}, Style{}});
    ov.add_shape(ShapeKind::Rect{RectF{100, 100, 50, 50}, 0}, red());
    const Doc before = ov.doc;
    // (150, 150) is the lower right corner of the rectangle, which add_shape left selected, so the
    // press takes a handle rather than starting a new shape.
    s->press(150, 150);
    s->move(250, 260);
    EXPECT_FALSE(ov.doc == before);
    EXPECT_TRUE(ov.cancel_pending());
    EXPECT_EQ(ov.doc, before);
    EXPECT_FALSE(ov.cancel_pending()) << "nothing left to cancel";
}

TEST(Drags, NoRegionMeansANewRegionWhateverTheTool) {
    auto s = Session::capture();
    s->ov->tool = Tool::Text;
    s->drag(10, 10, 60, 40);
    EXPECT_EQ(s->ov->region, (PxRect{10, 10, 50, 30}));
    EXPECT_TRUE(s->ov->doc.shapes.empty());
}

TEST(TextPlacement, ShortDragsGetAutomaticWidth) {
    struct Case {
        float to_x;
        std::optional<float> width;
    } cases[] = {{20, std::nullopt}, {80, 70.0f}};
    // Both drags start at x = 10. Ending at 20 covers 10 px, too short to fix a width; ending at
    // 80 gives 80 - 10 = 70.
    for (const auto& c : cases) {
        auto s = Session::capture();
        s->ov->commit_region(PxRect{0, 0, 400, 300}, false);
        s->key(Key::T);
        s->drag(10, 10, c.to_x, 30, Mods{.alt = true});
        ASSERT_TRUE(s->ov->text_edit);
        EXPECT_EQ(s->ov->doc.shapes[0].kind.get_if<ShapeKind::Text>()->width, c.width) << c.to_x;
    }
}

TEST(Bold, ACalloutTargetTurnsBoldOn) {
    auto s = Session::edit(200, 100);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Callout{RectF{0, 0, 50, 20}, PtF{5, 40}, "x", 20}, red());
    // add_shape selected the callout, so this call has a target. The second call relies on the
    // flag being true by then.
    ov.toggle_bold();
    EXPECT_TRUE(ov.text_bold);
    ov.selection.clear();
    ov.toggle_bold();
    EXPECT_FALSE(ov.text_bold) << "no target: the flag flips";
}

TEST(Steps, DeletingANonStepKeepsTheNumbers) {
    auto s = Session::edit(200, 100);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Step{PtF{10, 10}, 4, 12}, red());
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, red());
    // Only the line, added last, is selected. Renumbering here would turn the step's 4 into 1.
    ov.delete_selected();
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Step>()->n, 4u);
}

TEST(QueuedImages, AreAddedOnTheNextFrame) {
    auto s = Session::edit(200, 100);
    s->ov->pending_images.push_back(Rgba::new_(10, 10));
    s->frame({});
    ASSERT_EQ(s->ov->doc.shapes.size(), 1u);
    EXPECT_TRUE(s->ov->doc.shapes[0].kind.is<ShapeKind::Image>());
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

TEST(Notice, ASecondNoticeReplacesTheFirstAndRestartsItsTime) {
    auto s = test::Session::capture();
    s->ov->show_notice("one");
    s->ports.advance(std::chrono::milliseconds(2000));
    s->ov->show_notice("two");
    EXPECT_EQ(s->ov->notice->first, "two");
    // The end time counts from the second notice: 2000 + 2500 = 4500 ms after the first, not 2500.
    // The fake clock stands still between the calls, so the comparison can be exact.
    EXPECT_EQ(*s->ov->notice->second, s->ports.now() + std::chrono::milliseconds(2500));
}

TEST(Press, ClosesAnOpenPanelBeforeTheToolActs) {
    auto s = test::Session::capture();
    s->ov->commit_region(PxRect{0, 0, 300, 300}, false);
    s->ov->open_panel = 1;
    s->key(Key::N);
    // Set again after the key, so the click meets an open panel whatever N did to the first one.
    s->ov->open_panel = 1;
    s->click(50, 50);
    EXPECT_EQ(s->ov->open_panel, kNoPanel);
    EXPECT_EQ(s->ov->doc.shapes.size(), 1u);
}

TEST(Pen, AStillMouseAddsNoPoints) {
    auto s = test::Session::capture();
    s->ov->commit_region(PxRect{0, 0, 300, 300}, false);
    s->key(Key::P);
    s->press(50, 50);
    for (int i = 0; i < 5; ++i) s->move(50.2f, 50.2f);
    // The points are read while the drag is still in progress. The one point comes from the press;
    // moves of 0.2 px add none.
    ASSERT_EQ(s->ov->interaction.kind, Interaction::Kind::DrawShape);
    EXPECT_EQ(s->ov->interaction.points.size(), 1u);
    s->release(50.2f, 50.2f);
}

TEST(TextEditor, OpeningAndTheEditorsOwnHistoryLimit) {
    auto s = test::Session::edit(200, 100);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Callout{RectF{0, 0, 80, 30}, PtF{5, 60}, "ab", 20}, test::red());
    ov.begin_text_edit(ov.doc.shapes[0].id, false, ov.doc);
    EXPECT_EQ(ov.text_edit->caret, 2u);
    EXPECT_EQ(ov.text_edit->anchor, 2u);
    ov.add_shape(ShapeKind::Step{PtF{50, 50}, 1, 12}, test::red());
    ov.begin_text_edit(ov.doc.shapes[1].id, false, ov.doc);
    EXPECT_EQ(ov.text_edit->text, "") << "a step has no text";

    // Drops the editor without committing it, so the step's empty text never reaches
    // commit_text_edit.
    ov.text_edit.reset();
    ov.begin_text_edit(ov.doc.shapes[0].id, false, ov.doc);
    // Alternating keys make every frame change the text: ab, a, a plus newline, a, and so on.
    // Backspace alone would run out of letters after two. 201 changes exceed the limit by one, so
    // one entry is gone.
    for (int i = 0; i < 201; ++i) {
        FrameInput f;
        f.events = {FrameEvent::key_press(Key::Backspace)};
        if (i % 2) f.events = {FrameEvent::key_press(Key::Enter)};
        s->frame(std::move(f));
    }
    EXPECT_EQ(ov.text_edit->undo.size(), 200u);
    EXPECT_TRUE(ov.text_edit->redo.empty());
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

TEST(Start, ElementWorkerForCapturesOnlyAndItsFailureIsLogged) {
    struct Ports2 : FakePorts {
        Status start_element_worker() override {
            ++starts;
            return fail ? Status(Error("UI Automation is not supported on this OS yet")) : ok();
        }
        void stop_element_worker() override { ++stops; }
        int starts = 0, stops = 0;
        bool fail = false;
    };
    BasicShell shell(test::shared_fonts());
    Ports2 ports;
    {
        OverlayStart st;
        st.grab.image = Rgba::new_(10, 10);
        st.grab.rect = PxRect{0, 0, 10, 10};
        Overlay ov(std::move(st), shell, ports);
        EXPECT_TRUE(ov.element_worker);
    }
    EXPECT_EQ(ports.stops, 1) << "the session's end stops it";
    {
        OverlayStart st;
        st.kind = OverlayStart::Edit{std::nullopt, Rgba::new_(10, 10), {}, {}, "region"};
        Overlay ov(std::move(st), shell, ports);
    }
    EXPECT_EQ(ports.starts, 1) << "edits do not snap to elements";
    ports.fail = true;
    // Set up before the overlay, because the line is logged while the overlay is constructed. A
    // failed start does not stop the session: it costs the snapping and one Info line.
    log::Capture logs;
    OverlayStart st;
    st.grab.image = Rgba::new_(10, 10);
    st.grab.rect = PxRect{0, 0, 10, 10};
    Overlay ov(std::move(st), shell, ports);
    EXPECT_FALSE(ov.element_worker);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level, log::Level::Info);
    EXPECT_EQ(logs.lines()[0].message, "overlay: element snapping unavailable: UI Automation is not supported on this OS yet");
}

}  // namespace
}  // namespace qm::overlay
