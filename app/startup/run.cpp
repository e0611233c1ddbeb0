// The start-up sequence: logger, command line, and the quit, headless and forward plans.
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/errors/errors.hpp"
#include "app/forward/forward.hpp"
#include "app/hotkeys/bridge.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/startup/headless.hpp"
#include "app/shell/shell.hpp"
#include "app/startup/startup.hpp"
#include "app/workers/recording.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/naming/utf8.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/process/process.hpp"
#include "platform/session/end_signals.hpp"
#include "platform/shell/shell.hpp"
#include "platform/sysutil/sysutil.hpp"
#include "platform/system/system.hpp"
#include "platform/x11/x11.hpp"

namespace qm::startup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kShell = "quillmark::shell";
// Not a command of the program's command line: the uninstallers' own.
constexpr std::string_view kHandBackPrintKeys = "--hand-back-print-keys";


void print_err(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
}

int run_quit() {
    if (auto first = system::acquire_single_instance(); first.state == system::Acquired::State::Acquired)
        return 0;  // no instance runs; the lock is released on the way out
    const auto instance = system::find_running_instance();
    if (!system::forward_with_retries(std::vector<std::string>{"quit"})) {
        print_err("quillmark: the running instance did not respond");
        return 1;
    }
    const auto deadline = Clock::now() + 35s;
    auto did_not_exit = [] {
        print_err("quillmark: the running instance did not exit");
        return 1;
    };
    for (;;) {
        if (Clock::now() >= deadline) return did_not_exit();
        std::this_thread::sleep_for(200ms);
        auto a = system::acquire_single_instance();
        // A lock that cannot be tried at all proves nothing; the wait for the process decides.
        if (a.state != system::Acquired::State::Held) break;
    }
    if (instance) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (process::wait_for_exit(instance->pid, std::max(left, 0ms)) == process::WaitResult::TimedOut)
            return did_not_exit();
    }
    log::info(kShell, "quit: the running instance exited");
    return 0;
}

// `quillmark-app --hand-back-print-keys`, run by the uninstaller and the package's removal: this
// profile lets go of the desktop's Print keys, and a takeover that a crashed copy left goes back.
int hand_back_print_keys() {
    logger::init_logger();
    auto r = system::set_printscreen_takeover(false);
    if (!r) {
        print_err("quillmark: the desktop's Print keys could not be handed back: " + r.error().to_string());
        return 1;
    }
    return 0;
}

int run_headless(const HeadlessJob& job) {
    Status result = run_headless_job(job);
    if (result) return 0;
    const std::string chain = result.error().to_string();
    log::error(kShell, "headless job failed: {}", chain);
    print_err("quillmark: " + chain);
    return 1;
}

// A relaunched process waits for the one it replaces before it tries the lock.
// Returns the end of the wait for the replaced process (none for an ordinary start).
std::optional<Clock::time_point> relaunch_hand_over() {
    const auto started = Clock::now();
    gpu::set_started(started, parse_u32_env(process::env("QUILLMARK_GPU_RESTARTS")).value_or(0));
    const auto after = parse_u32_env(process::env("QUILLMARK_RESTART_AFTER"));
    process::unset_env("QUILLMARK_RESTART_AFTER");
    process::unset_env("QUILLMARK_GPU_RESTARTS");
    if (!after) return std::nullopt;
    process::wait_for_exit(*after, 10000ms);
    log::info("quillmark::gpu", "restarted after a failure in process {}", *after);
    return started + 10000ms;
}

// Receives each list the IPC listener accepted and hands it on, unchanged, to the user
// interface, waking it.
void ipc_bridge(Receiver<std::vector<std::string>> from_ipc, Sender<std::vector<std::string>> to_shell) {
    hotkeys::bridge_loop(
        std::move(from_ipc), std::move(to_shell),
        [](std::vector<std::string> list) -> std::optional<std::vector<std::string>> {
            logger::timing_mark(fmt::format("ipc: received {}", debug_list(list)));
            return list;
        },
        hotkeys::wake_gui);
}

