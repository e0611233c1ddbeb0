#include "app/shell/shown_hotkeys.hpp"

#include "app/hotkeys/shown.hpp"
#include "app/shell/shell.hpp"

namespace qm::shell {

config::Hotkeys shown_hotkeys(const Shell& shell) {
    const config::Hotkeys& set = shell.state.config.hotkeys;
    return shell.hotkeys ? hotkeys::shown_hotkeys(set, *shell.hotkeys) : set;
}

void refresh_tray_menu(Shell& shell) {
    if (!shell.tray) return;
    config::Config shown = shell.state.config;
    shown.hotkeys = shown_hotkeys(shell);
    tray::refresh_menu(*shell.tray, shown);
}

}  // namespace qm::shell
