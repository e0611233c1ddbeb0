// Names shown for keys in recordings, and the Windows-style virtual-key codes the recorder
// keys its table by, derived from X key symbols.
#include "platform/input/input.hpp"

#include <X11/keysym.h>
#include <fmt/core.h>

namespace qm::input {

namespace {

const char* fixed_name(uint32_t vk) {
    switch (vk) {
        case 0x08: return "Backspace";
        case 0x09: return "Tab";
        case 0x0D: return "Enter";
        case 0x10: case 0xA0: case 0xA1: return "Shift";
        case 0x11: case 0xA2: case 0xA3: return "Ctrl";
        case 0x12: case 0xA4: case 0xA5: return "Alt";
        case 0x13: return "Pause";
        case 0x14: return "Caps Lock";
        case 0x1B: return "Esc";
        case 0x20: return "Space";
        case 0x21: return "Page Up";
        case 0x22: return "Page Down";
        case 0x23: return "End";
        case 0x24: return "Home";
        case 0x25: return "Left";
        case 0x26: return "Up";
        case 0x27: return "Right";
        case 0x28: return "Down";
        case 0x2C: return "Print Screen";
        case 0x2D: return "Insert";
        case 0x2E: return "Delete";
        case 0x5B: case 0x5C: return "Super";
        case 0x5D: return "Menu";
        case 0x6A: return "Num *";
        case 0x6B: return "Num +";
        case 0x6D: return "Num -";
        case 0x6E: return "Num .";
        case 0x6F: return "Num /";
        case 0x90: return "Num Lock";
        case 0x91: return "Scroll Lock";
        case 0xBA: return ";";
        case 0xBB: return "=";
        case 0xBC: return ",";
        case 0xBD: return "-";
        case 0xBE: return ".";
        case 0xBF: return "/";
        case 0xC0: return "`";
        case 0xDB: return "[";
        case 0xDC: return "\\";
        case 0xDD: return "]";
        case 0xDE: return "'";
        default: return nullptr;
    }
}

}  // namespace

std::string key_name_with(uint32_t vk, std::string_view layout_name) {
    if (const char* n = fixed_name(vk)) return n;
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) return std::string(1, char(vk));
    if (vk >= 0x60 && vk <= 0x69) return fmt::format("Num {}", vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) return fmt::format("F{}", vk - 0x6F);
    if (!layout_name.empty()) return std::string(layout_name);
    return fmt::format("VK{:02X}", vk);
}

uint32_t vk_from_keysym(uint64_t sym, uint64_t shifted, bool num_lock) {
    if (num_lock && shifted >= XK_KP_0 && shifted <= XK_KP_9) return uint32_t(0x60 + (shifted - XK_KP_0));
    if (sym >= XK_a && sym <= XK_z) return uint32_t(0x41 + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return uint32_t(0x41 + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9) return uint32_t(0x30 + (sym - XK_0));
    if (sym >= XK_F1 && sym <= XK_F24) return uint32_t(0x70 + (sym - XK_F1));
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return uint32_t(0x60 + (sym - XK_KP_0));
    switch (sym) {
        case XK_BackSpace: return 0x08;
        case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
        case XK_Return: case XK_KP_Enter: return 0x0D;
        case XK_Shift_L: return 0xA0;
        case XK_Shift_R: return 0xA1;
        case XK_Control_L: return 0xA2;
        case XK_Control_R: return 0xA3;
        case XK_Alt_L: case XK_Meta_L: return 0xA4;
        case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return 0xA5;
        case XK_Pause: return 0x13;
        case XK_Caps_Lock: return 0x14;
        case XK_Escape: return 0x1B;
        case XK_space: return 0x20;
        case XK_Prior: case XK_KP_Prior: return 0x21;
        case XK_Next: case XK_KP_Next: return 0x22;
        case XK_End: case XK_KP_End: return 0x23;
        case XK_Home: case XK_KP_Home: return 0x24;
        case XK_Left: case XK_KP_Left: return 0x25;
        case XK_Up: case XK_KP_Up: return 0x26;
        case XK_Right: case XK_KP_Right: return 0x27;
        case XK_Down: case XK_KP_Down: return 0x28;
        case XK_Print: return 0x2C;
        case XK_Insert: case XK_KP_Insert: return 0x2D;
        case XK_Delete: case XK_KP_Delete: return 0x2E;
        case XK_Super_L: return 0x5B;
        case XK_Super_R: return 0x5C;
        case XK_Menu: return 0x5D;
        case XK_KP_Multiply: return 0x6A;
        case XK_KP_Add: return 0x6B;
        case XK_KP_Subtract: return 0x6D;
        case XK_KP_Decimal: return 0x6E;
        case XK_KP_Divide: return 0x6F;
        case XK_Num_Lock: return 0x90;
        case XK_Scroll_Lock: return 0x91;
        case XK_semicolon: return 0xBA;
        case XK_equal: return 0xBB;
        case XK_comma: return 0xBC;
        case XK_minus: return 0xBD;
        case XK_period: return 0xBE;
        case XK_slash: return 0xBF;
        case XK_grave: return 0xC0;
        case XK_bracketleft: return 0xDB;
        case XK_backslash: return 0xDC;
        case XK_bracketright: return 0xDD;
        case XK_apostrophe: return 0xDE;
        default: return 0;
    }
}

}  // namespace qm::input
