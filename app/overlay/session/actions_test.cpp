// The panels' actions and the colour picker's operations.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

// The float field is not covered here; width and the toolbar test set fx themselves.
UiAction act(UiAction::Kind k, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    UiAction u;
    u.kind = k;
    u.a = a;
    u.b = b;
    u.c = c;
    return u;
}

UiAction width(float w) {
    UiAction u = act(UiAction::Kind::StrokeWidth);
    u.fx = w;
    return u;
}

TEST(Actions, StrokeWidth) {
    struct Case {
        float in, stored, highlighter;
    } cases[] = {{0.5f, 1, 14}, {100, 64, 256}, {3, 3, 14}, {5, 5, 20}};
    for (const auto& c : cases) {
        // A new session for each case, so neither the width nor the shape carries over from the
        // one before.
        auto s = Session::edit(100, 80);
        Overlay& ov = **s;
        ov.add_shape(ShapeKind::Highlighter{{PtF{1, 1}, PtF{5, 5}}}, red(14));
        ov.apply_ui_actions({width(c.in)}, 1);
        EXPECT_EQ(ov.stroke_width, c.stored);
        EXPECT_EQ(ov.doc.shapes[0].style.width, c.highlighter) << c.in;
    }
    auto s = Session::edit(100, 80);
    Overlay& ov = **s;
    ov.add_shape(ShapeKind::Cursor{RectF{0, 0, 4, 4}, annotate::shared_image(Rgba::new_(4, 4))}, Style{});
    // Counted after add_shape, which may add a step of its own, so the comparison sees only what
    // the width action does.
    const std::size_t steps = ov.undo.undo.size();
    ov.apply_ui_actions({width(9)}, 1);
    EXPECT_EQ(ov.undo.undo.size(), steps) << "only a cursor selected: no step";
    EXPECT_TRUE(ov.tool_styles.empty()) << "the select tool keeps no style";
}

TEST(Actions, ExactSizeAndAspectLock) {
    auto s = Session::capture(800, 600);
    Overlay& ov = **s;
    ov.commit_region(PxRect{700, 10, 50, 50}, false);
    // Zero on both sides becomes 1 x 1, and the corner stays because the smaller region still fits
    // there.
    ov.apply_ui_actions({act(UiAction::Kind::ExactSize, 0, 0)}, 1);
    EXPECT_EQ(ov.region, (PxRect{700, 10, 1, 1}));
    // The width is cut to the canvas's 800, which leaves 0 as the only possible x.
    ov.apply_ui_actions({act(UiAction::Kind::ExactSize, 5000, 100)}, 1);
    EXPECT_EQ(ov.region, (PxRect{0, 10, 800, 100}));
    ov.apply_ui_actions({act(UiAction::Kind::BeginExactSize)}, 1);
    EXPECT_EQ(ov.exact_size_text, "800 x 100");
    EXPECT_TRUE(ov.exact_size_active);

    auto b = Session::capture(1920, 1080);
    b->ov->commit_region(PxRect{0, 0, 1600, 100}, false);
    // 1600 divided by 16/9 is 900, which fits into 1080, so the width is kept.
    b->ov->apply_ui_actions({act(UiAction::Kind::AspectLock, 1, 16, 9)}, 1);
    EXPECT_EQ(b->ov->region, (PxRect{0, 0, 1600, 900}));
    b->ov->set_region(PxRect{0, 0, 1920, 1080});
    // At 1:1 the width of 1920 asks for a height of 1920, so the canvas height of 1080 decides
    // both sides.
    b->ov->apply_ui_actions({act(UiAction::Kind::AspectLock, 1, 1, 1)}, 1);
    EXPECT_EQ(b->ov->region, (PxRect{0, 0, 1080, 1080}));
}

