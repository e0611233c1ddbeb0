// Tests of the chord grammar, the display form, chord comparison, the action table, problem texts
// and the hotkey labels of menus and the tour.
#include <gtest/gtest.h>

#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys/labels.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::hotkeys {
namespace {

TEST(KeyTable, CodesFollowTheTableOrder) {
    EXPECT_EQ(key_name(0), "Backquote");
    EXPECT_EQ(key_name(19), "KeyA");
    EXPECT_EQ(key_name(117), "PrintScreen");
    EXPECT_EQ(key_name(143), "Super");
    EXPECT_EQ(key_name(160), "F1");
    EXPECT_EQ(key_name(194), "F35");
    EXPECT_EQ(key_name(215), "ZoomToggle");
    EXPECT_EQ(key_name(216), "");
    // Every canonical name parses back to its own code.
    for (std::uint16_t code = 0; code < key_count; ++code) {
        auto chord = parse_chord(key_name(code));
        ASSERT_TRUE(chord.ok()) << key_name(code);
        EXPECT_EQ(chord->key, code) << key_name(code);
    }
}

TEST(ChordGrammar, AcceptedTexts) {
    struct Case {
        std::string_view text;
        std::uint16_t modifiers;
        std::string_view key;
    };
    const Case cases[] = {
        {"PrintScreen", 0, "PrintScreen"},
        {"Alt+PrintScreen", mod_alt, "PrintScreen"},
        {"Control+PrintScreen", mod_control, "PrintScreen"},
        {"Shift+PrintScreen", mod_shift, "PrintScreen"},
        {"Control+Alt+KeyS", mod_control | mod_alt, "KeyS"},
        {"control + alt + s", mod_control | mod_alt, "KeyS"},
        {"CTRL+shift+keys", mod_control | mod_shift, "KeyS"},
        {"Ctrl+Ctrl+A", mod_control, "KeyA"},
        {"Super+Shift+KeyS", mod_win | mod_shift, "KeyS"},
        {"meta+shift+S", mod_win | mod_shift, "KeyS"},
        {"Cmd+Option+Esc", mod_win | mod_alt, "Escape"},
        {"CommandOrControl+Up", mod_control, "ArrowUp"},
        {"CmdOrCtrl+NumPlus", mod_control, "NumpadAdd"},
        {"Alt+Num7", mod_alt, "Numpad7"},
        {"Shift+`", mod_shift, "Backquote"},
        {"Control+F30", mod_control, "F30"},
        {"Super", 0, "Super"},
        {"Control+\u00a0KeyA\u3000", mod_control, "KeyA"},
        {"Alt+MyComputer", mod_alt, "LaunchApp1"},
        {"Alt+PauseBreak", mod_alt, "Pause"},
        {"Alt+0", mod_alt, "Digit0"},
    };
    for (const Case& c : cases) {
        auto chord = parse_chord(c.text);
        ASSERT_TRUE(chord.ok()) << c.text << ": " << chord.error().to_string();
        EXPECT_EQ(chord->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(key_name(chord->key), c.key) << c.text;
    }
    EXPECT_EQ(parse_chord("PrintScreen")->id(), 117u);
    EXPECT_EQ(parse_chord("Control+Alt+KeyS")->id(), (8u + 1u) * 65536u + 37u);
}

TEST(ChordGrammar, RejectedTexts) {
    for (std::string_view text : {
             "",
             "Shift",           // a modifier alone is no chord
             "Control+Shift",   // no key
             "Control++KeyA",   // empty part
             "Control+KeyA+",   // trailing plus
             "+KeyA",           // leading plus
             "KeyA+Control",    // modifier after the key
             "KeyA+KeyB",       // two keys
             "Win+KeyS",        // WIN is no modifier word of the grammar
             "Control+Hello",   // unknown key
             " PrintScreen",    // a lone token is not trimmed
             "+",
         }) {
        EXPECT_FALSE(parse_chord(text).ok()) << "\"" << text << "\"";
    }
}

TEST(DisplayForm, Table) {
    struct Case {
        std::string_view text, display;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"+", ""},
        {"Control+", "Ctrl"},
        {"Win+KeyS", "Super+S"},
        {"Control+Alt+KeyS", "Ctrl+Alt+S"},
        {"Alt+PrintScreen", "Alt+Print Screen"},
        {"Snapshot", "Print Screen"},
        {"numpadadd", "Num add"},
        {"Numpad5", "Num 5"},
        {"Shift+Control+KeyA", "Ctrl+Shift+A"},
        {"super+shift+alt+ctrl+keyq", "Ctrl+Alt+Shift+Super+Q"},
        {"Escape", "Esc"},
        {"Control+PageUp", "Ctrl+PgUp"},
        {"pagedown", "PgDn"},
        {"Delete", "Del"},
        {"Insert", "Ins"},
        {"ArrowLeft", "Left"},
        {"Digit1", "1"},
        {"Alt+Semicolon", "Alt+;"},
        {"Backslash", "\\"},
        {"F5", "F5"},
        {" Control + Space ", "Ctrl+Space"},
        {"KeyA+KeyB", "B"},          // the last key piece wins
        {"KeyA+", ""},                // an empty piece clears the key
        {"Whatever+Ctrl", "Ctrl+Whatever"},
        {"keys", "S"},
        {"KeyAB", "KeyAB"},           // five characters: not a letter key
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hotkey(c.text), c.display) << "\"" << c.text << "\"";
}

TEST(SameChord, Table) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"Control+Alt+KeyS", "control + alt + s", true},
        {"Super+Shift+KeyS", "meta+shift+S", true},
        {"Super+Shift+KeyS", "shift+win+s", false},
        {"", "", false},
        {"  ", "PrintScreen", false},
        {"Control+Hello", "Control+Hello", false},
        {" PrintScreen ", "PrintScreen", true},
        {"Alt+PrintScreen", "Shift+PrintScreen", false},
        {"Ctrl+Ctrl+A", "Control+KeyA", true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_chord(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim("\t\u00a0 a b \u2003\n"), "a b");
    EXPECT_EQ(trim("\u00e9"), "\u00e9");  // a two-byte letter is not trimmed
    EXPECT_EQ(trim("  "), "");
}

