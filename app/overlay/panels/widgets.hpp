// The overlay panels' own widgets on the GUI layer: the close button and title row, the muted
// label, the link, the pill, the busy row with the turning orb, the element tag, the
// toolbar separator, the round colour swatch, the swatch toggle, the mode chip, the hover plate
// of hand-drawn controls, and the floating area every panel lives in (fixed position and pivot,
// frame, nine-patch drop shadow, foreground or tooltip order, interactable or not).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/overlay/session/input.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/widgets.hpp"

namespace qm::overlay::ui {

using theme::Color;
using theme::Palette;

inline constexpr std::string_view kAreaPrefix = "quillmark-ov-";

// The hover plate of a hand-drawn control: white at round(15 t) (dark) or black at round(11 t);
// while held, white at 26 or black at 22.
Color hover_fill(bool dark, float t, bool held);
// The accent at alpha `a` (premultiplied with rounding).
Color accent_at(Color accent, uint8_t a);

bool close_button(gui::Ui& ui, const Palette& pal);
bool panel_title_row(gui::Ui& ui, std::string_view title, const Palette& pal);
void muted_label(gui::Ui& ui, std::string_view text, Color colour, float wrap = 0);
bool link_button(gui::Ui& ui, std::string_view text);
gui::Response pill(gui::Ui& ui, std::string_view text, bool selected);
void busy_row(gui::Ui& ui, const Palette& pal);
void element_tag(gui::Ui& ui, std::string_view label, const Palette& pal);
void toolbar_separator(gui::Ui& ui, const Palette& pal);
void colour_swatch(gui::Ui& ui, Color colour, Color current, std::string_view tooltip, std::string_view label, Color ring,
                   Color selected_ring, std::vector<UiAction>& actions);
bool swatch_toggle(gui::Ui& ui, Color a, Color b, bool selected, std::string_view tooltip);
// One mode-bar chip: disabled scope, radio-button node, focus ring, plate and label.
gui::Response mode_chip(gui::Ui& ui, std::string_view label, std::string_view tooltip, bool selected, bool enabled,
                        const Palette& pal, Color accent);
// A plain label in a family and size.
gui::Response text(gui::Ui& ui, std::string_view s, std::string_view family, float size, Color colour, float wrap = 0);

// The frame of an area: fill, 1-point stroke, corner radius, margins (x, y) and shadow.
struct Shadow {
    PtF offset{0, 8};
    float blur = 24, spread = 0;
    Color colour{0, 0, 0, 115};
};
struct AreaStyle {
    Color fill;
    Color stroke;
    float rounding = 10;
    PtF margin{5, 5};
    std::optional<Shadow> shadow;
    bool tooltip_order = false;
    bool interactable = true;
    bool has_frame = true;
};
// Runs `body` inside the area "quillmark-ov-" + name at `pos` with `pivot`; returns the area's
// rectangle in points: as laid out this frame, and in the frame it appears, at the size its
// content takes (its size from the next frame on). A `row_height` below 1e4 makes the body one
// row of that height, items centred on it; otherwise a column.
RectF area(gui::Context& ctx, std::string_view name, PtF pos, PtF pivot, const AreaStyle& style,
           gui::FunctionRef<void(gui::Ui&)> body, float row_height = 1e5f, float max_width = 4000);
// The standard frames: fill role 3 × f with a role-5 stroke.
AreaStyle panel_style(const Palette& pal, float fill_factor, float rounding, PtF margin, bool shadow = true);

}  // namespace qm::overlay::ui
