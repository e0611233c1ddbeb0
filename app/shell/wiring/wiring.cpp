#include "app/shell/wiring/wiring.hpp"

#include "app/shell/captures/captures.hpp"
#include "app/shell/diagnostics/diagnostics.hpp"
#include "app/shell/items/items.hpp"
#include "app/shell/results/results.hpp"
#include "app/shell/settings_apply/settings_apply.hpp"
#include "app/shell/windows/windows.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace qm::shell {

ShellHandlers shell_handlers() {
    ShellHandlers h;
    windows::install_window_handlers(h);
    // The recording phase, the job results, the update flow and the housekeeping, over the
    // windows and captures below.
    install_orchestration_handlers(h);
    h.show_result_toast = [](Shell& s, const ToastContent& t) { windows::show_toast(s, t); };
    h.open_edit_start = [](Shell& s, EditorRequest r, std::shared_ptr<workers::FrozenScreens> screens) {
        overlay::OverlayStart::Edit edit{r.editing, std::move(r.base), std::move(r.doc), std::move(r.source), r.mode};
        if (screens) captures::construct_overlay(s, std::move(edit), std::move(*screens));
        else captures::editor_freeze_fallback(s, std::move(edit));
    };
    h.capture_selected_area = [](Shell& s, PxRect rect) { captures::on_selected_text(s, rect); };
    h.reload_history = [](Shell& s) { windows::reload_history(s); };
    h.unlink_history_windows = [](Shell& s) { windows::forget_history_links(s); };
    h.open_windows = [](const Shell& shell) {
        // The lists live in the shell's window set, made on first use.
        auto& s = const_cast<Shell&>(shell);
        auto& ws = windows::window_set(s);
        return ShellHandlers::OpenWindows{ws.toasts.size() > 0 || ws.history || ws.settings ||
                                              captures::capture_state(s).quick_overlay.has_value(),
                                          ws.pins.size() > 0};
    };
    // After the windows and the recording: the capture steps follow the window frame and the
    // recording step.
    captures::install_capture_handlers(h);
    items::install_item_handlers(h);
    diagnostics::install_diagnostics_handlers(h);
    settings_apply::install_settings_handlers(h);
    return h;
}

std::unique_ptr<Shell> make_shell(gui::Context& ctx, StartupState startup, std::optional<captures::StartupFreeze> early) {
    prepare_context(ctx);
    windows::keep_overlay_warm(ctx, monitors::virtual_desktop_rect());
    auto shell = std::make_unique<Shell>(ctx, std::move(startup), system_platform(), shell_handlers());
    if (early) captures::adopt_startup_freeze(*shell, std::move(*early));
    auto& cfg = shell->state.config;
    window_util::set_hide_from_captures_enabled(cfg.general.hide_from_captures);
    clipboard::ALLOW_HISTORY.store(cfg.privacy.clipboard_history);
    // The start-at-login entry follows the settings; when it cannot, the settings follow it.
    auto& settings = settings_apply::settings_state(*shell);
    if (auto actual = settings_apply::sync_autostart(cfg.general.start_with_windows, *settings.desktop);
        actual && *actual != cfg.general.start_with_windows) {
        cfg.general.start_with_windows = *actual;
        shell->saved_config.general.start_with_windows = *actual;
        shell->state.config_dirty = true;
    }
    return shell;
}

}  // namespace qm::shell
