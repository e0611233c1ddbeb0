// Helpers shared by the program's windows: action buttons in caller-chosen rectangles, the link
// at the foot of a sidebar, the border of a content pane, and the texts of colours, dates,
// counts, decimals and byte sizes, the work area to place a window on, and the notice shown
// when text recognition has no language, and the start of a window's worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "platform/capture/monitors.hpp"

namespace qm::ui_common {

using theme::Color;

enum class ActionLook : uint8_t { plain = 0, accent = 1, danger = 2 };

// A button in `rect` (it takes no space in the layout), identified by the region's id and
// `id_text`. Any look value other than plain and accent looks like danger.
gui::Response action_button(gui::Ui& ui, std::string_view id_text, RectF rect, std::string_view label, ActionLook look,
                            bool enabled, const theme::Palette& palette, Color accent);

// The size an action button's label is laid out at: 13, or smaller (never under 10) when the
// label, `label_width` wide at 13, does not fit the rectangle less 12.
float action_label_size(float label_width, float rect_width);

// The link at the foot of a sidebar (the region's id with ("sidebar_link", label)).
gui::Response sidebar_link(gui::Ui& ui, RectF sidebar, theme::Icon icon, std::string_view label,
                           std::string_view shortcut, std::string_view tooltip, bool dark);

// How the sidebar link shares its room between label and shortcut: whether the shortcut is
// shown, and the width the label is limited to (cut with an ellipsis beyond it).
struct SidebarRoom {
    bool shortcut = false;
    float label_limit = 0;
};
SidebarRoom sidebar_room(float available, float label_width, float shortcut_width);

// The top and left border of a content pane whose top-left corner is rounded, one physical
// pixel wide on pixel centres.
void paint_pane_border(gui::Painter& painter, RectF rect, Color color, float pixels_per_point);

// "#rrggbb" for an opaque colour, "#rrggbbaa" (unpremultiplied) otherwise.
std::string color_hex(Color c);
// Reads "#rrggbb" or "#rrggbbaa" (with or without "#", blanks trimmed) as a premultiplied colour.
std::optional<Color> parse_color_hex(std::string_view text);
// "Mar 5 2025" / "Mar 5" through the localised templates; months outside 1-11 name December.
std::string month_day(uint32_t day, int32_t month, bool with_year, int32_t year);
// n with thousands separators ("1,234"; Spanish "1234", "12.345").
std::string format_count(uint64_t n);
// x with one decimal (ties to even on the stored value), a decimal comma for Spanish.
std::string format_decimal(double x, l10n::Language language);
// A byte count in B, KB, MB or GB (1024-based).
std::string format_bytes(uint64_t n);

// The work area and scale of the monitor to place a new window on: the one containing the
// point, else the primary one, else the first listed one, else `none_known` at 1.0.
inline constexpr PxRect kNoMonitorWorkArea{0, 0, 1920, 1040};
std::pair<PxRect, float> monitor_at(int32_t x, int32_t y);
std::pair<PxRect, float> monitor_at_in(std::span<const monitors::Monitor> list, int32_t x, int32_t y,
                                       const PxRect& none_known = kNoMonitorWorkArea);

// (title, body) of the notice shown when no text-recognition language is installed.
std::pair<std::string, std::string> ocr_none_notice();

}  // namespace qm::ui_common
