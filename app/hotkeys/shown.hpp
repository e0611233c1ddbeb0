// The hotkeys as the program advertises them in its menus and windows.
#pragma once

#include "core/config/config.hpp"

namespace qm::hotkeys {

struct HotkeyState;

// The hotkey settings as the tray menu, the tour and the welcome notice show them: only the
// chords that work now, registered with the desktop or delivered by the screenshot-chord hook.
// A chord that was refused (another program holds it, the desktop would not grab it, it does
// not parse or repeats an earlier action's) does nothing, so it is shown as not set.
// Without a hotkey state no chord works.
config::Hotkeys shown_hotkeys(const config::Hotkeys& settings, const HotkeyState* state);

}  // namespace qm::hotkeys
