// The action executor: one command, run to its end.
#include "app/logger/logger.hpp"
#include "app/shell/shell.hpp"
#include "core/base/log.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kShell = "quillmark::shell";

// Inherits from every lambda handed to it and pulls their call operators into one overload set,
// which std::visit then resolves by command type. Without the using line, a call would be
// ambiguous between the bases.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Tells which commands get a timing mark: the captures that yield an image or text. PickColor and
// the recording commands take no mark, although PickColor opens the same region overlay.
bool marks_dispatch(const ShellCommand& c) {
    return std::holds_alternative<cmd::CaptureRegion>(c) || std::holds_alternative<cmd::CaptureWindow>(c) ||
           std::holds_alternative<cmd::CaptureFullscreen>(c) || std::holds_alternative<cmd::CaptureScrolling>(c) ||
           std::holds_alternative<cmd::OcrRegion>(c) || std::holds_alternative<cmd::RepeatLastRegion>(c);
}

}  // namespace

// Takes the command by value, so the visitor's lambdas get it as non-const and can move payloads
// out. A lambda naming a command type wins over the generic one at the end; a command type without
// its own lambda therefore lands there and goes to the history handler.
void Shell::perform_action(ShellCommand command) {
    // Written before any guard, so a capture refused further down still leaves its mark.
    if (marks_dispatch(command)) logger::timing_mark("dispatch " + to_string(command));
    using Kind = RecordPhase::Kind;
    // The guard of the direct captures: silent refusals, and the busy notice while recording.
    auto capture_allowed = [&] {
        if (quitting || overlay || capture_task_running || scroll_control) return false;
        // Every phase but Idle counts as busy, trimming included.
        if (recording.kind != Kind::Idle) {
            notify("shell.busy.recording", "shell.busy.recording.capture", false);
            return false;
        }
        return true;
    };
    // One clock reading serves the whole command, so the tray branches compare and store the same
    // instant.
    const auto now = platform->now();
    std::visit(
        Overload{
            [&](cmd::CaptureRegion&) { handlers.begin_region_capture(*this, CaptureStart{}); },
            [&](cmd::CaptureRegionDelayed& c) {
                if (!quitting) handlers.start_delay_countdown(*this, c.secs);
            },
            [&](cmd::DelayCancel&) {
                // All three are cleared together, so that no part of the delayed capture outlives
                // the cancel.
                delay_countdown.reset();
                delay_clearing.reset();
                delayed_capture_at.reset();
            },
            [&](cmd::CaptureScrolling&) { handlers.begin_region_capture(*this, CaptureStart{RegionPurpose::Scrolling}); },
            [&](cmd::OcrRegion&) {
                if (!state.ocr) notify("shell.ocr.none", "shell.ocr.none.body", true);
                else handlers.begin_region_capture(*this, CaptureStart{RegionPurpose::Ocr});
            },
            [&](cmd::PickColor&) { handlers.begin_region_capture(*this, CaptureStart{RegionPurpose::PickColor}); },
            [&](cmd::RecordMp4&) { handlers.toggle_recording(*this, false); },
            [&](cmd::RecordGif&) { handlers.toggle_recording(*this, true); },
            [&](cmd::OpenHistory&) { handlers.open_history(*this); },
            [&](cmd::OpenSettings&) { handlers.open_settings(*this, std::nullopt); },
            [&](cmd::OpenSettingsAt& c) { handlers.open_settings(*this, c.page); },
            [&](cmd::OpenTour&) {
                // There is one tour at most. While it exists without a native window there is
                // nothing to raise, and the command does nothing.
                if (!tour) {
                    handlers.open_tour(*this);
                    dirty = true;
                } else if (tour->has_native_window()) {
                    tour->bring_to_front();
                }
            },
            [&](cmd::SaveDiagnostics&) { handlers.save_diagnostics(*this); },
            [&](cmd::RetryHotkeys&) {
                // Only a retry that is already scheduled is pulled forward to now; the problems
                // are reported either way.
                if (hotkeys && hotkeys->retry_at) hotkeys::make_retry_due(*hotkeys, now);
                report_hotkey_problems(true);
            },
            [&](cmd::CaptureDone& c) { handlers.start_capture_save(*this, c.output.take()); },
            [&](cmd::OpenEditor& c) { handlers.open_editor_window(*this, c.request.take()); },
            [&](cmd::RegionChosen& c) { handlers.start_region_task(*this, c.purpose, c.rect, c.source); },
            [&](cmd::Cancelled&) { ocr_freeze = false; },
            [&](cmd::RecordPause&) {
                // Pause and resume do nothing outside the Recording phase or before there is a
                // handle.
                if (recording.kind == Kind::Recording && recording.handle) recording.handle->pause();
            },
            [&](cmd::RecordResume&) {
                if (recording.kind == Kind::Recording && recording.handle) recording.handle->resume();
            },
            [&](cmd::RecordStop&) { handlers.stop_recording(*this); },
            [&](cmd::RecordCancel&) { handlers.cancel_recording(*this); },
            [&](cmd::TrimDone& c) {
                // A result that arrives in any other phase is dropped, so it can neither export
                // nor delete a file.
                if (recording.kind != Kind::Trimming) return;
                recording.export_started = true;
                // Choosing neither format means discarding the recording.
                if (c.as_gif || c.as_mp4) {
                    export_running = true;
                    handlers.start_recording_export(*this, c);
                } else {
                    // Swaps in an empty phase and keeps the old path in one step, so the shell no
                    // longer refers to the file when its removal starts. This also drops the
                    // export_started set above.
                    auto path = std::exchange(recording, RecordPhase{}).path;
                    trim_window.reset();
                    handlers.remove_recording(*this, std::move(path));
                    dirty = true;
                }
            },
            [&](cmd::ScrollStop&) {
                // The control carries 1 for stop and 2 for cancel; with no control both commands
                // are ignored.
                if (scroll_control) scroll_control->store(1);
            },
            [&](cmd::ScrollCancel&) {
                if (scroll_control) scroll_control->store(2);
            },
            [&](cmd::Notify& c) { handlers.show_toast(*this, c); },
            [&](cmd::CheckForUpdates&) { handlers.start_update_check(*this, true); },
            [&](cmd::InstallUpdate&) { handlers.start_update_download(*this, false); },
            [&](cmd::UpdateNow&) {
                // A packaged install gets a notice here and neither checks nor downloads.
                if (platform->packaged()) {
                    notify("shell.update.store", "shell.update.store.body", false);
                } else if (pending_update) {
                    handlers.start_update_download(*this, false);
                } else {
                    // The check runs in any case, but the wish to install afterwards is noted only
                    // if the settings allow update checks.
                    if (state.config.privacy.check_for_updates) install_after_check = true;
                    handlers.start_update_check(*this, true);
                }
            },
            [&](cmd::OpenReleasePage&) {
                // Queued as a command instead of opened here, so the address passes the scheme
                // test of OpenUrl. The general download page stands in unless both the update and
                // its page are known.
                command_queue.push_back(cmd::OpenUrl{pending_update && pending_update_page ? *pending_update_page
                                                                                          : download_page()});
            },
            [&](cmd::OpenUrl& c) {
                if (c.url.starts_with("https://") || c.url.starts_with("http://"))
                    platform->open_url(worker_context(), std::move(c.url));
                else
                    log::warn(kShell, "refusing to open non-web URL");
            },
            [&](cmd::Quit&) {
                // The flag is consumed before the early return, so it cannot stick to a later Quit
                // from elsewhere.
                const bool from_cli = std::exchange(quit_from_cli, false);
                if (quitting) return;
                if (!from_cli) {
                    // Quits at once only if ask_discard returns false.
                    if (!ask_discard(false)) quit();
                    return;
                }
                // A quit from the command line asks nothing; one warning covers all unsaved
                // windows.
                for (const auto& w : editor_windows)
                    if (w->unsaved()) {
                        log::warn(kShell, "quit from the command line: unsaved Editor Window edits are discarded");
                        break;
                    }
                quit();
            },
            [&](cmd::TrayClick&) {
                // After a double click at 0 ms, a click at 300 ms is dropped and one at 700 ms
                // counts again.
                if (ignore_tray_click_until && now < *ignore_tray_click_until) {
                    log::debug(kShell, "tray click ignored: end of a double click");
                    return;
                }
                // The time is stored only if this click opened the overlay, so a double click
                // cannot close one that was there before.
                const bool had_overlay = overlay != nullptr;
                overlay_from_tray = true;
                handlers.begin_region_capture(*this, CaptureStart{});
                overlay_from_tray = false;
                if (!had_overlay && overlay) tray_overlay_opened_at = now;
            },
            [&](cmd::TrayDoubleClick&) {
                // The first click of a double click has already opened the overlay. With that
                // click at 0 ms, a double click at 400 ms closes an untouched overlay, while one
                // at 900 ms leaves it.
                if (tray_overlay_opened_at && now - *tray_overlay_opened_at < std::chrono::milliseconds(900) && overlay &&
                    overlay->untouched()) {
                    overlay.reset();
                    ocr_freeze = false;
                    dirty = true;
                }
                tray_overlay_opened_at.reset();
                ignore_tray_click_until = now + std::chrono::milliseconds(700);
                handlers.open_history(*this);
            },
            [&](auto& c) {
                using T = std::decay_t<decltype(c)>;
                // The direct captures pass the guard above first; everything else reaching this
                // lambda needs no guard here.
                if constexpr (std::is_same_v<T, cmd::CaptureWindow> || std::is_same_v<T, cmd::CaptureFullscreen> ||
                              std::is_same_v<T, cmd::RepeatLastRegion> || std::is_same_v<T, cmd::CaptureSelectedText>) {
                    if (capture_allowed()) handlers.direct_capture(*this, ShellCommand(c));
                } else {
                    // The history item commands.
                    handlers.history_item(*this, ShellCommand(c));
                }
            },
        },
        command);
}

}  // namespace qm::shell
