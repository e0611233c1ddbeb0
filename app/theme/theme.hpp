// The program's look: the palette of twelve roles (built-in dark and light tables, or the
// high-contrast table while the desktop's high contrast is on), the readable accent, and the
// installation of the style, text styles and interface fonts into a GUI context, with the
// record of what was installed (`ThemeState`) that every widget reads.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/a11y/a11y.hpp"
#include "app/gui/context.hpp"

namespace qm::fonts {
class Fonts;
}

namespace qm::theme {

using Color = gui::Color32;

struct Palette {
    Color window_bg, panel_bg, surface, surface_alt, control, divider, text, text_secondary, text_tertiary, scrim,
        error, on_accent;
    friend bool operator==(const Palette&, const Palette&) = default;
};
// The roles' names in table order, and the roles as an array in that order.
inline constexpr std::array<const char*, 12> kPaletteRoles = {
    "window_bg", "panel_bg", "surface",   "surface_alt",   "control", "divider",
    "text",      "text_secondary", "text_tertiary", "scrim", "error", "on_accent"};
std::array<Color, 12> roles(const Palette& p);

inline constexpr Color kDefaultAccent = Color::opaque(0x7F, 0xD3, 0x6A);
inline constexpr Color kWhite{255, 255, 255, 255};
inline constexpr Color kBlack{0, 0, 0, 255};
constexpr Color white_alpha(uint8_t a) { return {a, a, a, a}; }
constexpr Color black_alpha(uint8_t a) { return {0, 0, 0, a}; }

// The palette for the dark flag: the high-contrast override when one is installed (whatever
// the flag says), else the built-in table. The reference stays valid for the whole run.
const Palette& palette(bool dark);
const Palette& builtin_palette(bool dark);
// Installs the high-contrast table of these colours as the override (none: clears it). A table
// equal to the installed one is kept; every table ever installed stays allocated.
void set_high_contrast(const std::optional<a11y::SystemColours>& colours);
// How many high-contrast tables have been allocated so far (for tests).
std::size_t high_contrast_tables();

// Relative luminance of the colour's red, green and blue bytes, 0 ... 1.
float luminance(Color c);
// The accent moved toward white (dark) or black (light) in steps of 0.05 until text in it has a
// contrast of 4.5 against the reference background; at most 20 steps.
Color readable_accent(Color c, bool dark);
// Each of red, green and blue premultiplied by alpha/255 rounded (((c*a+128)+((c*a+128)>>8))>>8).
Color with_opacity(Color c, uint8_t alpha);
// The opaque colour of three bytes.
inline Color opaque(a11y::Rgb c) { return Color::opaque(c.r, c.g, c.b); }

// What `install` put into a GUI context.
struct ThemeState {
    Color accent = kDefaultAccent;
    float text_scale = 1.0f;
    bool dark = true;
};

inline constexpr std::string_view kStateKey = "quillmark.theme.state";
inline constexpr std::string_view kFontsKey = "quillmark.theme.fonts";
inline constexpr std::string_view kSemiboldFamily = "QuillMark.Semibold";
inline constexpr std::string_view kRegularFont = "SegoeUIVariable";
inline constexpr std::string_view kSemiboldFont = "SegoeUISemibold";

// Installs the look: reads the desktop's preferences, then does what `install_with` does.
void install(gui::Context& ctx, std::shared_ptr<const fonts::Fonts> fonts, bool dark, Color accent);
// Installs the look with the preferences given (the desktop's, or a tool's stand-in).
void install_with(gui::Context& ctx, std::shared_ptr<const fonts::Fonts> fonts, bool dark, Color accent,
                  const a11y::SystemA11yPrefs& prefs);
// The installed dark flag and accent; (true, #7FD36A) before the first install.
std::pair<bool, Color> current(gui::Context& ctx);
// The installed text scale; 1.0 before the first install.
float text_scale(gui::Context& ctx);
ThemeState state(gui::Context& ctx);

// The font step of `install`, once per GUI context (the marker "quillmark.theme.fonts").
void install_fonts(gui::Context& ctx, const std::shared_ptr<const fonts::Fonts>& fonts);

// A fallback font for the first character of `text`: the first fallback family whose face
// draws it, when the regular face does not.
struct FallbackFont {
    std::string name;
    gui::FontData font;
};
std::optional<FallbackFont> fallback_font(const fonts::Fonts& fonts, std::string_view text);

}  // namespace qm::theme
