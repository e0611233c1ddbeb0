/*
 * Gives the tray menu a copy of the settings whose hotkeys come from the live hotkey state, and
 * stores the working version beside it, so that a later sync redraws the menu only after that
 * version has moved.
 */
#include "app/shell/shown_hotkeys.hpp"

#include "app/hotkeys/shown.hpp"
#include "app/shell/shell.hpp"

namespace qm::shell {

namespace {
std::uint64_t working_version(const Shell& shell) { return shell.hotkeys ? shell.hotkeys->working_version : 0; }
}  // namespace

config::Hotkeys shown_hotkeys(const Shell& shell) {
    return hotkeys::shown_hotkeys(shell.state.config.hotkeys, shell.hotkeys.get());
}

void refresh_tray_menu(Shell& shell) {
    if (!shell.tray) return;
    config::Config shown = shell.state.config;
    shown.hotkeys = shown_hotkeys(shell);
    tray::refresh_menu(*shell.tray, shown);
    shell.tray_hotkeys_version = working_version(shell);
}

void sync_tray_hotkeys(Shell& shell) {
    if (shell.tray && shell.tray_hotkeys_version != working_version(shell)) refresh_tray_menu(shell);
}

}  // namespace qm::shell
