// The real recording environment (the engine, the recording jobs, the monitors and the global
// Escape key), the recording windows shown over the shell, and the installation of the slots.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <vector>

#include "app/icon_gen/logo_anim.hpp"
#include "app/shell/recording/recording.hpp"
#include "app/theme/ui_common.hpp"
#include "core/base/log.hpp"
#include "platform/input/input.hpp"

namespace qm::shell {
namespace {

using Kind = RecordPhase::Kind;
constexpr std::string_view kShell = "quillmark::shell";

// The engine's handle as the shell holds it. The jobs that stop or cancel the recording take the
// handle itself out of it.
class EngineRecording final : public Recording {
public:
    explicit EngineRecording(std::shared_ptr<recorder::RecordingHandle> h) : h_(std::move(h)) {}
    void pause() override { h_->pause(); }
    void resume() override { h_->resume(); }
    // The engine's result carries more than the shell needs, so only the path is passed on; an
    // error goes through as it is.
    Result<std::filesystem::path> finish() override {
        auto r = h_->finish();
        if (!r) return std::move(r).error();
        return r->path;
    }
    void mark_started() override { h_->mark_started(); }
    recorder::RecordingStatus status() override { return h_->status(); }
    uint32_t fps() override { return h_->fps(); }
    // The engine answers an add for a recording that has its microphone with success, so only
    // a microphone added here needs remembering.
    bool has_microphone() override { return microphone_; }
    bool can_add_microphone() override { return h_->can_add_microphone(); }
    // The flag is set on success only, so after a failed add has_microphone still answers false
    // and the next attempt reaches the engine again.
    Status add_microphone(std::optional<std::string> device) override {
        auto r = h_->add_microphone(std::move(device));
        if (r) microphone_ = true;
        return r;
    }
    bool disk_low() override { return h_->shared()->disk_low.load(); }
    // The first two arguments say what is muted, the last two what is shown. One input switch
    // drives both the click and the key overlay, so the two cannot differ after a call.
    void set_switches(bool mic_muted, bool system_muted, bool webcam, bool input) override {
        auto s = h_->shared();
        s->mic_muted = mic_muted;
        s->system_audio_muted = system_muted;
        s->webcam_visible = webcam;
        s->show_clicks = input;
        s->show_keys = input;
    }
    // The handle for a job; the recording is then no longer the shell's.
    std::optional<recorder::RecordingHandle> take() {
        // The handle can be taken once: a second call finds h_ empty and returns nullopt. The
        // other methods go through h_, so none of them may be called after a successful take.
        if (!h_) return std::nullopt;
        auto h = std::move(*h_);
        h_.reset();
        return h;
    }

private:
    std::shared_ptr<recorder::RecordingHandle> h_;
    bool microphone_ = false;
};

// Connects the phase machine to the real workers, input and monitors. Most methods only pass their
// arguments on; stop and cancel first take the engine's handle out of the recording, because the
// job needs to own it.
class SystemRecordingEnv final : public RecordingEnv {
public:
    void prepare(Shell& shell, recorder::RecordOptions options) override {
        workers::spawn_recorder_prepare(shell.worker_context(), std::move(options));
    }
    void start(Shell& shell, recorder::RecordOptions options) override {
        workers::spawn_recorder_start(shell.worker_context(), std::move(options));
    }
    void stop(Shell& shell, std::shared_ptr<Recording> recording) override {
        // A recording that is null, of another class or already taken yields no handle, and then
        // no job starts.
        if (auto h = take(recording)) workers::spawn_recorder_stop(shell.worker_context(), std::move(*h));
    }
    void cancel(Shell& shell, std::shared_ptr<Recording> recording) override {
        if (auto h = take(recording)) workers::spawn_recorder_cancel(shell.worker_context(), std::move(*h));
    }
    void export_recording(Shell& shell, workers::ExportRequest request) override {
        workers::spawn_recording_export(shell.worker_context(), std::move(request));
    }
    void remove(Shell&, const std::filesystem::path& raw) override { workers::spawn_recording_remove(raw); }
    Result<mfread::VideoInfo> probe(const std::filesystem::path& path) override { return mfread::probe_duration(path); }
    // Null stays null, so a caller can pass on a missing handle and test the result.
    std::shared_ptr<Recording> adopt(std::shared_ptr<recorder::RecordingHandle> handle) override {
        return handle ? std::make_shared<EngineRecording>(std::move(handle)) : nullptr;
    }
    std::pair<PxRect, float> monitor_at(int32_t x, int32_t y) override { return ui_common::monitor_at(x, y); }
    std::pair<PxRect, float> monitor_under_pointer() override {
        const auto [x, y] = input::cursor_pos();
        return ui_common::monitor_at(x, y);
    }
    bool escape_down() override {
        // The key object is made at the first question and then kept as long as this environment,
        // so later calls only read its state.
        if (!escape_) escape_.emplace(input::GlobalKey::escape());
        return escape_->down();
    }
    record_ui::WindowHelpers& windows() override { return record_ui::desktop_windows(); }
    std::string file_stamp() override {
        const auto now = std::chrono::system_clock::now();
        // Both parts come from the same reading of the clock, so the milliseconds belong to the
        // printed second: 42 ms past it ends the stamp in _042. They also keep apart two
        // recordings begun within one second.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&t, &local);
        return fmt::format("{:%Y%m%d_%H%M%S}_{:03}", local, ms);
    }
private:
    static std::optional<recorder::RecordingHandle> take(const std::shared_ptr<Recording>& recording) {
        // The cast gives null both for an empty pointer and for a Recording that is not the
        // engine's.
        auto* e = dynamic_cast<EngineRecording*>(recording.get());
        return e ? e->take() : std::nullopt;
    }
    std::optional<input::GlobalKey> escape_;
};

}  // namespace

std::shared_ptr<RecordingEnv> system_recording_env() { return std::make_shared<SystemRecordingEnv>(); }

// The command is only queued in the outbox, so a window can push from inside its own drawing
// without the shell changing under it.
void ShellHost::push(ShellCommand command) { shell_.state.outbox.push_back(std::move(command)); }

// The accent's fourth byte, its alpha, is dropped: the windows get an opaque colour.
theme::Color ShellHost::accent() {
    const auto& a = shell_.state.accent;
    return theme::Color::opaque(a[0], a[1], a[2]);
}

bool ShellHost::animations_enabled() { return logo_anim::animations_enabled(); }

namespace {
// The windows' host of one shell.
struct RecordHostSlot : ShellExtension {
    // Empty until record_host is first asked for it.
    std::unique_ptr<ShellHost> host;
};
}  // namespace

// Each handler that needs the environment captures the shared pointer by value, so the environment
// lives as long as the handlers do. The slots call one another through the table too:
// toggle_recording needs no environment, as it reaches stop and cancel that way.
void install_recording_handlers(ShellHandlers& h, std::shared_ptr<RecordingEnv> env) {
    h.toggle_recording = [](Shell& s, bool gif) { toggle_recording(s, gif); };
    h.stop_recording = [env](Shell& s) { stop_recording(s, *env); };
    h.cancel_recording = [env](Shell& s) { cancel_recording(s, *env); };
    h.start_recording_export = [env](Shell& s, const cmd::TrimDone& done) {
        workers::ExportRequest request;
        // The raw file comes from the current phase, not from the command, so the phase must still
        // hold its path when the trim is confirmed.
        request.raw = s.recording.path;
        request.start = done.start;
        request.end = done.end;
        request.as_gif = done.as_gif;
        request.as_mp4 = done.as_mp4;
        // Progress starts from zero if the trim window is open; the export itself does not depend
        // on the window.
        if (auto* trim = slot_window<record_ui::TrimWindow>(s.trim_window)) trim->export_progress = 0.0f;
        env->export_recording(s, std::move(request));
    };
    h.remove_recording = [env](Shell& s, std::filesystem::path raw) { env->remove(s, raw); };
    h.on_recorder_events = [env](Shell& s) { on_recorder_events(s, *env); };
    // Takes the phase by value and a worker context instead of the Shell, so the caller can give
    // the phase up first, as quit does.
    h.keep_recording = [](RecordPhase phase, workers::WorkerContext context) {
        // A recording being trimmed is already a finished file and needs only its path kept. In
        // the other phases the engine's handle must still be finished.
        if (phase.kind == Kind::Trimming) return workers::keep_finished_recording(context, phase.path);
        auto* engine = dynamic_cast<EngineRecording*>(phase.handle.get());
        // A handle that is not the engine's cannot be given to the worker function, so it is
        // finished in place and its result dropped. A phase without a handle needs nothing.
        if (auto handle = engine ? engine->take() : std::nullopt)
            workers::finish_and_keep_recording(context, std::move(*handle), session_end_state.load() != 0);
        else if (phase.handle)
            (void)phase.handle->finish();
    };
    h.recover_recordings = [](Shell& s, std::vector<std::filesystem::path> leftovers) {
        workers::spawn_recording_recover(s.worker_context(), std::move(leftovers));
    };
    h.start_recording_region = [env](Shell& s, PxRect rect, SourceInfo, bool gif) {
        start_recording_region(s, *env, rect, gif);
    };
    h.record_host = [env](Shell& s) -> record_ui::Host* {
        auto& slot = s.extension<RecordHostSlot>();
        // Built once for each shell and kept in its extension, so the returned pointer stays valid
        // between calls. The host gets the environment by reference, which the captured pointer
        // keeps alive.
        if (!slot.host) slot.host = std::make_unique<ShellHost>(s, *env);
        return slot.host.get();
    };
}

}  // namespace qm::shell
