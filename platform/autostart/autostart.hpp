// Starting the program at login: an XDG autostart entry per profile, "QuillMark{suffix}.desktop"
// in the user's autostart folder, whose command runs the executable with --tray. Nothing is
// kept in memory: every call looks at the folder again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::system {

// $XDG_CONFIG_HOME/autostart (when absolute), else $HOME/.config/autostart, joined with
// "QuillMark" + the profile suffix + ".desktop".
std::filesystem::path autostart_entry_path();

// On: writes the entry for `exe` (always rewritten, so a moved program is picked up); off:
// removes it, a missing entry counting as success.
Status set_autostart(bool on, const std::filesystem::path& exe);

// Whether the entry exists and is not hidden. Never fails: anything unreadable is off.
bool autostart_enabled();

// The Exec value that runs `args`: every argument quoted when it needs it, with the escapes of
// the desktop-entry rules, so quotes, "$", "%", blanks or backslashes in a path stay part of
// that one argument. Error for a control character other than tab, line feed or carriage return,
// which an entry cannot hold.
Result<std::string> exec_line(const std::vector<std::string>& args);

// The arguments of an Exec value as a launcher reads them (string escapes, quoting, "%%").
// Error for unbalanced quotes or a field code (such as %f), which this program never writes.
Result<std::vector<std::string>> parse_exec_line(std::string_view value);

}  // namespace qm::system
