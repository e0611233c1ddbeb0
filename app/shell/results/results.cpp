// The dispatch of the job results.
#include "app/shell/results/results.hpp"

#include <fmt/format.h>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/captures/captures.hpp"
#include "app/shell/housekeeping/housekeeping.hpp"
#include "app/theme/ui_common.hpp"
#include "app/toast/toast.hpp"
#include "app/tray/tray.hpp"
#include "app/wake/wake.hpp"
#include "app/workers/maintenance.hpp"
#include "core/base/log.hpp"
#include "core/base/overload.hpp"
#include "history/store.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using Kind = RecordPhase::Kind;
using Msg = workers::WorkerMsg;
// Log target of the info lines here and of some warnings; the history folder test matches it as
// part of the logged line.
constexpr std::string_view kShell = "quillmark::shell";

// Sends a failure notice in two different forms: `title` goes on as a localisation key, while the
// body is finished text. The body comes from log_and_describe, which gets the raw error and the
// translated fallback; a tail key adds one more translated sentence after a space. Passing a
// translated title, or a key as the body, would mix the two up.
void error_notice(Shell& shell, std::string_view title, std::string_view context, std::string_view error,
                  std::string_view fallback_key, std::string_view tail_key = {}) {
    std::string body = errors::log_and_describe(context, error, l10n::tr(fallback_key));
    if (!tail_key.empty()) body += fmt::format(" {}", l10n::tr(tail_key));
    shell.notify_owned(title, std::move(body), true);
}

// The body of the notice of a recording that could not start. A device that could not be set up
// is named with the setting that records without it, and the missing sound server is said as such;
// anything else is described by its class, with the recorder's own text as the fallback.
std::string start_failure_body(std::string_view error) {
    // The cause gives two independent facts: which device failed, and whether the sound server was
    // missing.
    const recorder::StartCause cause = recorder::start_cause(error);
    std::string_view setting;
    switch (cause.device) {
        case recorder::StartFailure::SystemAudio: setting = "settings.recording.system_audio"; break;
        case recorder::StartFailure::Microphone: setting = "settings.recording.mic"; break;
        case recorder::StartFailure::Webcam: setting = "settings.recording.webcam"; break;
        case recorder::StartFailure::Other:
            // This case returns, so past the switch `setting` holds one of the three device keys
            // and the lookup below never gets an empty key.
            return errors::describe(errors::classify_os(error), l10n::tr("shell.record.start_failed.body"), "");
    }
    const std::string device(l10n::tr(setting));
    // Tested before the general device text, because a missing sound server also comes with a
    // device name. This body goes out without the log hint that the other one ends with.
    if (cause.no_sound_server)
        return l10n::fill_placeholders(l10n::tr("shell.record.no_sound_server.body"), {{"device", device}});
    return fmt::format("{} {}", l10n::fill_placeholders(l10n::tr("shell.record.device_failed.body"), {{"device", device}}),
                       l10n::tr("shell.error.log_hint"));
}

// Marks a finished save or export in the tray. Without a tray it does nothing, the wake included;
// with one, the animation is timed from the platform's clock, which tests can replace.
void start_tray_animation(Shell& shell) {
    if (!shell.tray) return;
    tray::start_animation(*shell.tray, shell.platform->now());
    wake();
}

// An edit of a captured image: at once when the screen is free, else kept until it is.
void edit_when_free(Shell& shell, EditorRequest request, std::shared_ptr<workers::FrozenScreens> screens) {
    // Both conditions count: an open overlay or any recording phase other than Idle, trimming
    // included, keeps the edit from opening now.
    if (!shell.overlay && shell.recording.kind == Kind::Idle) {
        shell.handlers.open_edit_start(shell, std::move(request), std::move(screens));
        return;
    }
    // Parked (an earlier one dropped); the window frame opens it once the screen is free.
    overlay::OverlayStart start;
    // The parked form takes the image, document and source out of the request. The frozen screens
    // are not stored with it, so the reference held here ends with this call.
    start.kind = overlay::OverlayStart::Edit{request.editing, std::move(request.base), std::move(request.doc),
                                             std::move(request.source), request.mode};
    captures::capture_state(shell).pending_edit = std::move(start);
}

