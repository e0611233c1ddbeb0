// The hotkeys as the shell advertises them: in the tray menu, the tour and the welcome notice.
#pragma once

#include "core/config/config.hpp"

namespace qm::shell {

class Shell;

// The settings' hotkeys with only the chords that work now (hotkeys::shown_hotkeys).
config::Hotkeys shown_hotkeys(const Shell& shell);

// Renews the tray menu's texts from the settings and the hotkeys that work now.
void refresh_tray_menu(Shell& shell);

// Renews the tray menu when the chords that work changed since its shortcuts were made, or the
// shell never made them: whenever a chord comes to work or stops working, at start-up, on a
// retry or after the Settings window recorded one, the menu shows it as it is.
void sync_tray_hotkeys(Shell& shell);

}  // namespace qm::shell
