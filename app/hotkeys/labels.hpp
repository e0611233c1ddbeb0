// Display labels that join a chord with the localised texts: the label of a hotkey (or "Not Set")
// and a menu item with its hotkey. They sit with the chord code because they format chords.
#pragma once

#include <string>
#include <string_view>

namespace qm::l10n {

// The display form of a chord text, or the text of shell.hotkey.not_set when it is empty.
std::string hotkey_label(std::string_view chord_text);

// "label<TAB>chord" when the chord has a display form, else the label alone.
std::string menu_label_with_hotkey(std::string_view label, std::string_view chord_text);

}  // namespace qm::l10n
