// Hotkey labels in menus and the tour.
#include "app/hotkeys/labels.hpp"

#include "app/hotkeys/hotkeys.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::l10n {

std::string hotkey_label(std::string_view chord_text) {
    std::string display = hotkeys::parse_hotkey(chord_text);
    if (display.empty()) return std::string(tr("shell.hotkey.not_set"));
    return display;
}

std::string menu_label_with_hotkey(std::string_view label, std::string_view chord_text) {
    const std::string display = hotkeys::parse_hotkey(chord_text);
    if (display.empty()) return std::string(label);
    return std::string(label) + '\t' + display;
}

}  // namespace qm::l10n
