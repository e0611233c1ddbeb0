// The keyboard: the key record of a frame, the Enter/copy matrix, the Esc chain, the guarded
// close, zoom and arrow keys, and where keys go while a text or a panel field has them.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;

FrameInput keys_frame(std::vector<FrameEvent> events, Mods mods) {
    FrameInput f;
    f.events = std::move(events);
    f.mods = mods;
    return f;
}

TEST(KeyRecord, Build) {
    const Mods none{}, ctrl{.ctrl = true}, shift{.shift = true}, ctrl_shift{.ctrl = true, .shift = true},
        ctrl_alt{.ctrl = true, .alt = true}, ctrl_alt_shift{.ctrl = true, .alt = true, .shift = true};
    using E = FrameEvent;
    struct Case {
        const char* what;
        std::vector<E> events;
        Mods mods;
        std::function<bool(const KeyActions&)> check;
    } cases[] = {
        {"Ctrl+Enter sets nothing", {E::key_press(Key::Enter, ctrl)}, ctrl, [](auto& k) { return !k.enter; }},
        {"Enter", {E::key_press(Key::Enter)}, none, [](auto& k) { return k.enter; }},
        {"Ctrl+Alt+S", {E::key_press(Key::S, ctrl_alt)}, ctrl_alt, [](auto& k) { return !k.save && k.tool == 17; }},
        {"Ctrl+Shift+Z is redo", {E::key_press(Key::Z, ctrl_shift)}, ctrl_shift, [](auto& k) { return k.redo && !k.undo; }},
        {"Shift+[ steps the width", {E::key_press(Key::OpenBracket, shift)}, shift, [](auto& k) { return k.width == -1; }},
        {"Ctrl+Shift+{ sends to the back", {E::key_press(Key::OpenBracket, ctrl_shift)}, ctrl_shift,
         [](auto& k) { return k.arrange == -2 && k.width == 0; }},
        {"1 and 3 choose palette 2", {E::key_press(Key::Num1), E::key_press(Key::Num3)}, none,
         [](auto& k) { return k.palette == std::size_t(2); }},
        {"Ctrl+1 is actual size and no palette", {E::key_press(Key::Num1, ctrl)}, ctrl,
         [](auto& k) { return k.actual_size && !k.palette; }},
        {"typed ? with Ctrl", {E::typed("?")}, ctrl, [](auto& k) { return k.help; }},
        {"F1 with Ctrl", {E::key_press(Key::F1, ctrl)}, ctrl, [](auto& k) { return !k.help; }},
        {"Left and Right cancel", {E::key_press(Key::Left), E::key_press(Key::Right)}, none,
         [](auto& k) { return k.nudge_x == 0; }},
        {"Right and Left cancel", {E::key_press(Key::Right), E::key_press(Key::Left)}, none,
         [](auto& k) { return k.nudge_x == 0; }},
        {"Down and Up cancel", {E::key_press(Key::Down), E::key_press(Key::Up)}, shift,
         [](auto& k) { return k.nudge_y == 0; }},
        {"[ and ] cancel", {E::key_press(Key::OpenBracket), E::key_press(Key::CloseBracket)}, none,
         [](auto& k) { return k.width == 0; }},
        {"] and [ cancel", {E::key_press(Key::CloseBracket), E::key_press(Key::OpenBracket)}, none,
         [](auto& k) { return k.width == 0; }},
        {"the later tool letter wins", {E::key_press(Key::W), E::key_press(Key::A)}, none,
         [](auto& k) { return k.tool == uint8_t(Tool::SelectText); }},
        {"Ctrl+B is bold, not blur", {E::key_press(Key::B, ctrl)}, ctrl, [](auto& k) { return k.bold && k.tool == 17; }},
        {"Ctrl+= zooms in", {E::key_press(Key::Equals, ctrl)}, ctrl, [](auto& k) { return k.zoom == 1; }},
        {"both zoom keys cancel", {E::key_press(Key::Equals, ctrl), E::key_press(Key::Minus, ctrl)}, ctrl,
         [](auto& k) { return k.zoom == 0; }},
        {"Ctrl+V by its own flag", {E::key_press(Key::V, ctrl)}, none, [](auto& k) { return k.paste; }},
        {"Ctrl+Alt+= zooms in", {E::key_press(Key::Equals, ctrl_alt)}, ctrl_alt, [](auto& k) { return k.zoom == 1; }},
        {"Ctrl+Alt+- zooms out", {E::key_press(Key::Minus, ctrl_alt)}, ctrl_alt, [](auto& k) { return k.zoom == -1; }},
        {"Ctrl+Alt+Shift++ zooms in", {E::key_press(Key::Plus, ctrl_alt_shift)}, ctrl_alt_shift,
         [](auto& k) { return k.zoom == 1; }},
        {"Ctrl+Alt+0 resets the view", {E::key_press(Key::Num0, ctrl_alt)}, ctrl_alt, [](auto& k) { return k.fit; }},
        {"Ctrl+Alt+Shift+Z is redo", {E::key_press(Key::Z, ctrl_alt_shift)}, ctrl_alt_shift,
         [](auto& k) { return k.redo && !k.undo; }},
        {"Ctrl+Alt+Z is no undo", {E::key_press(Key::Z, ctrl_alt)}, ctrl_alt, [](auto& k) { return !k.undo && !k.redo; }},
        {"Ctrl+Alt+Y is no redo", {E::key_press(Key::Y, ctrl_alt)}, ctrl_alt, [](auto& k) { return !k.redo; }},
    };
    for (auto& c : cases) {
        FrameInput f = keys_frame(c.events, c.mods);
        EXPECT_TRUE(c.check(KeyActions::build(f))) << c.what;
    }
    FrameInput f = keys_frame({E::key_press(Key::Equals, ctrl), E::key_press(Key::A)}, ctrl);
    KeyActions::build(f);
    EXPECT_EQ(f.events.size(), 1u) << "the zoom key is consumed, the rest stays for the panels";
}