// Builds the request for a fresh image, with a document as large as the image. The size is read
// before the image is moved into `base`, since a moved-from image can't be relied on for it.
// Callers set `rect` themselves.
EditorRequest edit_of(Rgba image, SourceInfo source, std::string_view mode) {
    EditorRequest r;
    r.doc.base_width = image.width();
    r.doc.base_height = image.height();
    r.base = std::move(image);
    r.source = std::move(source);
    r.mode = mode;
    return r;
}

// Handles a finished save in a fixed order: editor windows first, then the tray, the pin and last
// the toast. Each early return cuts off just the later steps, so a crashed job still answers its
// editor and a pin opens with toasts turned off.
void on_saved(Shell& shell, workers::SavedCapture& report) {
    const auto action = report.action;
    // A record kept until another program frees the index still has its file in the history.
    const bool in_history = !report.crashed && (report.item_id.has_value() || report.record_kept);
    // The Editor Window that saved its item in place hears whether the save holds, so that
    // closing it, quitting or installing an update asks about unsaved changes only when the
    // document differs from what is in the history. A job that never ended answers too.
    if (action == FinishAction::Save && report.editing)
        for (const auto& w : shell.editor_windows)
            if (w->item() == report.editing) w->note_saved(in_history);
    // The editor windows have been told above that the save did not hold; nothing after this
    // applies to a job that crashed.
    if (report.crashed) return;
    start_tray_animation(shell);
    if (action == FinishAction::Pin && report.pin_image) {
        std::string title;
        // The pin is titled with the file name without its extension: "/h/Quillmark 2025.png"
        // gives "Quillmark 2025". With no saved path, or an empty stem, the default title is used.
        if (report.saved_path) title = report.saved_path->stem().string();
        if (title.empty()) title = l10n::tr("shell.pin.default_title");
        // The image is moved out of the report here, so later steps must not read `pin_image`.
        shell.handlers.open_pin(shell, PinRequest{std::move(*report.pin_image), std::move(title), report.item_id, report.rect});
    }
    // The setting silences the toast alone, which is why it is tested after the tray animation and
    // the pin.
    if (!shell.state.config.general.show_toast) return;
    std::string title, body;
    // Copied text is tested before the action, so its toast shows a preview of the text, limited
    // by the 120 passed here, in place of the image size.
    if (report.copied_text) {
        title = l10n::tr("shell.saved.text");
        body = workers::text_preview(*report.copied_text, 120);
    } else {
        // A text copy that brought no text ends without a toast; otherwise it would fall into the
        // chain below and be announced as an image in the history.
        if (action == FinishAction::CopyText) return;
        // The first match wins, so the order is the rule. A pin that was also copied says
        // "pinned", because the pin is tested before `copied`. A SaveCopy that did not reach the
        // history skips its own title and, with a saved path, ends at "default folder". A report
        // matching nothing shows no toast.
        if (report.save_as_path)
            title = l10n::fill_placeholders(l10n::tr("shell.saved.as"), {{"name", report.save_as_path->filename().string()}});
        else if (action == FinishAction::SaveCopy && in_history) title = l10n::tr("shell.saved.copy");
        else if (report.edited) title = l10n::tr("shell.saved.updated");
        else if (action == FinishAction::Pin) title = l10n::tr("shell.saved.pinned");
        else if (report.copied) title = l10n::tr("shell.saved.copied");
        else if (in_history) title = l10n::tr("shell.saved.history");
        else if (report.saved_path) title = l10n::tr("shell.saved.default_folder");
        else return;
        body = fmt::format("{} × {} · {}", report.width, report.height,
                           report.source.app.empty() ? std::string(report.mode) : report.source.app);
    }
    // Stricter than `in_history`: a record that is still waiting for the index counts as being in
    // the history for the title, but it has no id yet, so its toast is not editable.
    const bool editable = report.item_id.has_value();
    shell.handlers.show_result_toast(
        shell, ToastContent{ToastContent::CaptureResult{report.item_id, std::move(report.thumbnail), std::move(title),
                                                        std::move(body), editable}});
}

