// The shell's recording phase: a record command goes through the region selection, an optional
// countdown while the engine prepares, the running recording with its controls and region
// frame, pause and resume, stop or cancel, and the finished file's stay in the trim window. The
// slow steps (start, stop, cancel, export, removal) run as jobs whose results come back through
// the worker results. The recording windows are held in the shell's window slots; the window
// frame shows them over the host this module gives.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/record_ui/countdown.hpp"
#include "app/record_ui/host.hpp"
#include "app/record_ui/record_frame.hpp"
#include "app/record_ui/record_hud.hpp"
#include "app/record_ui/scroll_hud.hpp"
#include "app/record_ui/trim_window.hpp"
#include "app/shell/shell.hpp"
#include "app/workers/recording.hpp"
#include "record/recorder.hpp"

namespace qm::shell {

// A recording the shell holds: the engine's handle as the phase machine uses it.
class Recording : public RecordingControl {
public:
    virtual void mark_started() = 0;
    virtual recorder::RecordingStatus status() = 0;
    // The frame rate the engine actually records at.
    virtual uint32_t fps() = 0;
    // A microphone is captured already.
    virtual bool has_microphone() = 0;
    // The recording has an audio mix that can still take a microphone.
    virtual bool can_add_microphone() = 0;
    virtual Status add_microphone(std::optional<std::string> device) = 0;
    // The engine stopped because the output disk is almost full.
    virtual bool disk_low() = 0;
    // The live switches of the controls window, written into the engine's control block.
    virtual void set_switches(bool mic_muted, bool system_audio_muted, bool webcam_shown, bool input_shown) = 0;
};

// What the phase machine does outside the UI thread and asks of the desktop; the program uses
// the real jobs and the real desktop, tests their fakes.
class RecordingEnv {
public:
    virtual ~RecordingEnv() = default;
    virtual void prepare(Shell& shell, recorder::RecordOptions options) = 0;  // "recorder-prepare"
    virtual void start(Shell& shell, recorder::RecordOptions options) = 0;    // "recorder-start"
    virtual void stop(Shell& shell, std::shared_ptr<Recording> recording) = 0;    // "recorder-stop"
    virtual void cancel(Shell& shell, std::shared_ptr<Recording> recording) = 0;  // "recorder-cancel"
    virtual void export_recording(Shell& shell, workers::ExportRequest request) = 0;
    virtual void remove(Shell& shell, const std::filesystem::path& raw) = 0;  // "recording-remove"
    virtual Result<mfread::VideoInfo> probe(const std::filesystem::path& path) = 0;
    // The engine's handle of a RecorderStarted result as the shell holds it.
    virtual std::shared_ptr<Recording> adopt(std::shared_ptr<recorder::RecordingHandle> handle) = 0;
    // The work area and scale of the monitor under a point, and under the mouse pointer.
    virtual std::pair<PxRect, float> monitor_at(int32_t x, int32_t y) = 0;
    virtual std::pair<PxRect, float> monitor_under_pointer() = 0;
    virtual bool escape_down() = 0;
    virtual record_ui::WindowHelpers& windows() = 0;
    // The local time for a recording's file name: "%Y%m%d_%H%M%S_%3f".
    virtual std::string file_stamp() = 0;
};
std::shared_ptr<RecordingEnv> system_recording_env();

// ---- the recording windows in the shell's slots ----

// The window of type W in a slot; null when the slot is empty or holds another kind.
template <class W>
W* slot_window(const std::unique_ptr<ShellWindow>& slot) {
    auto* hosted = dynamic_cast<HostedSlot<record_ui::Host>*>(slot.get());
    return hosted ? dynamic_cast<W*>(hosted->window.get()) : nullptr;
}
// Puts `w` in the slot (the window frame shows it over the recording host).
template <class W>
W& put_window(std::unique_ptr<ShellWindow>& slot, W w) {
    auto owned = std::make_unique<W>(std::move(w));
    W& ref = *owned;
    slot = std::make_unique<HostedSlot<record_ui::Host>>(std::move(owned));
    return ref;
}

// The windows' view of the shell.
class ShellHost final : public record_ui::Host {
public:
    ShellHost(Shell& shell, RecordingEnv& env) : shell_(shell), env_(env) {}
    void push(ShellCommand command) override;
    const config::Config& settings() override { return shell_.state.config; }
    bool dark() override { return shell_.state.dark; }
    theme::Color accent() override;
    record_ui::Instant now() override { return shell_.platform->now(); }
    bool escape_down() override { return env_.escape_down(); }
    bool animations_enabled() override;
    std::optional<gui::Texture> logo_frame(gui::Context&, double) override { return std::nullopt; }
    bool busy_orb(gui::Context&, gui::Painter&, RectF) override { return false; }
    record_ui::WindowHelpers& windows() override { return env_.windows(); }

private:
    Shell& shell_;
    RecordingEnv& env_;
};

// ---- the phase machine ----

// The recording of the phase (null when it holds none or another kind of handle).
Recording* recording_of(const RecordPhase& phase);

// The engine options for a region, from the settings; the output path is left empty.
recorder::RecordOptions record_options(const config::Config& settings, const PxRect& region, bool as_gif,
                                       const std::array<std::uint8_t, 4>& accent);
// The options with a fresh temporary output path in the history folder's ".quillmark/tmp";
// nothing after telling the user when that folder cannot be created (the phase is then Idle).
std::optional<recorder::RecordOptions> temp_recording_path(Shell& shell, RecordingEnv& env, const PxRect& region,
                                                           bool as_gif);
// Starts the recording's clock and shows its controls and frame; the phase becomes Recording.
void hud_labels(Shell& shell, RecordingEnv& env, std::shared_ptr<Recording> recording, const PxRect& region,
                bool as_gif);

void toggle_recording(Shell& shell, bool as_gif);
// The region (at least 34 x 34, checked by the region task) was chosen for a recording: the
// countdown, or the start at once.
void start_recording_region(Shell& shell, RecordingEnv& env, const PxRect& region, bool as_gif);
void stop_recording(Shell& shell, RecordingEnv& env);
void cancel_recording(Shell& shell, RecordingEnv& env);
// The per-frame step: the countdown, the running recording's status and switches, and the
// export of a trim window closed without a choice. (The delayed capture's step follows it, from
// the capture orchestration.)
void on_recorder_events(Shell& shell, RecordingEnv& env);

// Fills the recording slots: toggle, stop, cancel, export, removal, the region chosen for a
// recording, the windows' host, the per-frame step, keeping and recovery. Install before the
// capture orchestration, which wraps the per-frame step.
void install_recording_handlers(ShellHandlers& handlers, std::shared_ptr<RecordingEnv> env = system_recording_env());

}  // namespace qm::shell
