// The application shell: the one application object of the window loop. It owns the live
// settings, the tray and hotkey state taken over from start-up, the command queue and the
// channels on which forwarded command lines and background jobs report. Every frame its logic
// hook collects what the other threads queued, turns each event into a ShellCommand and runs the
// queue through one executor (`perform_action`); its UI hook shows the windows and runs what they
// queued. Quit, the end of the desktop session and a lost GPU device end it.
//
// The windows, capture and recording orchestration, update flow and settings apply are built on
// top of this: each is reached through a slot of `ShellHandlers`, and every slot must be filled
// (the program's wiring fills them all; tests pass their own stand-ins). Time and the
// process-level calls go through `ShellPlatform`, so that the shell runs headless under tests
// with a fake clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/a11y/a11y.hpp"
#include "app/gui/viewport.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/hotkeys/state.hpp"
#include "app/shell_command/shell_command.hpp"
#include "app/tray/tray.hpp"
#include "app/workers/maintenance.hpp"
#include "app/workers/workers.hpp"
#include "core/base/channel.hpp"
#include "core/config/config.hpp"
#include "platform/instance/instance.hpp"

namespace qm::fonts {
class Fonts;
}
namespace qm {
struct ToastContent;
}
namespace qm::record_ui {
class Host;
}

namespace qm::shell {

using Clock = std::chrono::steady_clock;

// ---- process-wide state the session-end handler reads from its own thread ----

// True while the recording phase is Starting, Recording or Stopping (written every frame).
inline std::atomic<bool> recording_busy{false};
// 0: no session end; 1: the session is ending and the shell has not reacted; 2: it has.
inline std::atomic<std::uint8_t> session_end_state{0};

// ---- what start-up hands over ----

struct StartupState {
    config::Config config;
    std::unique_ptr<hotkeys::HotkeyState> hotkeys;  // null: no hotkey state at all
    Receiver<std::vector<std::string>> ipc_rx;
    std::optional<tray::TrayState> tray;
    std::vector<std::vector<std::string>> pending_forwards;
    std::vector<std::string> hotkey_problems;
    std::optional<std::string> failed_history_folder;
    std::optional<ShellCommand> initial_command;
    std::shared_ptr<const fonts::Fonts> fonts;
    std::shared_ptr<history::HistoryStore> history;
    std::shared_ptr<ocr::OcrBackend> ocr;
    system::InstanceLock instance_mutex;
    // A start without a subcommand and without --tray: greet the user.
    bool plain_launch = false;
};

// ---- recording ----

// A running recording as the shell holds it.
class RecordingControl {
public:
    virtual ~RecordingControl() = default;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Finishes the file so that it plays (UI thread, before a restart); gives its path.
    virtual Result<std::filesystem::path> finish() = 0;
};

// The wait after one of our countdown windows closed, for the screen to show nothing of it any
// more: its X window (none: nothing to wait for) and place, when the wait began, and how often
// the screen there was looked at since (of them, after the window had gone).
struct ClearingWait {
    std::optional<uint64_t> window;
    PxRect area;
    Clock::time_point since;
    uint32_t looks = 0;
    uint32_t gone_looks = 0;
    std::optional<Clock::time_point> gone_since{};  // the first look that found it unmapped
};
// What a look at a closed window's place finds.
enum class Clearing : std::uint8_t { Viewable, Repainting, Cleared };

struct RecordPhase {
    enum class Kind : std::uint8_t { Idle, CountingDown, Starting, Recording, Stopping, Trimming } kind = Kind::Idle;
    std::shared_ptr<RecordingControl> handle;  // CountingDown (prepared), Recording
    bool cancel_requested = false;             // Starting
    bool gif = false;
    bool export_started = false;  // Trimming
    std::filesystem::path path;   // Trimming: the finished recording
    PxRect region;                // CountingDown, Starting, Recording, Stopping
    std::optional<Clock::time_point> start_at;  // CountingDown: when the clock starts
    // CountingDown, after the countdown window closed: the wait for it to leave the screen.
    std::optional<ClearingWait> clearing;
};

// ---- windows the shell holds ----

class ShellWindow {
public:
    virtual ~ShellWindow() = default;
};
class OverlayWindow : public ShellWindow {
public:
    // Region-capture mode, no selection, no gesture, no shapes.
    virtual bool untouched() const = 0;
};
class EditorWindow : public ShellWindow {
public:
    virtual bool unsaved() const = 0;
    // The history item it edits, and its title (unique among the open Editor Windows).
    virtual std::optional<ItemId> item() const { return std::nullopt; }
    virtual std::string title() const { return {}; }
    // The history library was replaced: the window no longer edits an item of it.
    virtual void forget_item() {}
    // The shell's answer to a save of its item in place: whether the capture is in the history.
    virtual void note_saved(bool ok) = 0;
};
// A slot holding a hosted window over host type H with its driver record.
template <class H>
class HostedSlot : public ShellWindow {
public:
    explicit HostedSlot(std::unique_ptr<HostedWindow<H>> w) : window(std::move(w)) {}
    std::unique_ptr<HostedWindow<H>> window;
    NativeWindowState native;
};
// State that a module built over the shell keeps in it (the window frame's lists, the capture
// orchestration's frozen screens); each module reaches its own through Shell::extension<T>().
class ShellExtension {
public:
    virtual ~ShellExtension() = default;
};
class TourWindow : public ShellWindow {
public:
    virtual bool has_native_window() const = 0;
    virtual void bring_to_front() = 0;
};

// The update state the windows show (the Settings window's update row).
struct UpdateStatus {
    enum class Kind : std::uint8_t { NoUpdate, Available, Downloading, Installing } kind = Kind::NoUpdate;
    bool installable = false;  // Available
    std::uint8_t percent = 0;  // Downloading
    std::string tag;           // all but NoUpdate
    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The shared state every window receives.
struct ShellState {
    config::Config config;
    std::shared_ptr<history::HistoryStore> history;
    std::shared_ptr<const fonts::Fonts> fonts;
    std::shared_ptr<ocr::OcrBackend> ocr;
    std::vector<ShellCommand> outbox;
    std::array<std::uint8_t, 4> accent{0x7f, 0xd3, 0x6a, 0xff};
    bool config_dirty = false;
    bool dark = true;
    bool update_check_failed = false;
    UpdateStatus update_status;
};

class Shell;

// How a region capture starts: the plain overlay, or one of its purpose modes.
struct CaptureStart {
    std::optional<RegionPurpose> purpose;
};

// A pinned-image window to open: the image, its title, the history item it shows and where it
// goes on screen (none: the pin's own placement).
struct PinRequest {
    Rgba image;
    std::string title;
    std::optional<std::int64_t> item;
    std::optional<PxRect> placement;
};

// The shell's reach into the modules built over it. Every slot must be filled before a shell is
// made from them.
struct ShellHandlers {
    std::function<void(Shell&, CaptureStart)> begin_region_capture;
    std::function<void(Shell&, const ShellCommand&)> direct_capture;  // window, full screen, repeat, selected text
    std::function<void(Shell&, std::optional<std::uint32_t>)> start_delay_countdown;
    std::function<void(Shell&, CaptureOutput)> start_capture_save;
    std::function<void(Shell&, EditorRequest)> open_editor_window;
    std::function<void(Shell&, RegionPurpose, PxRect, SourceInfo)> start_region_task;
    std::function<void(Shell&, bool)> toggle_recording;  // gif
    std::function<void(Shell&)> stop_recording;
    std::function<void(Shell&)> cancel_recording;
    std::function<void(Shell&, const cmd::TrimDone&)> start_recording_export;
    std::function<void(Shell&, std::filesystem::path)> remove_recording;
    std::function<void(Shell&, bool)> start_update_check;     // manual
    std::function<void(Shell&, bool)> start_update_download;  // confirmed
    std::function<void(Shell&)> open_history;
    std::function<void(Shell&, std::optional<SettingsPage>)> open_settings;
    std::function<void(Shell&)> open_tour;
    std::function<void(Shell&, const cmd::Notify&)> show_toast;
    std::function<void(Shell&, PinRequest)> open_pin;
    std::function<void(Shell&)> save_diagnostics;
    std::function<void(Shell&, const ShellCommand&)> history_item;
    std::function<void(Shell&, workers::WorkerMsg)> on_worker_result;
    std::function<void(Shell&)> on_recorder_events;
    std::function<void(Shell&)> save_config;
    std::function<void(Shell&, gui::Context&)> show_windows;
    // The hotkey problems changed or the user asked for a retry: an open Settings window gets
    // the new state (and with the flag, its Check Again answered).
    std::function<void(Shell&, bool)> refresh_settings_hotkeys;  // answer_retry
    std::function<void(Shell&)> housekeeping;
    std::function<void(Shell&, workers::DiscardPurpose)> ask_discard_question;
    // Keeps a recording that quit or the session end took over: finishes it and saves it into
    // the history untrimmed. Runs to its end on the thread the shell gives it (or on the UI
    // thread when none could start); the shell counts it in LIVE_JOBS meanwhile.
    std::function<void(RecordPhase, workers::WorkerContext)> keep_recording;
    std::function<void(Shell&, std::vector<std::filesystem::path>)> recover_recordings;
    // A region chosen for a recording (at least 34 x 34): the recording starts.
    std::function<void(Shell&, PxRect, SourceInfo, bool)> start_recording_region;  // gif
    // The host of the recording and capture controls (countdowns, frame, HUDs, trim window);
    // null: those windows are not shown.
    std::function<record_ui::Host*(Shell&)> record_host;

