// The shared widgets: text buttons, icon tool buttons, invisible hit areas, the on/off switch,
// the keyboard-focus ring and the semibold label. They give every window one look: flat fills
// with corner radius 6, a 0.1 s linear hover animation, the pointing-hand cursor, the accent for
// what is selected or primary, and an accessible description.
#pragma once

#include <optional>
#include <string_view>

#include "app/gui/ui.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"

namespace qm::theme {

struct ButtonStyle {
    Color fill, hover, pressed, text_color;
    float stroke_width = 1;
    Color stroke_color;
    bool semibold = false;
    // Ordinary buttons and the main action, for the installed look of `ctx`.
    static ButtonStyle secondary(gui::Context& ctx);
    static ButtonStyle primary(gui::Context& ctx);
};

// The edge colour: white at alpha 22 (dark) or black at alpha 30 (light).
Color edge_color(bool dark);
// Mix toward opaque white (dark) or opaque black (light).
Color mix_toward(Color c, bool toward_white, float t);
// The hover amount of a widget: 0 ... 1, linear over 0.1 s toward whether `on`.
float hover_amount(gui::Context& ctx, gui::Id id, bool on);
// The pointing-hand cursor while `on`.
void hand_cursor(gui::Context& ctx, bool on);

gui::Response button(gui::Ui& ui, std::string_view label, const ButtonStyle& style);
gui::Response tool_button(gui::Ui& ui, Icon icon, std::string_view tooltip, bool selected);
std::pair<gui::Response, float> hit_area(gui::Ui& ui, float width, float height, std::string_view label,
                                         std::optional<bool> selected);
std::pair<RectF, gui::Response> small_icon_button(gui::Ui& ui, float width, float height, std::string_view label,
                                                  std::optional<bool> selected);
gui::Response toggle_switch(gui::Ui& ui, bool& value);
gui::Response labelled_toggle(gui::Ui& ui, bool& value, std::string_view label);
// The keyboard-focus ring around the response's rectangle, when it has keyboard focus.
void focus_ring(gui::Context& ctx, const gui::Response& response);

// Text with its family, size and colour: what `semibold_text` gives and labels take.
struct StyledText {
    std::string_view text;
    std::string_view family;
    float size = 13;
    Color color;
};
StyledText semibold_text(const Palette& palette, std::string_view text);
// A plain label of a styled text, wrapped at the region's width when `wrap`.
gui::Response text_label(gui::Ui& ui, const StyledText& t, bool wrap);

}  // namespace qm::theme
