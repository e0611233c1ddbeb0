// Palette, readable accent, theme installation and the interface fonts.
#include "app/theme/theme.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/theme/test_harness.hpp"
#include "app/theme/ui_common.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::theme {
namespace {

// Splits 0xRRGGBB by shifts, and the byte casts drop the bits above, so 0x7FD36A gives the bytes
// 7F, D3 and 6A.
constexpr Color hex(uint32_t v) { return Color::opaque(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); }

// Clears the override when the test's scope ends, also when a failed ASSERT returns early. The
// override belongs to the process and not to a context, so a table left installed would decide
// `palette()` for the tests that run afterwards.
struct NoContrast {
    ~NoContrast() { set_high_contrast(std::nullopt); }
};

TEST(ThemePalette, ReadableAccentSteps) {
    struct Case {
        Color in;
        bool dark;
        Color want;
    };
    // Each step adds 0.05 to one blend measured from the input colour, not from the previous
    // step's result. Nine steps toward black keep 0.55 of 7F D3 6A: 127, 211 and 106 become 69.85,
    // 116.05 and 58.3, which round to 46 74 3A. Seven steps toward white add 0.35 of the distance
    // to 255, so the 0 in 0078D4 becomes 89, or 59.
    const Case cases[] = {
        {hex(0x7FD36A), true, hex(0x7FD36A)},   // contrast enough already
        {hex(0x7FD36A), false, hex(0x46743A)},  // 9 steps toward black
        {hex(0x0078D4), true, hex(0x59A7E3)},   // 7 steps toward white
        {hex(0x0078D4), false, hex(0x006CBF)},  // 2 steps
        {hex(0xFFFFFF), false, hex(0x666666)},  // 12 steps
        {hex(0x000000), true, hex(0xA6A6A6)},   // 13 steps
    };
    for (const auto& c : cases) EXPECT_EQ(readable_accent(c.in, c.dark), c.want) << ui_common::color_hex(c.in);
    EXPECT_FLOAT_EQ(luminance(hex(0xFFFFFF)), 1.0f);
    EXPECT_FLOAT_EQ(luminance(hex(0x000000)), 0.0f);
    // Alpha 90 scales each channel by 90/255 and rounds: 255 gives 90, 128 gives 45.18 and so 45,
    // and 0 stays 0.
    EXPECT_EQ(with_opacity(hex(0xFF8000), 90), (Color{90, 45, 0, 90}));
}

TEST(ThemePalette, HighContrastOverrideIsSharedAndNeverFreed) {
    NoContrast restore;
    // Addresses are compared, not colours: without an override `palette` hands out the built-in
    // table itself.
    EXPECT_EQ(&palette(false), &builtin_palette(false));
    // Tables are never freed, so earlier tests in the same process may already have added some.
    // The checks below therefore count from this value and not from zero.
    const std::size_t before = high_contrast_tables();
    const auto light = a11y::high_contrast_colours(false), dark = a11y::high_contrast_colours(true);
    set_high_contrast(light);
    // This pointer is kept across the later calls on purpose: it is read again after the dark
    // table has replaced the light one, which holds only while replaced tables stay allocated.
    const Palette* first = &palette(true);
    EXPECT_EQ(first, &palette(false));  // the override whatever the flag
    EXPECT_EQ(first->window_bg, hex(0xFFFFFF));
    EXPECT_EQ(first->error, hex(0xC42B1C));
    set_high_contrast(light);  // equal colours: the same table
    EXPECT_EQ(high_contrast_tables(), before + 1);
    set_high_contrast(dark);
    EXPECT_EQ(high_contrast_tables(), before + 2);
    EXPECT_EQ(palette(false).error, hex(0xFF5A52));
    EXPECT_EQ(first->window_bg, hex(0xFFFFFF));  // the older table stays valid
    set_high_contrast(std::nullopt);
    EXPECT_EQ(&palette(true), &builtin_palette(true));
}

TEST(ThemeInstall, ContextWithoutStateAnswersDefaults) {
    gui::Context ctx([] { return 0.0; });
    EXPECT_EQ(current(ctx), (std::pair<bool, Color>{true, hex(0x7FD36A)}));
    EXPECT_EQ(text_scale(ctx), 1.0f);
}

TEST(ThemeInstall, WidgetFillsPerStateAndLook) {
    struct Case {
        bool dark;
        Color hovered, active, open;
    };
    // Each look gets a context of its own, so that the second case cannot pass on values left by
    // the first.
    for (const auto& c : {Case{true, hex(0x454545), hex(0x4F4F4F), hex(0x494949)},
                          Case{false, hex(0xE9E9E9), hex(0xDDDDDD), hex(0xE4E4E4)}}) {
        gui::Context ctx([] { return 0.0; });
        // The style is checked without a font set: a null pointer is passed for the fonts, so this
        // test does not depend on font files.
        install_with(ctx, nullptr, c.dark, hex(0x0078D4), {});
        const gui::Visuals& v = ctx.style().visuals;
        EXPECT_EQ(v.hovered.bg_fill, c.hovered);
        EXPECT_EQ(v.active.bg_fill, c.active);
        EXPECT_EQ(v.open.weak_bg_fill, c.open);
        EXPECT_EQ(v.inactive.bg_stroke.color, c.dark ? white_alpha(22) : black_alpha(30));
        // Links and the selection outline read well; the selection fill is the accent itself.
        EXPECT_EQ(v.hyperlink, readable_accent(hex(0x0078D4), c.dark));
        EXPECT_EQ(v.selection_stroke.color, v.hyperlink);
        // The fill is premultiplied: 00 78 D4 at alpha 90 becomes 0, 42, 75 with alpha 90. It
        // starts from the accent as given, while the link colour above starts from the readable
        // one.
        EXPECT_EQ(v.selection_fill, with_opacity(hex(0x0078D4), 90));
        EXPECT_EQ(v.extreme_bg, c.dark ? hex(0x1C1C1C) : hex(0xFFFFFF));
    }
}

TEST(ThemeInstall, TextSizesScaleAndSpacingDoesNot) {
    gui::Context ctx([] { return 0.0; });
    a11y::SystemA11yPrefs prefs;
    prefs.text_scale = 2.25f;
    install_with(ctx, nullptr, true, kDefaultAccent, prefs);
    const gui::Style& s = ctx.style();
    // Six is also the number of rows below, so a text style added without a row here fails the
    // test.
    ASSERT_EQ(s.text_styles.size(), 6u);
    // The sizes at scale 1 times 2.25: heading 28, Title 14, body and button 13, small 12,
    // monospace 12.5. For example 12.5 * 2.25 = 28.125.
    const std::pair<const char*, float> want[] = {{"heading", 63},   {"Title", 31.5f},  {"body", 29.25f},
                                                  {"button", 29.25f}, {"small", 27},     {"monospace", 28.125f}};
    for (const auto& [name, size] : want) {
        // A missing style must end the test here, because the next line dereferences the pointer.
        ASSERT_NE(s.text_style(name), nullptr) << name;
        EXPECT_FLOAT_EQ(s.text_style(name)->size, size) << name;
    }
    EXPECT_EQ(s.text_style("heading")->family, "QuillMark.Semibold");
    // The text scale is still 2.25 here, yet these are plain unscaled numbers: spacing, the
    // smallest interactive size and the corner radii do not follow the text.
    EXPECT_EQ(s.spacing.item_spacing, (PtF{8, 8}));
    EXPECT_EQ(s.spacing.interact_size, (PtF{32, 32}));
    EXPECT_EQ(s.visuals.window_rounding, 8);
    EXPECT_EQ(s.visuals.inactive.rounding, 6);
    EXPECT_FLOAT_EQ(text_scale(ctx), 2.25f);
}

TEST(ThemeInstall, LookSwitchKeepsTheOtherSlotAndFontsLoadOnce) {
    auto set = fonts::Fonts::load();
    ASSERT_TRUE(set) << set.error().to_string();
    // The set is moved into shared ownership, so `set` must not be read after this line. Both
    // contexts below are given the same set.
    auto shared = std::make_shared<const fonts::Fonts>(std::move(set).value());
    gui::Context ctx([] { return 0.0; });
    install_with(ctx, shared, true, hex(0x0078D4), {});
    // A copy, not a reference: the check after the switch has to compare with the dark style as it
    // was before the light look was installed.
    const gui::Style dark_before = ctx.style_for(gui::Theme::Dark);
    install_with(ctx, shared, false, hex(0x0078D4), {});
    EXPECT_EQ(ctx.theme_preference(), gui::ThemePreference::Light);
    EXPECT_EQ(ctx.style().theme, gui::Theme::Light);
    EXPECT_EQ(ctx.style().visuals.window_fill, hex(0xF3F3F3));
    EXPECT_EQ(ctx.style_for(gui::Theme::Dark).visuals, dark_before.visuals);
    // Two installs have run on this context by now. A count of one shows that the second found the
    // marker and did not add the fallback hook again.
    EXPECT_EQ(ctx.fonts().fallback_hook_count(), 1u);
    const auto& defs = ctx.fonts().definitions();
    const auto* prop = defs.find_family(gui::kProportional);
    const auto* semi = defs.find_family(kSemiboldFamily);
    ASSERT_TRUE(prop && semi);
    EXPECT_EQ(prop->front(), kRegularFont);
    EXPECT_EQ(semi->front(), kSemiboldFont);
    // The semibold family starts with its own face and must not list the regular one at any
    // position.
    EXPECT_EQ(std::count(semi->begin(), semi->end(), std::string(kRegularFont)), 0);
    ASSERT_NE(defs.find_font(kSemiboldFont), nullptr);
    // A new context gets fonts of its own.
    gui::Context other([] { return 0.0; });
    install_with(other, shared, true, hex(0x0078D4), {});
    EXPECT_EQ(other.fonts().fallback_hook_count(), 1u);
    // Latin letters are the regular face's; a kana comes from a fallback family (the CJK faces
    // that scripts/install-deps installs).
    EXPECT_FALSE(fallback_font(*shared, "Abc"));
    // Empty text has no first character to look up, so the answer is none rather than some default
    // family.
    EXPECT_FALSE(fallback_font(*shared, ""));
    const auto kana = fallback_font(*shared, "\xE3\x81\x82");
    ASSERT_TRUE(kana);
    EXPECT_NE(kana->name.find("CJK"), std::string::npos) << kana->name;
}

TEST(ThemeInstall, HighContrastDecidesTheLookAndAccent) {
    NoContrast restore;
    for (bool window_dark : {false, true}) {
        gui::Context ctx([] { return 0.0; });
        a11y::SystemA11yPrefs prefs;
        prefs.high_contrast = a11y::high_contrast_colours(window_dark);
        // The dark flag is the opposite of the high-contrast window colour and the accent is a
        // plain green, so the checks below pass only if the high-contrast colours override both
        // arguments.
        install_with(ctx, nullptr, !window_dark, hex(0x7FD36A), prefs);  // the setting says the opposite
        const auto [dark, accent] = current(ctx);
        EXPECT_EQ(dark, window_dark);
        EXPECT_EQ(accent, opaque(prefs.high_contrast->highlight));
        EXPECT_EQ(palette(dark).error, window_dark ? hex(0xFF5A52) : hex(0xC42B1C));
        const gui::Visuals& v = ctx.style().visuals;
        EXPECT_EQ(v.hovered.bg_stroke.width, 2.0f);
        EXPECT_EQ(v.selection_fill, opaque(prefs.high_contrast->highlight));
        EXPECT_EQ(v.window_shadow, gui::Shadow{});
        EXPECT_EQ(v.weak_text, opaque(prefs.high_contrast->gray_text));
        EXPECT_EQ(v.warn_fg, window_dark ? hex(0xFFB454) : hex(0x9D5D00));
    }
    // Turning it off brings the built-in tables back at the next install.
    gui::Context ctx([] { return 0.0; });
    // Preferences without high-contrast colours clear the process-wide override. The new context
    // alone would not do so, as the dark table from the loop's last round is still installed at
    // this point.
    install_with(ctx, nullptr, true, kDefaultAccent, {});
    EXPECT_EQ(&palette(true), &builtin_palette(true));
}

}  // namespace
}  // namespace qm::theme