// Matches a recorder's start result to the phase the shell is in now, which may have changed since
// the start was asked for. The phase is taken out first, leaving a fresh one in the shell, so a
// branch that wants to keep the phase must put it back. A recording that came up is either handed
// on, stored in the phase or cancelled.
void on_recorder_started(Shell& shell, RecordingEnv& env, Msg::RecorderStarted& msg) {
    RecordPhase phase = std::exchange(shell.recording, RecordPhase{});
    auto* error = std::get_if<std::string>(&msg.result);
    std::shared_ptr<Recording> recording;
    // The handle is adopted before the phase is looked at, because the cancelling branches need a
    // Recording too.
    if (!error) recording = env.adopt(std::get<std::shared_ptr<recorder::RecordingHandle>>(std::move(msg.result)));
    // Reads `*error`, so it may be called just where `error` is set.
    auto start_failed = [&] {
        log::warn("quillmark::errors", "recorder start: {}", *error);
        shell.notify_owned("shell.record.start_failed", start_failure_body(*error), true);
    };
    if (phase.kind == Kind::Starting) {
        if (error) {
            // After the user cancelled, a failed start is no news to them: it is logged without a
            // notice.
            if (!phase.cancel_requested) start_failed();
            else log::warn("quillmark::errors", "recorder start: {}", *error);
        } else if (phase.cancel_requested) {
            // The cancel request came before there was a handle to cancel, so it is carried out
            // now that the recorder is up.
            env.cancel(shell, std::move(recording));
        } else {
            // Region and GIF choice come from the phase taken out above, as shell.recording has
            // already been replaced.
            hud_labels(shell, env, std::move(recording), phase.region, phase.gif);
        }
        shell.dirty = true;
        return;
    }
    // The recorder came up while the countdown is still running. An empty handle shows that this
    // phase is still waiting for it; a phase that already has one falls through to the end.
    if (phase.kind == Kind::CountingDown && !phase.handle) {
        if (error) {
            // The countdown window goes too, since there is nothing left to count down to. The
            // phase is not put back, so the shell stays in the fresh one.
            shell.record_countdown.reset();
            start_failed();
        } else {
            // The recording waits in the phase, which is put back so that the countdown goes on.
            phase.handle = std::move(recording);
            shell.recording = std::move(phase);
        }
        shell.dirty = true;
        return;
    }
    // No phase is waiting for this result. The current phase goes back unchanged, and a recording
    // that did start is cancelled so that it does not run on without an owner.
    shell.recording = std::move(phase);
    if (recording) env.cancel(shell, std::move(recording));
}

// Turns a stopped recording into an open trim window. As with the start result, the phase is taken
// out first and put back if the message does not belong to it.
void on_recorder_stopped(Shell& shell, RecordingEnv& env, Msg::RecorderStopped& msg) {
    RecordPhase phase = std::exchange(shell.recording, RecordPhase{});
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        error_notice(shell, "shell.record.finish_failed", "recorder stop", *error, "shell.record.finish_failed.body");
        shell.dirty = true;
        return;
    }
    // Nothing here asked for a stop, so the current phase is kept and the stopped recording is not
    // opened.
    if (phase.kind != Kind::Stopping) {
        shell.recording = std::move(phase);
        return;
    }
    auto stopped = std::get<std::shared_ptr<workers::StoppedRecording>>(std::move(msg.result));
    if (!stopped) return;
    // Refers into `stopped`, which stays alive to the end of the function.
    const auto& finished = stopped->finished;
    log::info(kShell, "recording stopped: {} ({}s, {})", finished.path.string(),
              std::chrono::duration<double>(finished.duration).count(), finished.encoder_name);
    // The trim window opens where the user is: on the monitor under the pointer.
    auto [work, scale] = env.monitor_under_pointer();
    put_window(shell.trim_window, record_ui::TrimWindow(finished.path, stopped->info, phase.gif, work, scale));
    // The new phase keeps the path and the GIF choice because on_export_done needs both to reopen
    // the trim window after a failed export.
    shell.recording.kind = Kind::Trimming;
    shell.recording.gif = phase.gif;
    shell.recording.path = finished.path;
    shell.dirty = true;
}

