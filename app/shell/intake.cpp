// The frame hooks, the intake of every event source, the command runner and the forwarded
// command lines.
#include <fmt/format.h>

#include <array>

#include "app/cli/cli.hpp"
#include "app/gpu/gpu.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shown_hotkeys.hpp"
#include "app/wake/wake.hpp"
#include "core/base/log.hpp"
#include "platform/instance/instance.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
// The limit holds for one call of run_commands(), which a frame makes up to four times. It keeps
// commands that queue further commands from holding a frame forever.
constexpr int kCommandsPerRun = 201;

// Writes the list for the log so that the borders between arguments stay visible: the two
// arguments a and b"c become ["a", "b\"c"]. Quotes and backslashes are escaped, other characters
// go through as they are, and an empty list gives [].
std::string quoted_list(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : list[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

// A countdown does not count as busy; the phases from Starting to Stopping do.
bool phase_busy(RecordPhase::Kind k) {
    return k == RecordPhase::Kind::Starting || k == RecordPhase::Kind::Recording || k == RecordPhase::Kind::Stopping;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new action lacks a case. Whatever
// leaves the switch opens the history.
ShellCommand action_command(hotkeys::HotkeyAction action) {
    using A = hotkeys::HotkeyAction;
    switch (action) {
        case A::region: return cmd::CaptureRegion{};
        case A::window: return cmd::CaptureWindow{};
        case A::fullscreen: return cmd::CaptureFullscreen{};
        case A::scrolling: return cmd::CaptureScrolling{};
        case A::ocr: return cmd::OcrRegion{};
        case A::repeat_last: return cmd::RepeatLastRegion{};
        case A::delayed_region: return cmd::CaptureRegionDelayed{};
        case A::selected_text: return cmd::CaptureSelectedText{false};
        case A::selected_paragraph: return cmd::CaptureSelectedText{true};
        case A::pick_color: return cmd::PickColor{};
        case A::record_mp4: return cmd::RecordMp4{};
        case A::record_gif: return cmd::RecordGif{};
        case A::open_history: break;
    }
    return cmd::OpenHistory{};
}

// Turns a menu entry's id into its command, or nothing for an unknown id. The update id also gives
// nothing while its entry is not shown.
std::optional<ShellCommand> tray_menu_command(std::string_view id, bool update_entry_shown) {
    // The action words, in HotkeyAction order.
    static constexpr std::array<std::string_view, hotkeys::action_count> kWords = {
        "region",        "window",             "full",       "scroll",  "ocr",     "repeat",      "delayed_region",
        "selected_text", "selected_paragraph", "pick_color", "rec_mp4", "rec_gif", "open_history"};
    // The index is cast straight to the action, so a word in the wrong place would run another
    // action without any error.
    for (std::size_t a = 0; a < kWords.size(); ++a)
        if (id == kWords[a]) return action_command(static_cast<hotkeys::HotkeyAction>(a));
    if (id == "history") return cmd::OpenHistory{};
    if (id == "settings") return cmd::OpenSettings{};
    if (id == "help") return cmd::OpenSettingsAt{SettingsPage::Help};
    if (id == "quit") return cmd::Quit{};
    if (id == "update" && update_entry_shown) return cmd::InstallUpdate{};
    return std::nullopt;
}

namespace {

// One slot for the process, filled by guarded() and emptied by take_ui_failure().
std::exception_ptr& ui_failure_slot() {
    static std::exception_ptr slot;
    return slot;
}

// Runs a frame hook; an exception out of it ends the loop instead of unwinding through the
// toolkit's frame.
template <class F>
void guarded(gui::Context& ctx, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log::error("quillmark::logger", "panic: {}", e.what());
        // The first failure is kept, since frames that still run before the loop ends may fail as
        // a consequence of it.
        if (!ui_failure_slot()) ui_failure_slot() = std::current_exception();
        ctx.request_exit();
    }
}

}  // namespace

// Empties the slot as it hands the failure over, so a second call returns null and ui_failed() is
// false again.
std::exception_ptr take_ui_failure() { return std::exchange(ui_failure_slot(), nullptr); }
bool ui_failed() { return ui_failure_slot() != nullptr; }


void Shell::frame_logic(gui::Context& gui_ctx) {
    guarded(gui_ctx, [&] { logic(gui_ctx); });
}

void Shell::frame_ui(gui::Context& gui_ctx) {
    guarded(gui_ctx, [&] { ui(gui_ctx); });
}

void Shell::logic(gui::Context& gui_ctx) {
    if (gpu::GPU_DEVICE_LOST.load()) on_device_lost();
    if (!first_frame_done) {
        first_frame_done = true;
        logger::timing_mark("first frame");
        gpu::arm_test_loss();
    }
    // A request to close does not end the program; unless a quit is under way, it is cancelled and
    // the loop goes on.
    if (gui_ctx.close_requested() && !quitting) gui_ctx.cancel_close();
    // Runs ahead of the commands, so the recording is already put away when they run.
    const bool session_ending = session_end_step();
    dispatch_command();
    run_commands();
    handlers.on_recorder_events(*this);
    // The recorder's events may have queued commands; a second run handles them in this frame
    // instead of the next.
    run_commands();
    // The session end's wait moves on to the jobs only now: a command that came before it (a
    // capture forwarded a moment before the signal) has started its job, which the wait then
    // counts, instead of being cut off by the end of the process. One forwarded from now on would
    // not be run before the process ends: its sender is told that the instance did not respond.
    if (session_ending) {
        system::refuse_ipc_messages(true);
        std::uint8_t expected = 1;
        // Moves from 1 to 2 only if the state is still 1, so a value set elsewhere in the meantime
        // is not overwritten.
        session_end_state.compare_exchange_strong(expected, 2);
    }
    handlers.save_config(*this);
    handlers.housekeeping(*this);
}

// Acts in state 1 alone. Since logic() then moves the state to 2, the recording is dealt with
// once. The return value tells logic() to make that move after the commands have run.
bool Shell::session_end_step() {
    if (session_end_state.load() != 1) return false;
    switch (recording.kind) {
        case RecordPhase::Kind::CountingDown:
        case RecordPhase::Kind::Starting: handlers.cancel_recording(*this); break;
        case RecordPhase::Kind::Recording: {
            // The recording is taken out and replaced by a fresh phase first, so the shell no
            // longer counts as recording while the file is being kept.
            RecordPhase phase = std::exchange(recording, RecordPhase{});
            log::info(kShell, "session ending: finishing the recording");
            record_frame.reset();
            record_hud.reset();
            keep_recording(std::move(phase));
            dirty = true;
            break;
        }
        default: break;
    }
    return true;
}

void Shell::ui(gui::Context& gui_ctx) {
    handlers.show_windows(*this, gui_ctx);
    // Commands the windows issued while being drawn wait in the outbox and run only now, when
    // drawing is over and they can change or close windows.
    for (auto& c : state.outbox) command_queue.push_back(std::move(c));
    state.outbox.clear();
    run_commands();
    handlers.on_recorder_events(*this);
    run_commands();
    handlers.save_config(*this);
    // Comes after the commands and the config save, so that jobs they started are in the count and
    // the save is not skipped by the exit.
    if (quitting) quit_wait(gui_ctx);
    if (dirty || !command_queue.empty()) {
        dirty = false;
        gui_ctx.request_repaint(gui::RepaintCause::here("shell"));
    }
}

// Ends the loop once no job is left, or at the deadline with jobs still running. With no deadline
// set it waits as long as the jobs take. The state is polled every 100 ms, so it does not depend
// on a job asking for a frame when it ends.
void Shell::quit_wait(gui::Context& gui_ctx) {
    const auto jobs = workers::LIVE_JOBS.load();
    if (jobs <= 0) {
        gui_ctx.request_exit();
        return;
    }
    if (quit_deadline && platform->now() >= *quit_deadline) {
        log::warn(kShell, "quitting with {} job(s) still running", jobs);
        gui_ctx.request_exit();
        return;
    }
    gui_ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("quit wait"));
}

// Drains the tray, the hotkeys, the forwarded command lines and the worker results, in that order.
// The first three only queue commands, which run_commands() carries out afterwards.
void Shell::dispatch_command() {
    recording_busy.store(phase_busy(recording.kind));
    const auto now = platform->now();

    if (tray) {
        if (tray->recording != (recording.kind == RecordPhase::Kind::Recording))
            tray::set_recording(*tray, recording.kind == RecordPhase::Kind::Recording);
        if (auto after = tray::step_animation(*tray, now); after && ctx)
            ctx->request_repaint_after(*after, gui::RepaintCause::here("tray animation"));
        std::vector<ShellCommand> got;
        tray::TrayMsg msg;
        while (tray->events.try_recv(msg) == RecvStatus::Value) {
            switch (msg.kind) {
                case tray::TrayMsg::Click:
                    // Drops the click that trails a double click. After a double click at 10.0 s,
                    // a click taken at 10.5 s is ignored and one at 10.7 s counts. Both messages
                    // taken in one frame share the same time, so the difference is 0 and the click
                    // is dropped too.
                    if (tray->last_double_click &&
                        (now < *tray->last_double_click || now - *tray->last_double_click < std::chrono::milliseconds(700)))
                        break;
                    got.push_back(cmd::TrayClick{});
                    break;
                case tray::TrayMsg::DoubleClick:
                    tray->last_double_click = now;
                    got.push_back(cmd::TrayDoubleClick{});
                    break;
                case tray::TrayMsg::Menu:
                    if (auto c = tray_menu_command(msg.id, tray->update_item.has_value())) got.push_back(std::move(*c));
                    break;
            }
        }
        for (auto& c : got) command_queue.push_back(std::move(c));
    }

    if (hotkeys) {
        auto& hk = *hotkeys;
        std::vector<ShellCommand> got;
        std::uint32_t id = 0;
        while (hk.hotkey_rx.try_recv(id) == RecvStatus::Value) {
            // While suspended the queue is still emptied; otherwise the presses would all fire
            // once the hotkeys are back.
            if (hk.suspended) continue;
            logger::timing_mark("hotkey: key received");
            if (auto it = hk.by_id.find(id); it != hk.by_id.end()) got.push_back(action_command(it->second));
        }
        snip::SnipChord chord{};
        while (hk.snip_rx.try_recv(chord) == RecvStatus::Value) {
            if (hk.suspended || !hk.snip_hook) continue;
            for (const auto& route : hk.snip_routes) {
                // The first route with this chord wins, and a chord without a route does nothing.
                if (route.chord != chord) continue;
                log::debug("quillmark::hotkeys", "{} routed to {}",
                           chord == snip::SnipChord::WinShiftS ? "Super+Shift+S" : "Super+Shift+R",
                           l10n::tr(hotkeys::action_label_key(route.action)));
                got.push_back(action_command(route.action));
                break;
            }
        }
        for (auto& c : got) command_queue.push_back(std::move(c));
        report_hotkey_problems(false);
    }
    sync_tray_hotkeys(*this);

    std::vector<std::string> list;
    while (ipc_rx.try_recv(list) == RecvStatus::Value) {
        logger::timing_mark("ipc: command taken by the shell");
        take_ipc_command(list);
    }
    // Results are handled on the spot, before the commands queued above have run.
    workers::WorkerMsg msg;
    while (worker_rx.try_recv(msg) == RecvStatus::Value) handlers.on_worker_result(*this, std::move(msg));
}

void Shell::report_hotkey_problems(bool asked_by_user) {
    if (!hotkeys) return;
    const auto now = platform->now();
    // The flag is cleared even when no retry is pending. With one pending, it is moved to now and
    // its attempts start again from 0, so the report below can try at once.
    if (hotkeys::hotkeys_retry_now.exchange(false) && hotkeys->retry_at) {
        hotkeys->retry_at = now;
        hotkeys->retry_attempts = 0;
    }
    auto report = hotkeys::report_hotkey_problems(*hotkeys, now);
    if (report.changed) {
        hotkey_problems = std::move(report.texts);
        dirty = true;
        refresh_tray_menu(*this);
    }
    // A user who asked gets the settings refreshed even if nothing changed.
    if (report.changed || asked_by_user) handlers.refresh_settings_hotkeys(*this, asked_by_user);
    if (asked_by_user) dirty = true;
    if (report.repaint_after && ctx) ctx->request_repaint_after(*report.repaint_after, gui::RepaintCause::here("hotkey retry"));
}

// Runs queued commands in order, including those added along the way. With 450 waiting and none
// added, the first call runs 201 and leaves 249, the second leaves 48 and the third empties the
// queue.
void Shell::run_commands() {
    if (command_queue.empty()) {
        loop_unsettled = false;
        return;
    }
    for (int i = 0; i < kCommandsPerRun && !command_queue.empty(); ++i) {
        // Moved out and removed before it runs, because running it may change the queue.
        ShellCommand c = std::move(command_queue.front());
        command_queue.pop_front();
        perform_action(std::move(c));
    }
    if (command_queue.empty()) {
        loop_unsettled = false;
        return;
    }
    // Nothing is dropped (a Quit, a finished capture or a recording stop may be among them): the
    // rest runs in the next frame, which frame_ui asks for.
    if (!loop_unsettled)
        log::error(kShell, "command loop did not settle; {} commands left for the next frame", command_queue.size());
    // Stays set until the queue has been emptied, so one backlog is logged once, however many
    // calls it takes.
    loop_unsettled = true;
    dirty = true;
}

void Shell::take_ipc_command(const std::vector<std::string>& args) {
    auto command = cli::parse_forwarded_args(args);
    if (!command) {
        log::debug(kShell, "ignored forwarded args {}", quoted_list(args));
        return;
    }
    // Noted here because a queued Quit no longer shows whether it came from a command line or from
    // the tray.
    if (std::holds_alternative<cmd::Quit>(*command)) quit_from_cli = true;
    command_queue.push_back(std::move(*command));
}

}  // namespace qm::shell
