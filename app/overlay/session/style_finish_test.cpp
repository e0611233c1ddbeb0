// Starting a session from the settings, tool and style changes with their write-back, and
// finishing into the shell's commands.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"
#include "core/base/log.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

TEST(Start, SettingsAreReadWithTheirFallbacks) {
    config::Config cfg;
    cfg.editor.color = "#12345678";
    cfg.editor.palette = {"nope", "#00ff0080"};
    // Dropping the unreadable entry leaves seven colours and the list is cut to six, so #060606 is
    // the last one kept and #070707 falls off.
    cfg.editor.recent_colors = {"#010101", "x", "#020202", "#030303", "#040404", "#050505", "#060606", "#070707"};
    cfg.editor.stroke_width = 100;
    cfg.editor.font_size = 4;
    cfg.editor.last_tool = "pen";
    cfg.editor.tool_styles["arrow"] = config::ToolStyle{"#ff0000", 200};
    // An unknown tool name is skipped when the styles are read, which leaves the arrow as the
    // single entry. Its width of 200 goes through the same upper limit of 64 as the current stroke
    // width.
    cfg.editor.tool_styles["bogus"] = config::ToolStyle{"#ff0000", 2};
    auto s = Session::edit(100, 100, std::nullopt, {}, cfg);
    const Overlay& ov = **s;
    // The alpha digits 78 of the current colour are replaced by 255, while the palette entry below
    // keeps its own alpha of 0x80.
    EXPECT_EQ(ov.color, (Color{0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(ov.palette, std::vector<Color>{(Color{0, 255, 0, 0x80})});
    ASSERT_EQ(ov.recent_colors.size(), 6u);
    EXPECT_EQ(ov.recent_colors[5], (Color{6, 6, 6, 255}));
    EXPECT_EQ(ov.stroke_width, 64);
    EXPECT_EQ(ov.font_size, 8);
    EXPECT_EQ(ov.tool, Tool::Pen) << "an edit starts with the last tool";
    EXPECT_EQ(ov.tool_styles.size(), 1u);
    EXPECT_EQ(ov.tool_styles.at(Tool::Arrow).second, 64);

    // An unreadable colour falls back to the built-in one, and a palette without a readable entry
    // becomes that one colour instead of staying empty. A last tool of "measure" is not restored,
    // so the edit starts with Select.
    cfg.editor.color = "orange";
    cfg.editor.palette = {"nope"};
    cfg.editor.last_tool = "measure";
    auto s2 = Session::edit(100, 100, std::nullopt, {}, cfg);
    EXPECT_EQ(s2->ov->color, (Color{255, 138, 61, 255}));
    EXPECT_EQ(s2->ov->palette, std::vector<Color>{(Color{255, 138, 61, 255})});
    EXPECT_EQ(s2->ov->tool, Tool::Select);

    cfg.editor.last_tool = "pen";
    auto s3 = Session::capture(800, 600, 0, 0, cfg);
    EXPECT_EQ(s3->ov->tool, Tool::Select) << "a capture waits for its first region";
    // The remembered tool is held back until the first region is committed, because a capture
    // needs Select to begin with. Restoring it earlier would break the expectation above.
    s3->ov->commit_region(PxRect{0, 0, 50, 50}, false);
    EXPECT_EQ(s3->ov->tool, Tool::Pen);
}

TEST(Styles, ToolsAndPalette) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    // add_shape leaves the new shape selected, and the style and step tests rely on that to reach
    // it without setting the selection. The alpha of 153 is 60 % of 255.
    ov.add_shape(ShapeKind::Highlighter{{PtF{1, 1}, PtF{9, 9}}}, Style{{1, 2, 3, 153}, 14, std::nullopt, false});
    ov.select_tool(Tool::Select);
    EXPECT_EQ(ov.selection.size(), 1u) << "select keeps the selection";
    // The given alpha of 7 is ignored for the selected highlighter: red, green and blue change and
    // 153 stays.
    ov.set_palette_colour(Color{10, 20, 30, 7});
    EXPECT_EQ(ov.doc.shapes[0].style.color, (Color{10, 20, 30, 153})) << "highlighters keep 60 % opacity";
    // Another colour in between pushes the first one back, so the next call shows that a colour
    // used again returns to the front and is held once.
    ov.set_palette_colour(Color{1, 1, 1, 255});
    ov.set_palette_colour(Color{10, 20, 30, 255});
    EXPECT_EQ(ov.recent_colors[0], (Color{10, 20, 30, 255}));
    EXPECT_EQ(std::count(ov.recent_colors.begin(), ov.recent_colors.end(), Color{10, 20, 30, 255}), 1);
    ov.select_tool(Tool::Redact);
    EXPECT_EQ(ov.color, (Color{0, 0, 0, 255})) << "redact without a remembered style takes black";
    EXPECT_TRUE(ov.selection.empty());
    ov.select_tool(Tool::Redact);
    EXPECT_EQ(ov.tool, Tool::Select) << "choosing the current tool again switches it off";
}

TEST(Styles, StepWidth) {
    auto s = Session::edit(400, 300);
    Overlay& ov = **s;
    // For a pixelated area the step changes the block size instead of the stroke width: 3 - 1 = 2.
    ov.add_shape(ShapeKind::Pixelate{RectF{0, 0, 10, 10}, 3}, Style{});
    ov.step_width(-1);
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Pixelate>()->block, 2u);
    // Set to a known value after the pixelate step, so that the two checks on the current width
    // below start from 6.
    ov.stroke_width = 6;
    ov.add_shape(ShapeKind::Image{RectF{0, 0, 10, 10}, annotate::shared_image(Rgba::new_(2, 2))}, Style{{}, 0, std::nullopt, false});
    ov.step_width(1);
    EXPECT_EQ(ov.doc.shapes.back().style.width, 0) << "an image keeps its width";
    EXPECT_EQ(ov.stroke_width, 6) << "and leaves the current width alone";
    // Unlike the image, a selected cursor does not absorb the step, which falls through to the
    // current width: 6 + 1 = 7.
    ov.add_shape(ShapeKind::Cursor{RectF{0, 0, 10, 10}, annotate::shared_image(Rgba::new_(2, 2))}, Style{});
    ov.step_width(1);
    EXPECT_EQ(ov.stroke_width, 7) << "only a cursor selected: the current width steps";
}

TEST(Styles, TextSizeLadderAndBackground) {
    // Property 1 steps the size up and 0 steps it down. 20 goes up to 24 and 11 down to 10, while
    // 130 and 9 stay as they are: a size already beyond the end of the ladder is not pulled back
    // onto it.
    struct Case {
        float size;
        uint8_t prop;
        float want;
    } cases[] = {{20, 1, 24}, {130, 1, 130}, {11, 0, 10}, {9, 0, 9}};
    for (const auto& c : cases) {
        auto s = Session::edit(400, 300);
        Overlay& ov = **s;
        ov.add_shape(ShapeKind::Text{PtF{0, 0}, "a", c.size}, red());
        ov.set_text_style(c.prop, 0);
        EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->size, c.want) << c.size;
    }
    // The text colour is chosen for contrast with the box: the yellow and the blue get a
    // near-black, the darker red gets white.
    struct Bg {
        Color colour, text;
    } bgs[] = {{{0xff, 0xd1, 0x66, 255}, {20, 20, 22, 255}}, {{0x4c, 0xc2, 0xff, 255}, {20, 20, 22, 255}},
               {{0xff, 0x5a, 0x52, 255}, {255, 255, 255, 255}}};
    for (const auto& b : bgs) {
        auto s = Session::edit(400, 300);
        Overlay& ov = **s;
        ov.add_shape(ShapeKind::Text{PtF{0, 0}, "a", 20}, Style{b.colour, 4, std::nullopt, true});
        // Property 3 switches the box on with 1 and off with 0. Switching it on turns the shape's
        // colour into the box and overwrites the style's colour with the contrasting one, so the
        // old colour has to be recovered from the box on the way back.
        ov.set_text_style(3, 1);
        EXPECT_EQ(ov.doc.shapes[0].style.color, b.text);
        ov.set_text_style(3, 0);
        EXPECT_EQ(ov.doc.shapes[0].style.color, b.colour) << "the box's colour comes back";
    }
}

