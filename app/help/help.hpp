// The Help page of the Settings window: a read-only guide to the global hotkeys as they are set,
// the tray icon, the program's features, and where captures, settings and the log live, with
// buttons that open them. It changes no setting; it only asks the shell for the Hotkeys page and
// reports failures to open a file as notices.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/shell_command/shell_command.hpp"
#include "core/config/config.hpp"
#include "platform/shell/pending_opens.hpp"

namespace qm::help {

// One bound hotkey as the page lists it: the action's label and the chord's display text.
struct HotkeyLine {
    std::string action;
    std::string keys;
    friend bool operator==(const HotkeyLine&, const HotkeyLine&) = default;
};
// The bound hotkeys in action order; unbound actions are left out.
std::vector<HotkeyLine> hotkey_lines(const config::Hotkeys& hotkeys);

// The opens a window's pages started; the failure of each is pushed to the shell as a notice.
using Opens = system::PendingOpens<const std::function<void(ShellCommand)>&>;

// Opens a folder (made first when missing) or shows a file in its folder, off the window's thread
// (see PendingOpens); `wake` asks the window for the frame that takes the outcome. A failure is
// logged and becomes an error notice.
void open_help_file(const std::filesystem::path& path, bool reveal, Opens& opens, std::function<void()> wake);

// Draws the page; its opens join `opens`.
void help_page(gui::Ui& ui, const config::Config& config, const std::function<void(ShellCommand)>& push,
               Opens& opens);

}  // namespace qm::help