    // What the job results and the housekeeping reach in the windows.
    // Shows a capture, recording or update toast (whether toasts are wanted is the caller's).
    std::function<void(Shell&, const ToastContent&)> show_result_toast;
    // Opens an image for editing now: over `screens` when given (the overlay on those frozen
    // screens), else over a fresh freeze, or in an Editor Window when that fails.
    std::function<void(Shell&, EditorRequest, std::shared_ptr<workers::FrozenScreens>)> open_edit_start;
    // The selected-text job found the element's rectangle but no text: capture that area.
    std::function<void(Shell&, PxRect)> capture_selected_area;
    // Adds the image to the newest open canvas and raises it; false when no canvas is open.
    std::function<bool(Shell&, const Rgba&)> add_to_open_canvas;
    // The History window reloads its list, its per-item cache emptied.
    std::function<void(Shell&)> reload_history;
    // The windows drop their links into the history library: Editor Windows and pins forget
    // their item, toasts of an item close.
    std::function<void(Shell&)> unlink_history_windows;
    // What is open beyond the shell's own slots, for the idle tests.
    struct OpenWindows {
        bool windows = false;  // History, Settings, toasts, a quick overlay hand-over
        bool pins = false;
    };
    std::function<OpenWindows(const Shell&)> open_windows;