TEST(Styles, AutomaticCoverColours) {
    auto s = Session::edit(200, 100);
    Overlay& ov = **s;
    // A white picture with black writing under the text.
    Rgba pic = Rgba::new_(200, 100);
    // The black block covers x 20 to 59 and y 15 to 24, inside the area of a text of size 20
    // placed at (10, 10). White is in the majority there and becomes the cover, black is the
    // minority and becomes the writing.
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x) pic.set_pixel(x, y, (x >= 20 && x < 60 && y >= 15 && y < 25) ? Rgba::Pixel{0, 0, 0, 255} : Rgba::Pixel{255, 255, 255, 255});
    // Both pointers share the one picture, so the window image and the composed cache cannot
    // disagree about the pixels under the text.
    ov.window_image = ov.composed_cache = std::make_shared<const Rgba>(std::move(pic));
    ov.add_shape(ShapeKind::Text{PtF{10, 10}, "hi", 20}, red());
    ov.auto_text_colours(ov.doc.shapes[0].id, true);
    const auto* t = ov.doc.shapes[0].kind.get_if<ShapeKind::Text>();
    EXPECT_EQ(t->background, (Color{255, 255, 255, 255}));
    EXPECT_EQ(ov.doc.shapes[0].style.color, (Color{0, 0, 0, 255})) << "the writing's colour";
    // Switching the automatic colours off removes the cover but leaves the text black. The red it
    // was drawn with does not come back, unlike the box colour in the test above.
    ov.auto_text_colours(ov.doc.shapes[0].id, false);
    EXPECT_FALSE(ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->background);
    EXPECT_EQ(ov.doc.shapes[0].style.color, (Color{0, 0, 0, 255}));
}

