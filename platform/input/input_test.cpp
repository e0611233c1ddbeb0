// Key names and the key symbol to virtual-key mapping.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include "platform/input/input.hpp"

namespace qm::input {
namespace {

TEST(KeyName, Table) {
    const struct {
        uint32_t vk;
        const char* layout;
        const char* want;
    } cases[] = {
        {0x41, "", "A"},         {0x5A, "", "Z"},          {0x30, "", "0"},
        {0x39, "", "9"},         {0x65, "", "Num 5"},      {0x60, "", "Num 0"},
        {0x70, "", "F1"},        {0x73, "", "F4"},         {0x87, "", "F24"},
        {0xA0, "", "Shift"},     {0xA1, "", "Shift"},      {0x10, "", "Shift"},
        {0xA4, "", "Alt"},       {0xA3, "", "Ctrl"},       {0x0D, "", "Enter"},
        {0x2C, "", "Print Screen"}, {0x5C, "", "Super"},     {0x22, "", "Page Down"},
        {0xC0, "grave", "`"},    {0xDC, "", "\\"},         {0xDE, "", "'"},
        {0x6E, "", "Num ."},     {0x91, "", "Scroll Lock"}, {0x14, "", "Caps Lock"},
        // Outside the table and ranges: the layout's name, else the code.
        {0x00, "XF86AudioMute", "XF86AudioMute"}, {0x07, "", "VK07"}, {0xFF, "", "VKFF"}, {0x1FF, "", "VK1FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_name_with(c.vk, c.layout), c.want) << std::hex << c.vk;
}

TEST(VkFromKeysym, Table) {
    const struct {
        uint64_t sym, shifted;
        bool num_lock;
        uint32_t want;
    } cases[] = {
        {XK_a, XK_A, false, 0x41},
        {XK_1, XK_exclam, false, 0x31},
        {XK_F4, NoSymbol, false, 0x73},
        {XK_Shift_L, NoSymbol, false, 0xA0},
        {XK_Shift_R, NoSymbol, false, 0xA1},
        {XK_Alt_L, XK_Meta_L, false, 0xA4},
        {XK_KP_Begin, XK_KP_5, true, 0x65},   // number pad 5 with Num Lock on
        {XK_KP_Begin, XK_KP_5, false, 0},     // ... and off: no code of its own
        {XK_KP_Home, XK_KP_7, false, 0x24},
        {XK_KP_Enter, NoSymbol, true, 0x0D},
        {XK_KP_Add, XK_KP_Add, true, 0x6B},
        {XK_semicolon, XK_colon, false, 0xBA},
        {XK_bracketright, XK_braceright, false, 0xDD},
        {XK_Super_L, NoSymbol, false, 0x5B},
        {XK_Print, XK_Sys_Req, false, 0x2C},
        {XK_odiaeresis, XK_Odiaeresis, false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vk_from_keysym(c.sym, c.shifted, c.num_lock), c.want) << std::hex << c.sym;
}

}  // namespace
}  // namespace qm::input