    // Calls `f(name, slot)` for every slot, in the order above.
    template <class F>
    void for_each_slot(F&& f) { visit_slots(*this, f); }
    template <class F>
    void for_each_slot(F&& f) const { visit_slots(*this, f); }
    // The names of the slots left empty.
    std::vector<std::string_view> empty_slots() const;

    template <class Self, class F>
    static void visit_slots(Self& h, F& f) {
        f("begin_region_capture", h.begin_region_capture);
        f("direct_capture", h.direct_capture);
        f("start_delay_countdown", h.start_delay_countdown);
        f("start_capture_save", h.start_capture_save);
        f("open_editor_window", h.open_editor_window);
        f("start_region_task", h.start_region_task);
        f("toggle_recording", h.toggle_recording);
        f("stop_recording", h.stop_recording);
        f("cancel_recording", h.cancel_recording);
        f("start_recording_export", h.start_recording_export);
        f("remove_recording", h.remove_recording);
        f("start_update_check", h.start_update_check);
        f("start_update_download", h.start_update_download);
        f("open_history", h.open_history);
        f("open_settings", h.open_settings);
        f("open_tour", h.open_tour);
        f("show_toast", h.show_toast);
        f("open_pin", h.open_pin);
        f("save_diagnostics", h.save_diagnostics);
        f("history_item", h.history_item);
        f("on_worker_result", h.on_worker_result);
        f("on_recorder_events", h.on_recorder_events);
        f("save_config", h.save_config);
        f("show_windows", h.show_windows);
        f("refresh_settings_hotkeys", h.refresh_settings_hotkeys);
        f("housekeeping", h.housekeeping);
        f("ask_discard_question", h.ask_discard_question);
        f("keep_recording", h.keep_recording);
        f("recover_recordings", h.recover_recordings);
        f("start_recording_region", h.start_recording_region);
        f("record_host", h.record_host);
        f("show_result_toast", h.show_result_toast);
        f("open_edit_start", h.open_edit_start);
        f("capture_selected_area", h.capture_selected_area);
        f("add_to_open_canvas", h.add_to_open_canvas);
        f("reload_history", h.reload_history);
        f("unlink_history_windows", h.unlink_history_windows);
        f("open_windows", h.open_windows);
    }
};
// Every slot is in the list above: a slot added without it is a compile error here.
static_assert(sizeof(ShellHandlers) == 38 * sizeof(std::function<void()>),
              "ShellHandlers::visit_slots must name every slot");

// What the shell needs of the process and the desktop.
class ShellPlatform {
public:
    virtual ~ShellPlatform() = default;
    virtual Clock::time_point now() = 0;
    virtual bool packaged() = 0;
    // The desktop's colour scheme (1: dark) and accent, when it says.
    virtual std::optional<std::uint64_t> color_scheme() = 0;
    virtual std::optional<std::array<std::uint8_t, 4>> system_accent() = 0;
    virtual void open_url(const workers::WorkerContext& context, std::string url) = 0;
    // The relaunch after a device loss; true when a new instance runs.
    virtual bool restart(std::string_view reason) = 0;
    virtual void error_box(std::string text) = 0;
    virtual void flush_log() = 0;
    [[noreturn]] virtual void exit_process(int code) = 0;
    // Starts a detached thread; the error is the system's.
    virtual Status spawn_thread(std::string name, std::function<void()> body) = 0;
    // Whether the screen shows nothing of a closed window any more: `window` is not viewable, nor
    // the window manager's frame it was in, and `area` has read the same for a while (what it
    // covered has been repainted). Asked first in the frame that closes the window, while the
    // window still exists, then once a frame until it answers Cleared.
    virtual Clearing window_cleared(uint64_t window, const PxRect& area) = 0;
};
std::shared_ptr<ShellPlatform> system_platform();

// One look of the wait for a closed countdown window to leave the screen, the first in the frame
// that closes it: true once it left, or once the wait gave up (then with the warning "the {what}
// was still on screen after {} ms"). It gives up on a window or frame still mapped after 10 s
// and 500 looks, and on a place that keeps changing a second after they went.
bool clearing_step(ClearingWait& wait, ShellPlatform& platform, Clock::time_point now, std::string_view what);

// ---- the theme it starts with ----

struct EffectiveTheme {
    bool dark = false;
    std::array<std::uint8_t, 4> accent{0x7f, 0xd3, 0x6a, 0xff};
};
EffectiveTheme effective_theme(const config::Config& settings, ShellPlatform& platform);
// The hidden root window: "QuillMark.Root", 1 x 1 at (-32000, -32000), the program icon.
gui::ViewportDesc root_viewport();

// The history byte cap of `history.max_gb` (negative counts as 0, saturating).
std::uint64_t byte_cap(double max_gb);

// ---- session end and the waits before a relaunch ----

// The end-session hook: 0 the session may end?, 1 it ends, 2 it was cancelled. True asks the
// desktop to wait.
bool spawn_end_session_wait(std::uint8_t event);
// Blocks until the shell reacted (3 s at most) and the jobs ended (15 s from the start at most).
void wait_before_session_end();
// Blocks until no job runs, 15 s at most.
void wait_for_jobs();
// The same with the clock and the pause given, for tests.
void wait_for_jobs_with(const std::function<Clock::time_point()>& now, const std::function<void()>& pause);
void wait_before_session_end_with(const std::function<Clock::time_point()>& now, const std::function<void()>& pause);

// Ends the process after a device loss or a failure of the UI thread.
[[noreturn]] void exit_after_failure(ShellPlatform& platform, bool restarted);

// ---- the shell ----

class Shell : public gui::App {
public:
    // First of the fields, so that it is released last, after the history store and every
    // window: a new instance can start only once this one has let go of everything.
    system::InstanceLock instance_mutex;