TEST(Actions, PanelsToolbarAndAddRegions) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    // Both toggles are in one list: the first opens panel 1 and the second finds it open and
    // closes it.
    ov.apply_ui_actions({act(UiAction::Kind::TogglePanel, 1), act(UiAction::Kind::TogglePanel, 1)}, 1);
    EXPECT_EQ(ov.open_panel, kNoPanel);
    ov.apply_ui_actions({act(UiAction::Kind::TogglePanel, 1), act(UiAction::Kind::TogglePanel, 2)}, 1);
    EXPECT_EQ(ov.open_panel, 2);

    UiAction press = act(UiAction::Kind::DragToolbar, 0), move = act(UiAction::Kind::DragToolbar, 1),
             release = act(UiAction::Kind::DragToolbar, 2);
    // ppp is 1 in these calls, so the pointer values are already pixels.
    press.fx = press.fy = 100;
    move.fx = 102;
    move.fy = 100;
    ov.apply_ui_actions({press, move, release}, 1);
    EXPECT_FALSE(ov.toolbar_pos) << "2 pixels do not move the toolbar";
    // 4 pixels give 16 when squared, above the limit of 9, so the same three actions now move the
    // toolbar.
    move.fx = 104;
    ov.apply_ui_actions({press, move, release}, 1);
    ASSERT_TRUE(ov.toolbar_pos);
    EXPECT_TRUE(remembered_toolbar_position()) << "remembered for the next session";
    // Phase 3 is none of press, move and release, so it resets the position and also clears the
    // remembered one.
    ov.apply_ui_actions({act(UiAction::Kind::DragToolbar, 3)}, 1);
    EXPECT_FALSE(ov.toolbar_pos);
    EXPECT_FALSE(remembered_toolbar_position());

    ov.apply_ui_actions({act(UiAction::Kind::ToggleAddRegions)}, 1);
    EXPECT_EQ(ov.notice->first, "Drag to Add Regions · Enter Copies All");
    ov.notice.reset();
    ov.apply_ui_actions({act(UiAction::Kind::ToggleAddRegions)}, 1);
    EXPECT_FALSE(ov.notice) << "the hint shows only when switched on";
}

TEST(Actions, ModeBar) {
    auto s = Session::capture(1000, 600);
    Overlay& ov = **s;
    // The monitors leave a gap from x 400 to 500, and the pointer at 450 lies in it.
    ov.monitors = {MonitorRect{0, 0, 400, 600, 1}, MonitorRect{500, 0, 500, 600, 1}};
    ov.last_pointer_pos = PtF{450, 10};
    ov.apply_ui_actions({act(UiAction::Kind::ModeBar, 2)}, 1);
    EXPECT_EQ(ov.region, (PxRect{0, 0, 1000, 600})) << "between the monitors: the whole picture";
    // The region committed by the previous entry makes mode_bar return before it changes the mode.
    ov.apply_ui_actions({act(UiAction::Kind::ModeBar, 4)}, 1);
    EXPECT_EQ(ov.mode, OverlayMode::Capture) << "after a region the mode bar does nothing";

    auto p = Session::purpose(0);
    p->ov->apply_ui_actions({act(UiAction::Kind::ModeBar, 6)}, 1);
    EXPECT_FALSE(p->ov->copy_text_mode) << "no copy text in the OCR mode";
    // The refused entry left no region behind, so another entry can still switch the mode.
    p->ov->apply_ui_actions({act(UiAction::Kind::ModeBar, 3)}, 1);
    EXPECT_EQ(p->ov->mode, OverlayMode::Scrolling);
}

TEST(Actions, UseAreaFor) {
    {
        // The desktop starts at x -1920, so a region at 10 must be reported at -1910.
        auto s = Session::capture(800, 600, -1920, 0);
        s->ov->commit_region(PxRect{10, 20, 30, 40}, false);
        s->ov->open_panel = 1;
        s->ov->apply_ui_actions({act(UiAction::Kind::UseAreaFor, 2)}, 1);
        ASSERT_EQ(s->pushed<cmd::RegionChosen>().size(), 1u);
        EXPECT_EQ(s->pushed<cmd::RegionChosen>()[0]->rect, (PxRect{-1910, 20, 30, 40}));
        EXPECT_EQ(s->pushed<cmd::RegionChosen>()[0]->purpose, RegionPurpose::RecordMp4);
        EXPECT_TRUE(s->ov->close);
    }
    {
        // Joined regions lie nowhere on the desktop: the task gets nothing, the panel closes.
        auto s = Session::capture();
        s->ov->commit_region(PxRect{10, 20, 30, 40}, false);
        // Added directly, without a drag, to reach the check for joined regions on its own. That
        // check comes before anything is pushed or stored.
        s->ov->other_regions.push_back(PxRect{200, 200, 30, 30});
        s->ov->open_panel = 1;
        s->ov->apply_ui_actions({act(UiAction::Kind::UseAreaFor, 0)}, 1);
        EXPECT_TRUE(s->shell.outbox.empty());
        EXPECT_EQ(s->ov->open_panel, kNoPanel);
        EXPECT_EQ(s->ov->mode, OverlayMode::Capture) << "nothing was joined";
    }
    {
        // An edit session is not in capture mode, so the request stops at the first check.
        auto e = Session::edit();
        e->ov->apply_ui_actions({act(UiAction::Kind::UseAreaFor, 0)}, 1);
        EXPECT_TRUE(e->shell.outbox.empty());
    }
}

