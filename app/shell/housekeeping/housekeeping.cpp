// The per-frame housekeeping of the shell.
#include "app/shell/housekeeping/housekeeping.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/icon_gen/logo_anim.hpp"
#include "app/logger/logger.hpp"
#include "app/theme/theme.hpp"
#include "app/wake/wake.hpp"
#include "app/workers/work_done.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "history/store.hpp"
#include "platform/capture/session.hpp"
#include "platform/gui_x11/gui_x11.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tray/tray.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

// How long the shell stays idle before the heap goes back: long enough for a closed window's
// textures and buffers to be released, short against the minute of the working-set trim.
constexpr Clock::duration kGiveBackHeapAfter = 3s;

// The orb producer's view of a GUI that shows nothing: the pre-warm only wants the cache file.
class NoTextures final : public logo_anim::Context {
public:
    float pixels_per_point() override { return 1.0f; }
    std::function<void()> repaint_handle() override { return [] {}; }
    logo_anim::TextureId create_texture(std::string_view, const logo_anim::ColorImage&) override { return 0; }
    void update_texture(logo_anim::TextureId, const logo_anim::ColorImage&) override {}
    void free_texture(logo_anim::TextureId) override {}
};

logo_anim::SharedState& prewarm_state() {
    static const std::shared_ptr<logo_anim::SharedState> state = logo_anim::new_clock();
    return *state;
}

bool theme_changed(const Shell& shell, bool dark, const std::array<std::uint8_t, 4>& accent,
                   const a11y::SystemA11yPrefs& prefs) {
    // Compared as floats: a NaN counts as a change.
    const a11y::SystemA11yPrefs& applied = *shell.applied_prefs;
    return dark != shell.applied_dark || accent != shell.applied_accent || !(prefs.text_scale == applied.text_scale) ||
           prefs.high_contrast != applied.high_contrast;
}

void repaint_after(Shell& shell, Clock::duration d, const char* why) {
    if (shell.ctx) shell.ctx->request_repaint_after(d, gui::RepaintCause::here(why));
}

void start_history_retry(Shell& shell) {
    shell.history_retry_started = true;
    const auto root = config::save_root(shell.state.config);
    const std::string folder = *shell.history_retry_folder;
    auto tx = shell.worker_tx;
    auto started = shell.platform->spawn_thread("history-folder-retry",
                                                [tx, root, folder] { history_folder_retry_job(tx, root, folder); });
    if (started) return;
    log::error("quillmark::workers", "cannot spawn worker {}: {}", "history-folder-retry", started.error().to_string());
    workers::send(shell.worker_tx, workers::WorkerMsg::HistoryFolderBack{folder, nullptr});
}

void orb_prewarm(Shell& shell, HousekeepingEnv& env, Housekeeping& h, Clock::time_point now) {
    if (!h.orb_prewarm_at) return;
    if (now < *h.orb_prewarm_at) return repaint_after(shell, *h.orb_prewarm_at - now, "orb pre-warm");
    if (shell.overlay || shell.recording.kind != RecordPhase::Kind::Idle) {
        h.orb_prewarm_at = now + 30s;
        return repaint_after(shell, 30s, "orb pre-warm deferred");
    }
    h.orb_prewarm_at.reset();
    const double dpi = env.system_dpi();
    if (env.orb_busy()) return;
    const auto [size, ss] = orb_prewarm_size(dpi);
    env.prewarm_orb(shell.ctx, size, ss, dpi > 0 ? float(dpi / 96.0) : 1.0f);
}

}  // namespace

HousekeepingEnv HousekeepingEnv::system() {
    HousekeepingEnv env;
    env.utc_seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    env.system_prefs = [] { return a11y::system_prefs(); };
    env.install_theme = [](gui::Context& ctx, std::shared_ptr<const fonts::Fonts> fonts, bool dark,
                           std::array<std::uint8_t, 4> accent) {
        theme::install(ctx, std::move(fonts), dark, theme::Color::opaque(accent[0], accent[1], accent[2]));
    };
    env.system_dpi = [] { return tray_icon::system_dpi(); };
    env.orb_busy = [] {
        auto& st = prewarm_state();
        std::lock_guard lock(st.mutex);
        return st.s.request.animated.has_value() || st.s.pending.has_value();
    };
    env.prewarm_orb = [](gui::Context*, std::uint32_t size, std::uint32_t ss, float scale) {
        const auto path = logo_anim::cache_path(size, ss);
        std::error_code ec;
        if (!path || std::filesystem::exists(*path, ec)) return;
        static NoTextures sink;
        logo_anim::tick(prewarm_state(), sink, scale, false);
    };
    env.release_idle_shadows = [](Clock::duration idle) -> Clock::duration {
        const auto shadows = capture::service().release_idle_shadows(idle);
        // The windows' first-frame memory (a screen's worth once the overlay has opened) ages
        // out alike.
        const auto first_frames = gui_x11::release_idle_background_buffer(idle);
        return std::chrono::duration_cast<Clock::duration>(std::min(shadows, first_frames));
    };
    env.trim_working_set = [] { system::trim_working_set(); };
    // The orb frames a closed window showed go a minute after it, past the idle trims.
    logo_anim::install_frames_freed_hook([] { system::trim_working_set(); });
    // What a job or a re-compression used goes back when it ends, not only after a minute of
    // idleness: an open window keeps the program from counting as idle, and a backlog of
    // re-compressions runs on long after the idle trims.
    workers::install_work_done_hook([] { system::trim_working_set(); });
    return env;
}

Housekeeping::Housekeeping(Clock::time_point now)
    : theme_checked_at(now),
      update_checked_at(now),
      orb_prewarm_at(now + 30s),
      idle_since(now),
      idle_watch(now) {}

