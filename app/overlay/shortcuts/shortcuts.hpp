// The overlay's shortcuts as the shortcut sheet lists them, in titled groups for each of its
// three layouts, and the tools' names and single-letter keys. The texts are translated on every
// call. The Settings window's Help page shows the capture layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::overlay {

struct ShortcutRow {
    std::string keys;
    std::string description;
};
struct ShortcutGroup {
    std::string title;
    std::vector<ShortcutRow> rows;
};
// 0 purpose overlays, 1 capture overlay (and any other value), 2 editor canvas.
std::vector<ShortcutGroup> shortcut_rows(uint8_t layout);

namespace ui {
// The localised name of a tool; 17 and above read as Select.
std::string tool_label(uint8_t tool);
// The single-letter key of a tool ("V" … "W").
std::string_view tool_key(uint8_t tool);
}  // namespace ui

}  // namespace qm::overlay
