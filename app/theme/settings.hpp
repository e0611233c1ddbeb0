// The shapes of the settings pages: the setting row (label column and content side by side, or
// stacked when the label would get less than 200 px), the settings card around one row, the
// group heading, the label/value card and the block of coloured note lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/theme/theme.hpp"

namespace qm::theme {

// Draws the row's control(s) into the region given (right to left, vertically centred), with
// the id of the row's label for the labelled-by relation.
using RowContent = gui::FunctionRef<void(gui::Ui&, gui::Id)>;

struct HighlightColours {
    Color text;
    Color background;
};

void setting_row(gui::Ui& ui, std::string_view label, std::string_view description,
                 const std::optional<std::string>& note, const settings_search::Match* match, const Palette& palette,
                 HighlightColours highlight, RowContent content);

gui::Id row_label_block(gui::Ui& ui, float max_width, std::string_view label, std::string_view description,
                        const std::optional<std::string>& note, bool stacked, float text_scale,
                        const settings_search::Match* match, const Palette& palette, HighlightColours highlight);

void card(gui::Ui& ui, std::string_view label, std::string_view description, const std::optional<std::string>& note,
          RowContent content);

void section_heading(gui::Ui& ui, bool dark, std::string_view title, std::string_view subtitle);

struct LabelValueItem {
    std::string label;
    std::string value;
};
void label_value_card(gui::Ui& ui, bool dark, std::span<const LabelValueItem> items);
// The label column of a label/value card for the widest label: 150, or the label plus 16.
float label_column_width(std::optional<float> widest_label);

struct NoteLine {
    std::string text;
    Color color;
};
void note_lines(gui::Ui& ui, std::vector<NoteLine> notes);

// The popup style of choice lists and menus: entries 34 high, 2 apart, padded 10 x 7.
void popup_style(gui::Ui& ui);

// One entry of a choice list, selected when it shows the current value; picked while not
// selected, its response is marked changed.
gui::Response choice_entry(gui::Ui& ui, std::string_view text, bool selected);

// The content of a choice popup: one entry per option, the current one selected; picking
// another entry sets `current` and marks that entry's response changed.
template <class T>
void choice_list(gui::Ui& ui, std::span<const std::pair<T, std::string_view>> options, T& current) {
    popup_style(ui);
    for (const auto& [value, text] : options) {
        gui::Response r = choice_entry(ui, text, value == current);
        if (r.changed) current = value;
    }
}
template <class T, class Text>
void choice_list(gui::Ui& ui, std::vector<T> options, T& current, Text&& text_of) {
    popup_style(ui);
    for (const T& value : options) {
        const std::string text = text_of(value);
        gui::Response r = choice_entry(ui, text, value == current);
        if (r.changed) current = value;
    }
}
struct Device {
    std::string id;
    std::string name;
};
void choice_list(gui::Ui& ui, std::span<const Device> devices, std::string& current_id);

// One segment of a mode switch.
gui::Response segment_button(gui::Ui& ui, PtF size, std::string_view label, const gui::TextLayout& text,
                             bool selected, bool enabled, Color accent, bool dark, const Palette& palette);

}  // namespace qm::theme