// F1 (or a typed "?"), I, Q, F, Ctrl+R, Ctrl+B, a tool letter and, in the pick-colour overlay,
// Tab toggle the shortcut sheet, the eyedropper, the scan, the beautify panel, the findings, bold
// text, the tool (chosen again it switches off) and the colour's format: a held key toggles
// once, on its first press, and not again on the keyboard's repeats.
TEST(KeyRecord, AHeldToggleKeyCountsOnce) {
    const Mods ctrl{.ctrl = true};
    struct Case {
        FrameEvent event;
        Mods mods;
        std::function<bool(const KeyActions&)> set;
    } cases[] = {{FrameEvent::key_press(Key::F1), {}, [](auto& k) { return k.help; }},
                 {FrameEvent::typed("?"), {}, [](auto& k) { return k.help; }},
                 {FrameEvent::key_press(Key::I), {}, [](auto& k) { return k.eyedropper; }},
                 {FrameEvent::key_press(Key::Q), {}, [](auto& k) { return k.scan; }},
                 {FrameEvent::key_press(Key::F), {}, [](auto& k) { return k.beautify; }},
                 {FrameEvent::key_press(Key::R, ctrl), ctrl, [](auto& k) { return k.smart_redact; }},
                 {FrameEvent::key_press(Key::B, ctrl), ctrl, [](auto& k) { return k.bold; }},
                 {FrameEvent::key_press(Key::R), {}, [](auto& k) { return k.tool == uint8_t(Tool::Rect); }},
                 {FrameEvent::key_press(Key::Tab), {}, [](auto& k) { return k.picker_format; }}};
    const auto held = [](FrameEvent e, bool repeat) {
        e.repeat = repeat;
        return e;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << int(c.event.key) << " text " << c.event.text);
        FrameInput first = keys_frame({held(c.event, false), held(c.event, true)}, c.mods);
        EXPECT_TRUE(c.set(KeyActions::build(first))) << "the first press, with a repeat in the same frame";
        for (int frame = 0; frame < 3; ++frame) {
            FrameInput later = keys_frame({held(c.event, true), held(c.event, true)}, c.mods);
            EXPECT_FALSE(c.set(KeyActions::build(later))) << "repeats in a later frame";
        }
        FrameInput again = keys_frame({held(c.event, false)}, c.mods);
        EXPECT_TRUE(c.set(KeyActions::build(again))) << "pressed anew";
    }
}