TEST(WriteBack, OnlyWhatChanged) {
    {
        auto s = Session::capture();
        s->ov->cancel();
        EXPECT_FALSE(s->shell.settings_changed) << "a session without changes leaves the settings alone";
        EXPECT_EQ(s->pushed<cmd::Cancelled>().size(), 1u);
    }
    auto s = Session::capture();
    Overlay& ov = **s;
    // The palette call also records the colour among the recent ones. The two assignments after it
    // bypass the setters, so store_tool_style has to find those differences by comparing with the
    // settings.
    ov.set_palette_colour(Color{1, 2, 3, 255});
    // An alpha of 128 is 0x80, the last two digits of the stored colour. The recent colour is
    // opaque and is written with six digits.
    ov.color = Color{1, 2, 3, 128};
    // The offset lies within the tolerance for widths, so the stored width keeps its old value
    // although the session's differs. The colour is still written, as each setting is compared on
    // its own.
    ov.stroke_width = s->shell.cfg.editor.stroke_width + 0.005f;
    ov.store_tool_style();
    EXPECT_EQ(s->shell.cfg.editor.color, "#01020380") << "semi-transparent: eight digits";
    EXPECT_EQ(s->shell.cfg.editor.recent_colors.front(), "#010203");
    EXPECT_NE(s->shell.cfg.editor.stroke_width, ov.stroke_width) << "0.005 apart is not written";
    EXPECT_EQ(s->shell.cfg.editor.last_tool, "");
    EXPECT_TRUE(s->shell.settings_changed);
}

TEST(WriteBack, BeautifyPanel) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.toggle_beautify();
    EXPECT_FALSE(ov.beautify_panel_open) << "no region: nothing";
    // The panel needs a region, so the next toggle is the first that takes effect: it opens the
    // panel and enables beautify. The one after that closes the panel and leaves beautify enabled,
    // and the setting is written as enabled too.
    ov.commit_region(PxRect{0, 0, 50, 50}, false);
    ov.toggle_beautify();
    EXPECT_TRUE(ov.beautify.enabled);
    ov.toggle_beautify();
    EXPECT_FALSE(ov.beautify_panel_open);
    EXPECT_TRUE(ov.beautify.enabled) << "closing the panel keeps beautify on";
    EXPECT_TRUE(s->shell.cfg.editor.beautify.enabled);
}

