// Hotkey chords and actions: the thirteen hotkey actions with their names and label keys, the
// grammar of a chord text as the settings store it ("Control+Alt+KeyS"), its short display form
// ("Ctrl+Alt+S"), chord comparison, and the texts that report a hotkey problem.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::hotkeys {

// The hotkey actions in their fixed order; the number travels in events and tables, and slot
// tables mark an empty slot with `none`.
enum class HotkeyAction : std::uint8_t {
    region = 0,
    window,
    fullscreen,
    scrolling,
    ocr,
    repeat_last,
    delayed_region,
    selected_text,
    selected_paragraph,
    pick_color,
    record_mp4,
    record_gif,
    open_history,
};
inline constexpr std::uint8_t action_count = 13;

struct ActionInfo {
    HotkeyAction action;
    std::string_view name;           // "repeat_last"
    std::string_view label_key;      // "shell.action.repeat_last"
    std::string_view settings_key;   // key in the [hotkeys] section: "repeat_last_region"
    std::string_view default_chord;  // empty when the action has no hotkey by default
};

// Every action, in `HotkeyAction` order.
const std::array<ActionInfo, action_count>& actions();
const ActionInfo& info(HotkeyAction action);

// The action's label in the current language.
std::string_view action_label_key(HotkeyAction action);

// Modifier bits of a parsed chord.
enum Modifier : std::uint16_t { mod_alt = 1, mod_control = 8, mod_win = 64, mod_shift = 512 };

struct Chord {
    std::uint16_t modifiers = 0;  // Modifier bits
    std::uint16_t key = 0;        // position in the key-name table
    // modifiers × 65536 + key: equal identifiers mean the same chord.
    std::uint32_t id() const { return static_cast<std::uint32_t>(modifiers) * 65536u + key; }
    bool operator==(const Chord&) const = default;
};

// The number of entries of the key-name table (codes 0 to 215).
inline constexpr std::uint16_t key_count = 216;
// The canonical name of a key code ("PrintScreen" for 117).
std::string_view key_name(std::uint16_t code);

// Parses a chord text as registration accepts it. The caller trims the whole text first. The
// error message only reaches the log.
Result<Chord> parse_chord(std::string_view text);

// The display form of a chord text: "Ctrl+Alt+S" for "Control+Alt+KeyS"; empty for an empty or
// blank text. Never fails and does not validate.
std::string parse_hotkey(std::string_view text);

// True when both texts are non-empty after trimming, both parse, and name the same chord.
bool same_chord(std::string_view a, std::string_view b);

// Unicode white space removed from both ends.
std::string_view trim(std::string_view text);

// The kinds of hotkey problem, in the order their phrases are searched for.
enum class ProblemKind : std::uint8_t { invalid = 0, duplicate, in_use, not_registered };

struct ProblemKeys {
    std::string_view phrase;  // "shell.hotkey.phrase.in_use"
    std::string_view text;    // "shell.hotkey.in_use"
    std::string_view row;     // "shell.hotkey.row.in_use"
};
const ProblemKeys& problem_keys(ProblemKind kind);

// A chord that parsed but could not be registered.
struct FailedHotkey {
    std::string display;  // parse_hotkey of the chord text
    Chord chord;
    HotkeyAction action = HotkeyAction::region;
    bool held_by_other = false;  // another program holds the chord
};

// The user text of a failed registration: kind in_use when another program holds the chord,
// else not_registered, filled with the chord, the action's label and the kind's phrase.
std::string problem_text(const FailedHotkey& entry);

// The texts of the other two kinds, built the same way; `other` is the label of the action that
// keeps a chord set twice.
std::string invalid_text(std::string_view chord_text, HotkeyAction action);
std::string duplicate_text(std::string_view chord_text, HotkeyAction action, HotkeyAction other);

// The kind of a problem text, found by the current language's phrase it contains (searched in
// the order invalid, duplicate, in_use, not_registered); none when it holds no phrase.
std::optional<ProblemKind> problem_kind_of_phrase(std::string_view text);

}  // namespace qm::hotkeys
