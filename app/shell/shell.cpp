// Building the shell, its theme, root window, scratch folder clean-up, and dropping it.
#include "app/shell/shell.hpp"
#include "app/shell/shown_hotkeys.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "app/a11y/a11y.hpp"
#include "app/a11y/bridge.hpp"
#include "app/gpu/gpu.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/icon_gen/icon_gen.hpp"
#include "app/l10n/l10n.hpp"
#include "app/l10n/product_site.hpp"
#include "app/logger/logger.hpp"
#include "app/theme/theme.hpp"
#include "app/update/jobs.hpp"
#include "app/gui/loop.hpp"
#include "app/workers/jobs.hpp"
#include "app/workers/recording.hpp"
#include "history/store.hpp"
#include "app/wake/wake.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/config/folders.hpp"
#include "platform/capture/screen.hpp"
#include "platform/gui_x11/gui_x11.hpp"
#include "platform/shell/shell.hpp"
#include "platform/sysutil/sysutil.hpp"
#include "platform/system/system.hpp"

namespace qm::shell {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
constexpr std::string_view kVersion = QM_VERSION;

std::optional<std::array<std::uint8_t, 4>> parse_accent(std::string_view text) {
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 4> c{0, 0, 0, 0xff};
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned v = 0;
        for (char ch : text.substr(i + 1, 2)) {
            v <<= 4;
            if (ch >= '0' && ch <= '9') v |= unsigned(ch - '0');
            else if (ch >= 'a' && ch <= 'f') v |= unsigned(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F') v |= unsigned(ch - 'A' + 10);
            else return std::nullopt;
        }
        c[i / 2] = std::uint8_t(v);
    }
    return c;
}

// A version text as numbers ("1.2.3" -> 1, 2, 3); parts that are no number count as 0.
std::vector<std::uint64_t> version_parts(std::string_view v) {
    std::vector<std::uint64_t> parts;
    std::uint64_t n = 0;
    for (char ch : v) {
        if (ch == '.') {
            parts.push_back(n);
            n = 0;
        } else if (ch >= '0' && ch <= '9') {
            n = n * 10 + std::uint64_t(ch - '0');
        }
    }
    parts.push_back(n);
    return parts;
}

bool newer(std::string_view a, std::string_view b) {
    auto x = version_parts(a), y = version_parts(b);
    const auto n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    return x > y;
}

class SystemPlatform : public ShellPlatform {
public:
    Clock::time_point now() override { return Clock::now(); }
    bool packaged() override { return system::package_family().has_value(); }
    std::optional<std::uint64_t> color_scheme() override { return a11y::read_desktop().color_scheme; }
    std::optional<std::array<std::uint8_t, 4>> system_accent() override { return system::accent_color(); }
    void open_url(const workers::WorkerContext& context, std::string url) override {
        workers::spawn_open_url(context, std::move(url));
    }
    bool restart(std::string_view reason) override { return gpu::restart_after_gpu_loss(reason); }
    void error_box(std::string text) override { sysutil::error_box(text); }
    void flush_log() override { logger::flush_log(); }
    [[noreturn]] void exit_process(int code) override {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        try {
            spawn_named(std::move(name), std::move(body)).detach();
            return ok();
        } catch (const std::system_error& e) {
            return Error(e.what());
        }
    }
    Clearing window_cleared(uint64_t window, const PxRect& area) override {
        if (window != cleared_window_) {
            cleared_window_ = window;
            held_.reset();
            frames_.clear();
        }
        // A window manager puts the window into a frame window of its own, which stays on screen
        // after the window went (black where the window was, and as still as a repainted place)
        // until the manager gets round to taking it down. The frame is learnt while the window
        // exists: the first look comes in the frame that closes it.
        if (const uint64_t top = gui_x11::top_level_window(window);
            top && top != window && std::find(frames_.begin(), frames_.end(), top) == frames_.end())
            frames_.push_back(top);
        if (gui_x11::window_viewable(window)) {
            log::debug(kShell, "the closed window {:#x} is still viewable", window);
            return Clearing::Viewable;
        }
        for (const uint64_t frame : frames_)
            if (gui_x11::window_viewable(frame)) {
                log::debug(kShell, "the window manager's frame {:#x} of the closed window {:#x} is still viewable", frame,
                           window);
                return Clearing::Viewable;
            }
        auto image = capture::grab_gdi(area);
        if (!image) return Clearing::Cleared;  // nothing on screen to wait for
        const std::size_t hash = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(image->data().data()), image->data().size()));
        // The windows below repaint what they get back on their own time: the place counts as
        // repainted once it has read the same for a while.
        const auto now = std::chrono::steady_clock::now();
        if (!held_ || held_->first != hash) {
            log::debug(kShell, "the closed window's place {}", held_ ? "changed" : "read");
            held_.emplace(hash, now);
            return Clearing::Repainting;
        }
        return now - held_->second >= kSettled ? Clearing::Cleared : Clearing::Repainting;
    }