// Ends an export in one of two ways. If it failed with nothing written while the shell is
// trimming, and the recording still exists, the trim window stays or comes back for another try.
// In all other cases the window and phase are cleared, then the failure, the finished files, or
// both are reported.
void on_export_done(Shell& shell, RecordingEnv& env, Msg::ExportDone& msg) {
    // Cleared ahead of every return: a history folder that came back is refused for as long as
    // this flag is set.
    shell.export_running = false;
    shell.dirty = true;
    const workers::ExportOutcome empty;
    // A message without an outcome is read as an empty report: no failure and no items, so it just
    // closes the trim window and clears the phase.
    const workers::ExportOutcome& report = msg.outcome ? *msg.outcome : empty;
    if (report.failure && report.items.empty() && shell.recording.kind == Kind::Trimming) {
        std::error_code ec;
        const auto path = shell.recording.path;
        // The error_code overload does not throw; a path that can't be checked counts as gone and
        // leads to the general clean-up.
        if (std::filesystem::exists(path, ec)) {
            shell.recording.export_started = false;
            // A window that is still open is put back to its state before the export. If it has
            // been closed, it is built again, which needs the file probed anew for its info.
            if (auto* trim = slot_window<record_ui::TrimWindow>(shell.trim_window)) {
                trim->export_progress.reset();
                trim->done = false;
            } else if (auto info = env.probe(path)) {
                auto [work, scale] = env.monitor_under_pointer();
                put_window(shell.trim_window, record_ui::TrimWindow(path, *info, shell.recording.gif, work, scale));
            } else {
                log::warn(kShell, "reopen trim window for {}: {}", path.string(), info.error().to_string());
            }
            // The return depends on a window really being there. If the probe failed, control goes
            // on to the clean-up, so the shell does not stay in the trimming phase with no window.
            if (shell.trim_window) {
                error_notice(shell, "shell.export.failed", "export", *report.failure, "shell.export.failed.body",
                             "shell.export.failed.tail");
                return;
            }
        }
    }
    // Reached after success, after a partial export and after a failure that left nothing to
    // reopen.
    shell.trim_window.reset();
    shell.recording = RecordPhase{};
    if (report.failure) {
        if (report.items.empty())
            error_notice(shell, "shell.export.failed", "export", *report.failure, "shell.export.failed.body");
        else
            error_notice(shell, "shell.export.failed", "export", *report.failure, "shell.export.partial.body",
                         "shell.export.partial.tail");
    }
    // A partial export passes this line: after its failure notice it still gets the tray animation
    // and a toast for what was written.
    if (report.items.empty()) return;
    start_tray_animation(shell);
    if (!shell.state.config.general.show_toast) return;
    // Two or more items are announced as video plus GIF, and a single one by its kind. Reading
    // items[0] relies on the empty case having returned above.
    const std::string_view title = report.items.size() >= 2                          ? "shell.saved.mp4_gif"
                                   : report.items[0].kind == history::ItemKind::Gif ? "shell.saved.gif"
                                                                                     : "shell.saved.recording";
    // The cast cuts fractions off: a range of 61.9 s becomes 61 and is shown as "01:01".
    const auto seconds = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(report.range).count());
    std::optional<Rgba> thumbnail;
    if (report.thumbnail) thumbnail = report.thumbnail->downscale_to_fit(360, 220);
    shell.handlers.show_result_toast(
        shell, ToastContent{ToastContent::RecordingResult{
                   report.items[0].id, std::string(l10n::tr(title)),
                   recording_toast_body(seconds, report.width, report.height, report.bytes), std::move(thumbnail)}});
}

