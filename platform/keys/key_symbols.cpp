// Key names to X key symbols. Names without a key that X reports alike on every layout (the
// modifier keys as keys of their own, F25 to F35, the language, memory and system keys) have
// none, so a hotkey on them is never registered.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/keys/hotkeys.hpp"

namespace qm::keys {

namespace {

// The symbol is a plain unsigned long, which lets the table do without the Xlib headers. Letters
// are entered by their lowercase symbols because a key is looked up first by its unshifted symbol,
// and that is "a", not "A", on the usual layouts. The keypad digits are normally found only by the
// second lookup, which tries shifted symbols.
struct Entry {
    // The view points at a string literal, so it stays valid for the whole run.
    std::string_view name;
    unsigned long sym;
};

// Two names that share a symbol share a key: Backslash and IntlYen, IntlBackslash and IntlRo,
// the two play keys; the second of such hotkeys is refused as held.
constexpr Entry kSymbols[] = {
    {"Backquote", XK_grave}, {"Backslash", XK_backslash}, {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Comma", XK_comma},
    {"Digit0", XK_0}, {"Digit1", XK_1}, {"Digit2", XK_2}, {"Digit3", XK_3}, {"Digit4", XK_4},
    {"Digit5", XK_5}, {"Digit6", XK_6}, {"Digit7", XK_7}, {"Digit8", XK_8}, {"Digit9", XK_9},
    {"Equal", XK_equal}, {"IntlBackslash", XK_less}, {"IntlRo", XK_less}, {"IntlYen", XK_backslash},
    {"KeyA", XK_a}, {"KeyB", XK_b}, {"KeyC", XK_c}, {"KeyD", XK_d}, {"KeyE", XK_e}, {"KeyF", XK_f},
    {"KeyG", XK_g}, {"KeyH", XK_h}, {"KeyI", XK_i}, {"KeyJ", XK_j}, {"KeyK", XK_k}, {"KeyL", XK_l},
    {"KeyM", XK_m}, {"KeyN", XK_n}, {"KeyO", XK_o}, {"KeyP", XK_p}, {"KeyQ", XK_q}, {"KeyR", XK_r},
    {"KeyS", XK_s}, {"KeyT", XK_t}, {"KeyU", XK_u}, {"KeyV", XK_v}, {"KeyW", XK_w}, {"KeyX", XK_x},
    {"KeyY", XK_y}, {"KeyZ", XK_z},
    {"Minus", XK_minus}, {"Period", XK_period}, {"Quote", XK_apostrophe}, {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace}, {"CapsLock", XK_Caps_Lock}, {"ContextMenu", XK_Menu}, {"Enter", XK_Return},
    {"Space", XK_space}, {"Tab", XK_Tab},
    {"Convert", XK_Henkan}, {"KanaMode", XK_Hiragana_Katakana}, {"NonConvert", XK_Muhenkan},
    {"Delete", XK_Delete}, {"End", XK_End}, {"Help", XK_Help}, {"Home", XK_Home}, {"Insert", XK_Insert},
    {"PageDown", XK_Next}, {"PageUp", XK_Prior},
    {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right}, {"ArrowUp", XK_Up},
    {"NumLock", XK_Num_Lock},
    {"Numpad0", XK_KP_0}, {"Numpad1", XK_KP_1}, {"Numpad2", XK_KP_2}, {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4}, {"Numpad5", XK_KP_5}, {"Numpad6", XK_KP_6}, {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8}, {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add}, {"NumpadClear", XK_KP_Begin}, {"NumpadComma", XK_KP_Separator},
    {"NumpadDecimal", XK_KP_Decimal}, {"NumpadDivide", XK_KP_Divide}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal}, {"NumpadMultiply", XK_KP_Multiply}, {"NumpadSubtract", XK_KP_Subtract},
    {"Escape", XK_Escape}, {"PrintScreen", XK_Print}, {"ScrollLock", XK_Scroll_Lock}, {"Pause", XK_Pause},
    {"BrowserBack", XF86XK_Back}, {"BrowserFavorites", XF86XK_Favorites}, {"BrowserForward", XF86XK_Forward},
    {"BrowserHome", XF86XK_HomePage}, {"BrowserRefresh", XF86XK_Refresh}, {"BrowserSearch", XF86XK_Search},
    {"BrowserStop", XF86XK_Stop},
    {"LaunchApp1", XF86XK_MyComputer}, {"LaunchApp2", XF86XK_Calculator}, {"LaunchMail", XF86XK_Mail},
    {"MediaPlayPause", XF86XK_AudioPlay}, {"MediaSelect", XF86XK_AudioMedia}, {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext}, {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"Sleep", XF86XK_Sleep},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume}, {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"F1", XK_F1}, {"F2", XK_F2}, {"F3", XK_F3}, {"F4", XK_F4}, {"F5", XK_F5}, {"F6", XK_F6},
    {"F7", XK_F7}, {"F8", XK_F8}, {"F9", XK_F9}, {"F10", XK_F10}, {"F11", XK_F11}, {"F12", XK_F12},
    {"F13", XK_F13}, {"F14", XK_F14}, {"F15", XK_F15}, {"F16", XK_F16}, {"F17", XK_F17}, {"F18", XK_F18},
    {"F19", XK_F19}, {"F20", XK_F20}, {"F21", XK_F21}, {"F22", XK_F22}, {"F23", XK_F23}, {"F24", XK_F24},
    {"MediaPause", XF86XK_AudioPause}, {"MediaPlay", XF86XK_AudioPlay},
};

// Both names must match over their full length, so "keya" equals "KeyA" but "F1" does not equal
// "F10".
bool iequals(std::string_view a, std::string_view b) {
    // The size check has to come first: std::equal is given no end for b and would read past it if
    // b were shorter. The cast to unsigned char is needed because std::tolower is undefined for
    // negative values other than EOF, which a plain char can hold for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A symbol returned here says only that the name is known. Whether a key of the current keyboard
// makes it is settled later, when the symbol is turned into key codes, and that list may be empty.
std::optional<unsigned long> key_symbol(std::string_view key_name) {
    // The scan is linear and stops at the first match; since no name occurs twice, the order of
    // the table has no effect. Several names may still give one symbol, as MediaPlayPause and
    // MediaPlay do.
    for (const Entry& e : kSymbols)
        if (iequals(e.name, key_name)) return e.sym;
    // An empty name ends here too, because no entry has an empty name. Callers must treat this as
    // a key that cannot be registered.
    return std::nullopt;
}

}  // namespace qm::keys