private:
    // How long the closed window's place must read the same.
    static constexpr std::chrono::milliseconds kSettled{100};
    uint64_t cleared_window_ = 0;
    // The window manager's frames the closed window was seen in.
    std::vector<uint64_t> frames_;
    // The closed window's place as read, and since when it reads so.
    std::optional<std::pair<std::size_t, std::chrono::steady_clock::time_point>> held_;
};

// How long the wait for a closed countdown window to leave the screen lasts at most. While the
// window or the window manager's frame around it is still mapped, the wait follows them: a
// manager that is merely slow takes them down well within kUnmapWait and kUnmapLooks looks (10 s
// at the wait's pace of a look every 20 ms; a loaded desktop, slow to take the frame down, is as
// slow to look, so the wait stretches with it). Once they went, the place they covered may keep
// changing (a video below): the wait for it to read the same gives up kRepaintWait later, after
// kMinLooks looks at least, as on a loaded desktop one frame can take longer than that wait.
constexpr std::chrono::seconds kUnmapWait{10};
constexpr uint32_t kUnmapLooks = 500;
constexpr std::chrono::milliseconds kRepaintWait{1000};
constexpr uint32_t kMinLooks = 4;

}  // namespace

bool clearing_step(ClearingWait& wait, ShellPlatform& platform, Clock::time_point now, std::string_view what) {
    const Clearing state = wait.window ? platform.window_cleared(*wait.window, wait.area) : Clearing::Cleared;
    const bool cleared = state == Clearing::Cleared;
    ++wait.looks;
    if (state != Clearing::Viewable) {
        ++wait.gone_looks;
        if (!wait.gone_since) wait.gone_since = now;
    }
    if (!cleared) {
        const bool mapped = state == Clearing::Viewable;
        const bool waiting = mapped ? now < wait.since + kUnmapWait || wait.looks < kUnmapLooks
                                    : now < *wait.gone_since + kRepaintWait || wait.gone_looks < kMinLooks;
        if (waiting) return false;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - wait.since);
    if (!cleared)
        log::warn(kShell, "the {} was still on screen after {} ms", what, waited.count());
    else if (wait.window)
        log::debug(kShell, "the {} left the screen in {} ms ({} looks)", what, waited.count(), wait.looks);
    return true;
}

std::shared_ptr<ShellPlatform> system_platform() { return std::make_shared<SystemPlatform>(); }

std::string download_page() { return fmt::format("https://{}/download", l10n::product_site); }

std::vector<std::string_view> ShellHandlers::empty_slots() const {
    std::vector<std::string_view> empty;
    for_each_slot([&](std::string_view name, const auto& slot) {
        if (!slot) empty.push_back(name);
    });
    return empty;
}

EffectiveTheme effective_theme(const config::Config& settings, ShellPlatform& platform) {
    EffectiveTheme t;
    const std::string& theme = settings.general.theme;
    if (theme == "light") t.dark = false;
    else if (theme == "dark") t.dark = true;
    else t.dark = platform.color_scheme() == std::optional<std::uint64_t>(1);

    const std::string_view accent = utf8::trim(settings.general.accent);
    if (!accent.empty()) {
        if (auto c = parse_accent(accent)) t.accent = *c;
    } else if (auto c = platform.system_accent()) {
        t.accent = *c;
    }
    t.accent[3] = 0xff;
    return t;
}

gui::ViewportDesc root_viewport() {
    static const std::shared_ptr<const Rgba> icon = [] {
        auto img = icon_gen::app_icon();
        return std::make_shared<const Rgba>(Rgba::from_raw(img->width, img->height, img->rgba));
    }();
    gui::ViewportDesc d = gui::NativeOptions::default_root();
    d.icons = {icon};
    return d;
}