// at() throws when the command is absent, so a finish that queued nothing fails the test instead
// of reading past the end.
const CaptureOutput& done(const Session& s, std::size_t i = 0) { return *s.pushed<cmd::CaptureDone>().at(i)->output; }

TEST(Finish, UnannotatedCopyIsTheExactCropAtOnce) {
    auto s = Session::capture(800, 600, 100, 50);
    Overlay& ov = **s;
    // The capture starts at (100, 50) on the desktop, so the region at (10, 20) is reported as
    // (110, 70), both in the output and as the last region. The crop itself uses the picture's own
    // coordinates.
    ov.commit_region(PxRect{10, 20, 30, 40}, false);
    ov.finish(FinishAction::Copy);
    // The second call comes while the session is already finished and must not queue a second
    // output.
    ov.finish(FinishAction::Copy);
    ASSERT_EQ(s->pushed<cmd::CaptureDone>().size(), 1u) << "finished exactly once";
    const CaptureOutput& o = done(*s);
    EXPECT_TRUE(s->ports.spawned.empty()) << "no thread";
    EXPECT_EQ(o.flattened, o.base);
    EXPECT_EQ(o.base, test::gradient(800, 600).crop(PxRect{10, 20, 30, 40}));
    EXPECT_FALSE(o.unframed);
    EXPECT_EQ(o.rect, (PxRect{110, 70, 30, 40}));
    EXPECT_EQ(s->shell.cfg.capture.last_region, (PxRect{110, 70, 30, 40}));
    EXPECT_TRUE(ov.close);
}

TEST(Finish, BeautifyFramesOnTheFinishThreadExceptForCopyText) {
    // Both actions run with beautify enabled, so the difference in threads and size comes from the
    // action alone. Copying text takes the plain 40 pixel wide crop at once, the other copy is
    // framed and grows wider.
    for (const FinishAction a : {FinishAction::Copy, FinishAction::CopyText}) {
        auto s = Session::capture();
        Overlay& ov = **s;
        ov.beautify.enabled = true;
        ov.commit_region(PxRect{0, 0, 40, 30}, false);
        ov.finish(a);
        if (a == FinishAction::CopyText) {
            EXPECT_TRUE(s->ports.spawned.empty());
            EXPECT_EQ(done(*s).flattened.width(), 40u);
            continue;
        }
        EXPECT_EQ(s->ports.spawned, std::vector<std::string>{"overlay-finish"});
        EXPECT_TRUE(s->pushed<cmd::CaptureDone>().empty()) << "the frame loop collects the answer";
        // The thread's answer becomes a command during a frame, so the output must not be read
        // before this call. The picture without its frame is carried along as unframed.
        s->frame({});
        const CaptureOutput& o = done(*s);
        EXPECT_EQ(o.unframed, o.base);
        EXPECT_GT(o.flattened.width(), 40u);
    }
}