    // Every slot of `handlers` must be filled; an empty one ends the process with its name.
    Shell(gui::Context& ctx, StartupState startup, std::shared_ptr<ShellPlatform> platform, ShellHandlers handlers);
    ~Shell() override;

    // gui::App
    void frame_logic(gui::Context& ctx) override;
    void frame_ui(gui::Context& ctx) override;
    std::optional<double> auto_save_interval() const override { return 30.0; }
    void on_exit(gui::Context& ctx) override;

    // The intake, the runner and the executor.
    void dispatch_command();
    void run_commands();
    void take_ipc_command(const std::vector<std::string>& args);
    void perform_action(ShellCommand command);

    // Quit and loss.
    bool ask_discard(bool for_update);
    void quit();
    [[noreturn]] void on_device_lost();
    void report_hotkey_problems(bool asked_by_user);

    workers::WorkerContext worker_context() const;
    // Writes the current store, OCR engine and history limits into the maintenance record (under
    // its lock); callers wake the maintenance thread after it. The store is also told to wake a
    // full pass when it finds its index damaged and rebuilds it, so the rescan fills it again.
    void update_maintenance_record();
    // Hands a recording to its keeper, counted in LIVE_JOBS until it is kept.
    void keep_recording(RecordPhase phase);
    // Starts a named thread of the shell's own; when it cannot start, logs "cannot spawn worker
    // {name}: {error}" at Error and returns false.
    bool spawn_worker(std::string name, std::function<void()> body);
    // Queues a notice (keys are translated).
    void notify(std::string_view title_key, std::string_view body_key, bool error);
    void notify_owned(std::string_view title_key, std::string body, bool error);

