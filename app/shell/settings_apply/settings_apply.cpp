#include "app/shell/settings_apply/settings_apply.hpp"

#include "app/cli/programs.hpp"
#include "app/errors/errors.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/shell/shown_hotkeys.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/theme/theme.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "history/store.hpp"
#include "platform/autostart/autostart.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/process/process.hpp"
#include "platform/system/sysinfo.hpp"
#include "platform/system/system.hpp"

namespace qm::shell::settings_apply {
namespace {

constexpr std::string_view kShell = "quillmark::shell";

std::string save_failure_text(const Error& error) {
    const std::string detail = error.to_string();
    log::warn("quillmark::errors", "saving config: {}", detail);
    return errors::describe(errors::classify_os(detail), l10n::tr("shell.config.save_failed.body"),
                            l10n::tr("shell.config.save_failed.tail"));
}

// One save of the live settings; on failure the settings stay unsaved and a retry is scheduled.
// The first failure of a run of failures tells the user; the retries are quiet.
void write_settings(Shell& shell, SettingsState& st, const config::Config& config) {
    Status saved = st.desktop->save(config);
    if (saved) {
        if (st.unsaved) log::info(kShell, "settings saved after an earlier failure");
        st.unsaved = false;
        st.retry_at.reset();
        return;
    }
    std::string body = save_failure_text(saved.error());
    if (!st.unsaved) shell.notify_owned("shell.config.save_failed", std::move(body), true);
    st.unsaved = true;
    st.retry_at = shell.platform->now() + kSaveRetry;
}

bool same_end(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }

}  // namespace

Status SettingsDesktop::save(const config::Config& config) { return config::Config::save(config); }
std::optional<std::filesystem::path> SettingsDesktop::exe_path() {
    auto exe = process::exe_path();
    if (!exe) return std::nullopt;
    return exe->parent_path() / cli::kProgram;
}
Status SettingsDesktop::set_autostart(bool on, const std::filesystem::path& exe) { return system::set_autostart(on, exe); }
bool SettingsDesktop::autostart_enabled() { return system::autostart_enabled(); }
Result<std::shared_ptr<history::HistoryStore>> SettingsDesktop::open_history(const std::filesystem::path& root) {
    return history::HistoryStore::open(root);
}

SettingsState& settings_state(Shell& shell) { return shell.extension<SettingsState>(); }

std::optional<bool> sync_autostart(bool wanted, SettingsDesktop& desktop) {
    const auto exe = desktop.exe_path();
    if (!exe) {
        log::warn(kShell, "cannot resolve exe path for autostart: {}", "the running program's path is unknown");
        return std::nullopt;
    }
    if (!wanted && !desktop.autostart_enabled()) return std::nullopt;
    Status st = desktop.set_autostart(wanted, *exe);
    if (st) return std::nullopt;
    log::warn(kShell, "autostart update failed: {}", st.error().to_string());
    return desktop.autostart_enabled();
}

void save_config(Shell& shell) {
    auto& st = settings_state(shell);
    if (!shell.state.config_dirty) {
        // The quiet retries of a failed save, and one more when the program quits.
        if (!st.unsaved) return;
        const bool at_quit = shell.quitting && !st.retried_at_quit;
        if (at_quit) st.retried_at_quit = true;
        if (at_quit || (st.retry_at && shell.platform->now() >= *st.retry_at)) write_settings(shell, st, shell.state.config);
        return;
    }
    shell.state.config_dirty = false;
    const config::Config next = shell.state.config;
    write_settings(shell, st, next);

    const config::Config prev = std::exchange(shell.saved_config, next);
    const auto& pg = prev.general;
    const auto& ng = next.general;

    // Theme.
    if (pg.theme != ng.theme || pg.accent != ng.accent) {
        const EffectiveTheme theme = effective_theme(next, *shell.platform);
        // Recorded as installed, so the housekeeping's theme re-check does not install it again.
        shell.applied_dark = theme.dark;
        shell.applied_accent = theme.accent;
        shell.applied_prefs = a11y::system_prefs();
        if (shell.ctx)
            theme::install(*shell.ctx, shell.state.fonts, theme.dark,
                           theme::Color::opaque(theme.accent[0], theme.accent[1], theme.accent[2]));
        shell.state.dark = theme.dark;
        shell.state.accent = theme.accent;
        shell.dirty = true;
    }

    // Start at login: an entry that cannot be written leaves the toggle as the desktop has it.
    if (pg.start_with_windows != ng.start_with_windows) {
        if (auto actual = sync_autostart(shell.state.config.general.start_with_windows, *st.desktop);
            actual && *actual != shell.state.config.general.start_with_windows) {
            shell.state.config.general.start_with_windows = *actual;
            shell.saved_config.general.start_with_windows = *actual;
            shell.state.config_dirty = true;
        }
    }

    // Detailed logging.
    if (!same_end(pg.detailed_logging_until, ng.detailed_logging_until)) {
        logger::apply_detailed_logging(ng.detailed_logging_until, system::system_info_text,
                                       system::package_family().has_value());
        if (pg.detailed_logging_until && !ng.detailed_logging_until) log::info(kShell, "detailed logging off");
    }

    // The two process-wide flags.
    window_util::set_hide_from_captures_enabled(ng.hide_from_captures);
    clipboard::ALLOW_HISTORY.store(next.privacy.clipboard_history);

    // Hotkeys and the tray menu.
    const bool hotkeys_changed = !(prev.hotkeys == next.hotkeys);
    if (hotkeys_changed && shell.hotkeys) {
        shell.hotkey_problems = hotkeys::register_hotkeys(*shell.hotkeys, next.hotkeys, shell.platform->now());
        windows::refresh_settings_hotkeys(shell, false);
    }
    if ((hotkeys_changed || pg.accent != ng.accent || prev.privacy.check_for_updates != next.privacy.check_for_updates) &&
        shell.tray)
        refresh_tray_menu(shell);

    // The history folder.
    bool store_switched = false;
    if (prev.history.folder != next.history.folder) {
        const auto root = config::save_root(next);
        auto opened = st.desktop->open_history(root);
        if (!opened) {
            const std::string detail = opened.error().to_string();
            log::warn("quillmark::errors", "open history folder {}: {}", root.string(), detail);
            shell.notify_owned("shell.history_dir.failed",
                               errors::describe(errors::classify_os(detail), l10n::tr("shell.history_dir.failed.body"),
                                                l10n::tr("shell.history_dir.failed.tail")),
                               true);
            shell.state.config.history.folder = prev.history.folder;
            shell.saved_config.history.folder = prev.history.folder;
            shell.state.config_dirty = true;
        } else {
            shell.state.history = std::move(*opened);
            shell.history_retry_folder.reset();
            windows::forget_history_links(shell);
            store_switched = true;
            windows::reload_history(shell);
            shell.dirty = true;
            shell.notify_owned("shell.history_dir.changed",
                               l10n::fill_placeholders(l10n::tr("shell.history_dir.changed.body"),
                                                       {{"dir", config::save_root(prev).string()}}),
                               false);
        }
    }

    // The maintenance record, rewritten before the thread is woken: the pass it wakes for reads
    // the new store and limits.
    shell.update_maintenance_record();
    const bool same_gb = prev.history.max_gb == next.history.max_gb ||
                         (std::isnan(prev.history.max_gb) && std::isnan(next.history.max_gb));
    if (store_switched || prev.history.ocr_index != next.history.ocr_index ||
        prev.history.keep_days != next.history.keep_days || !same_gb)
        shell.maintenance_tx.send(true);

    // The update check.
    if (!prev.privacy.check_for_updates && next.privacy.check_for_updates) shell.handlers.start_update_check(shell, false);
    if (prev.privacy.check_for_updates && !next.privacy.check_for_updates) {
        shell.pending_update.reset();
        if (shell.tray) tray::set_update_entries(*shell.tray, std::nullopt);
    }
}

void install_settings_handlers(ShellHandlers& h) {
    h.save_config = [](Shell& s) { save_config(s); };
}

}  // namespace qm::shell::settings_apply
