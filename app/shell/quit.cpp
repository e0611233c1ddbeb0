// Quit, the end of the desktop session, and the end after a lost device.
#include <cstdlib>
#include <thread>

#include "app/gpu/gpu.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/shell/shell.hpp"
#include "app/wake/wake.hpp"
#include "app/workers/recording.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/config/folders.hpp"
#include "platform/instance/instance.hpp"
#include "platform/session/session.hpp"
#include "platform/keys/printscreen_takeover.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
using namespace std::chrono_literals;
// How long an end waits for a recovery note being written before it goes on and leaves it.
constexpr auto kNotesWait = 2000ms;

template <class D>
std::int64_t whole_seconds(D d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

bool Shell::ask_discard(bool for_update) {
    bool unsaved = false;
    for (const auto& w : editor_windows) unsaved = unsaved || w->unsaved();
    if (!unsaved) return false;
    if (discard_question_open) return true;
    discard_question_open = true;
    handlers.ask_discard_question(*this, for_update ? workers::DiscardPurpose::Update : workers::DiscardPurpose::Quit);
    return true;
}

void Shell::quit() {
    if (quitting) return;
    quitting = true;
    log::info(kShell, "quitting");
    workers::withdraw_recovery_notes(kNotesWait);
    using Kind = RecordPhase::Kind;
    RecordPhase phase = std::exchange(recording, RecordPhase{});
    switch (phase.kind) {
        case Kind::CountingDown:
            record_countdown.reset();
            if (phase.handle) {
                // The prepared recording is discarded by the recording's own cancel job, which
                // counts in LIVE_JOBS, so the quit waits for it.
                recording = std::move(phase);
                handlers.cancel_recording(*this);
            } else {
                phase.kind = Kind::Starting;
                phase.cancel_requested = true;
                recording = std::move(phase);
            }
            break;
        case Kind::Starting:
            phase.cancel_requested = true;
            recording = std::move(phase);
            break;
        case Kind::Recording: keep_recording(std::move(phase)); break;
        case Kind::Trimming:
            if (!phase.export_started && !export_running) keep_recording(std::move(phase));
            else recording = std::move(phase);
            break;
        case Kind::Idle:
        case Kind::Stopping: recording = std::move(phase); break;
    }
    if (scroll_control) scroll_control->store(2);
    if (hotkeys) hotkeys::release_all(*hotkeys);
    tray.reset();
    quit_deadline = platform->now() + 30s;
    if (ctx) ctx->request_repaint(gui::RepaintCause::here("quit"));
}

void Shell::on_device_lost() {
    if (recording.kind == RecordPhase::Kind::Recording) {
        RecordPhase phase = std::exchange(recording, RecordPhase{});
        if (phase.handle)
            if (auto st = phase.handle->finish(); !st)
                log::warn(kShell, "stop before restart failed: {}", st.error().to_string());
    }
    if (hotkeys) hotkeys::release_all(*hotkeys);
    tray.reset();
    wait_for_jobs();
    exit_after_failure(*platform, platform->restart("GPU device loss"));
}

void exit_after_failure(ShellPlatform& platform, bool restarted) {
    platform.flush_log();
    if (restarted) platform.exit_process(0);
    const auto log_file = config::data_dir() / "quillmark.log";
    platform.error_box(l10n::fill_placeholders(l10n::tr("shell.crash.body"), {{"log", log_file.string()}}));
    platform.exit_process(1);
    // exit_process does not return; GCC does not take that from a virtual call.
    std::abort();
}

void wait_for_jobs_with(const std::function<Clock::time_point()>& now, const std::function<void()>& pause) {
    const auto deadline = now() + 15s;
    for (;;) {
        const auto jobs = workers::LIVE_JOBS.load();
        if (jobs <= 0) return;
        if (now() >= deadline) {
            log::warn(kShell, "restarting with {} job(s) still running", jobs);
            return;
        }
        pause();
    }
}

void wait_for_jobs() {
    // The relaunch that follows is no fault of a file a recovery reads.
    workers::withdraw_recovery_notes(kNotesWait);
    wait_for_jobs_with([] { return Clock::now(); }, [] { std::this_thread::sleep_for(20ms); });
}

void wait_before_session_end_with(const std::function<Clock::time_point()>& now, const std::function<void()>& pause) {
    const auto start = now();
    while (session_end_state.load() == 1 && whole_seconds(now() - start) < 3) pause();
    // A machine too busy for the shell's next frame: a recording it did not finish is left in the
    // history's scratch folder, where the next start reads it.
    if (session_end_state.load() == 1) log::debug(kShell, "session ending: the shell did not take the end within 3 s");
    for (;;) {
        const auto jobs = workers::LIVE_JOBS.load();
        if (jobs <= 0) return;
        if (whole_seconds(now() - start) >= 15) {
            log::warn(kShell, "session ending with {} job(s) still running", jobs);
            return;
        }
        pause();
    }
}

void wait_before_session_end() {
    wait_before_session_end_with([] { return Clock::now(); }, [] { std::this_thread::sleep_for(20ms); });
}

bool spawn_end_session_wait(std::uint8_t event) {
    auto start_wait = [] {
        try {
            spawn_named("end-session-wait", [] {
                wait_before_session_end();
                system::drop_end_session_block();
            }).detach();
        } catch (const std::system_error&) {
            // The block then stays until the session ends.
        }
    };
    switch (event) {
        case 0:
            if (recording_busy.load()) {
                session_end_state.exchange(1);
                wake();
                start_wait();
                return true;
            } else {
                const auto jobs = workers::LIVE_JOBS.load();
                session_end_state.exchange(1);
                wake();
                if (jobs <= 0) return false;
                start_wait();
                return true;
            }
        case 1: {
            log::info(kShell, "the desktop is ending the session");
            // However the session ends the process from here on, it is not by a file being read.
            workers::withdraw_recovery_notes(kNotesWait);
            if (auto st = system::set_printscreen_takeover(false); !st)
                log::warn(kShell, "could not restore PrintScreen setting: {}", st.error().to_string());
            std::uint8_t expected = 0;
            if (session_end_state.compare_exchange_strong(expected, 1)) wake();
            wait_before_session_end();
            logger::flush_log();
            return false;
        }
        default:
            session_end_state.exchange(0);
            system::refuse_ipc_messages(false);
            return false;
    }
}

}  // namespace qm::shell
