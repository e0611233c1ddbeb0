#include "app/overlay/host/input_map.hpp"

#include <gtest/gtest.h>

namespace qm::overlay::host {
namespace {

using gui::InputEvent;

TEST(InputMap, KeysTable) {
    struct Case {
        gui::Key in;
        Key out;
    } cases[] = {{gui::Key::A, Key::A},     {gui::Key::G, Key::Other},       {gui::Key::H, Key::H},
                 {gui::Key::J, Key::Other}, {gui::Key::Z, Key::Z},           {gui::Key::Num7, Key::Num7},
                 {gui::Key::Enter, Key::Enter}, {gui::Key::ArrowUp, Key::Up}, {gui::Key::CloseBracket, Key::CloseBracket},
                 {gui::Key::F2, Key::Other}};
    for (const Case& c : cases) EXPECT_EQ(map_key(c.in), c.out) << int(c.in);
}

TEST(InputMap, FrameRecord) {
    gui::InputFrame in;
    gui::Modifiers ctrl;
    ctrl.ctrl = true;
    in.events = {InputEvent::key_event(gui::Key::V, true, ctrl), InputEvent::text(U'h'), InputEvent::text(U'\u00e9'),
                 InputEvent::button_event(gui::PointerButton::Primary, true, {5, 6}, {}, 2),
                 InputEvent::button_event(gui::PointerButton::Extra1, true, {5, 6}),
                 InputEvent::wheel({0, -2}), InputEvent::key_event(gui::Key::C, true, ctrl),
                 InputEvent::preedit("\xE4\xBD\xA0")};
    in.pointer = PtF{5, 6};
    in.buttons_down.set(size_t(gui::PointerButton::Primary));
    in.pixels_per_point = 1.5f;
    int reads = 0;
    const FrameInput f = frame_input(in, [&]() -> std::optional<std::string> {
        ++reads;
        return "pasted";
    });
    ASSERT_EQ(f.events.size(), 8u);
    EXPECT_EQ(f.events[0].key, Key::V);
    EXPECT_TRUE(f.events[0].mods.ctrl);
    EXPECT_EQ(f.events[1].kind, FrameEvent::Kind::Paste);
    EXPECT_EQ(f.events[1].text, "pasted");
    EXPECT_EQ(f.events[2].text, "h\xc3\xa9");  // consecutive characters as one text
    EXPECT_EQ(f.events[3].clicks, 2);
    EXPECT_EQ(f.events[4].kind, FrameEvent::Kind::Wheel);  // the extra button is not the overlay's
    EXPECT_EQ(f.events[6].kind, FrameEvent::Kind::Copy);
    EXPECT_EQ(f.events[7].kind, FrameEvent::Kind::Preedit);  // the input method's composition
    EXPECT_EQ(f.events[7].text, "\xE4\xBD\xA0");
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(f.primary_down);
    EXPECT_EQ(f.ppp, 1.5f);
    EXPECT_EQ(f.pointer, (PtF{5, 6}));
    EXPECT_TRUE(f.mods.ctrl);  // the chord's modifiers, though Ctrl is up at the end of the pass
}

// A held key's repeated presses say so: the overlay's toggles act on the first press alone.
TEST(InputMap, RepeatedPressesAreMarked) {
    gui::InputFrame in;
    gui::Modifiers ctrl;
    ctrl.ctrl = true;
    in.events = {InputEvent::key_event(gui::Key::R, true, ctrl), InputEvent::key_event(gui::Key::R, true, ctrl, true),
                 InputEvent::key_event(gui::Key::R, false, ctrl)};
    const FrameInput f = frame_input(in, {});
    ASSERT_EQ(f.events.size(), 3u);
    EXPECT_FALSE(f.events[0].repeat);
    EXPECT_TRUE(f.events[1].repeat);
    EXPECT_TRUE(f.events[1].pressed);
    EXPECT_FALSE(f.events[2].repeat);
}

// Text typed by a held key's repeats is marked too, and kept apart from text typed anew, so that
// a held Shift+/ types one "?" that counts and repeats that do not.
TEST(InputMap, TextOfRepeatedPressesIsMarked) {
    gui::InputFrame in;
    gui::Modifiers shift;
    shift.shift = true;
    auto typed = [](char32_t c, bool repeat) {
        InputEvent e = InputEvent::text(c);
        e.repeat = repeat;
        return e;
    };
    in.events = {InputEvent::key_event(gui::Key::Slash, true, shift), typed(U'?', false),
                 InputEvent::key_event(gui::Key::Slash, true, shift, true), typed(U'?', true),
                 InputEvent::key_event(gui::Key::Slash, true, shift, true), typed(U'?', true), typed(U'a', false),
                 typed(U'b', false)};
    const FrameInput f = frame_input(in, {});
    std::vector<std::pair<std::string, bool>> texts;
    for (const FrameEvent& e : f.events)
        if (e.kind == FrameEvent::Kind::Text) texts.emplace_back(e.text, e.repeat);
    const std::vector<std::pair<std::string, bool>> want{{"?", false}, {"?", true}, {"?", true}, {"ab", false}};
    EXPECT_EQ(texts, want);
}

}  // namespace
}  // namespace qm::overlay::host