namespace {
// A store that found its index damaged and rebuilt it asks for a full maintenance pass: its
// rescan fills the new index from the folder's files (and restores the stars).
void watch_rebuilds(const history::HistoryStore& store, const std::shared_ptr<Sender<bool>>& wake) {
    store.set_rebuilt_listener([weak = std::weak_ptr<Sender<bool>>(wake)] {
        if (auto tx = weak.lock()) tx->send(true);
    });
}
}  // namespace

std::uint64_t byte_cap(double max_gb) {
    if (!(max_gb > 0)) return 0;
    const double bytes = max_gb * 1024.0 * 1024.0 * 1024.0;
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(bytes);
}

Shell::Shell(gui::Context& gui_ctx, StartupState st, std::shared_ptr<ShellPlatform> plat, ShellHandlers h)
    : platform(std::move(plat)), handlers(std::move(h)), ctx(&gui_ctx) {
    if (const auto empty = handlers.empty_slots(); !empty.empty()) {
        // A wiring mistake, never a state of the desktop: no shell runs with a slot nobody filled.
        log::error(kShell, "shell handlers left empty: {}", fmt::join(empty, ", "));
        logger::flush_log();
        std::abort();
    }
    logger::timing_mark("GUI and GPU renderer ready; Shell::new begins");
    set_wake_target(gui_ctx.repaint_handle());

    hotkeys = std::move(st.hotkeys);
    tray = std::move(st.tray);
    ipc_rx = std::move(st.ipc_rx);
    hotkey_problems = std::move(st.hotkey_problems);
    instance_mutex = std::move(st.instance_mutex);

    const EffectiveTheme theme = effective_theme(st.config, *platform);
    theme::install(gui_ctx, st.fonts, theme.dark,
                   theme::Color::opaque(theme.accent[0], theme.accent[1], theme.accent[2]));
    logger::timing_mark("theme installed");

    auto [wtx, wrx] = channel<workers::WorkerMsg>();
    worker_tx = std::move(wtx);
    worker_rx = std::move(wrx);
    auto [mtx, mrx] = channel<bool>();
    maintenance_tx = std::move(mtx);
    rebuild_wake = std::make_shared<Sender<bool>>(maintenance_tx);
    maintenance = std::make_shared<workers::SharedMaintenanceState>();
    maintenance->state = workers::MaintenanceState{st.history, st.ocr, byte_cap(st.config.history.max_gb),
                                                   st.config.history.keep_days, st.config.history.ocr_index};
    if (st.history) watch_rebuilds(*st.history, rebuild_wake);
    // The thread holds the only receiver and ends when the last sender (the shell's and the
    // jobs' copies) is gone.
    spawn_worker("history-maintenance",
                 [tx = worker_tx, rx = std::make_shared<Receiver<bool>>(std::move(mrx)), record = maintenance] {
                     workers::history_maintenance(tx, std::move(*rx), record);
                 });

    const auto leftovers = st.history ? workers::scan_history_leftovers(st.history->root()) : std::vector<std::filesystem::path>{};

    state.config = st.config;
    saved_config = st.config;
    state.history = std::move(st.history);
    state.fonts = std::move(st.fonts);
    state.ocr = std::move(st.ocr);
    state.accent = theme.accent;
    state.dark = theme.dark;
    applied_accent = theme.accent;
    applied_dark = theme.dark;
    history_retry_folder = std::move(st.failed_history_folder);

    if (st.initial_command) command_queue.push_back(std::move(*st.initial_command));
    for (const auto& list : st.pending_forwards) take_ipc_command(list);

    if (!leftovers.empty()) handlers.recover_recordings(*this, leftovers);

    // The tray menu may have been made before the hotkeys were registered: it shows now only
    // the chords that work.
    sync_tray_hotkeys(*this);
    if (!hotkey_problems.empty()) {
        std::string body;
        for (const auto& p : hotkey_problems) body += (body.empty() ? "" : "\n") + p;
        notify_owned("shell.hotkeys.inactive", std::move(body), true);
    }
    if (history_retry_folder)
        notify_owned("shell.history_dir.fallback",
                     l10n::fill_placeholders(l10n::tr("shell.history_dir.fallback.body"),
                                             {{"dir", config::save_root(state.config).string()}}),
                     true);
    if (!tray) notify("shell.tray.unavailable", "shell.tray.unavailable.body", true);
    if (!state.ocr) log::info(kShell, "no OCR language installed; OCR features will report that");

    if (st.plain_launch) {
        const std::string key = hotkeys::parse_hotkey(shown_hotkeys(*this).region);
        std::string body = key.empty() ? std::string(l10n::tr("shell.welcome.no_key"))
                                       : l10n::fill_placeholders(l10n::tr("shell.welcome.key"), {{"key", key}});
        command_queue.push_back(cmd::Notify{std::string(l10n::tr("shell.welcome.title")), std::move(body), false});
        if (!state.config.general.tour_seen) command_queue.push_back(cmd::OpenTour{});
    }

    if (state.config.general.last_version != kVersion) {
        const std::string& last = state.config.general.last_version;
        const bool updated = last.empty() ? state.config.general.tour_seen : newer(kVersion, last);
        state.config.general.last_version = std::string(kVersion);
        state.config_dirty = true;
        if (updated && state.config.general.show_toast)
            handlers.show_toast(*this, cmd::Notify{l10n::fill_placeholders(l10n::tr("shell.update.updated"), {{"v", kVersion}}),
                                                   std::string(l10n::tr("shell.update.updated.body")), false});
    }
    // Whatever an earlier run downloaded is removed at every start, not only after a version
    // change: a download that was never installed is as stale as one that was.
    spawn_worker("update-cleanup", [] { update::remove_leftover(); });
    handlers.start_update_check(*this, false);
    gui_ctx.request_repaint(gui::RepaintCause::here("Shell::new"));
    logger::timing_mark("Shell::new done");
}

