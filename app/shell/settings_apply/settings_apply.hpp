// Settings save and apply: once per frame a changed set of settings is written to the settings
// file and exactly what changed is applied (theme, start at login, detailed logging, the
// capture-exclusion and clipboard-history flags, hotkeys and tray menu, the history folder, the
// maintenance record, the update check). A save that fails keeps the settings marked unsaved and
// is retried quietly every 30 s, and at once when the program quits, until it succeeds.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/shell/shell.hpp"

namespace qm::shell::settings_apply {

// What applying settings does outside the shell; tests give their own.
class SettingsDesktop {
public:
    virtual ~SettingsDesktop() = default;
    virtual Status save(const config::Config& config);
    // The program a user runs (`quillmark` beside this program), which the start-at-login entry
    // names.
    virtual std::optional<std::filesystem::path> exe_path();
    virtual Status set_autostart(bool on, const std::filesystem::path& exe);
    virtual bool autostart_enabled();
    virtual Result<std::shared_ptr<history::HistoryStore>> open_history(const std::filesystem::path& root);
};

inline constexpr auto kSaveRetry = std::chrono::seconds(30);

struct SettingsState : ShellExtension {
    std::unique_ptr<SettingsDesktop> desktop = std::make_unique<SettingsDesktop>();
    // The last save failed: the file is behind the live settings.
    bool unsaved = false;
    std::optional<Clock::time_point> retry_at;
    bool retried_at_quit = false;
};
SettingsState& settings_state(Shell& shell);

// Brings the start-at-login entry in line with `wanted`. When the entry cannot be written, the
// state the desktop reports instead (the caller writes it back into the settings).
std::optional<bool> sync_autostart(bool wanted, SettingsDesktop& desktop);

void save_config(Shell& shell);

void install_settings_handlers(ShellHandlers& handlers);

}  // namespace qm::shell::settings_apply
