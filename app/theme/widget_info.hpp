// `a11y::widget_info`: describes a custom widget for assistive technology (role, label,
// selected state, enabled from its response) and paints its keyboard-focus ring. It sits with
// the theme's widgets because the ring is theirs.
#pragma once

#include <optional>
#include <string_view>

#include "app/a11y/a11y.hpp"
#include "app/gui/ui.hpp"

namespace qm::a11y {

// Announces the widget's click, focus or change of this pass as an event carrying the
// description, writes the description into the widget's node (while the accessibility output
// is on), then paints the focus ring.
void widget_info(gui::Context& ctx, const gui::Response& response, gui::Role role, std::string_view label,
                 std::optional<bool> selected);
// The same with a ready description (history tiles).
void widget_info(gui::Context& ctx, const gui::Response& response, const Description& d);
// Only the description, without the ring (widgets that paint their own).
void describe(gui::Context& ctx, const gui::Response& response, gui::Role role, std::string_view label,
              std::optional<bool> selected);

}  // namespace qm::a11y
