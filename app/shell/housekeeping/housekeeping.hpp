// The housekeeping that keeps the tray program healthy over days: run by the frame logic after
// the commands of every frame, in a fixed order, never blocking.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/a11y/a11y.hpp"
#include "app/shell/idle_watch/idle_watch.hpp"
#include "app/shell/shell.hpp"

namespace qm::shell {

// The system calls of the housekeeping; tests replace members.
struct HousekeepingEnv {
    // Seconds since 1970-01-01 UTC.
    std::function<std::int64_t()> utc_seconds;
    std::function<a11y::SystemA11yPrefs()> system_prefs;
    std::function<void(gui::Context&, std::shared_ptr<const fonts::Fonts>, bool, std::array<std::uint8_t, 4>)> install_theme;
    // The desktop's text DPI (0 when it reports none).
    std::function<double()> system_dpi;
    // The orb frames are being produced or asked for already.
    std::function<bool()> orb_busy;
    // Builds the About orb's frame cache of `size` px at supersampling `ss` in the background,
    // unless it exists.
    std::function<void(gui::Context*, std::uint32_t size, std::uint32_t ss, float scale)> prewarm_orb;
    // Releases the screen-capture buffers after `idle` without captures; the time until the
    // next call could release anything.
    std::function<Clock::duration(Clock::duration idle)> release_idle_shadows;
    // Gives the heap's free pages back to the system: a few seconds into an idle stretch (what
    // a closed window, overlay or job freed) and again after a minute of it.
    std::function<void()> trim_working_set;

    static HousekeepingEnv system();
};

// The housekeeping's own state, kept between frames.
struct Housekeeping {
    explicit Housekeeping(Clock::time_point now);
    Clock::time_point theme_checked_at;
    Clock::time_point update_checked_at;
    std::optional<Clock::time_point> orb_prewarm_at;
    Clock::time_point idle_since;
    bool working_set_trimmed = false;
    bool heap_given_back = false;  // in this idle stretch
    IdleWatch idle_watch;
};

// Orb cache size and supersampling for a system DPI (0 counts as 96).
std::pair<std::uint32_t, std::uint32_t> orb_prewarm_size(double dpi);

// Idle for the trims: no window of the shell open, no delayed capture, no recording, no job.
bool shell_idle(const Shell& shell);
// Nothing open for the idle watch: idle, no pins, no commands, not quitting.
bool nothing_open(const Shell& shell);

// The body of "history-folder-retry": opens the history store at `root` and sends
// HistoryFolderBack for `folder`.
void history_folder_retry_job(const workers::WorkerTx& tx, const std::filesystem::path& root, const std::string& folder);

// One frame's housekeeping (the state is made on the first call).
void housekeeping(Shell& shell, HousekeepingEnv& env, std::optional<Housekeeping>& state);

void install_housekeeping_handlers(ShellHandlers& handlers, std::shared_ptr<HousekeepingEnv> env);

}  // namespace qm::shell