std::pair<std::uint32_t, std::uint32_t> orb_prewarm_size(double dpi) {
    const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
    const auto size = std::max<std::uint32_t>(16, std::uint32_t(std::lround(184.0 * scale)));
    return {size, scale < 1.5 ? 2u : 1u};
}

bool shell_idle(const Shell& s) {
    const auto open = s.handlers.open_windows ? s.handlers.open_windows(s) : ShellHandlers::OpenWindows{};
    return !s.overlay && !s.tour && !s.record_countdown && !s.delay_countdown && !s.record_frame && !s.record_hud &&
           !s.trim_window && !s.scroll_hud && !s.delay_clearing && !s.delayed_capture_at && s.editor_windows.empty() && !open.windows &&
           s.recording.kind == RecordPhase::Kind::Idle && workers::LIVE_JOBS.load() == 0;
}

bool nothing_open(const Shell& s) {
    const auto open = s.handlers.open_windows ? s.handlers.open_windows(s) : ShellHandlers::OpenWindows{};
    return shell_idle(s) && !open.pins && s.command_queue.empty() && !s.quitting;
}

void history_folder_retry_job(const workers::WorkerTx& tx, const std::filesystem::path& root, const std::string& folder) {
    std::shared_ptr<history::HistoryStore> store;
    if (auto opened = history::HistoryStore::open(root)) store = std::move(*opened);
    workers::send(tx, workers::WorkerMsg::HistoryFolderBack{folder, std::move(store)});
}

void housekeeping(Shell& shell, HousekeepingEnv& env, std::optional<Housekeeping>& state) {
    const auto now = shell.platform->now();
    if (!state) {
        state.emplace(now);
        if (!shell.applied_prefs) shell.applied_prefs = env.system_prefs();
        if (!shell.history_retry_at) shell.history_retry_at = now + 60s;
    }
    Housekeeping& h = *state;

    // 1. Detailed logging ends; the settings save stores it and restores the level.
    auto& until = shell.state.config.general.detailed_logging_until;
    if (until && env.utc_seconds() >= *until) {
        until.reset();
        shell.state.config_dirty = true;
    }

    // 2. The theme, at most every 3 s.
    if (now >= h.theme_checked_at && now - h.theme_checked_at >= 3s) {
        h.theme_checked_at = now;
        const EffectiveTheme theme = effective_theme(shell.state.config, *shell.platform);
        const auto prefs = env.system_prefs();
        if (theme_changed(shell, theme.dark, theme.accent, prefs)) {
            shell.applied_dark = theme.dark;
            shell.applied_accent = theme.accent;
            shell.applied_prefs = prefs;
            auto accent = theme.accent;
            accent[3] = 255;
            if (shell.ctx) env.install_theme(*shell.ctx, shell.state.fonts, theme.dark, accent);
            shell.dirty = true;
        }
        shell.state.dark = theme.dark;
        shell.state.accent = theme.accent;
    }

    // 3. The configured history folder, once a minute while it is unavailable.
    if (shell.history_retry_folder && !shell.history_retry_started && shell.history_retry_at &&
        now >= *shell.history_retry_at && !shell.quitting)
        start_history_retry(shell);

    // 4. The hourly update check (its own gates decide).
    if (now - h.update_checked_at >= 3600s) {
        h.update_checked_at = now;
        shell.handlers.start_update_check(shell, false);
    }

    // 5. The About orb's frames, once, while nothing captures or records.
    orb_prewarm(shell, env, h, now);

    // 6. The capture buffers age out.
    const Clock::duration b = shell.overlay ? Clock::duration(30s) : env.release_idle_shadows(30s);

    // 7. The working set after a minute of idleness. The heap that what just closed (a window, the
    // overlay, a job) left free goes back to the system a few seconds into the idle stretch
    // already: the allocator keeps freed pages otherwise.
    Clock::duration a = 60s;
    if (!shell_idle(shell)) {
        h.idle_since = now;
        h.working_set_trimmed = false;
        h.heap_given_back = false;
    } else if (!h.working_set_trimmed) {
        const auto idle = now - h.idle_since;
        if (!h.heap_given_back && idle >= kGiveBackHeapAfter) {
            // The index's page cache first, so that its pages go back with the rest; a store
            // busy with maintenance keeps it until the next idle stretch.
            if (shell.state.history) (void)shell.state.history->release_memory();
            // The text engine's further instances too: the next text read of several lines
            // loads them again.
            if (shell.state.ocr) shell.state.ocr->release_memory();
            env.trim_working_set();
            h.heap_given_back = true;
        }
        if (idle < 60s) {
            a = (h.heap_given_back ? 60s : kGiveBackHeapAfter) - idle;
        } else {
            env.trim_working_set();
            h.working_set_trimmed = true;
            logger::timing_mark("working set trimmed after " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) + " s idle");
        }
    }

    // 8. The next wake-up: within a minute, never sooner than a second.
    repaint_after(shell, std::clamp<Clock::duration>(std::min(a, b), 1s, 60s), "housekeeping");

    // 10. The idle watch.
    std::vector<std::string> causes;
    if (shell.ctx)
        for (const auto& c : shell.ctx->repaint_causes())
            causes.push_back(std::string(c.file) + ":" + std::to_string(c.line) + " " + c.label);
    h.idle_watch.frame(now, nothing_open(shell), causes);
}

void install_housekeeping_handlers(ShellHandlers& h, std::shared_ptr<HousekeepingEnv> env) {
    auto state = std::make_shared<std::optional<Housekeeping>>();
    h.housekeeping = [env, state](Shell& s) { housekeeping(s, *env, *state); };
}

}  // namespace qm::shell
