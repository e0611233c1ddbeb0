// Taking the Print key from the desktop's own screenshot tool and handing it back as it was.
//
// Where the desktop keeps its screenshot shortcuts as GSettings key bindings (the schema
// "org.gnome.shell.keybindings" is installed), taking the key removes every binding on Print
// from those shortcuts, so the key reaches the program's own grabs. The bindings as they were
// before this profile first took the key are kept in the key store, so a program that crashed
// while holding the key still restores them at its next hand-back. Handing back restores a
// shortcut only when it is still as the takeover left it: one the user changed meanwhile stays.
//
// Where no such setting exists (openbox and other window managers), the desktop is left alone
// and nothing is written: whoever else grabs Print makes the hotkey's registration fail, and the
// hotkey problems say so.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::system {

// The desktop's screenshot shortcuts: the schema and its keys (each a list of accelerators).
inline constexpr std::string_view kScreenshotSchema = "org.gnome.shell.keybindings";
inline constexpr std::array<std::string_view, 3> kScreenshotKeys = {"show-screenshot-ui", "screenshot",
                                                                     "screenshot-window"};
// The subkey of the key store under which each shortcut's earlier accelerators are kept, as
// the value "{key}{profile suffix}" holding the list in GVariant text ("['Print']").
inline constexpr std::string_view kSavedSubkey = "Desktop screenshot keys";

// take = true takes the key, false hands it back. Returns whether a desktop setting was written
// by this call.
Result<bool> set_printscreen_takeover(bool take);
// The same on another schema id (tests use one that is not installed).
Result<bool> set_printscreen_takeover(bool take, std::string_view schema_id);

// Whether one of the desktop's screenshot shortcuts is bound to Print; none where the desktop
// keeps no such setting.
std::optional<bool> desktop_binds_printscreen();

// Whether the accelerator ("<Shift>Print", "Print", "<Super>p" …) is on the Print key.
bool accelerator_on_print(std::string_view accelerator);

}  // namespace qm::system
