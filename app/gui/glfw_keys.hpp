// GLFW's key tokens and modifier bits as the GUI layer's keys and modifiers.
#pragma once

#include "app/gui/input.hpp"

namespace qm::gui {

// The key at a GLFW key token's position.
Key map_key(int key);
// GLFW's key token names the key's position; the layout's letter or digit on it is the
// logical key, and any other key is the same both ways.
Key logical_key(int key, int scancode, Key physical);
Modifiers map_mods(int mods);
// X11 reports the modifier state from before the event, so a modifier key's own press or
// release is folded in here.
void fold_modifier_key(int key, bool down, Modifiers& m);

}  // namespace qm::gui