Shell::~Shell() {
    // A recording running when the UI thread failed is finished, not cancelled with the shell.
    if ((std::uncaught_exceptions() > 0 || ui_failed()) && recording.kind == RecordPhase::Kind::Recording) {
        RecordPhase phase = std::exchange(recording, RecordPhase{});
        if (phase.handle) {
            if (auto kept = phase.handle->finish())
                log::warn(kShell, "recording kept after a panic: {}", kept->string());
            else
                log::warn(kShell, "stop after a panic failed: {}", kept.error().to_string());
        }
    }
    // Windows go first, then the rest; the instance lock, the first field, is released last.
    extensions.clear();
    overlay.reset();
    tour.reset();
    editor_windows.clear();
    hotkeys.reset();
    tray.reset();
}

void Shell::on_exit(gui::Context&) {
    if (hotkeys) hotkeys::release_all(*hotkeys);
    tray.reset();
    log::info(kShell, "Quillmark exited");
}

workers::WorkerContext Shell::worker_context() const {
    return workers::WorkerContext{state.config, worker_tx, maintenance_tx, state.history, state.ocr};
}

void Shell::update_maintenance_record() {
    if (state.history) watch_rebuilds(*state.history, rebuild_wake);
    std::lock_guard lock(maintenance->mutex);
    maintenance->state = workers::MaintenanceState{state.history, state.ocr, byte_cap(state.config.history.max_gb),
                                                   state.config.history.keep_days, state.config.history.ocr_index};
}

bool Shell::spawn_worker(std::string name, std::function<void()> body) {
    const std::string shown = name;
    auto started = platform->spawn_thread(std::move(name), std::move(body));
    if (!started)
        log::error("quillmark::workers", "cannot spawn worker {}: {}", shown, started.error().to_string());
    return bool(started);
}

void Shell::notify(std::string_view title_key, std::string_view body_key, bool error) {
    command_queue.push_back(cmd::Notify{std::string(l10n::tr(title_key)), std::string(l10n::tr(body_key)), error});
}

void Shell::notify_owned(std::string_view title_key, std::string body, bool error) {
    command_queue.push_back(cmd::Notify{std::string(l10n::tr(title_key)), std::move(body), error});
}

void Shell::keep_recording(RecordPhase phase) {
    workers::LIVE_JOBS.fetch_add(1);
    auto shared = std::make_shared<RecordPhase>(std::move(phase));
    auto keep = handlers.keep_recording;
    auto context = worker_context();
    const bool started = spawn_worker("recording-keep", [shared, keep, context] {
        keep(std::move(*shared), context);
        workers::LIVE_JOBS.fetch_sub(1);
        wake();
    });
    if (!started) {
        // A recording is never lost for want of a thread: it is kept here, on the UI thread.
        workers::LIVE_JOBS.fetch_sub(1);
        keep(std::move(*shared), context);
    }
}

void prepare_context(gui::Context& ctx) {
    // The accessibility bridge exports every window's widgets over AT-SPI.
    ctx.add_plugin(std::make_shared<a11y::Bridge>(atspi::bus_provider("quillmark")));
    gpu::install_device_callbacks();
}

}  // namespace qm::shell
