// The recording phase machine over the shell.
#include "app/shell/recording/recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/errors/errors.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "history/store.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using Kind = RecordPhase::Kind;
constexpr std::string_view kShell = "quillmark::shell";
// Logs "{context}: {error}" under quillmark::errors and queues the error notice `title` whose body
// is the error class's text, or the fallback's.
void report_error(Shell& shell, std::string_view context, const Error& error, std::string_view title,
                  std::string_view fallback_key) {
    log::warn("quillmark::errors", "{}: {}", context, error.to_string());
    shell.notify_owned(title, errors::describe(errors::classify(error), l10n::tr(fallback_key), ""), true);
}

// The work area of the monitor under the region's centre, and its scale.
PxRect monitor_of(RecordingEnv& env, const PxRect& region, float& scale) {
    // The sum is made in 64 bits so that a large x cannot overflow before the cast back. A region
    // at x = -1920 with a width of 800 is looked up at -1520, which puts it on the monitor holding
    // most of its middle rather than its corner.
    auto [work, s] = env.monitor_at(int32_t((int64_t(region.x) + region.w / 2)),
                                    int32_t((int64_t(region.y) + region.h / 2)));
    scale = s;
    return work;
}

// hud_labels opens these two together, so they are closed together as well.
void close_record_windows(Shell& shell) {
    shell.record_hud.reset();
    shell.record_frame.reset();
}

}  // namespace

// Null if the phase has no handle or one that is not a Recording. The phase keeps ownership, so
// the pointer is good only until the handle is moved out or reset.
Recording* recording_of(const RecordPhase& phase) { return dynamic_cast<Recording*>(phase.handle.get()); }

// Turns the settings into engine options and forces numbers from the config into range. The output
// path is left unset; temp_recording_path adds it.
recorder::RecordOptions record_options(const config::Config& settings, const PxRect& region, bool as_gif,
                                       const std::array<std::uint8_t, 4>& accent) {
    const auto& r = settings.recording;
    recorder::RecordOptions o;
    o.region = region;
    // An empty name means no particular device was chosen, so the option stays unset.
    if (!r.mic_device.empty()) o.mic_device = r.mic_device;
    if (r.webcam) {
        o.webcam.kind = r.webcam_device.empty() ? recorder::WebcamChoice::Kind::Default : recorder::WebcamChoice::Kind::Named;
        o.webcam.name = r.webcam_device;
        // A configured diameter of 20 becomes 64 and one of 900 becomes 480.
        o.webcam_diameter = std::clamp<uint32_t>(r.webcam_diameter, 64, 480);
    }
    o.webcam_corner = 3;
    // A GIF is recorded at twice its own rate, with that rate capped at 50 and the result at least
    // 30: 10 gives 30, 20 gives 40 and 60 gives 100. Any other recording uses the configured rate,
    // held between 5 and 120.
    o.fps = as_gif ? std::max<uint32_t>(2 * std::min<uint32_t>(r.gif_fps, 50), 30) : std::clamp<uint32_t>(r.fps, 5, 120);
    o.bitrate_kbps = std::max<uint32_t>(r.bitrate_kbps, 500);
    // The engine takes the accent with red in the lowest byte.
    o.accent = uint32_t(accent[0]) | uint32_t(accent[1]) << 8 | uint32_t(accent[2]) << 16 | uint32_t(accent[3]) << 24;
    o.system_audio = r.system_audio;
    o.microphone = r.microphone;
    o.show_clicks = r.show_clicks;
    o.show_keys = r.show_keys;
    o.include_cursor = settings.capture.include_cursor;
    return o;
}

// Returns the complete options, or nullopt once the failure has been reported and the phase reset,
// so a caller only has to return.
std::optional<recorder::RecordOptions> temp_recording_path(Shell& shell, RecordingEnv& env, const PxRect& region,
                                                           bool as_gif) {
    auto options = record_options(shell.state.config, region, as_gif, shell.state.accent);
    // Without an open history the scratch folder goes under the configured save folder, so
    // recording does not depend on the store.
    const std::filesystem::path root = shell.state.history ? shell.state.history->root() : config::save_root(shell.state.config);
    auto dir = history::scratch_folder(root);
    if (!dir) {
        report_error(shell, "temp recording path", dir.error(), "shell.record.start_failed", "shell.record.temp_failed.body");
        shell.recording = RecordPhase{};
        return std::nullopt;
    }
    // The name ends in .mp4 for a GIF as well: the GIF is made from this raw file later, by the
    // export.
    options.output = *dir / ("Recording_" + env.file_stamp() + ".mp4");
    return options;
}