enum class Outcome { Copy, CopyText, Editor, CopiedShapes, Chosen };

TEST(Keys, EnterAndCopyMatrix) {
    enum class Sel { None, Shape, CursorOnly };
    struct Case {
        int mode;  // 5 capture, 7 edit, 0 purpose
        config::AfterRegion after;
        bool copy_text;
        Sel sel;
        bool editor;
        bool copy;  // copy command instead of Enter
        Outcome want;
    };
    using AR = config::AfterRegion;
    const Case cases[] = {
        {5, AR::Annotate, false, Sel::None, false, false, Outcome::Copy},
        {5, AR::Window, false, Sel::None, false, false, Outcome::Editor},
        {5, AR::Instant, false, Sel::None, false, false, Outcome::Editor},
        {5, AR::Window, true, Sel::None, false, false, Outcome::CopyText},
        {5, AR::Annotate, true, Sel::None, false, true, Outcome::CopyText},
        {5, AR::Window, false, Sel::None, false, true, Outcome::Copy},
        {5, AR::Annotate, false, Sel::Shape, false, true, Outcome::CopiedShapes},
        {5, AR::Annotate, false, Sel::CursorOnly, false, true, Outcome::Copy},
        {5, AR::Annotate, false, Sel::Shape, false, false, Outcome::Copy},
        {7, AR::Window, false, Sel::None, true, false, Outcome::Copy},
        {7, AR::Window, false, Sel::Shape, true, true, Outcome::CopiedShapes},
        {7, AR::Annotate, false, Sel::None, false, false, Outcome::Copy},
        {0, AR::Window, false, Sel::None, false, false, Outcome::Chosen},
        {0, AR::Annotate, false, Sel::None, false, true, Outcome::Chosen},
    };
    for (const Case& c : cases) {
        config::Config cfg;
        cfg.capture.after_region = c.after;
        std::unique_ptr<Session> s = c.mode == 5   ? Session::capture(800, 600, 0, 0, cfg)
                                     : c.mode == 7 ? Session::edit(200, 100, std::nullopt, {}, cfg)
                                                   : Session::purpose(uint8_t(c.mode));
        Overlay& ov = **s;
        if (c.mode == 5) ov.commit_region(PxRect{10, 10, 50, 50}, true);
        if (c.mode == 0) ov.set_region(PxRect{10, 10, 50, 50});
        ov.copy_text_mode = c.copy_text;
        ov.in_editor_window = c.editor;
        if (c.sel == Sel::Shape) ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
        if (c.sel == Sel::CursorOnly) {
            const uint64_t id = ov.doc.push(ShapeKind::Cursor{RectF{0, 0, 4, 4}, annotate::shared_image(Rgba::new_(4, 4))}, Style{});
            ov.note_cursor_kept(id);
        }
        s->key(c.copy ? Key::C : Key::Enter, c.copy ? Mods{.ctrl = true} : Mods{});
        s->frame({});
        const auto dones = s->pushed<cmd::CaptureDone>();
        const std::string what = "mode " + std::to_string(c.mode) + " after " + std::to_string(int(c.after)) + " copy_text " +
                                 std::to_string(c.copy_text) + " sel " + std::to_string(int(c.sel)) + " editor " +
                                 std::to_string(c.editor) + (c.copy ? " Ctrl+C" : " Enter");
        switch (c.want) {
            case Outcome::Copy:
            case Outcome::CopyText:
                ASSERT_EQ(dones.size(), 1u) << what;
                EXPECT_EQ(dones[0]->output->action, c.want == Outcome::Copy ? FinishAction::Copy : FinishAction::CopyText) << what;
                break;
            case Outcome::Editor:
                EXPECT_EQ(s->pushed<cmd::OpenEditor>().size(), 1u) << what;
                EXPECT_TRUE(dones.empty()) << what;
                break;
            case Outcome::CopiedShapes:
                EXPECT_TRUE(dones.empty()) << what;
                EXPECT_EQ(ov.clipboard_shapes.size(), 1u) << what;
                break;
            case Outcome::Chosen:
                EXPECT_EQ(s->pushed<cmd::RegionChosen>().size(), 1u) << what;
                break;
        }
    }
}

