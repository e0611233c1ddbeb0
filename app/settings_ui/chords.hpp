// Hotkey chords as the Settings window handles them: recording one from the keyboard, the
// normal form two chords are compared in, conflicts between actions, and display labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/input.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "core/config/config.hpp"

namespace qm::settings_ui {

using hotkeys::HotkeyAction;

// "Control+", "Shift+", "Alt+", "Super+" as set, in that order, then the key name.
std::string modifier_words(bool ctrl, bool shift, bool alt, bool super_, std::string_view key);

// The chord key name of a key ("KeyS", "Digit7", "PrintScreen"), or none.
std::optional<std::string_view> key_code_name(gui::Key key);

// Modifier letters (A, C, S, W) sorted with repeats kept, and the upper-cased key text.
struct NormalChord {
    std::string modifiers;
    std::string key;
    friend bool operator==(const NormalChord&, const NormalChord&) = default;
};
// None for a blank chord.
std::optional<NormalChord> normalize_chord(std::string_view chord);

// The chord text of an action in the hotkeys section.
std::string& chord_of(config::Hotkeys& hotkeys, HotkeyAction action);
const std::string& chord_of(const config::Hotkeys& hotkeys, HotkeyAction action);

// The next action from `from` on (action order, the row's own action skipped) whose chord
// equals `chord` by the normal form; a blank chord never conflicts.
std::optional<HotkeyAction> find_hotkey_conflict(const config::Hotkeys& hotkeys, HotkeyAction row,
                                                 std::string_view chord, int from);
// All of them, in action order.
std::vector<HotkeyAction> hotkey_conflicts(const config::Hotkeys& hotkeys, HotkeyAction row, std::string_view chord);

// The display text of a chord ("Ctrl+Alt+S"); the not-set text when blank.
std::string hotkey_label(std::string_view chord);
std::string key_token_label(std::string_view token);

// One frame of a recording.
struct ChordOutcome {
    enum class Kind { None, Set, Clear, Cancel };
    Kind kind = Kind::None;
    std::string chord;  // with Set
    friend bool operator==(const ChordOutcome&, const ChordOutcome&) = default;
};

// What the window polls itself, since the toolkit reports neither PrintScreen presses reliably
// nor the Super key as a modifier.
struct KeyPoll {
    bool printscreen_down = false;
    bool printscreen_was_down = false;
    bool super_down = false;
};

// The recording step: the frame's events in order and its modifier state.
ChordOutcome record_chord(const std::vector<gui::InputEvent>& events, gui::Modifiers frame, const KeyPoll& poll);

// Applies an outcome to the recorded action's chord; true when the recording ended.
bool apply_chord_outcome(const ChordOutcome& outcome, config::Hotkeys& hotkeys, HotkeyAction action);

}  // namespace qm::settings_ui