// Receives the reopened store of the configured history folder and switches to it, provided that
// nothing is running and the folder is still the wanted one.
void on_history_folder_back(Shell& shell, Msg::HistoryFolderBack& msg) {
    // Both are set before the decision, so a refused message still leaves the next try due in 60
    // seconds.
    shell.history_retry_started = false;
    shell.history_retry_at = shell.platform->now() + 60s;
    // The folder must match both the one being retried and the one in the settings, as either may
    // have changed while the job ran. A recording or an export blocks the switch, so the library
    // is not replaced while one of them is under way.
    const bool take = shell.history_retry_folder && *shell.history_retry_folder == msg.folder &&
                      shell.state.config.history.folder == msg.folder && msg.store && !shell.quitting &&
                      shell.recording.kind == Kind::Idle && !shell.export_running;
    if (!take) return;
    log::info(kShell, "the configured history folder is available again; switching to it");
    // Ends the retrying. When the switch is refused, this stays set.
    shell.history_retry_folder.reset();
    install_history_store(shell, std::move(msg.store));
    shell.notify_owned("shell.history_dir.back",
                       l10n::fill_placeholders(l10n::tr("shell.history_dir.back.body"), {{"dir", msg.folder}}), false);
}

}  // namespace

std::string recording_toast_body(std::uint64_t s, std::uint32_t width, std::uint32_t height, std::uint64_t bytes) {
    // 125 s gives "02:05". 3725 s gives "1:02:05": 3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 % 60
    // = 5. The hour is not padded.
    const std::string duration = s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                                           : fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{} · {} × {} · {}", duration, width, height, ui_common::format_bytes(bytes));
}

EditorRequest new_canvas(const Rgba& image) {
    // The 128 is 64 px on each side. A 3000 × 500 image needs 3128 × 628, and the minimum height
    // raises that to 3128 × 1080.
    const uint32_t w = std::max<uint32_t>(image.width() + 128, 1920), h = std::max<uint32_t>(image.height() + 128, 1080);
    EditorRequest r;
    r.base = Rgba::new_(w, h);
    // Sets every byte, alpha included, to 255, which makes the canvas opaque white.
    std::fill(r.base.data().begin(), r.base.data().end(), uint8_t(255));
    r.doc.base_width = w;
    r.doc.base_height = h;
    // Halved as integers before the conversion, so the image lands on whole pixels. For 3000 × 500
    // on 3128 × 1080 that is x = 64 and y = 290. The subtraction can't wrap, since the canvas is
    // at least as large as the image.
    const float x = float((w - image.width()) / 2), y = float((h - image.height()) / 2);
    annotate::Style style;
    style.color = {0xff, 0x8a, 0x3d, 0xff};
    r.doc.shapes.push_back(annotate::Shape{
        1, annotate::ShapeKind::Image{RectF{x, y, float(image.width()), float(image.height())}, annotate::shared_image(image)},
        style});
    // The image took id 1, so the next shape must start at 2 to keep ids unique.
    r.doc.next_id = 2;
    r.mode = "canvas";
    r.name = std::string(l10n::tr("shell.canvas.name"));
    return r;
}

void forget_history_links(Shell& shell) {
    shell.handlers.unlink_history_windows(shell);
    shell.dirty = true;
}

// The new store goes in first, as the later steps work from the shell's state. The maintenance
// record is rewritten before the pass is asked for, so that the pass does not start on the old
// library.
void install_history_store(Shell& shell, std::shared_ptr<history::HistoryStore> store) {
    shell.state.history = store;
    forget_history_links(shell);
    shell.update_maintenance_record();
    shell.maintenance_tx.send(true);
    shell.handlers.reload_history(shell);
    shell.dirty = true;
}

