// The text editor: operations on UTF-8 offsets, typing and its undo steps, clipboard events,
// ending the edit, the caret from a point and the caret's geometry.
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/session/shapes.hpp"

namespace qm::overlay {
namespace {

using test::red;
using test::Session;
namespace te = textedit;

TEST(TextOps, WordsAndCharacters) {
    const std::string t = "foo, bar";
    EXPECT_EQ(te::next_boundary(t, 3), 8u);
    EXPECT_EQ(te::prev_boundary(t, 8), 5u);
    EXPECT_EQ(te::prev_boundary(t, 5), 0u);
    EXPECT_EQ(te::word_at(t, 3), (std::pair<std::size_t, std::size_t>{3, 5}));
    EXPECT_EQ(te::word_at(t, 0), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(te::word_at("a\nb", 1), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_TRUE(te::is_word_char(U'é'));
    EXPECT_TRUE(te::is_word_char(U'_'));
    EXPECT_FALSE(te::is_word_char(U'-'));

    struct Case {
        std::string text;
        te::Sel sel;
        std::function<void(te::Sel&, std::string&)> op;
        std::string want;
        te::Sel want_sel;
    } cases[] = {
        {"caf\xC3\xA9", {5, 5}, [](auto& s, auto& t) { te::backspace(s, t, false); }, "caf", {3, 3}},
        {"abc", {0, 0}, [](auto& s, auto& t) { te::backspace(s, t, false); }, "abc", {0, 0}},
        {"abc", {3, 3}, [](auto& s, auto& t) { te::delete_forward(s, t, false); }, "abc", {3, 3}},
        {"abcd", {3, 1}, [](auto& s, auto& t) { te::newline(s, t); }, "a\nd", {2, 2}},
        {"abcdef", {5, 2}, [](auto& s, auto& t) { te::move_left(s, t, false, true); }, "abcdef", {4, 2}},
        {"abcdef", {5, 2}, [](auto& s, auto& t) { te::move_left(s, t, false, false); }, "abcdef", {2, 2}},
        {"one two", {7, 7}, [](auto& s, auto& t) { te::backspace(s, t, true); }, "one ", {4, 4}},
    };
    for (auto& c : cases) {
        c.op(c.sel, c.text);
        EXPECT_EQ(c.text, c.want);
        EXPECT_EQ(c.sel.caret, c.want_sel.caret) << c.want;
        EXPECT_EQ(c.sel.anchor, c.want_sel.anchor) << c.want;
    }
    TextEdit e;
    EXPECT_FALSE(e.step_history(false));
}

struct Editing {
    std::unique_ptr<Session> s = Session::capture();
    Overlay& ov = **s;
    Editing() {
        ov.commit_region(PxRect{0, 0, 400, 300}, false);
        ov.place_shape(20, 20, std::nullopt);
    }
    std::string text() const { return ov.text_edit ? ov.text_edit->text : std::string("(closed)"); }
    void keys(std::vector<FrameEvent> events, Mods mods = {}) {
        FrameInput f;
        f.events = std::move(events);
        f.mods = mods;
        s->frame(std::move(f));
    }
};

TEST(TextEditor, TypingIsOneUndoStepUntilTheCaretMoves) {
    Editing t;
    t.s->type("a");
    t.s->type("b");
    t.s->type("c");
    t.keys({FrameEvent::key_press(Key::Z, Mods{.ctrl = true})}, Mods{.ctrl = true});
    EXPECT_EQ(t.text(), "");
    t.keys({FrameEvent::key_press(Key::Y, Mods{.ctrl = true})}, Mods{.ctrl = true});
    EXPECT_EQ(t.text(), "abc");
    t.keys({FrameEvent::key_press(Key::Left)});
    t.s->type("x");
    EXPECT_EQ(t.text(), "abxc");
    EXPECT_EQ(t.ov.text_edit->undo.size(), 2u);
    EXPECT_TRUE(t.ov.undo.undo.empty()) << "the session's history is untouched while typing";
    EXPECT_EQ(t.ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->text, "abxc") << "the shape follows for layout";
}

TEST(TextEditor, FilteringPasteAndEnter) {
    Editing t;
    t.s->type("a\tb\nc");
    EXPECT_EQ(t.text(), "abc") << "control characters are dropped from typed text";
    t.keys({FrameEvent::key_press(Key::Enter)});
    EXPECT_EQ(t.text(), "abc\n");
    t.keys({FrameEvent::of(FrameEvent::Kind::Paste, "x\r\ny")});
    EXPECT_EQ(t.text(), "abc\nx\ny");
    t.keys({FrameEvent::typed("?")});
    EXPECT_EQ(t.text(), "abc\nx\ny?");
    EXPECT_FALSE(t.ov.help_shown) << "text editing owns the keys";
}

TEST(TextEditor, CompositionBlocksOtherKeys) {
    Editing t;
    t.s->type("ab");
    t.keys({FrameEvent::of(FrameEvent::Kind::Preedit, "ni"), FrameEvent::key_press(Key::Backspace)});
    EXPECT_EQ(t.text(), "ab");
    EXPECT_EQ(t.ov.text_edit->preedit, "ni");
    EXPECT_FALSE(t.ov.caret_at_point(PtF{0, 0})) << "no caret from the pointer while composing";
    t.keys({FrameEvent::of(FrameEvent::Kind::Commit, "\xE4\xBD\xA0")});
    EXPECT_EQ(t.text(), "ab\xE4\xBD\xA0");
    EXPECT_TRUE(t.ov.text_edit->preedit.empty());
}

TEST(TextEditor, CopyAndCut) {
    Editing t;
    t.s->type("hello");
    t.keys({FrameEvent::of(FrameEvent::Kind::Copy)});
    EXPECT_TRUE(t.s->ports.copied.empty()) << "an empty selection copies nothing";
    t.keys({FrameEvent::of(FrameEvent::Kind::Cut)});
    EXPECT_EQ(t.text(), "hello");
    EXPECT_EQ(t.ov.text_edit->undo.size(), 1u) << "an empty cut adds no step";
    t.keys({FrameEvent::key_press(Key::A, Mods{.ctrl = true})}, Mods{.ctrl = true});
    t.s->ports.clipboard_fails = true;
    t.keys({FrameEvent::of(FrameEvent::Kind::Cut)});
    EXPECT_EQ(t.text(), "hello") << "a cut that did not reach the clipboard keeps the text";
    EXPECT_EQ(t.ov.notice->first, "Clipboard Busy · Try Again");
    t.s->ports.clipboard_fails = false;
    t.keys({FrameEvent::of(FrameEvent::Kind::Cut)});
    EXPECT_EQ(t.text(), "");
    EXPECT_EQ(t.s->ports.copied, std::vector<std::string>{"hello"});
}

TEST(TextEditor, EndingTheEdit) {
    Editing t;
    t.s->type("note");
    t.s->key(Key::Escape, Mods{.shift = true});
    EXPECT_TRUE(t.ov.text_edit) << "Shift+Esc does not end the edit";
    t.s->key(Key::Escape);
    EXPECT_FALSE(t.ov.text_edit) << "Esc ends the edit";
    EXPECT_FALSE(t.ov.close) << "and does not cancel the session";
    EXPECT_EQ(t.ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->text, "note");
    EXPECT_EQ(t.ov.undo.undo.size(), 1u);

    Editing f;
    f.s->type("done");
    f.s->key(Key::S, Mods{.ctrl = true});
    f.s->frame({});
    ASSERT_EQ(f.s->pushed<cmd::CaptureDone>().size(), 1u) << "Ctrl+S ends the edit and saves in the same frame";
    EXPECT_EQ(f.s->pushed<cmd::CaptureDone>()[0]->output->doc.shapes.size(), 1u);
}

TEST(TextEditor, CaretFromPointAndGeometry) {
    Editing t;
    t.s->type("ab");
    t.keys({FrameEvent::key_press(Key::Enter)});
    t.s->type("cd");
    const auto& fonts = *test::shared_fonts();
    const float w_a = fonts.text_width("a", 20, false);
    const auto c0 = frame::caret_geometry(t.ov, 0);
    ASSERT_TRUE(c0);
    EXPECT_FLOAT_EQ(c0->h, 25);
    const auto end = frame::caret_geometry(t.ov, 100);
    ASSERT_TRUE(end);
    EXPECT_FLOAT_EQ(end->y, c0->y + 25) << "past the end: the end of the last line";
    EXPECT_EQ(t.ov.caret_at_point(PtF{c0->x + w_a * 0.6f, c0->y + 100}), 4u) << "below the last line: the last line";
    EXPECT_EQ(t.ov.caret_at_point(PtF{c0->x + w_a * 0.4f, c0->y}), 0u);

    Editing u;
    u.s->type("\xC3\xA9");
    EXPECT_FALSE(frame::caret_geometry(u.ov, 1)) << "inside a character: no caret";
    u.s->key(Key::Escape);
    EXPECT_FALSE(frame::caret_geometry(u.ov, 0)) << "not editing";
}

TEST(TextEditor, HomeEndAndVerticalMoves) {
    Editing t;
    t.s->type("abc");
    t.keys({FrameEvent::key_press(Key::Enter)});
    t.s->type("de");
    t.keys({FrameEvent::key_press(Key::Home)});
    EXPECT_EQ(t.ov.text_edit->caret, 4u) << "the start of the caret's line";
    t.keys({FrameEvent::key_press(Key::Up, Mods{.shift = true})}, Mods{.shift = true});
    EXPECT_EQ(t.ov.text_edit->caret, 0u);
    EXPECT_EQ(t.ov.text_edit->anchor, 4u) << "Shift extends";
    t.keys({FrameEvent::key_press(Key::End)});
    EXPECT_EQ(t.ov.text_edit->caret, 3u);
}

TEST(TextEditor, BoldWhileTyping) {
    Editing t;
    t.s->type("x");
    t.keys({FrameEvent::key_press(Key::B, Mods{.ctrl = true})}, Mods{.ctrl = true});
    EXPECT_TRUE(t.ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->bold);
    EXPECT_EQ(t.ov.tool, Tool::Select) << "Ctrl+B is no tool key";
    // Held, Ctrl+B toggles once: the keyboard's repeats, in that frame and the next ones, leave
    // bold as the first press set it.
    FrameEvent repeat = FrameEvent::key_press(Key::B, Mods{.ctrl = true});
    repeat.repeat = true;
    for (bool first : {true, false, false, false}) {
        FrameEvent press = repeat;
        press.repeat = !first;
        t.keys({press, repeat}, Mods{.ctrl = true});
    }
    EXPECT_FALSE(t.ov.doc.shapes[0].kind.get_if<ShapeKind::Text>()->bold);
}

}  // namespace
}  // namespace qm::overlay
