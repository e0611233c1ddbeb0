// The desktop's accessibility preferences (text scale and high contrast with its colours) and
// the accessibility descriptions that are not widgets of the theme: history tiles and search
// boxes. The widget description itself, `a11y::widget_info`, lives with the widgets
// (app/theme/widget_info.hpp) because it paints the theme's focus ring.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/context.hpp"
#include "app/gui/ui.hpp"

namespace qm::history {
struct HistoryItem;
}

namespace qm::a11y {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The eight system colours of high contrast.
struct SystemColours {
    Rgb window, window_text, button_face, button_text, highlight, highlight_text, gray_text, hot_light;
    friend bool operator==(const SystemColours&, const SystemColours&) = default;
};

struct SystemA11yPrefs {
    float text_scale = 1.0f;                    // 1.0 ... 2.25
    std::optional<SystemColours> high_contrast;  // present while high contrast is on
    friend bool operator==(const SystemA11yPrefs&, const SystemA11yPrefs&) = default;
};

// What the desktop says, each absent when it could not be read.
struct DesktopReading {
    std::optional<double> text_scaling;  // org.gnome.desktop.interface text-scaling-factor
    std::optional<uint64_t> contrast;    // org.freedesktop.appearance contrast (1: high)
    std::optional<bool> high_contrast;   // org.gnome.desktop.a11y.interface high-contrast
    std::optional<uint64_t> color_scheme;  // org.freedesktop.appearance color-scheme (1: dark)
};

// The desktop's preferences, read at most once a second per thread (a cached answer is
// returned while less than a whole second has passed, or when the clock went back). Never
// fails: what cannot be read counts as text scale 1.0 and high contrast off.
SystemA11yPrefs system_prefs();

// The same with the clock (seconds, monotonic) and the reader given, for tests.
SystemA11yPrefs system_prefs_with(double now, const std::function<DesktopReading()>& read);

// Reads the desktop's settings over the settings portal (no bus is started; 100 ms at most).
DesktopReading read_desktop();

// The preferences a reading gives: the text scale clamped to 1.0 ... 2.25 (1.0 when absent or
// not a number); high contrast with the fixed colours (dark ones for colour scheme 1).
SystemA11yPrefs prefs_from(const DesktopReading& reading);

// X11 has no system colours: the high-contrast colours are fixed, light or dark.
SystemColours high_contrast_colours(bool dark);

// A widget's description for assistive technology.
struct Description {
    gui::Role role = gui::Role::Other;
    bool enabled = true;
    std::string label;
    std::optional<bool> selected;
};

// The description of a history tile: "{source}, {w} by {h}, {date}" with the item's window
// title, else its app, else its file name as the source; `date` is the tile's time text.
Description history_item_label(gui::Role role, const gui::Response& response, const history::HistoryItem& item,
                               bool selected, std::string_view date);

// Gives the widget's node its placeholder text as its label when it has no label of its own
// (search boxes are named by their hint).
void copy_node_text(gui::Context& ctx, gui::Id id);

}  // namespace qm::a11y