struct JoinedThread {
    std::thread thread;
    ~JoinedThread() {
        if (thread.joinable()) thread.join();
    }
};

// The instance's service threads (bridges, the IPC listener, the warm-ups) run detached to the
// end of the process: it ends here, with the log written out, rather than tearing down
// process-wide state under their feet.
[[noreturn]] void end(int code) {
    // A recovery still reading is stopped, not ended by its file: it is read again next time.
    workers::withdraw_recovery_notes(std::chrono::milliseconds(2000));
    logger::flush_log();
    std::fflush(nullptr);
    std::_Exit(code);
}

// SIGTERM, SIGHUP or SIGINT (a log-out, a service manager's stop, a closed terminal, Ctrl+C):
// the end of the session as when logind announces a shutdown, then exit 0. Runs on thread
// "session-end".
[[noreturn]] void end_session_on_signal(const char* signal_name) {
    log::info(kShell, "{}: ending the session", signal_name);
    // The session callback with "the session ends": the Print keys go back, the shell stops and
    // keeps a recording, and the wait for running jobs is that of a shutdown.
    shell::spawn_end_session_wait(1);
    log::info(kShell, "Quillmark exited at the end of the session");
    end(0);
}

// A second signal while the session ends: the process ends at once, by that signal. The notes of
// recovery reads go first, since this end is the signal's and not the fault of a file being read.
void before_end_at_once(const char* signal_name) {
    log::warn(kShell, "{} again: ending at once", signal_name);
    workers::withdraw_recovery_notes(std::chrono::milliseconds(2000));
    logger::flush_log();
}

