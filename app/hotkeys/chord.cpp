// The chord grammar and the display form of chord texts.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "app/hotkeys/hotkeys.hpp"

namespace qm::hotkeys {

namespace {

// The key names in key-code order (the W3C UI Events `code` values). Aliases follow below.
constexpr std::string_view key_names[key_count] = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "Equal", "IntlBackslash", "IntlRo", "IntlYen",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Minus", "Period", "Quote", "Semicolon", "Slash",
    "AltLeft", "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter",
    "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab",
    "Convert", "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "NonConvert",
    "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
    "NumpadAdd", "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma", "NumpadDecimal",
    "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd", "NumpadMemoryClear",
    "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract", "NumpadMultiply", "NumpadParenLeft",
    "NumpadParenRight", "NumpadStar", "NumpadSubtract",
    "Escape", "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause",
    "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch",
    "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause", "MediaSelect",
    "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep", "AudioVolumeDown",
    "AudioVolumeMute", "AudioVolumeUp", "WakeUp", "Hyper", "Super", "Turbo", "Abort", "Resume", "Suspend",
    "Again", "Copy", "Cut", "Find", "Open", "Paste", "Props", "Select", "Undo", "Hiragana", "Katakana",
    "Unidentified",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
    "F32", "F33", "F34", "F35",
    "BrightnessDown", "BrightnessUp", "DisplayToggleIntExt", "KeyboardLayoutSelect", "LaunchAssistant",
    "LaunchControlPanel", "LaunchScreenSaver", "MailForward", "MailReply", "MailSend", "MediaFastForward",
    "MediaPause", "MediaPlay", "MediaRecord", "MediaRewind", "MicrophoneMuteToggle", "PrivacyScreenToggle",
    "KeyboardBacklightToggle", "SelectTask", "ShowAllWindows", "ZoomToggle",
};

struct Alias {
    std::string_view name;
    std::string_view key;
};

// Further names accepted for a key, besides the bare letters A to Z and Num0 to Num9.
constexpr Alias aliases[] = {
    {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"}, {",", "Comma"},
    {"0", "Digit0"}, {"1", "Digit1"}, {"2", "Digit2"}, {"3", "Digit3"}, {"4", "Digit4"},
    {"5", "Digit5"}, {"6", "Digit6"}, {"7", "Digit7"}, {"8", "Digit8"}, {"9", "Digit9"},
    {"=", "Equal"}, {"-", "Minus"}, {".", "Period"}, {"'", "Quote"}, {";", "Semicolon"}, {"/", "Slash"},
    {"Down", "ArrowDown"}, {"Left", "ArrowLeft"}, {"Right", "ArrowRight"}, {"Up", "ArrowUp"},
    {"NumpadPlus", "NumpadAdd"}, {"NumPlus", "NumpadAdd"}, {"NumAdd", "NumpadAdd"},
    {"NumClear", "NumpadClear"}, {"NumDecimal", "NumpadDecimal"}, {"NumDivide", "NumpadDivide"},
    {"NumEnter", "NumpadEnter"}, {"NumEqual", "NumpadEqual"}, {"NumMultiply", "NumpadMultiply"},
    {"NumSubtract", "NumpadSubtract"}, {"Esc", "Escape"}, {"PauseBreak", "Pause"},
    {"LaunchApplication1", "LaunchApp1"}, {"MyComputer", "LaunchApp1"},
    {"LaunchApplication2", "LaunchApp2"}, {"Calculator", "LaunchApp2"},
    {"LaunchMediaPlayer", "MediaSelect"}, {"MediaTrackPrev", "MediaTrackPrevious"},
    {"VolumeDown", "AudioVolumeDown"}, {"VolumeMute", "AudioVolumeMute"}, {"VolumeUp", "AudioVolumeUp"},
};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::optional<std::uint16_t> code_of(std::string_view canonical) {
    for (std::uint16_t i = 0; i < key_count; ++i) {
        if (key_names[i] == canonical) return i;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> find_key(std::string_view name) {
    for (std::uint16_t i = 0; i < key_count; ++i) {
        if (iequals(key_names[i], name)) return i;
    }
    for (const Alias& a : aliases) {
        if (iequals(a.name, name)) return code_of(a.key);
    }
    // The bare letters A to Z stand for KeyA to KeyZ; Num0 to Num9 for Numpad0 to Numpad9.
    if (name.size() == 1 && ascii_upper(name[0]) >= 'A' && ascii_upper(name[0]) <= 'Z') {
        return static_cast<std::uint16_t>(*code_of("KeyA") + (ascii_upper(name[0]) - 'A'));
    }
    if (name.size() == 4 && iequals(name.substr(0, 3), "NUM") && name[3] >= '0' && name[3] <= '9') {
        return static_cast<std::uint16_t>(*code_of("Numpad0") + (name[3] - '0'));
    }
    return std::nullopt;
}

// The modifier words of the chord grammar. The display form also knows "WIN".
std::optional<std::uint16_t> modifier_of(std::string_view upper, bool display) {
    for (std::string_view w : {"ALT", "OPTION"}) {
        if (upper == w) return mod_alt;
    }
    for (std::string_view w : {"CONTROL", "CTRL", "CMDORCTRL", "CMDORCONTROL", "COMMANDORCTRL", "COMMANDORCONTROL"}) {
        if (upper == w) return mod_control;
    }
    if (upper == "SHIFT") return mod_shift;
    for (std::string_view w : {"SUPER", "META", "COMMAND", "CMD"}) {
        if (upper == w) return mod_win;
    }
    if (display && upper == "WIN") return mod_win;
    return std::nullopt;
}

// The UTF-8 character at the start of `s` and its length, or 0 for an invalid sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || len > s.size()) return {0, 0};
    char32_t cp = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    return {cp, len};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The length of the white space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
    for (std::size_t len = 1; len <= std::min<std::size_t>(4, s.size()); ++len) {
        auto [cp, n] = decode(s.substr(s.size() - len));
        if (n == len) return is_unicode_space(cp) ? len : 0;
    }
    return 0;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string display_label(std::string_view piece) {
    const std::string up = to_upper(piece);
    static constexpr std::pair<std::string_view, std::string_view> labels[] = {
        {"ESCAPE", "Esc"}, {"PAGEUP", "PgUp"}, {"PAGEDOWN", "PgDn"}, {"DELETE", "Del"}, {"INSERT", "Ins"},
        {"ARROWUP", "Up"}, {"ARROWDOWN", "Down"}, {"ARROWLEFT", "Left"}, {"ARROWRIGHT", "Right"},
        {"PRINTSCREEN", "Print Screen"}, {"SNAPSHOT", "Print Screen"},
        {"BACKQUOTE", "`"}, {"BACKSLASH", "\\"}, {"SEMICOLON", ";"}, {"BRACKETLEFT", "["},
        {"BRACKETRIGHT", "]"}, {"MINUS", "-"}, {"EQUAL", "="}, {"COMMA", ","}, {"SLASH", "/"},
        {"QUOTE", "'"}, {"PERIOD", "."},
    };
    for (const auto& [name, label] : labels) {
        if (up == name) return std::string(label);
    }
    const std::size_t chars = count_chars(piece);
    if (chars == 4 && up.starts_with("KEY")) return std::string(1, ascii_upper(piece[3])) + std::string(piece.substr(4));
    if (chars == 6 && up.starts_with("DIGIT")) return std::string(piece.substr(5));
    if (chars >= 7 && up.starts_with("NUMPAD")) return "Num " + std::string(piece.substr(6));
    return std::string(piece);
}

}  // namespace

std::string_view key_name(std::uint16_t code) { return code < key_count ? key_names[code] : std::string_view(); }

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        auto [cp, n] = decode(text);
        if (n == 0 || !is_unicode_space(cp)) break;
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

Result<Chord> parse_chord(std::string_view text) {
    if (text.find('+') == std::string_view::npos) {
        // A lone token is a key name as it stands: not trimmed, and no modifier word.
        auto key = find_key(text);
        if (!key) return Error(fmt::format("unknown key '{}'", text));
        return Chord{0, *key};
    }
    Chord chord;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (token.empty()) return Error(fmt::format("empty part in hotkey '{}'", text));
        if (have_key) return Error(fmt::format("'{}' follows the key in hotkey '{}'", token, text));
        if (auto mod = modifier_of(to_upper(token), false)) {
            chord.modifiers |= *mod;
        } else if (auto key = find_key(token)) {
            chord.key = *key;
            have_key = true;
        } else {
            return Error(fmt::format("unknown key '{}' in hotkey '{}'", token, text));
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return Error(fmt::format("hotkey '{}' has no key", text));
    return chord;
}

std::string parse_hotkey(std::string_view text) {
    text = trim(text);
    if (text.empty()) return {};
    std::uint16_t mods = 0;
    std::string label;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (auto mod = modifier_of(to_upper(piece), true)) {
            mods |= *mod;
        } else {
            label = piece.empty() ? std::string() : display_label(piece);
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    std::string out;
    const auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '+';
        out += part;
    };
    if (mods & mod_control) add("Ctrl");
    if (mods & mod_alt) add("Alt");
    if (mods & mod_shift) add("Shift");
    if (mods & mod_win) add("Super");
    if (!label.empty()) add(label);
    return out;
}

bool same_chord(std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    if (a.empty() || b.empty()) return false;
    auto ca = parse_chord(a);
    auto cb = parse_chord(b);
    return ca.ok() && cb.ok() && ca->id() == cb->id();
}

}  // namespace qm::hotkeys
