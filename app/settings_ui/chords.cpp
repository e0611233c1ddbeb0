// Chord recording, normal form, conflicts and labels.
#include "app/settings_ui/chords.hpp"

#include <algorithm>

#include "app/l10n/l10n.hpp"
#include "core/naming/utf8.hpp"

namespace qm::settings_ui {

using gui::Key;

// Turns a frame of key events into a chord text, stores that text in the hotkeys config, and
// compares and labels such texts. record_chord builds it with key_code_name and modifier_words,
// and apply_chord_outcome writes it to the field that chord_of picks for the action. Conflict
// search compares chords through normalize_chord, so letter case and modifier order don't matter
// there, while labels are made from the raw tokens and are case-sensitive. No state is kept
// between calls: the caller passes the earlier PrintScreen state in KeyPoll and the scan position
// in `from`.
std::string modifier_words(bool ctrl, bool shift, bool alt, bool super_, std::string_view key) {
    std::string s;
    if (ctrl) s += "Control+";
    if (shift) s += "Shift+";
    if (alt) s += "Alt+";
    if (super_) s += "Super+";
    s += key;
    return s;
}

std::optional<std::string_view> key_code_name(Key key) {
    static const std::array<std::string_view, 26> letters{"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG",
                                                          "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN",
                                                          "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU",
                                                          "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    static const std::array<std::string_view, 10> digits{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                         "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
    static const std::array<std::string_view, 24> fkeys{"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                                        "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                                        "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
    const int k = int(key);
    // The range checks rely on the Key enumerators of a run being consecutive and in table order:
    // Key::C gives index 2, "KeyC".
    if (k >= int(Key::A) && k <= int(Key::Z)) return letters[k - int(Key::A)];
    if (k >= int(Key::Num0) && k <= int(Key::Num9)) return digits[k - int(Key::Num0)];
    if (k >= int(Key::F1) && k <= int(Key::F20)) return fkeys[k - int(Key::F1)];
    // F21 to F24 are looked up as a run of their own, so F20 and F21 need not be neighbours in the
    // enum. F22 gives 20 + 1 = 21, the entry "F22".
    if (k >= int(Key::F21) && k <= int(Key::F24)) return fkeys[20 + k - int(Key::F21)];
    switch (key) {
        case Key::ArrowDown: return "ArrowDown";
        case Key::ArrowLeft: return "ArrowLeft";
        case Key::ArrowRight: return "ArrowRight";
        case Key::ArrowUp: return "ArrowUp";
        case Key::Escape: return "Escape";
        case Key::Tab: return "Tab";
        case Key::Backspace: return "Backspace";
        case Key::Enter: return "Enter";
        case Key::Space: return "Space";
        case Key::Insert: return "Insert";
        case Key::Delete: return "Delete";
        case Key::Home: return "Home";
        case Key::End: return "End";
        case Key::PageUp: return "PageUp";
        case Key::PageDown: return "PageDown";
        case Key::Semicolon: return "Semicolon";
        case Key::Comma: return "Comma";
        case Key::Backslash: return "Backslash";
        case Key::Slash: return "Slash";
        case Key::OpenBracket: return "BracketLeft";
        case Key::CloseBracket: return "BracketRight";
        case Key::Backtick: return "Backquote";
        case Key::Minus: return "Minus";
        case Key::Period: return "Period";
        // Both keys share one name, so a recorded chord can't tell them apart.
        case Key::Plus: case Key::Equals: return "Equal";
        case Key::Quote: return "Quote";
        case Key::CapsLock: return "CapsLock";
        case Key::NumLock: return "NumLock";
        case Key::ScrollLock: return "ScrollLock";
        case Key::PrintScreen: return "PrintScreen";
        case Key::Pause: return "Pause";
        // Modifier keys and keys such as Menu end here, and record_chord passes over a key without
        // a name.
        default: return std::nullopt;
    }
}

namespace {
// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Pieces between "+", empty ones kept (a trailing one too).
std::vector<std::string_view> plus_tokens(std::string_view s) {
    // The pieces are views into the text behind `s`, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find('+', start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        // The piece is stored before this test, so the result has at least one entry, and
        // "Control+" gives "Control" and an empty piece.
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

bool is_modifier_key(Key k) {
    return k == Key::ShiftKey || k == Key::ControlKey || k == Key::AltKey || k == Key::SuperKey;
}

// Names that record_chord accepts without Ctrl, Alt or Super. The size test keeps out a bare "F",
// for which all_of would be true over an empty range.
bool stands_alone(std::string_view name) {
    if (name == "Pause" || name == "ScrollLock" || name == "PrintScreen") return true;
    if (name.size() < 2 || name[0] != 'F') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::optional<NormalChord> normalize_chord(std::string_view chord) {
    const std::string_view whole = utf8::trim(chord);
    if (whole.empty()) return std::nullopt;
    NormalChord n;
    for (std::string_view piece : plus_tokens(whole)) {
        // A piece that is no modifier replaces the key found before it, so "KeyA+KeyB" keeps
        // "KEYB", and a trailing plus leaves the key empty.
        const std::string p = upper_ascii(utf8::trim(piece));
        if (p == "ALT" || p == "OPTION")
            n.modifiers += 'A';
        else if (p == "CTRL" || p == "CONTROL")
            n.modifiers += 'C';
        else if (p == "SHIFT")
            n.modifiers += 'S';
        else if (p == "SUPER" || p == "META" || p == "CMD" || p == "COMMAND")
            n.modifiers += 'W';
        else
            n.key = p;
    }
    // Sorting makes "Alt+Ctrl" and "Ctrl+Alt" both "AC". Repeats stay, so "Control+Ctrl" is "CC"
    // and doesn't equal "C".
    std::sort(n.modifiers.begin(), n.modifiers.end());
    return n;
}

std::string& chord_of(config::Hotkeys& h, HotkeyAction action) {
    // The cast only takes off the const added in this line, since `h` itself is mutable. It keeps
    // the mapping from action to field in one switch.
    return const_cast<std::string&>(chord_of(static_cast<const config::Hotkeys&>(h), action));
}

const std::string& chord_of(const config::Hotkeys& h, HotkeyAction action) {
    switch (action) {
        case HotkeyAction::region: return h.region;
        case HotkeyAction::window: return h.window;
        case HotkeyAction::fullscreen: return h.fullscreen;
        case HotkeyAction::scrolling: return h.scrolling;
        case HotkeyAction::ocr: return h.ocr;
        case HotkeyAction::repeat_last: return h.repeat_last_region;
        case HotkeyAction::delayed_region: return h.delayed_region;
        case HotkeyAction::selected_text: return h.selected_text;
        case HotkeyAction::selected_paragraph: return h.selected_paragraph;
        case HotkeyAction::pick_color: return h.pick_color;
        case HotkeyAction::record_mp4: return h.record_mp4;
        case HotkeyAction::record_gif: return h.record_gif;
        // Leaves the switch for the return below it, which also serves a value outside the
        // enumerators. A new action needs its own case, or it would read and write open_history.
        case HotkeyAction::open_history: break;
    }
    return h.open_history;
}

std::optional<HotkeyAction> find_hotkey_conflict(const config::Hotkeys& hotkeys, HotkeyAction row,
                                                 std::string_view chord, int from) {
    const std::optional<NormalChord> mine = normalize_chord(chord);
    // Without this return an empty optional would equal that of every action with a blank chord,
    // and unset actions would conflict with each other.
    if (!mine) return std::nullopt;
    // Walks the actions as integers from 0 up to action_count. A negative `from` starts at 0, and
    // one at or past the count finds nothing.
    for (int a = std::max(from, 0); a < int(hotkeys::action_count); ++a) {
        const auto action = HotkeyAction(a);
        if (action == row) continue;
        if (normalize_chord(chord_of(hotkeys, action)) == mine) return action;
    }
    return std::nullopt;
}

std::vector<HotkeyAction> hotkey_conflicts(const config::Hotkeys& hotkeys, HotkeyAction row, std::string_view chord) {
    std::vector<HotkeyAction> out;
    int from = 0;
    while (const auto hit = find_hotkey_conflict(hotkeys, row, chord, from)) {
        out.push_back(*hit);
        // Resuming one past the hit makes the loop end; starting at the hit again would find it
        // forever.
        from = int(*hit) + 1;
    }
    return out;
}

std::string key_token_label(std::string_view t) {
    if (t == "Ctrl" || t == "Control") return "Ctrl";
    if (t == "Cmd" || t == "Meta" || t == "Super" || t == "Command") return "Super";
    if (t.starts_with("Key") || t.starts_with("Digit")) {
        const std::string_view rest = t.substr(t.starts_with("Key") ? 3 : 5);
        std::size_t i = 0;
        char32_t c;
        // The prefix is dropped only when exactly one UTF-8 character follows it: "KeyS" becomes
        // "S", while "Key" stays whole.
        if (!rest.empty() && utf8::decode(rest, i, c) && i == rest.size()) return std::string(rest);
    }
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"Minus", "-"},        {"Equal", "="},       {"Quote", "'"},          {"Comma", ","},
        {"Slash", "/"},        {"Period", "."},      {"Backquote", "`"},      {"Backslash", "\\"},
        {"Semicolon", ";"},    {"BracketLeft", "["}, {"BracketRight", "]"},   {"PageUp", "PgUp"},
        {"PageDown", "PgDn"},  {"Escape", "Esc"},    {"ArrowUp", "Up"},       {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"}, {"ArrowRight", "Right"}, {"ScrollLock", "ScrLk"}, {"PrintScreen", "Print Screen"},
    };
    for (const auto& [token, label] : table)
        if (t == token) return std::string(label);
    // A token that matched nothing is shown as written, such as "F9" or a lower-case "ctrl".
    return std::string(t);
}

std::string hotkey_label(std::string_view chord) {
    const std::string_view whole = utf8::trim(chord);
    if (whole.empty()) return std::string(l10n::tr("shell.hotkey.not_set"));
    std::string out;
    bool first = true;
    for (std::string_view token : plus_tokens(whole)) {
        // The flag is used rather than a test for empty output, because the first token may itself
        // be empty: "+KeyS" shows as "+S".
        if (!first) out += '+';
        first = false;
        out += key_token_label(utf8::trim(token));
    }
    return out;
}

// The first event that settles the outcome wins and later ones in the frame are not looked at. The
// polled PrintScreen state counts only if no event did.
ChordOutcome record_chord(const std::vector<gui::InputEvent>& events, gui::Modifiers frame, const KeyPoll& poll) {
    const bool win = poll.super_down;
    for (const gui::InputEvent& e : events) {
        if (e.kind != gui::InputEvent::Kind::Key) continue;
        // The physical position wins over the typed letter, so Z typed at the S position of an
        // AZERTY layout records "KeyS".
        const Key key = e.physical != Key::Unknown ? e.physical : e.key;
        if (is_modifier_key(e.key) || is_modifier_key(key)) continue;
        // Releases are skipped except that of PrintScreen, which may arrive without a press.
        if (!e.pressed && key != Key::PrintScreen) continue;
        // The repeats of a key that is being held don't become the chord.
        if (e.pressed && e.repeat) continue;
        const gui::Modifiers& m = e.modifiers;
        // Escape, Backspace and Delete steer the recording only when bare; Control+Delete goes on
        // and is recorded as a chord.
        if (!win && !m.ctrl && !m.shift && !m.alt) {
            if (key == Key::Escape) return {ChordOutcome::Kind::Cancel, {}};
            if (key == Key::Backspace || key == Key::Delete) return {ChordOutcome::Kind::Clear, {}};
        }
        std::optional<std::string_view> name = key_code_name(key);
        // If the physical key has no chord name, the typed key gets a try before the event is
        // passed over.
        if (!name) name = key_code_name(e.key);
        if (!name) continue;
        // Shift alone is not enough here: Shift+S falls through and records nothing, while
        // Shift+F9 is taken by the next line.
        if (win || m.ctrl || m.alt) return {ChordOutcome::Kind::Set, modifier_words(m.ctrl, m.shift, m.alt, win, *name)};
        if (stands_alone(*name)) return {ChordOutcome::Kind::Set, modifier_words(false, m.shift, false, false, *name)};
    }
    // Only the change from up to down counts, so a PrintScreen held since an earlier frame records
    // nothing. There is no event to read modifiers from, hence the frame's.
    if (poll.printscreen_down && !poll.printscreen_was_down)
        return {ChordOutcome::Kind::Set, modifier_words(frame.ctrl, frame.shift, frame.alt, win, "PrintScreen")};
    return {};
}

bool apply_chord_outcome(const ChordOutcome& outcome, config::Hotkeys& hotkeys, HotkeyAction action) {
    switch (outcome.kind) {
        case ChordOutcome::Kind::Set: chord_of(hotkeys, action) = outcome.chord; return true;
        case ChordOutcome::Kind::Clear: chord_of(hotkeys, action).clear(); return true;
        // Cancel ends the recording and leaves the stored chord alone; only None returns false and
        // lets it go on.
        case ChordOutcome::Kind::Cancel: return true;
        case ChordOutcome::Kind::None: break;
    }
    return false;
}

}  // namespace qm::settings_ui