TEST(Actions, SelectToolRemembersAnnotationTools) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 20, 30, 40}, false);
    ov.apply_ui_actions({act(UiAction::Kind::SelectTool, uint32_t(Tool::Arrow))}, 1);
    EXPECT_EQ(ov.last_tool, Tool::Arrow);
    // Measure comes after Spotlight in the enum, so it becomes the tool but not last_tool. Close
    // in the same list then writes the remembered arrow to the settings.
    ov.apply_ui_actions({act(UiAction::Kind::SelectTool, uint32_t(Tool::Measure)), act(UiAction::Kind::Close)}, 1);
    EXPECT_EQ(ov.last_tool, Tool::Arrow) << "measure is never remembered";
    EXPECT_EQ(s->shell.cfg.editor.last_tool, "arrow");
}

TEST(Picker, FormatsRecentListAndFailures) {
    auto s = Session::capture();
    Overlay& ov = **s;
    // The second entry is the colour about to be copied, in lower case, so it should move to the
    // front in upper case and not appear twice.
    s->shell.cfg.editor.picker_recent = {"#ff0000", "#ff8a3d"};
    EXPECT_EQ(picker::format_colour(ov, {255, 138, 61}), "#FF8A3D");
    EXPECT_EQ(s->shell.cfg.editor.picker_recent, (std::vector<std::string>{"#FF8A3D", "#ff0000"})) << "lower case counts as equal";
    // Nine different colours on top of two entries would make eleven; the list is cut to the
    // newest eight.
    for (int i = 0; i < 9; ++i) picker::format_colour(ov, {uint8_t(i), 0, 0});
    EXPECT_EQ(s->shell.cfg.editor.picker_recent.size(), 8u);
    EXPECT_FALSE(ov.close) << "C copies without closing";

    s->shell.settings_changed = false;
    picker::pick_format(ov, 0, 0, 0);
    EXPECT_FALSE(s->shell.settings_changed) << "the stored format again writes nothing";
    // Upper case is still understood as hex, so the next format is rgb.
    s->shell.cfg.editor.picker_format = "HEX";
    picker::next_format(ov);
    EXPECT_EQ(s->shell.cfg.editor.picker_format, "rgb");
    // Format 2 is hsl, the last one, so the following step has to wrap around to hex.
    picker::pick_format(ov, 0, 2, 0);
    picker::next_format(ov);
    EXPECT_EQ(s->shell.cfg.editor.picker_format, "hex");

    s->ports.clipboard_fails = true;
    // Taken before the failing copy, to show that a colour that never reached the clipboard is not
    // added to the list.
    const auto recent = s->shell.cfg.editor.picker_recent;
    picker::copy_colour(ov, {1, 2, 3});
    EXPECT_FALSE(ov.close) << "a failed copy keeps the pick open";
    EXPECT_EQ(s->shell.cfg.editor.picker_recent, recent);
    EXPECT_FALSE(ov.colour_copy->ok);
    s->ports.clipboard_fails = false;
    // One entry that cannot be parsed and one that can, so the same call is seen both doing
    // nothing and copying.
    s->shell.cfg.editor.picker_recent = {"junk", "#010203"};
    picker::pick_format(ov, 1, 0, 0);
    EXPECT_FALSE(ov.close) << "an entry that does not parse does nothing";
    picker::pick_format(ov, 1, 0, 1);
    EXPECT_TRUE(ov.close);
    // The format is hex again after the wrap above, so the copied text equals the list entry.
    EXPECT_EQ(s->ports.copied.back(), "#010203");
}

}  // namespace
}  // namespace qm::overlay