    ShellState state;
    config::Config saved_config;
    std::unique_ptr<hotkeys::HotkeyState> hotkeys;
    std::optional<tray::TrayState> tray;
    // The hotkey state's working_version that the tray menu's shortcuts were last made from;
    // none before the shell first made them.
    std::optional<std::uint64_t> tray_hotkeys_version;
    Receiver<std::vector<std::string>> ipc_rx;
    std::vector<std::string> hotkey_problems;
    std::optional<std::string> history_retry_folder;

    std::deque<ShellCommand> command_queue;
    workers::WorkerTx worker_tx;
    Receiver<workers::WorkerMsg> worker_rx;
    // Wakes the history-maintenance thread (true: full pass, false: text recognition only).
    Sender<bool> maintenance_tx;
    // The sender the history stores' rebuild listeners reach through a weak reference: a store
    // outliving the shell (in a job, in the maintenance record) keeps no sender alive by it.
    std::shared_ptr<Sender<bool>> rebuild_wake;
    // The record the history-maintenance thread reads; made with the shell.
    std::shared_ptr<workers::SharedMaintenanceState> maintenance;
    bool capture_task_running = false;
    bool export_running = false;
    bool discard_question_open = false;

    std::unique_ptr<OverlayWindow> overlay;
    // The X window of the capture overlay that closed last: a task it started waits for it to
    // leave the screen.
    std::optional<uint64_t> closed_overlay_window;
    std::unique_ptr<TourWindow> tour;
    std::unique_ptr<ShellWindow> delay_countdown, record_countdown, record_frame, record_hud, trim_window;
    std::vector<std::unique_ptr<EditorWindow>> editor_windows;
    std::unique_ptr<ShellWindow> scroll_hud;
    bool trim_closed = false;  // the user closed the trim window