TEST(Finish, TakesTheRenderWorkersPictureWhenItShowsTheDocument) {
    // The first case meets all the conditions for using the slot's picture. Each of the others
    // breaks one, so a failure names the condition that is no longer checked.
    struct Case {
        const char* name;
        bool current;      // rendered_current
        uint32_t width;    // of the slot's picture; the base is 40 wide
        bool other_doc;    // the slot shows another document
        bool from_slot;
    };
    const Case cases[] = {
        {"ready picture", true, 40, false, true},
        {"rendering failed since", false, 40, false, false},
        {"another size", true, 39, false, false},
        {"another document", true, 40, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Session::capture();
        Overlay& ov = **s;
        ov.commit_region(PxRect{0, 0, 40, 30}, false);
        ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
        // Nothing is sent through this channel, so a finished picture can come from the slot
        // alone.
        auto [tx, rx] = channel<RenderResult>();
        ov.render = RenderHandle{std::move(rx), std::make_shared<RenderSlot>(), {}};
        // A copy of the session's document compares equal to it. Changing one stroke width in the
        // copy is enough to make the slot's picture stale.
        Doc shown = ov.doc;
        if (c.other_doc) shown.shapes[0].style.width = 9;
        Rgba picture = Rgba::new_(c.width, 30);
        // The marked pixel proves where the output came from: a fresh render of the line would not
        // contain it.
        picture.set_pixel(5, 5, {1, 2, 3, 255});  // not what a render of the line gives
        ov.render->slot->with_lock([&](RenderSlot::Content& slot) { slot.emplace(shown, picture); });
        ov.rendered_current = c.current;
        // A finish thread, if one were started, would not run.
        s->ports.threads = FakePorts::Threads::Refuse;
        // Refused threads are still recorded in spawned, so the list tells whether the finish
        // asked for one even though none runs.
        ov.finish(FinishAction::Copy);
        if (c.from_slot) {
            EXPECT_TRUE(s->ports.spawned.empty()) << "no thread";
            ASSERT_EQ(s->pushed<cmd::CaptureDone>().size(), 1u);
            EXPECT_EQ(done(*s).flattened, picture);
            EXPECT_TRUE(ov.close);
        } else {
            EXPECT_EQ(s->ports.spawned, std::vector<std::string>{"overlay-finish"});
        }
    }
}

TEST(Finish, RefusedThreadReportsAndKeepsTheSessionOpen) {
    auto s = Session::capture();
    Overlay& ov = **s;
    s->ports.threads = FakePorts::Threads::Refuse;
    ov.commit_region(PxRect{0, 0, 40, 30}, false);
    // The line makes a render necessary. A plain region would be finished at once and would not
    // ask for a thread.
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    // The log capture has to exist before the finish, or the error line would not be collected.
    log::Capture logs;
    ov.finish(FinishAction::Copy);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, "quillmark::overlay::ops");
    EXPECT_EQ(lines[0].message, "overlay finish thread: Resource temporarily unavailable (os error 11)");
    ASSERT_EQ(s->pushed<cmd::Notify>().size(), 1u);
    EXPECT_TRUE(s->pushed<cmd::Notify>()[0]->error);
    EXPECT_FALSE(ov.close);
    // With no receiver left behind, later frames do not wait for an answer from a thread that
    // never started.
    EXPECT_FALSE(ov.finish_rx);
}

TEST(Finish, OutputDocumentFollowsTheBaseAndDropsStrayCursors) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 40, 30}, false);
    // The cursor at (500, 500) lies outside the 40 by 30 region and the line lies inside it, so
    // one of the two shapes reaches the output.
    ov.doc.push(ShapeKind::Cursor{RectF{500, 500, 16, 16}, annotate::shared_image(Rgba::new_(16, 16))}, Style{});
    ov.doc.push(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    // A deliberately wrong width: the output's document must take 40 from the real base picture.
    // The cursor is likewise removed from the output's copy, not from the session's document.
    ov.doc.base_width = 9;
    ov.finish(FinishAction::Pin);
    s->frame({});
    const CaptureOutput& o = done(*s);
    EXPECT_EQ(o.doc.base_width, 40u);
    EXPECT_EQ(o.doc.shapes.size(), 1u) << "the cursor outside the image is gone";
    EXPECT_EQ(ov.doc.shapes.size(), 2u) << "and still in the session";
}

// An Editor Window's session on item 42 with a line drawn and saved in place.
std::unique_ptr<Session> saved_once() {
    auto s = Session::edit(100, 80, 42);
    s->ov->in_editor_window = true;
    s->ov->add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    s->ov->finish(FinishAction::Save);
    // This frame collects the render's answer, so the CaptureDone command is already queued when
    // the session is returned.
    s->frame({});
    return s;
}

