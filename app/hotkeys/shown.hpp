// The hotkeys as the program advertises them in its menus and windows.
#pragma once

#include "core/config/config.hpp"

namespace qm::hotkeys {

struct HotkeyState;

// The hotkey settings as the tray menu, the tour and the welcome notice show them: a chord that
// another program holds does nothing here while it holds it, so it is shown as not set.
config::Hotkeys shown_hotkeys(const config::Hotkeys& settings, const HotkeyState& state);

}  // namespace qm::hotkeys