    std::shared_ptr<std::atomic<std::uint8_t>> scroll_control;  // 0 running, 1 stop, 2 cancel
    // After the delay countdown closed: the wait for it to leave the screen, then the capture's time.
    std::optional<ClearingWait> delay_clearing;
    std::optional<Clock::time_point> delayed_capture_at;
    bool ocr_freeze = false;  // frozen screens kept for an OCR selection
    bool overlay_from_tray = false;
    std::optional<Clock::time_point> tray_overlay_opened_at, ignore_tray_click_until;

    RecordPhase recording;
    std::shared_ptr<void> pending_update;  // the known update offer (the update flow's)
    std::optional<std::string> pending_update_page;
    bool install_after_check = false;

    bool first_frame_done = false;
    bool quitting = false;
    bool quit_from_cli = false;
    std::optional<Clock::time_point> quit_deadline;
    bool dirty = false;
    bool loop_unsettled = false;  // the runner left commands for the next frame

    std::shared_ptr<ShellPlatform> platform;
    ShellHandlers handlers;
    gui::Context* ctx = nullptr;

    // The update flow.
    bool update_check_running = false;
    bool announce_update_check = false;
    bool update_busy = false;
    std::optional<Clock::time_point> update_check_not_before;
    // The retry of a configured history folder that could not be opened.
    bool history_retry_started = false;
    std::optional<Clock::time_point> history_retry_at;
    // What was last handed to theme::install, so the housekeeping's theme re-check installs
    // only what changed since; the preferences are read by the first check when unset.
    bool applied_dark = false;
    std::array<std::uint8_t, 4> applied_accent{0x7f, 0xd3, 0x6a, 0xff};
    std::optional<a11y::SystemA11yPrefs> applied_prefs;

    // The modules' own state, made on first use and dropped with the windows.
    std::map<std::type_index, std::unique_ptr<ShellExtension>> extensions;
    template <class T>
    T& extension() {
        auto& slot = extensions[std::type_index(typeid(T))];
        if (!slot) slot = std::make_unique<T>();
        return static_cast<T&>(*slot);
    }

private:
    void logic(gui::Context& ctx);
    void ui(gui::Context& ctx);
    // The frame's reaction to the end of the session (the recording kept); true when it reacted.
    bool session_end_step();
    void quit_wait(gui::Context& ctx);
};

// The product's download page.
std::string download_page();

// The command of a HotkeyAction, and of a tray menu id (none: ignored).
ShellCommand action_command(hotkeys::HotkeyAction action);
std::optional<ShellCommand> tray_menu_command(std::string_view id, bool update_entry_shown);

// A failure of the UI thread: an exception out of a frame hook ends the loop and is kept here
// for the start-up to judge (device loss or an internal error).
std::exception_ptr take_ui_failure();
// Whether a failure of the UI thread waits for start-up to take it.
bool ui_failed();

// The desktop hook-up every real shell gets before it is made: the accessibility bridge and
// the GPU device callbacks.
void prepare_context(gui::Context& ctx);

}  // namespace qm::shell