TEST(Keys, EnterWithoutARegionCommitsTheHoveredRectangle) {
    auto s = Session::capture();
    s->ov->hover_rect = PxRect{5, 5, 40, 30};
    s->key(Key::Enter);
    EXPECT_EQ(s->ov->region, (PxRect{5, 5, 40, 30}));
    EXPECT_FALSE(s->ov->close);
}

TEST(Keys, EscapeChain) {
    auto s = Session::capture();
    Overlay& ov = **s;
    s->press(10, 10);
    s->move(60, 60);
    s->key(Key::Escape);
    EXPECT_TRUE(ov.interaction.idle()) << "the first Esc cancels the drag";
    EXPECT_FALSE(ov.close);
    s->release(60, 60);
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    ov.select_tool(Tool::Rect);
    ov.eyedropper = true;
    ov.open_panel = 1;
    s->key(Key::Escape);
    EXPECT_FALSE(ov.eyedropper);
    EXPECT_EQ(ov.open_panel, 1);
    s->key(Key::Escape);
    EXPECT_EQ(ov.open_panel, kNoPanel);
    s->key(Key::Escape);
    EXPECT_EQ(ov.tool, Tool::Select);
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    ov.selection.clear();
    s->key(Key::Escape);
    EXPECT_FALSE(ov.close) << "unsaved: the first Esc arms the prompt";
    s->ports.advance(std::chrono::milliseconds(3500));
    s->key(Key::Escape);
    EXPECT_FALSE(ov.close) << "after 3 s it only arms again";
    s->ports.advance(std::chrono::milliseconds(2000));
    s->key(Key::Escape);
    EXPECT_TRUE(ov.close);
    EXPECT_EQ(s->pushed<cmd::Cancelled>().size(), 1u);
}

// A held Escape walks the Esc chain with its repeats, but the repeats never throw unsaved
// annotations away: the first press arms the prompt, and only a new press within 3 s cancels.
TEST(Keys, AHeldEscapeNeverDiscards) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    ov.selection.clear();
    const auto repeat = [&] {
        FrameInput f;
        f.events.push_back(FrameEvent::key_press(Key::Escape));
        f.events.back().repeat = true;
        s->frame(std::move(f));
    };
    s->key(Key::Escape);
    for (int i = 0; i < 10; ++i) {
        s->ports.advance(std::chrono::milliseconds(40));
        repeat();
    }
    EXPECT_FALSE(ov.close) << "the repeats did not discard";
    s->key(Key::Escape);
    EXPECT_TRUE(ov.close) << "a new press within 3 s does";
}

TEST(Keys, CloseButtonHonoursTheDiscardGuard) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    UiAction close;
    close.kind = UiAction::Kind::Close;
    ov.apply_ui_actions({close}, 1);
    EXPECT_FALSE(ov.close);
    s->ports.advance(std::chrono::milliseconds(1000));
    ov.apply_ui_actions({close}, 1);
    EXPECT_TRUE(ov.close) << "a second Close within 3 s cancels";

    auto e = Session::edit(100, 80);
    e->ov->in_editor_window = true;
    e->ov->add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    e->ov->apply_ui_actions({close}, 1);
    EXPECT_TRUE(e->ov->discard_open) << "in an Editor Window the window's prompt opens";
    EXPECT_FALSE(e->ov->close);
}

