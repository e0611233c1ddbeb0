// The Hotkeys page's rules that need no drawing: the problem box text, the retry answer, which
// problem a row shows, whether any hotkey uses PrintScreen, and resetting the chords.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "core/config/config.hpp"

namespace qm::settings_ui {

// The problem texts as the box shows them: with two or more hotkeys held by other programs, one
// line counting them and then the other problems.
std::string problem_box_text(const std::vector<std::string>& problems);
// The text key shown after a retry: still in use, no change, or none.
std::optional<std::string_view> retry_status_key(const std::vector<std::string>& problems);
// Whether a problem text begins with the chord (its label or its text, ignoring ASCII case) and
// the chord ends there.
bool problem_names_chord(std::string_view problem, std::string_view chord);
// The key of the row note of an action: the kind of the first problem naming its chord; none for
// a duplicate already told by the also-used note.
std::optional<std::string_view> row_note_key(const config::Hotkeys& keys, hotkeys::HotkeyAction action,
                                             const std::vector<std::string>& problems, bool has_conflict);
// Whether any action's chord holds "printscreen" (ASCII case ignored).
bool printscreen_bound(const config::Hotkeys& keys);
// Every chord back to its default; the two integration switches keep their values.
void reset_chords(config::Hotkeys& keys);

// The control of a shortcut row: the clear button (space while blank or recording) and the chord
// button. Sets `toggle` for a click on the chord button, or anywhere else while recording, unless
// a recording ended by a key in this frame.
void hotkey_cell_body(gui::Ui& ui, std::string_view chord, bool recording, bool just_ended, bool& clear, bool& toggle);

}  // namespace qm::settings_ui
