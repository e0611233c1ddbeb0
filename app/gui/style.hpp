// The style record of the GUI context: ImGui's own style plus the values ImGui has no field for
// (shadows, widget visuals per interaction state with their outlines and text colours, named text
// styles, the special backgrounds and text colours). One record per look, dark and light; the
// context keeps both and a preference that says which one is in use.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/painter.hpp"

namespace qm::gui {

enum class Theme : uint8_t { Dark, Light };
// Which look the context uses: one of the two, or the system's choice (the dark look here: X11
// has no system-wide application theme flag).
enum class ThemePreference : uint8_t { Dark, Light, System };

struct Shadow {
    PtF offset;
    float blur = 0;
    float spread = 0;
    Color32 color;
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

// The look of a widget in one interaction state.
struct WidgetVisuals {
    Color32 bg_fill;       // background fill
    Color32 weak_bg_fill;  // weak background fill
    Stroke bg_stroke;      // outline
    Stroke fg_stroke;      // foreground: lines and text
    float rounding = 0;
    float expansion = 0;
    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Visuals {
    bool dark = true;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    Color32 window_fill, panel_fill;
    Stroke window_stroke;
    float window_rounding = 0, menu_rounding = 0;
    Shadow window_shadow, popup_shadow;
    Color32 faint_bg, code_bg, extreme_bg;
    Color32 warn_fg, error_fg, hyperlink;
    Color32 selection_fill;
    Stroke selection_stroke;
    Stroke text_cursor;
    std::optional<Color32> weak_text;  // none: derived from the text colour
    bool slider_handle_circle = false;
    bool slider_trailing_fill = false;
    friend bool operator==(const Visuals&, const Visuals&) = default;
};

// A named text style: family and size in points.
struct TextStyle {
    std::string name;
    std::string family;
    float size = 13;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct Spacing {
    PtF item_spacing{8, 3};
    PtF button_padding{4, 1};
    PtF interact_size{40, 18};
    float window_margin = 6;
    float menu_margin = 6;
    float slider_rail_height = 8;
    float scroll_bar_width = 8;
    friend bool operator==(const Spacing&, const Spacing&) = default;
};

// The names of the standard text styles.
inline constexpr const char* kTextHeading = "heading";
inline constexpr const char* kTextBody = "body";
inline constexpr const char* kTextButton = "button";
inline constexpr const char* kTextSmall = "small";
inline constexpr const char* kTextMonospace = "monospace";

struct Style {
    Theme theme = Theme::Dark;
    ImGuiStyle imgui;
    Visuals visuals;
    Spacing spacing;
    std::vector<TextStyle> text_styles;
    float animation_time = 1.0f / 12;
    static Style dark();
    static Style light();
    const TextStyle* text_style(std::string_view name) const;
};

}  // namespace qm::gui