TEST(Keys, ZoomNudgeAndSave) {
    auto s = Session::capture(1920, 1080);
    Overlay& ov = **s;
    ov.commit_region(PxRect{100, 100, 200, 100}, false);
    s->key(Key::Equals, Mods{.ctrl = true});
    EXPECT_FLOAT_EQ(ov.view_scale, 1.25f);
    s->key(Key::Num0, Mods{.ctrl = true});
    EXPECT_FLOAT_EQ(ov.view_scale, 1.0f);
    s->key(Key::Right, Mods{.ctrl = true});
    EXPECT_EQ(ov.region, (PxRect{110, 100, 200, 100}));
    s->key(Key::Left, Mods{.shift = true});
    EXPECT_EQ(ov.region, (PxRect{110, 100, 199, 100}));
    ov.add_shape(ShapeKind::Line{PtF{0, 0}, PtF{9, 9}}, red());
    s->key(Key::Down, Mods{.shift = true});
    EXPECT_EQ(ov.doc.shapes[0].kind.get_if<ShapeKind::Line>()->from, (PtF{0, 10})) << "a selection nudges by screen pixels";
    s->key(Key::S, Mods{.ctrl = true});
    s->frame({});
    ASSERT_EQ(s->pushed<cmd::CaptureDone>().size(), 1u);
    EXPECT_EQ(s->pushed<cmd::CaptureDone>()[0]->output->action, FinishAction::SaveAs) << "a fresh capture saves as";

    auto e = Session::edit(100, 80, 3);
    e->key(Key::S, Mods{.ctrl = true, .shift = true});
    EXPECT_EQ(e->pushed<cmd::CaptureDone>()[0]->output->action, FinishAction::SaveAs);
    auto e2 = Session::edit(100, 80, 3);
    e2->key(Key::S, Mods{.ctrl = true});
    EXPECT_EQ(e2->pushed<cmd::CaptureDone>()[0]->output->action, FinishAction::Save);
}

TEST(Keys, ArrowsWithoutARegion) {
    auto p = Session::purpose(2, 800, 600);
    p->ov->hover_rect = PxRect{700, 500, 300, 300};
    p->key(Key::Left);
    EXPECT_EQ(p->ov->region, (PxRect{500, 300, 300, 300})) << "clamped into the desktop, not committed";
    EXPECT_FALSE(p->ov->close);
    auto s = Session::capture(800, 600);
    s->key(Key::Up);
    EXPECT_EQ(s->ov->region, (PxRect{200, 150, 400, 300})) << "the monitor under the pointer, halved";
}

TEST(Keys, RoutingWhileTextFieldOrSheetHasTheKeys) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.commit_region(PxRect{10, 10, 100, 100}, false);
    FrameInput f;
    f.text_field_focused = true;
    for (Key k : {Key::R, Key::Enter, Key::Right}) {
        f.events = {FrameEvent::key_press(k)};
        s->frame(f);
    }
    EXPECT_EQ(ov.tool, Tool::Select) << "a focused panel field keeps the tool letters";
    EXPECT_EQ(ov.region, (PxRect{10, 10, 100, 100})) << "and the arrows";
    EXPECT_TRUE(s->pushed<cmd::CaptureDone>().empty()) << "its Enter does not finish the capture";
    f.events = {FrameEvent::key_press(Key::Escape)};
    s->frame(f);
    EXPECT_TRUE(ov.close) << "Esc still reaches the shortcuts";

    auto h = Session::capture();
    h->ov->commit_region(PxRect{10, 10, 100, 100}, false);
    h->key(Key::F1);
    EXPECT_TRUE(h->ov->help_shown);
    h->key(Key::R);
    EXPECT_EQ(h->ov->tool, Tool::Select) << "only the sheet's keys act while it is shown";
    h->key(Key::Escape);
    EXPECT_FALSE(h->ov->help_shown);
    EXPECT_FALSE(h->ov->close);
}

}  // namespace
}  // namespace qm::overlay
