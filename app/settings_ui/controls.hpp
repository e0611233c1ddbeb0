// The pieces every settings page is built from: the toggle row, the group heading, the sliders
// with their typed value field, the preset and value choice boxes, the device choice box, the
// colour swatches and the chevron of every choice box. Each control writes its bound setting in
// the frame it changes; each links the accessibility nodes it made to the row's label.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/widgets.hpp"

namespace qm::settings_ui {

// One row with an on/off switch; nothing when the search filters it out.
void toggle_row(gui::Ui& ui, std::string_view label, std::string_view description, bool& value);
// A heading between groups of rows; nothing while a search is active.
void group_heading(gui::Ui& ui, std::string_view text);
// Links every accessibility node made while `fn` ran to the row label.
void labelled(gui::Ui& ui, gui::Id label, const std::function<void()>& fn);

// The frame of the toolkit's own fields (slider rails, text edits, choice boxes) in the window's
// palette: the button fill with the card border, so that they show on light cards too.
class FieldLook {
public:
    explicit FieldLook(gui::Context& ctx);
    ~FieldLook();
    FieldLook(const FieldLook&) = delete;
    FieldLook& operator=(const FieldLook&) = delete;
};

// Controls that must read in list order from the left: a group `width` x `height` placed in the
// row (from whichever side it fills) and laid out left to right.
void in_list_order(gui::Ui& ui, float width, float height, const std::function<void(gui::Ui&)>& fn);

// Sliders with a value field beside them; the value text is `format_trimmed` plus the unit.
void number_cell(gui::Ui& ui, gui::Id label, std::uint32_t& value, std::string_view unit, std::uint32_t min,
                 std::uint32_t max);
void float_cell(gui::Ui& ui, gui::Id label, float& value, std::string_view unit, float min, float max);
void jpeg_quality_cell(gui::Ui& ui, gui::Id label, std::uint8_t& value);

// The closed box of a choice: `text` in a 150 (or `width`) point box with the chevron; `list`
// fills the open list. Returns whether the list is open.
bool choice_box(gui::Ui& ui, std::string_view id_text, float width, std::string_view text,
                const std::function<void(gui::Ui&)>& list);

// The preset choice box: the text of the preset equal to the value, else "settings.custom";
// the list offers only the presets.
using Presets = std::vector<std::pair<std::uint32_t, std::string>>;
void preset_combo(gui::Ui& ui, std::string_view id_text, const Presets& presets, std::uint32_t& value);
// The same over a stored enumeration.
template <typename E>
void preset_combo_enum(gui::Ui& ui, std::string_view id_text, const Presets& presets, E& value) {
    auto v = static_cast<std::uint32_t>(value);
    preset_combo(ui, id_text, presets, v);
    value = static_cast<E>(v);
}
// The value choice box: the presets and, last, the current value when it is none of them.
void number_field(gui::Ui& ui, std::string_view id_text, std::uint32_t& value, const std::vector<std::uint32_t>& presets,
                  const std::function<std::string(std::uint32_t)>& text_of);

// The colour swatches; the text of a swatch clicked in this frame (the last one in list order).
std::optional<std::string> colour_swatches(gui::Ui& ui, const std::vector<std::string>& colours,
                                           std::string_view current, theme::Color ring);

// The looks of the window's buttons.
theme::ButtonStyle secondary_look(gui::Context& ctx);
theme::ButtonStyle accent_look(gui::Context& ctx);
bool secondary_button(gui::Ui& ui, std::string_view label, bool enabled = true);

// A small text (12 or 13 points) in a colour, wrapped at the region's width.
void small_label(gui::Ui& ui, std::string_view text, theme::Color color, float size = 12);

// ---- preset texts ----

// tr("settings.fps") for each rate, in order.
Presets fps_label(const std::vector<std::uint32_t>& rates);
// "High (16 Mbps)"; other rates the rate text alone.
std::string quality_label(std::uint32_t kbps);
// "Forever", "1 week", "14 days" …
std::string retention_label(std::uint32_t days);
// "No limit" or "2.5 GB".
std::string size_limit_label(float gb);

// One entry of a device choice box.
struct DeviceChoice {
    std::string value;
    std::string text;
    friend bool operator==(const DeviceChoice&, const DeviceChoice&) = default;
};
// The default device, the listed names, and last a configured device the list lacks.
std::vector<DeviceChoice> device_choice_label(const std::vector<std::string>& names, std::string_view current);
// The device choice box, 240 wide, disabled with `enabled` false.
void device_combo(gui::Ui& ui, gui::Id label, bool enabled, const std::vector<DeviceChoice>& choices,
                  std::string& value, std::string_view id_text);

}  // namespace qm::settings_ui