int run_forward(plan::Forward forward) {
    const auto hand_over_until = relaunch_hand_over();
    auto acquired = system::acquire_single_instance();
    // The replaced process counts as ended once its main thread has; its other threads may hold
    // the lock a moment longer. A relaunch keeps trying within its 10 s.
    while (hand_over_until && acquired.state == system::Acquired::State::Held && Clock::now() < *hand_over_until) {
        std::this_thread::sleep_for(50ms);
        acquired = system::acquire_single_instance();
    }
    switch (acquired.state) {
        case system::Acquired::State::Acquired:
            logger::timing_mark("single-instance mutex acquired");
            logger::set_instance_owner();
            break;
        case system::Acquired::State::Held: return forward::to_running_instance(forward.forward_args);
        case system::Acquired::State::Failed:
            // Nobody is known to hold the lock, so there is nobody to forward to: this process
            // becomes the instance, without rotating the shared log.
            log::error(kShell, "single-instance lock unavailable ({}); starting as the instance",
                       acquired.error.to_string());
            break;
    }

    // From here on this process is the instance: the end of the session may come as a signal.
    if (auto st = system::watch_end_signals({end_session_on_signal, before_end_at_once}); !st)
        log::warn(kShell, "the end of the session by signal is not handled: {}", st.error().to_string());

    auto [ipc_tx, ipc_rx] = channel<std::vector<std::string>>();
    auto [fwd_tx, fwd_rx] = channel<std::vector<std::string>>();
    // Both threads end and are joined before this returns, so none of them runs while the
    // process exits and its globals (the log sink among them) go. The listener goes first; the
    // bridge then sees its channel closed.
    JoinedThread bridge;
    auto listening = system::spawn_ipc_window(std::move(ipc_tx));
    if (listening) {
        try {
            auto rx = std::make_shared<Receiver<std::vector<std::string>>>(std::move(ipc_rx));
            bridge.thread = spawn_named("ipc-bridge", [rx, tx = std::move(fwd_tx)]() mutable {
                ipc_bridge(std::move(*rx), std::move(tx));
            });
        } catch (const std::system_error& e) {
            log::error(kShell, "IPC bridge failed to start: {}", e.what());
        }
    } else {
        const auto level = errors::is_unsupported(listening.error()) ? log::Level::Info : log::Level::Error;
        log::log(level, kShell, "IPC listener failed: {}", listening.error().to_string());
        ipc_rx = {};
        fwd_tx = {};
    }
    system::IpcWindow listener = listening ? std::move(*listening) : system::IpcWindow();
    logger::timing_mark("ipc listener ready");

    // Xlib must be made thread-safe before the first connection of any thread: the GPU probe,
    // the warm-ups, the tray and the hotkeys each open their own from here on.
    x11::init_threads();
    auto gpu_init = gpu::spawn_gpu_init();
    // Threads that only prepare: a failure to start them costs nothing but time.
    (void)hotkeys::spawn_detached("capture-warmup", [gpu_init] { capture_warmup_thread(gpu_init); });
    (void)hotkeys::spawn_detached("capture-rewarm", capture_rewarm_thread);

    const bool plain_launch = !forward.initial_command && !forward.forward_args.empty();
    auto ui = run_ui(std::move(forward.initial_command), plain_launch, std::move(acquired.lock), std::move(fwd_rx),
                     std::move(gpu_init));
    if (ui) end(0);

    const Error& e = ui.error();
    // The fonts and the history's database open files: a start that failed for want of
    // descriptors names that, whatever step it reached (the window loop names it itself).
    std::string text = e.to_string();
    if (text.find("file descriptors are not free") == std::string::npos)
        if (auto room = process::room_for_descriptors(8); !room) text += " (" + room.error().to_string() + ")";
    log::error(kShell, "fatal: {}", text);
    const std::string why = errors::describe(errors::classify(e), l10n::tr("shell.start.retry"), "");
    sysutil::error_box(l10n::fill_placeholders(l10n::tr("shell.start.failed"), {{"why", why}}));
    print_err("Error: " + text);
    end(1);
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> gpu_started_at() { return gpu::started_at(); }

std::uint32_t gpu_restart_count() { return gpu::restart_count(); }

namespace {
// The open-file limit as the process entry left it.
process::OpenFileLimit g_open_files;
}  // namespace

int run(std::span<const std::string> args) {
    logger::set_timing_start();
    const double age = process::age_ms();
    if (args.size() > 1) sysutil::attach_parent_console();
    logger::init_logger();
    logger::timing_mark(fmt::format("logger ready (process created {:.1f} ms before main)", age));
    if (g_open_files.after != g_open_files.before)
        log::debug(kShell, "open files: the soft limit is raised from {} to {}", g_open_files.before, g_open_files.after);
    auto parsed = cli::parse_launch(args);
    if (auto* e = std::get_if<cli::ParseError>(&parsed)) {
        std::FILE* stream = e->use_stderr() ? stderr : stdout;
        fmt::print(stream, "{}", e->text());
        std::fflush(stream);
        return e->exit_code();
    }
    const auto& cli = std::get<cli::Cli>(parsed);
    StartPlan start = choose_plan(cli, args);
    if (std::holds_alternative<plan::Quit>(start)) return run_quit();
    if (auto* h = std::get_if<plan::Headless>(&start)) return run_headless(h->job);
    // The instance lives long and starts many short threads; a headless job lives a moment and
    // reads text on several threads at once, which one arena would make queue for the heap.
    system::limit_heap_arenas();
    return run_forward(std::move(std::get<plan::Forward>(start)));
}

int main_entry(int argc, char** argv) {
    g_open_files = process::raise_open_file_limit();
    process::install_thread_namer();
    process::ignore_file_size_signal();
    files::install_durable_calls();
    system::redirect_packaged_data_dirs();
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == kHandBackPrintKeys) return hand_back_print_keys();
    // Only the self-test is looked for here; run() parses again and reports any error.
    auto parsed = cli::parse_cli(args);
    if (auto* c = std::get_if<cli::Cli>(&parsed); c && c->smoke_test) smoke_test();
    return run(args);
}

}  // namespace qm::startup