// Moves the shell into the Recording phase: marks the start, opens the frame and the HUD, then
// stores the handle. The recording must not be null.
void hud_labels(Shell& shell, RecordingEnv& env, std::shared_ptr<Recording> recording, const PxRect& region,
                bool as_gif) {
    const auto& r = shell.state.config.recording;
    recording->mark_started();
    const uint32_t fps = recording->fps();
    // The engine may run slower than the settings ask. With 120 configured and 60 delivered, the
    // notice names 120. A GIF is left out because its rate does not come from this setting.
    if (!as_gif && fps < r.fps)
        shell.notify_owned("shell.record.at_60", l10n::fill_placeholders(l10n::tr("shell.record.needs_hw"), {{"fps", r.fps}}),
                           false);
    float scale = 1.0f;
    const PxRect work = monitor_of(env, region, scale);
    put_window(shell.record_frame, record_ui::RecordFrame::around(region, scale));

    record_ui::RecordHud hud;
    hud.summary = record_ui::hud_summary(r, as_gif, fps);
    // The HUD shows the hotkey of the kind being recorded, since pressing it again reaches
    // toggle_recording, which stops a running recording.
    hud.stop_key = hotkeys::parse_hotkey(as_gif ? shell.state.config.hotkeys.record_gif : shell.state.config.hotkeys.record_mp4);
    hud.rect = record_ui::RecordHud::place(region, work, scale);
    hud.scale = scale;
    // The order must match the indices kMicrophone, kSystemAudio, kWebcam and kInputOverlays, by
    // which apply_switches reads the toggles.
    hud.toggles = {r.microphone, r.system_audio, r.webcam, r.show_clicks || r.show_keys};
    // A microphone can be offered even if it was off at the start, provided the engine can still
    // add one. System audio and the webcam can be switched only if the recording began with them;
    // the input overlays are always available.
    hud.available = {r.microphone || recording->can_add_microphone(), r.system_audio, r.webcam, true};
    put_window(shell.record_hud, std::move(hud));

    // A new phase is filled instead of changing the old one, so no start time or clearing wait
    // from the countdown is left in it.
    RecordPhase phase;
    phase.kind = Kind::Recording;
    phase.region = region;
    phase.gif = as_gif;
    // Moved last, because the lines above still call the recording.
    phase.handle = std::move(recording);
    shell.recording = std::move(phase);
    shell.dirty = true;
}

// One key starts, stops or cancels, depending on the phase. as_gif matters only when a recording
// is started, so the GIF key also stops a running MP4 recording.
void toggle_recording(Shell& shell, bool as_gif) {
    switch (shell.recording.kind) {
        case Kind::CountingDown: shell.handlers.cancel_recording(shell); return;
        case Kind::Recording: shell.handlers.stop_recording(shell); return;
        case Kind::Starting:
        case Kind::Stopping:
        case Kind::Trimming: shell.notify("shell.busy.recording", "shell.busy.recording.record", false); return;
        case Kind::Idle: break;
    }
    // Another capture is in progress, and the key press is dropped without a notice.
    if (shell.overlay || shell.capture_task_running || shell.scroll_control) return;
    // Nothing is recorded yet: the user picks a region first, and the phase stays Idle until
    // start_recording_region is called with it.
    shell.handlers.begin_region_capture(shell, CaptureStart{as_gif ? RegionPurpose::RecordGif : RegionPurpose::RecordMp4});
}

void start_recording_region(Shell& shell, RecordingEnv& env, const PxRect& region, bool as_gif) {
    auto options = temp_recording_path(shell, env, region, as_gif);
    if (!options) return;
    RecordPhase phase;
    phase.region = region;
    phase.gif = as_gif;
    const uint32_t secs = shell.state.config.recording.countdown_seconds;
    // With a countdown the engine is prepared while the count runs, so that it can begin promptly
    // at the end. With zero seconds it is started directly and the phase goes to Starting.
    if (secs > 0) {
        float scale = 1.0f;
        const PxRect work = monitor_of(env, region, scale);
        ShellHost host(shell, env);
        put_window(shell.record_countdown, record_ui::Countdown::recording(host, secs, region, work, scale));
        phase.kind = Kind::CountingDown;
        // The phase is set before the job is asked for, so whatever the job reports back finds the
        // phase it belongs to.
        shell.recording = std::move(phase);
        env.prepare(shell, std::move(*options));
    } else {
        phase.kind = Kind::Starting;
        shell.recording = std::move(phase);
        env.start(shell, std::move(*options));
    }
    shell.dirty = true;
}

