// The hotkeys as the shell advertises them: in the tray menu, the tour and the welcome notice.
#pragma once

#include "core/config/config.hpp"

namespace qm::shell {

class Shell;

// The settings' hotkeys without the chords that another program holds now
// (hotkeys::shown_hotkeys).
config::Hotkeys shown_hotkeys(const Shell& shell);

// Renews the tray menu's texts from the settings and the hotkeys that work now.
void refresh_tray_menu(Shell& shell);

}  // namespace qm::shell