class HotkeyTexts : public ::testing::Test {
protected:
    void TearDown() override { l10n::set_language("en"); }
};

TEST_F(HotkeyTexts, ActionTable) {
    ASSERT_EQ(actions().size(), 13u);
    for (std::size_t i = 0; i < actions().size(); ++i) {
        const ActionInfo& a = actions()[i];
        EXPECT_EQ(static_cast<std::size_t>(a.action), i);
        EXPECT_EQ(a.label_key, "shell.action." + std::string(a.name));
        if (!a.default_chord.empty()) {
            EXPECT_TRUE(parse_chord(a.default_chord).ok()) << a.default_chord;
        }
    }
    EXPECT_EQ(info(HotkeyAction::repeat_last).settings_key, "repeat_last_region");
    EXPECT_EQ(info(HotkeyAction::scrolling).default_chord, "Control+Alt+KeyS");
    EXPECT_EQ(action_label_key(HotkeyAction::fullscreen), "Full Screen");
    l10n::set_language("es");
    EXPECT_EQ(action_label_key(HotkeyAction::fullscreen), "Pantalla completa");
}

TEST_F(HotkeyTexts, ProblemTextsAndTheirKinds) {
    FailedHotkey held{parse_hotkey("Control+Alt+KeyS"), *parse_chord("Control+Alt+KeyS"), HotkeyAction::scrolling, true};
    FailedHotkey refused = held;
    refused.held_by_other = false;
    EXPECT_EQ(problem_text(held),
              "Ctrl+Alt+S (Scrolling Capture) is already used by another program. Close that program or pick another "
              "key in Settings > Hotkeys.");
    EXPECT_EQ(problem_text(refused),
              "Ctrl+Alt+S (Scrolling Capture) could not be registered with the X server. Pick a different key in Settings > "
              "Hotkeys.");
    EXPECT_EQ(duplicate_text("PrintScreen", HotkeyAction::window, HotkeyAction::region),
              "Print Screen is set for both Region and Window. Only Region works. Change one in Settings > Hotkeys.");

    for (const char* lang : {"en", "es"}) {
        l10n::set_language(lang);
        EXPECT_EQ(problem_kind_of_phrase(problem_text(held)), ProblemKind::in_use) << lang;
        EXPECT_EQ(problem_kind_of_phrase(problem_text(refused)), ProblemKind::not_registered) << lang;
        EXPECT_EQ(problem_kind_of_phrase(duplicate_text("KeyA", HotkeyAction::ocr, HotkeyAction::region)),
                  ProblemKind::duplicate)
            << lang;
        EXPECT_EQ(problem_kind_of_phrase(invalid_text("Win+KeyS", HotkeyAction::region)), ProblemKind::invalid) << lang;
        EXPECT_EQ(problem_kind_of_phrase("nothing to see"), std::nullopt) << lang;
    }

    // Two phrases in one text: the earlier kind in search order wins.
    l10n::set_language("en");
    EXPECT_EQ(problem_kind_of_phrase("could not be registered with the X server; is set for both"), ProblemKind::duplicate);
    // Texts made before a language change are not recognised after it.
    const std::string english = problem_text(held);
    l10n::set_language("es");
    EXPECT_EQ(problem_kind_of_phrase(english), std::nullopt);
}

TEST_F(HotkeyTexts, LabelsForMenusAndTheTour) {
    EXPECT_EQ(l10n::hotkey_label("Control+Alt+KeyS"), "Ctrl+Alt+S");
    EXPECT_EQ(l10n::hotkey_label(""), "Not Set");
    EXPECT_EQ(l10n::hotkey_label("   "), "Not Set");
    EXPECT_EQ(l10n::menu_label_with_hotkey("History", ""), "History");
    EXPECT_EQ(l10n::menu_label_with_hotkey("History", "+"), "History");
    EXPECT_EQ(l10n::menu_label_with_hotkey("Region", "PrintScreen"), "Region\tPrint Screen");
    l10n::set_language("es");
    EXPECT_EQ(l10n::hotkey_label(" "), "Sin asignar");
}

}  // namespace
}  // namespace qm::hotkeys