TEST(Finish, EditorWindowSaveInPlaceStaysUnsavedUntilTheShellConfirms) {
    for (const bool ok : {false, true}) {
        auto s = saved_once();
        Overlay& ov = **s;
        ASSERT_EQ(s->pushed<cmd::CaptureDone>().size(), 1u);
        EXPECT_EQ(done(*s).editing, ItemId{42});
        EXPECT_FALSE(ov.close) << "a save in place keeps the window";
        EXPECT_TRUE(ov.has_unsaved_changes()) << "queued, not yet saved";
        // The shell's answer decides the state. Finishing alone leaves the changes unsaved, and a
        // failed save keeps them so.
        ov.note_saved(ok);
        EXPECT_EQ(ov.has_unsaved_changes(), !ok);
        if (ok) {
            ov.undo_step();
            EXPECT_TRUE(ov.has_unsaved_changes()) << "undoing past the save is a change against it";
        }
    }
    // Two saves side by side: the document counts as saved once both answered, and only when
    // neither failed, in whichever order they answer.
    for (const bool first_ok : {false, true}) {
        // The two answers are opposite in both rounds, so one round fails the first save and the
        // other fails the second.
        auto s = saved_once();
        Overlay& ov = **s;
        ov.add_shape(ShapeKind::Line{PtF{5, 0}, PtF{9, 9}}, red());
        ov.finish(FinishAction::Save);
        s->frame({});
        ASSERT_EQ(s->pushed<cmd::CaptureDone>().size(), 2u);
        ov.note_saved(first_ok);
        EXPECT_TRUE(ov.has_unsaved_changes()) << "one save still runs";
        ov.note_saved(!first_ok);
        EXPECT_TRUE(ov.has_unsaved_changes()) << "one of the two failed";
        // A failure is not held against the document for good: one more save, confirmed while no
        // other is running, clears it.
        ov.finish(FinishAction::Save);
        s->frame({});
        ov.note_saved(true);
        EXPECT_FALSE(ov.has_unsaved_changes()) << "a later save that holds";
    }
    auto s = Session::edit(100, 80, 42);
    s->ov->in_editor_window = true;
    s->ov->add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    s->ov->finish(FinishAction::SaveAs);
    s->frame({});
    EXPECT_TRUE(s->ov->close) << "save as closes";
}

TEST(Finish, EditorRequestAndEditSources) {
    auto s = Session::capture(800, 600, -100, 0);
    s->ov->monitors = {MonitorRect{0, 0, 800, 600, 1.5f}};
    s->ov->commit_region(PxRect{10, 10, 20, 20}, false);
    s->ov->open_in_editor();
    ASSERT_EQ(s->pushed<cmd::OpenEditor>().size(), 1u);
    const EditorRequest& r = *s->pushed<cmd::OpenEditor>()[0]->request;
    // The capture starts at x = -100, so the region's 10 becomes -90. Negative desktop positions
    // have to survive unchanged.
    EXPECT_EQ(r.rect, (PxRect{-90, 10, 20, 20}));
    EXPECT_EQ(r.source.scale, 1.5f);
    EXPECT_FALSE(r.name);

    auto e = Session::edit(100, 80, 7);
    e->ov->in_editor_window = true;
    e->ov->open_in_editor();
    EXPECT_TRUE(e->pushed<cmd::OpenEditor>().empty()) << "inside an Editor Window it does nothing";
    e->ov->finish(FinishAction::Copy);
    EXPECT_EQ(done(*e).editing, ItemId{7});
    EXPECT_FALSE(e->shell.cfg.capture.last_region) << "an edit does not touch the last region";
}

TEST(Unsaved, Rules) {
    auto p = Session::purpose(1);
    // A shape pushed into this kind of session does not count as an unsaved change, unlike in the
    // edit below.
    p->ov->doc.push(ShapeKind::Line{}, red());
    EXPECT_FALSE(p->ov->has_unsaved_changes());
    Doc d;
    d.push(ShapeKind::Line{PtF{0, 0}, PtF{5, 5}}, red());
    auto s = Session::edit(100, 80, std::nullopt, d);
    EXPECT_FALSE(s->ov->has_unsaved_changes()) << "just opened";
    s->ov->nudge_shapes(1, 1);
    // The line has to be in the selection for the nudge to move it. One undo step then brings back
    // the document as it was opened, which counts as unchanged again.
    s->ov->selection = {s->ov->doc.shapes[0].id};
    s->ov->nudge_shapes(1, 1);
    EXPECT_TRUE(s->ov->has_unsaved_changes());
    s->ov->undo_step();
    EXPECT_FALSE(s->ov->has_unsaved_changes());
}

}  // namespace
}  // namespace qm::overlay