void stop_recording(Shell& shell, RecordingEnv& env) {
    // Makes repeated stops harmless: after the first the phase is Stopping, and a second one from
    // the HUD, the hotkey or an engine problem returns here.
    if (shell.recording.kind != Kind::Recording) return;
    RecordPhase phase = std::exchange(shell.recording, RecordPhase{});
    close_record_windows(shell);
    auto recording = std::dynamic_pointer_cast<Recording>(std::move(phase.handle));
    // The Stopping phase keeps the region and the kind but no handle, which now belongs to the
    // stop job.
    shell.recording.kind = Kind::Stopping;
    shell.recording.region = phase.region;
    shell.recording.gif = phase.gif;
    if (recording) env.stop(shell, std::move(recording));
    shell.dirty = true;
}

void cancel_recording(Shell& shell, RecordingEnv& env) {
    RecordPhase& phase = shell.recording;
    switch (phase.kind) {
        case Kind::CountingDown:
            shell.record_countdown.reset();
            // The handle is copied to a local pointer first, because phase refers to
            // shell.recording and the reset below would otherwise release it.
            if (auto recording = std::dynamic_pointer_cast<Recording>(phase.handle)) {
                shell.recording = RecordPhase{};
                env.cancel(shell, std::move(recording));
            } else {
                // The preparation has not delivered a recording yet, so there is nothing to
                // cancel. The wish is noted in the phase, just as for a recording that is still
                // starting.
                phase.kind = Kind::Starting;
                phase.cancel_requested = true;
                phase.start_at.reset();
            }
            shell.dirty = true;
            return;
        case Kind::Starting: phase.cancel_requested = true; return;
        case Kind::Recording: {
            close_record_windows(shell);
            auto recording = std::dynamic_pointer_cast<Recording>(std::exchange(shell.recording, RecordPhase{}).handle);
            if (recording) env.cancel(shell, std::move(recording));
            shell.dirty = true;
            return;
        }
        // The recording is already a file here, so cancelling means deleting it. The path is taken
        // out before the phase is cleared.
        case Kind::Trimming: {
            shell.trim_window.reset();
            const auto path = std::exchange(shell.recording, RecordPhase{}).path;
            env.remove(shell, path);
            shell.dirty = true;
            return;
        }
        case Kind::Idle:
        case Kind::Stopping: return;
    }
}

namespace {

void repaint_after(Shell& shell, Clock::duration d, const char* why) {
    // A time already past gives a negative delay, which is raised to zero so that the repaint
    // comes at once.
    if (shell.ctx) shell.ctx->request_repaint_after(std::max<Clock::duration>(d, Clock::duration::zero()), gui::RepaintCause::here(why));
}

// Brings the engine in line with the HUD's toggles. A microphone is added first if it is wanted
// and not yet known to be there; the switches follow.
void apply_switches(Shell& shell, Recording& recording, record_ui::RecordHud& hud) {
    const auto& r = shell.state.config.recording;
    if (hud.toggles[record_ui::kMicrophone] && !recording.has_microphone()) {
        auto added = recording.add_microphone(r.mic_device.empty() ? std::nullopt : std::optional(r.mic_device));
        if (!added) {
            log::warn(kShell, "microphone mid-recording: {}", added.error().to_string());
            // Turned off before set_switches runs, so the HUD shows the failure and the engine is
            // told that the microphone is muted.
            hud.toggles[record_ui::kMicrophone] = false;
            report_error(shell, "microphone", added.error(), "shell.record.mic_failed", "shell.record.mic_failed.body");
        }
    }
    // The toggles say what is on, while the first two arguments say what is muted, hence the
    // negation.
    recording.set_switches(!hud.toggles[record_ui::kMicrophone], !hud.toggles[record_ui::kSystemAudio],
                           hud.toggles[record_ui::kWebcam], hud.toggles[record_ui::kInputOverlays]);
}

}  // namespace

