// The countdown before a delayed capture or a recording: the logo with the remaining seconds over
// it and "Esc to Cancel" below, click-through and never focused. Escape pushes the countdown's
// cancel command and closes it; the end of the count is the shell's to see (`finished`), which
// drops the window and starts the capture or the recording.
#pragma once

#include <functional>

#include "app/record_ui/host.hpp"

namespace qm::record_ui {

inline constexpr const char* kCountdownClass = "QuillMark.Countdown";

// What one frame of the count shows: the number (remaining time rounded up) and the fraction
// of the current second; `ended` once the whole elapsed seconds reach the length.
struct CountdownFrame {
    bool ended = false;
    uint32_t number = 0;
    double fraction = 0;  // H
    double elapsed = 0;   // e in seconds
};
CountdownFrame countdown_frame(Instant started, Instant now, uint32_t seconds);

// The squash o and pop-in m of the logo, and the number's pop v, for elapsed e and fraction H.
struct CountdownMotion {
    double o = 0, m = 1, v = 1;
};
CountdownMotion countdown_motion(double e, double h, bool animations);

class Countdown final : public Window {
public:
    Instant started;
    std::function<ShellCommand()> cancel_command;
    PxRect rect;
    uint32_t seconds = 0;
    float scale = 1.0f;
    bool escape_down = false;
    // The window is on screen (its first pass, presented when it ended, is followed by a
    // second): the count runs from then, as on a loaded desktop the window can take longer to
    // come than the count lasts.
    bool shown = false;

    // Before a delayed region capture: `secs` 0 made 1, at most 30, at the bottom-right corner
    // of the work area; pushes DelayCancel on Escape.
    static Countdown delayed(Host& host, uint32_t secs, const PxRect& work, float scale);
    // Before a recording: centred on the region's centre, kept in the work area; pushes
    // RecordCancel on Escape. The caller shows no countdown when the setting is 0.
    static Countdown recording(Host& host, uint32_t secs, const PxRect& region, const PxRect& work, float scale);

    // Whether the count has run out (the shell's end check).
    bool finished(Instant now) const { return countdown_frame(started, now, seconds).ended; }

    // The window: `rect` with a margin at its left, right and top, so that it holds all of the
    // disc, its pulse and the logo's squash and pop-in, which reach past the 220-point square.
    PxRect window_rect() const;

    std::string window_class() const override { return kCountdownClass; }
    gui::ViewportDesc viewport(Host& host) override;
    // True after a cancel (the command pushed). Past the end nothing is drawn or pushed and the
    // answer stays false: only the shell ends a countdown.
    bool ui(gui::Context& ctx, Host& host) override;
    void on_created(NativeHandle window, Host& host) override;

private:
    bool drawn_ = false;  // a pass has run
    std::optional<NativeHandle> native_;
    bool shaped_ = false;
};

}  // namespace qm::record_ui
