// GLFW's key tokens and modifier bits as the GUI layer's keys and modifiers.
#include "app/gui/glfw_keys.hpp"

#include <GLFW/glfw3.h>

namespace qm::gui {

// Translates GLFW input into Key and Modifiers values in two steps for keys: map_key goes by the
// token alone, and logical_key then corrects letters and digits to what the active layout prints.
// Keypad keys merge with their main-block counterparts, and left and right modifier keys become
// one key, so later code cannot tell them apart. A token without a counterpart becomes
// Key::Unknown. Modifier bits are mapped first and then adjusted by fold_modifier_key when the
// event is for a modifier key itself.
Key map_key(int k) {
    if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z) return Key(int(Key::A) + (k - GLFW_KEY_A));
    if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9) return Key(int(Key::Num0) + (k - GLFW_KEY_0));
    if (k >= GLFW_KEY_KP_0 && k <= GLFW_KEY_KP_9) return Key(int(Key::Num0) + (k - GLFW_KEY_KP_0));
    if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F20) return Key(int(Key::F1) + (k - GLFW_KEY_F1));
    if (k >= GLFW_KEY_F21 && k <= GLFW_KEY_F24) return Key(int(Key::F21) + (k - GLFW_KEY_F21));
    switch (k) {
        case GLFW_KEY_ESCAPE: return Key::Escape;
        case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: return Key::Enter;
        case GLFW_KEY_TAB: return Key::Tab;
        case GLFW_KEY_BACKSPACE: return Key::Backspace;
        case GLFW_KEY_INSERT: return Key::Insert;
        case GLFW_KEY_DELETE: return Key::Delete;
        case GLFW_KEY_HOME: return Key::Home;
        case GLFW_KEY_END: return Key::End;
        case GLFW_KEY_PAGE_UP: return Key::PageUp;
        case GLFW_KEY_PAGE_DOWN: return Key::PageDown;
        case GLFW_KEY_LEFT: return Key::ArrowLeft;
        case GLFW_KEY_RIGHT: return Key::ArrowRight;
        case GLFW_KEY_UP: return Key::ArrowUp;
        case GLFW_KEY_DOWN: return Key::ArrowDown;
        case GLFW_KEY_SPACE: return Key::Space;
        case GLFW_KEY_MINUS: case GLFW_KEY_KP_SUBTRACT: return Key::Minus;
        case GLFW_KEY_KP_ADD: return Key::Plus;
        case GLFW_KEY_EQUAL: case GLFW_KEY_KP_EQUAL: return Key::Equals;
        case GLFW_KEY_COMMA: return Key::Comma;
        case GLFW_KEY_PERIOD: case GLFW_KEY_KP_DECIMAL: return Key::Period;
        case GLFW_KEY_SLASH: case GLFW_KEY_KP_DIVIDE: return Key::Slash;
        case GLFW_KEY_BACKSLASH: return Key::Backslash;
        case GLFW_KEY_SEMICOLON: return Key::Semicolon;
        case GLFW_KEY_APOSTROPHE: return Key::Quote;
        case GLFW_KEY_GRAVE_ACCENT: return Key::Backtick;
        case GLFW_KEY_LEFT_BRACKET: return Key::OpenBracket;
        case GLFW_KEY_RIGHT_BRACKET: return Key::CloseBracket;
        case GLFW_KEY_PRINT_SCREEN: return Key::PrintScreen;
        case GLFW_KEY_PAUSE: return Key::Pause;
        case GLFW_KEY_MENU: return Key::Menu;
        case GLFW_KEY_CAPS_LOCK: return Key::CapsLock;
        case GLFW_KEY_NUM_LOCK: return Key::NumLock;
        case GLFW_KEY_SCROLL_LOCK: return Key::ScrollLock;
        case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: return Key::ShiftKey;
        case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: return Key::ControlKey;
        case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: return Key::AltKey;
        case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: return Key::SuperKey;
        default: return Key::Unknown;
    }
}

// Takes map_key's result as `physical` and falls back to it whenever the layout gives no plain
// letter or digit. On a French AZERTY layout the token GLFW_KEY_Q is named "a", so the result is
// Key::A.
Key logical_key(int key, int scancode, Key physical) {
    const bool printable = (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9);
    if (!printable) return physical;
    const char* name = glfwGetKeyName(key, scancode);
    // Only a name of exactly one byte can be an ASCII letter or digit. An accented letter takes
    // two or more bytes in UTF-8 and keeps the physical key.
    if (!name || !name[0] || name[1]) return physical;
    const char c = name[0];
    // The offset arithmetic needs Key's letters to be consecutive: 'c' gives Key::A + 2.
    if (c >= 'a' && c <= 'z') return Key(int(Key::A) + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return Key(int(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return Key(int(Key::Num0) + (c - '0'));
    // Punctuation ends here: the AZERTY key that prints "&" unshifted stays Num1.
    return physical;
}

// Caps Lock and Num Lock bits are dropped, so a comparison of whole Modifiers values does not
// depend on the lock state.
Modifiers map_mods(int mods) {
    Modifiers m;
    m.shift = mods & GLFW_MOD_SHIFT;
    m.ctrl = mods & GLFW_MOD_CONTROL;
    m.alt = mods & GLFW_MOD_ALT;
    m.super_ = mods & GLFW_MOD_SUPER;
    return m;
}

// Must run after map_mods, because it overwrites one flag of its result: pressing Ctrl arrives
// with the control bit still clear, and `down` sets it; on release the bit is still set, and
// `down` clears it. Other keys leave `m` as it is.
void fold_modifier_key(int key, bool down, Modifiers& m) {
    switch (key) {
        case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: m.shift = down; break;
        case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: m.ctrl = down; break;
        case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: m.alt = down; break;
        case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: m.super_ = down; break;
        default: break;
    }
}

}  // namespace qm::gui