// Advances the phase by polling. The blocks stand in the order of the phases and each tests the
// state anew, so one call can pass through several of them: a wait that ends can start the
// recording and read its first status. A block that has to wait asks for a repaint, which brings
// the next look.
void on_recorder_events(Shell& shell, RecordingEnv& env) {
    const auto now = shell.platform->now();
    RecordPhase& phase = shell.recording;
    if (phase.kind == Kind::CountingDown && !phase.start_at && !phase.clearing) {
        auto* c = slot_window<record_ui::Countdown>(shell.record_countdown);
        // The count runs from the window's first pass: one not shown yet has not begun.
        if (!c || (c->shown && c->finished(now))) {
            ClearingWait wait;
            wait.since = now;
            if (c) {
                // The native window and its area must be read before the reset below, since the
                // clearing wait needs them to find what was on screen.
                wait.window = static_cast<HostedSlot<record_ui::Host>*>(shell.record_countdown.get())->native.hwnd;
                wait.area = c->window_rect();
            }
            shell.record_countdown.reset();
            phase.clearing = wait;
            shell.dirty = true;
        } else {
            repaint_after(shell, 100ms, "record countdown");
        }
    }
    // The clock starts only when nothing of the countdown is left on screen: its window and the
    // window manager's frame around it are unmapped and what they covered repainted (or the wait
    // gave up). The first look comes right after the close, while the window still exists (it
    // goes with the end of this frame), so that the frame around it can be found.
    if (phase.kind == Kind::CountingDown && !phase.start_at && phase.clearing) {
        if (clearing_step(*phase.clearing, *shell.platform, now, "countdown window")) {
            // If the app's windows are hidden from captures, the start is due now and the next
            // block takes it in this same call. Otherwise 150 ms more are allowed.
            phase.start_at = shell.state.config.general.hide_from_captures ? now : now + 150ms;
            shell.dirty = true;
        } else {
            repaint_after(shell, 20ms, "countdown window clearing");
        }
    }
    if (phase.kind == Kind::CountingDown && phase.start_at) {
        if (now < *phase.start_at) {
            repaint_after(shell, *phase.start_at - now, "recording start");
        } else {
            // The phase is moved out first because hud_labels puts a new one in its place.
            RecordPhase taken = std::exchange(shell.recording, RecordPhase{});
            if (auto recording = std::dynamic_pointer_cast<Recording>(taken.handle)) {
                hud_labels(shell, env, std::move(recording), taken.region, taken.gif);
            } else {
                // The count ended before the prepared recording arrived, so the phase falls back
                // to Starting with the same region and kind.
                shell.recording.kind = Kind::Starting;
                shell.recording.region = taken.region;
                shell.recording.gif = taken.gif;
            }
        }
    }
    if (shell.recording.kind == Kind::Recording) {
        Recording* recording = recording_of(shell.recording);
        if (recording) {
            auto status = recording->status();
            if (auto* hud = slot_window<record_ui::RecordHud>(shell.record_hud)) {
                hud->status = status;
                // Reading the flag also clears it, so one change is applied once and not at every
                // poll.
                if (std::exchange(hud->toggles_changed, false)) apply_switches(shell, *recording, *hud);
            }
            repaint_after(shell, 200ms, "recording status");
            // A reported problem goes before a full disk, so only one notice appears. The stop
            // comes last in both branches: it gives the handle away, and the borrowed recording
            // pointer must not be used after it.
            if (status.problem) {
                const std::string& text = *status.problem;
                log::warn("quillmark::errors", "recorder reported an error: {}", text);
                shell.notify_owned("shell.record.problem",
                                   errors::describe(errors::classify_os(text), l10n::tr("shell.record.problem.body"), "") +
                                       " " + std::string(l10n::tr("shell.record.problem.tail")),
                                   true);
                shell.handlers.stop_recording(shell);
            } else if (recording->disk_low()) {
                log::warn(kShell, "recording stopped: the output disk is almost full");
                shell.notify("shell.record.disk_low", "shell.record.disk_low.body", true);
                shell.handlers.stop_recording(shell);
            }
        }
    }
    // The flag is cleared whatever the phase, as the exchange comes first in the condition. A
    // close that arrives while an export is running is therefore used up and starts no second one.
    if (std::exchange(shell.trim_closed, false) && shell.recording.kind == Kind::Trimming &&
        !shell.recording.export_started && !shell.export_running) {
        // Both marks are set before the job is asked for. Shell::quit reads them too, and leaves
        // the phase alone once an export has begun.
        shell.export_running = true;
        shell.recording.export_started = true;
        // Closing the trim window without a choice still saves the recording, in the kind it was
        // made for. No start or end is set here, unlike in the export that follows a confirmed
        // trim.
        workers::ExportRequest request;
        request.raw = shell.recording.path;
        request.as_gif = shell.recording.gif;
        request.as_mp4 = !shell.recording.gif;
        env.export_recording(shell, std::move(request));
    }
}

}  // namespace qm::shell
