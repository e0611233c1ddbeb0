// Taking the Print key from the desktop's own screenshot tool and handing it back as it was.
//
// Desktops keep their screenshot shortcuts in a setting: GNOME Shell, GNOME before 42 (the
// settings daemon's media keys), Cinnamon and MATE (the window manager's global keys) as
// GSettings keys, Xfce in the xfconf channel "xfce4-keyboard-shortcuts". Taking the key removes
// from those shortcuts the bindings on the chords of the program's own Print hotkeys, so the key
// reaches the program's grabs; bindings on other chords stay. In Xfce a taken chord holds an
// empty command of the user's, which also switches off a binding of the system-wide channel.
//
// The shortcuts as they were are kept once per user, with one holder entry per profile (its
// process and chords), in one file of the default profile's data folder that every change
// rewrites atomically under a lock. Whatever the profiles do, the shortcuts go back when the
// last living holder lets go: a holder whose process has ended (a crash) counts as gone. A key
// that held the desktop's default goes back to the default, not to a value equal to it; a
// shortcut the user changed while it was taken is kept as the user left it.
//
// Where no such setting exists (openbox and other window managers), nothing is written: whoever
// else grabs Print makes the hotkey's registration fail, and the hotkey problems say so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::system {

// The modifiers of a chord on Print, as bits; a set of such chords is a mask with the bit
// (1 << modifiers) for each chord.
inline constexpr std::uint8_t kPrintShift = 1, kPrintCtrl = 2, kPrintAlt = 4, kPrintSuper = 8;
using PrintChords = std::uint16_t;
constexpr PrintChords print_chord(std::uint8_t modifiers) {
    return modifiers < 16 ? static_cast<PrintChords>(1u << modifiers) : PrintChords{0};
}
inline constexpr PrintChords kAllPrintChords = 0xFFFF;

// A GSettings home of screenshot shortcuts: the schema, its keys that may hold Print bindings
// (lists of accelerators, or single accelerators), and the text that a single accelerator
// takes when it is switched off.
struct ShortcutSchema {
    std::string_view id;
    std::span<const std::string_view> keys;
    std::string_view disabled;
};

inline constexpr std::string_view kShellKeys[] = {"show-screenshot-ui", "screenshot", "screenshot-window"};
inline constexpr std::string_view kMediaKeys[] = {"screenshot",      "window-screenshot",      "area-screenshot",
                                                  "screenshot-clip", "window-screenshot-clip", "area-screenshot-clip"};
inline constexpr std::string_view kMarcoKeys[] = {"run-command-screenshot", "run-command-window-screenshot"};
inline constexpr ShortcutSchema kShortcutSchemas[] = {
    {"org.gnome.shell.keybindings", kShellKeys, ""},
    {"org.gnome.settings-daemon.plugins.media-keys", kMediaKeys, ""},
    {"org.cinnamon.desktop.keybindings.media-keys", kMediaKeys, ""},
    {"org.mate.Marco.global-keybindings", kMarcoKeys, "disabled"},
};
// Xfce's shortcuts: properties of this channel under this folder, named by their accelerator.
inline constexpr std::string_view kXfconfChannel = "xfce4-keyboard-shortcuts";
inline constexpr std::string_view kXfconfCommands = "/commands/custom";

// Where the takeover looks: the GSettings schemas (each only where installed) and xfconf (only
// where it runs on the session bus, or where a takeover of it is to be handed back).
struct TakeoverHomes {
    std::span<const ShortcutSchema> schemas = kShortcutSchemas;
    bool xfconf = true;
};

// The file of the saved shortcuts and holders, in the default profile's data folder.
std::filesystem::path takeover_file();

// take = true makes this profile a holder of the chords (replacing what it held) and takes
// their bindings; false lets go, and when no living holder is left, hands every taken shortcut
// back. Returns whether a desktop setting was written by this call.
Result<bool> set_printscreen_takeover(bool take, PrintChords chords = 0, const TakeoverHomes& homes = {});

// The modifiers of an accelerator on the Print key ("<Shift>Print", "<Primary><Alt>Print"); 16
// when it has a modifier that no hotkey of the program uses; none for another key.
std::optional<std::uint8_t> print_modifiers(std::string_view accelerator);
inline bool accelerator_on_print(std::string_view accelerator) { return print_modifiers(accelerator).has_value(); }

}  // namespace qm::system
