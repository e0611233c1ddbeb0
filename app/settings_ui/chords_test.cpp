// Chord recording from key events, normal forms, conflicts and labels.
#include <gtest/gtest.h>

#include "app/l10n/l10n.hpp"
#include "app/settings_ui/chords.hpp"

namespace qm::settings_ui {
namespace {

using gui::InputEvent;
using gui::Key;
using gui::Modifiers;
using Kind = ChordOutcome::Kind;

// Checks recording, applying of outcomes, normal forms, conflicts, labels and key names through
// plain function calls, without a window. The recording table hands record_chord built events,
// with the frame's modifiers and the key poll given separately, and compares the whole outcome.
// Some of the other tests lean on the default chords of config::Hotkeys, so a changed default can
// make them fail.
constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kShift{.shift = true};
// Designated initializers must follow the order in which the members are declared, so alt comes
// before ctrl.
constexpr Modifiers kCtrlAlt{.alt = true, .ctrl = true};

// With `physical` left at Unknown, record_chord goes by `k`. Passing both gives a layout where the
// typed key and its position differ.
InputEvent press(Key k, Modifiers m = {}, Key physical = Key::Unknown) {
    InputEvent e = InputEvent::key_event(k, true, m);
    e.physical = physical;
    return e;
}
InputEvent release(Key k, Modifiers m = {}) { return InputEvent::key_event(k, false, m); }

ChordOutcome set(const char* chord) { return {Kind::Set, chord}; }

TEST(Chords, RecordingTable) {
    // `events` carry their own modifiers; `frame` affects the outcome only in the rows where the
    // polled PrintScreen state decides.
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        Modifiers frame;
        KeyPoll poll;
        ChordOutcome outcome;
    };
    // Shift+Escape gives no outcome at all: the Shift keeps it from cancelling, and Shift alone
    // can't make a chord of Escape. In the "super escape" row the event has no modifiers, and
    // Super comes from the poll.
    const Case cases[] = {
        {"modifiers alone", {press(Key::ControlKey, kCtrl), press(Key::AltKey, kCtrlAlt), release(Key::AltKey, kCtrl),
                             release(Key::ControlKey)}, kNone, {}, {}},
        {"ctrl alt S", {press(Key::ControlKey, kCtrl), press(Key::S, kCtrlAlt)}, kCtrlAlt, {}, set("Control+Alt+KeyS")},
        {"plain S", {press(Key::S)}, kNone, {}, {}},
        {"plain 5", {press(Key::Num5)}, kNone, {}, {}},
        {"shift S", {press(Key::S, kShift)}, kShift, {}, {}},
        {"plain F9", {press(Key::F9)}, kNone, {}, set("F9")},
        {"shift F9", {press(Key::F9, kShift)}, kShift, {}, set("Shift+F9")},
        {"F24", {press(Key::F24)}, kNone, {}, set("F24")},
        {"pause", {press(Key::Pause)}, kNone, {}, set("Pause")},
        {"escape", {press(Key::Escape)}, kNone, {}, {Kind::Cancel, ""}},
        {"shift escape", {press(Key::Escape, kShift)}, kShift, {}, {}},
        {"ctrl escape", {press(Key::Escape, kCtrl)}, kCtrl, {}, set("Control+Escape")},
        {"super escape", {press(Key::Escape)}, kNone, {.super_down = true}, set("Super+Escape")},
        {"backspace", {press(Key::Backspace)}, kNone, {}, {Kind::Clear, ""}},
        {"delete", {press(Key::Delete)}, kNone, {}, {Kind::Clear, ""}},
        {"ctrl delete", {press(Key::Delete, kCtrl)}, kCtrl, {}, set("Control+Delete")},
        {"ctrl C (the copy shortcut)", {press(Key::C, kCtrl)}, kCtrl, {}, set("Control+KeyC")},
        {"AZERTY: Z typed at the S position", {press(Key::Z, kCtrlAlt, Key::S)}, kCtrlAlt, {}, set("Control+Alt+KeyS")},
        {"repeat skipped", {InputEvent::key_event(Key::F9, true, kNone, true)}, kNone, {}, {}},
        {"release skipped", {release(Key::F9)}, kNone, {}, {}},
        {"PrintScreen release counts", {release(Key::PrintScreen)}, kNone, {}, set("PrintScreen")},
        {"unnamed key skipped, next one counts", {press(Key::Menu, kCtrl), press(Key::R, kCtrl)}, kCtrl, {}, set("Control+KeyR")},
        {"PrintScreen edge", {}, kNone, {.printscreen_down = true}, set("PrintScreen")},
        {"PrintScreen edge with ctrl", {}, kCtrl, {.printscreen_down = true}, set("Control+PrintScreen")},
        {"PrintScreen held from before", {}, kNone, {.printscreen_down = true, .printscreen_was_down = true}, {}},
        {"text only", {InputEvent::text(U's')}, kNone, {}, {}},
    };
    // EXPECT lets the remaining rows run after a failure, and `what` names the row that failed.
    for (const Case& c : cases) EXPECT_EQ(record_chord(c.events, c.frame, c.poll), c.outcome) << c.what;
}

TEST(Chords, OutcomesApplyToTheRecordedAction) {
    config::Hotkeys h;
    // A default outcome is None, so the recording goes on.
    EXPECT_FALSE(apply_chord_outcome({}, h, HotkeyAction::ocr));
    EXPECT_TRUE(apply_chord_outcome(set("F9"), h, HotkeyAction::repeat_last));
    EXPECT_EQ(h.repeat_last_region, "F9");
    EXPECT_TRUE(apply_chord_outcome({Kind::Cancel, ""}, h, HotkeyAction::ocr));
    // This is the default chord of a new Hotkeys, which shows that Cancel wrote nothing.
    EXPECT_EQ(h.ocr, "Control+Alt+KeyT");
    EXPECT_TRUE(apply_chord_outcome({Kind::Clear, ""}, h, HotkeyAction::ocr));
    EXPECT_EQ(h.ocr, "");
}

TEST(Chords, NormalForms) {
    EXPECT_EQ(normalize_chord(""), std::nullopt);
    EXPECT_EQ(normalize_chord(" \t"), std::nullopt);
    EXPECT_EQ(normalize_chord("Control+Alt+KeyS"), (NormalChord{"AC", "KEYS"}));
    EXPECT_EQ(normalize_chord(" alt + ctrl + keys "), (NormalChord{"AC", "KEYS"}));
    EXPECT_EQ(normalize_chord("CONTROL+ALT+KEYS"), (NormalChord{"AC", "KEYS"}));
    // "S" and "KEYS" are different keys in the normal form, so "Ctrl+S" doesn't match
    // "Control+KeyS".
    EXPECT_EQ(normalize_chord("Ctrl+S"), (NormalChord{"C", "S"}));
    EXPECT_EQ(normalize_chord("Control+Ctrl+KeyS"), (NormalChord{"CC", "KEYS"}));
    // The trailing plus leaves an empty last piece, which becomes the key. The letters come out
    // sorted, not in the order written.
    EXPECT_EQ(normalize_chord("Cmd+Option+Shift+"), (NormalChord{"ASW", ""}));
    EXPECT_EQ(normalize_chord("KeyA+KeyB"), (NormalChord{"", "KEYB"}));
}

TEST(Chords, Conflicts) {
    config::Hotkeys h;
    h.region = "Control+Alt+KeyS";
    h.ocr = "alt+ctrl+keys";
    // The scrolling action is never set here, so its default chord must have the normal form AC
    // and KEYS. The region row holds the same chord but is skipped as the row's own action.
    EXPECT_EQ(hotkey_conflicts(h, HotkeyAction::region, h.region),
              (std::vector<HotkeyAction>{HotkeyAction::scrolling, HotkeyAction::ocr}));
    // Starting one past scrolling skips the first hit and finds the next.
    EXPECT_EQ(find_hotkey_conflict(h, HotkeyAction::region, h.region, int(HotkeyAction::scrolling) + 1), HotkeyAction::ocr);
    // The doubled Control gives "CC", which differs from the "C" of a single one.
    EXPECT_TRUE(hotkey_conflicts(h, HotkeyAction::region, "Control+Ctrl+KeyS").empty());
    EXPECT_TRUE(hotkey_conflicts(h, HotkeyAction::delayed_region, "").empty());
    // Relies on no default chord being Control+KeyS.
    EXPECT_TRUE(hotkey_conflicts(h, HotkeyAction::delayed_region, "Control+KeyS").empty());
}

TEST(Chords, Labels) {
    // The not-set text comes from the translations, so the language must be fixed before labels
    // are compared.
    l10n::set_language("en");
    const std::pair<const char*, const char*> cases[] = {
        {"Control+Alt+KeyS", "Ctrl+Alt+S"}, {"Shift+PrintScreen", "Shift+Print Screen"},
        {"Super+Shift+KeyR", "Super+Shift+R"}, {"Control+Minus", "Ctrl+-"},
        {"Control+", "Ctrl+"},              {"", "Not Set"},
        {"   ", "Not Set"},                  {"Meta+Digit7", "Super+7"},
        {"ctrl+keys", "ctrl+keys"},          {"Alt+ArrowUp+PageDown", "Alt+Up+PgDn"},
        {"Key", "Key"},                      {"ScrollLock", "ScrLk"},
    };
    // The "ctrl+keys" row shows that labels, unlike conflicts, match tokens by exact case. "Key"
    // stays whole because no character follows the prefix.
    for (auto [chord, label] : cases) EXPECT_EQ(hotkey_label(chord), label) << chord;
}

TEST(Chords, KeyNames) {
    EXPECT_EQ(key_code_name(Key::Equals), "Equal");
    EXPECT_EQ(key_code_name(Key::Plus), "Equal");
    EXPECT_EQ(key_code_name(Key::Num0), "Digit0");
    // The first key of the second function-key run, index 20 of the table.
    EXPECT_EQ(key_code_name(Key::F21), "F21");
    EXPECT_EQ(key_code_name(Key::Menu), std::nullopt);
    EXPECT_EQ(key_code_name(Key::ShiftKey), std::nullopt);
}

}  // namespace
}  // namespace qm::settings_ui
