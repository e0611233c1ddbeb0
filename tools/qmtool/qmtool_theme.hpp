// Small helpers shared by the theme commands of qmtool (theme, format, widgets-demo).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/gui/painter.hpp"

namespace qmtool::theme_tool {

// "#" and eight hexadecimal digits of the premultiplied bytes.
std::string colour_text(qm::gui::Color32 c);
// The shortest form that reads back ("28", "31.5"), never "-0".
std::string number_text(float v);
bool parse_float(const std::string& s, float& out);
// true for "dark", false for "light".
std::optional<bool> parse_look(std::string_view s);

}  // namespace qmtool::theme_tool