// Takes the message by value so that handlers can move images and stores out of it. There is one
// lambda for each kind and no catch-all, so a kind added to the variant without a handler does not
// compile.
void on_worker_result(Shell& shell, RecordingEnv& recording, UpdateEnv& update, workers::WorkerMsg msg) {
    std::visit(
        Overload{
            [&](Msg::Notice& m) { shell.command_queue.push_back(std::move(m.command)); },
            [&](Msg::CaptureSaved& m) {
                if (m.saved) on_saved(shell, *m.saved);
            },
            [&](Msg::HistoryChanged&) {
                shell.handlers.reload_history(shell);
                shell.dirty = true;
            },
            [&](Msg::WindowCaptured& m) {
                // Cleared first, so that it also goes down when the capture failed.
                shell.capture_task_running = false;
                if (auto* error = std::get_if<std::string>(&m.image)) {
                    error_notice(shell, "shell.capture.window_failed", "window capture", *error, "shell.error.window_capture");
                    return;
                }
                auto& image = std::get<Rgba>(m.image);
                // Made before the image is moved away. The rect starts at 0,0 because it covers
                // the window's own image.
                const PxRect rect{0, 0, int32_t(image.width()), int32_t(image.height())};
                if (!shell.state.config.capture.open_editor_after_capture) {
                    CaptureOutput out;
                    out.doc.base_width = image.width();
                    out.doc.base_height = image.height();
                    out.flattened = std::move(image);
                    out.rect = rect;
                    out.source = std::move(m.source);
                    out.mode = "window";
                    shell.handlers.start_capture_save(shell, std::move(out));
                    return;
                }
                auto request = edit_of(std::move(image), std::move(m.source), "window");
                request.rect = rect;
                edit_when_free(shell, std::move(request), std::move(m.overlay_inputs));
            },
            [&](Msg::WindowCaptureFailed& m) {
                shell.capture_task_running = false;
                error_notice(shell, "shell.capture.window_failed", "window capture", m.error, "shell.error.window_capture");
            },
            [&](Msg::SelectedText& m) {
                shell.capture_task_running = false;
                if (auto* error = std::get_if<std::string>(&m.result)) {
                    // The error is plain text, so this phrase is what tells a missing platform
                    // feature from an ordinary failure. Changing the wording where it is produced
                    // would turn the "unsupported" notice into "nothing selected".
                    if (error->find("is not supported on this OS yet") != std::string::npos) {
                        shell.notify_owned("shell.unsupported", errors::log_and_describe("selected text", *error, ""), true);
                    } else {
                        log::warn(kShell, "selected text: {}", *error);
                        shell.notify("shell.selected_text.none", "shell.selected_text.none.body", false);
                    }
                    return;
                }
                // An empty optional is a successful read without a selection; it gets the same
                // notice as an ordinary error, but no log line.
                if (auto rect = std::get<std::optional<PxRect>>(m.result))
                    shell.handlers.capture_selected_area(shell, *rect);
                else
                    shell.notify("shell.selected_text.none", "shell.selected_text.none.body", false);
            },
            [&](Msg::OpenEditor& m) { shell.handlers.open_editor_window(shell, std::move(m.request)); },
            [&](Msg::PinImage& m) {
                shell.handlers.open_pin(shell, PinRequest{std::move(m.image), std::move(m.title), m.item, std::nullopt});
            },
            [&](Msg::AddToCanvas& m) {
                // The slot answers whether an open canvas took the image; if none did, a new
                // canvas is made around it.
                if (!shell.handlers.add_to_open_canvas(shell, m.image))
                    shell.handlers.open_editor_window(shell, new_canvas(m.image));
                shell.dirty = true;
            },
            [&](Msg::ScrollProgress& m) {
                if (auto* hud = slot_window<record_ui::ScrollHud>(shell.scroll_hud)) {
                    hud->frames = m.frames;
                    hud->stitched_width = m.width;
                    hud->stitched_height = m.height;
                }
                shell.dirty = true;
            },
            [&](Msg::ScrollFinished& m) {
                // The scroll is over whatever the result, so its control and HUD go before the
                // outcome is looked at.
                shell.scroll_control.reset();
                shell.scroll_hud.reset();
                shell.dirty = true;
                // Tested before the result, so a cancelled scroll drops its image and shows no
                // error either.
                if (m.cancelled) return;
                if (auto* error = std::get_if<std::string>(&m.result)) {
                    error_notice(shell, "shell.scroll.failed", "scrolling capture", *error, "shell.scroll.failed.body");
                    return;
                }
                // A scroll that stopped early is still used: the notice comes in addition to the
                // edit below.
                if (m.partial) shell.notify("shell.scroll.stopped", "shell.scroll.stopped.body", false);
                auto& image = std::get<Rgba>(m.result);
                const PxRect rect{0, 0, int32_t(image.width()), int32_t(image.height())};
                auto request = edit_of(std::move(image), std::move(m.source), "scrolling");
                request.rect = rect;
                edit_when_free(shell, std::move(request), nullptr);
            },
            [&](Msg::RecorderStarted& m) { on_recorder_started(shell, recording, m); },
            [&](Msg::RecorderStopped& m) { on_recorder_stopped(shell, recording, m); },
            [&](Msg::ExportProgress& m) {
                // The trim window may be closed by now. NaN is caught separately because
                // std::clamp would let it through; other values are held to the range, so 1.2
                // becomes 1.
                if (auto* trim = slot_window<record_ui::TrimWindow>(shell.trim_window))
                    trim->export_progress = std::isnan(m.value) ? 0.0f : std::clamp(m.value, 0.0f, 1.0f);
                shell.dirty = true;
            },
            [&](Msg::ExportDone& m) { on_export_done(shell, recording, m); },
            [&](Msg::UpdateChecked& m) { on_update_checked(shell, update, std::move(m)); },
            [&](Msg::UpdateDownloadProgress& m) { on_download_progress(shell, m.percent); },
            [&](Msg::UpdateDownloaded& m) { on_update_downloaded(shell, update, std::move(m)); },
            [&](Msg::InstallerExited& m) { on_installer_exited(shell, m.code); },
            [&](Msg::HistoryFolderBack& m) { on_history_folder_back(shell, m); },
            [&](Msg::DiscardAnswer& m) {
                // Cleared on either answer, so that a refusal doesn't leave the question marked as
                // open.
                shell.discard_question_open = false;
                if (!m.discard) return;
                if (m.purpose == workers::DiscardPurpose::Update) shell.handlers.start_update_download(shell, true);
                else shell.quit();
            },
        },
        msg.v);
}

void install_result_handlers(ShellHandlers& h, std::shared_ptr<RecordingEnv> recording, std::shared_ptr<UpdateEnv> update) {
    // The lambda holds its own shared references, so both environments live as long as the handler
    // does.
    h.on_worker_result = [recording, update](Shell& s, workers::WorkerMsg msg) {
        on_worker_result(s, *recording, *update, std::move(msg));
    };
}

void install_orchestration_handlers(ShellHandlers& h) {
    // One recording and one update environment are made and shared: the handlers that start work
    // and the one that receives its results must act on the same object.
    auto recording = system_recording_env();
    auto update = std::make_shared<UpdateEnv>(UpdateEnv::system());
    install_recording_handlers(h, recording);
    install_update_handlers(h, update);
    install_result_handlers(h, recording, update);
    install_housekeeping_handlers(h, std::make_shared<HousekeepingEnv>(HousekeepingEnv::system()));
}

}  // namespace qm::shell
