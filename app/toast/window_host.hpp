// What the floating windows (toasts, pins, the tour) need of the program that hosts them: the
// outbox of shell commands, the settings and their changed flag, the look, the clock, the
// pointer, the desktop's monitors, worker threads and the native-window helpers. The shell
// implements it; tests and qmtool give their own. The desktop parts have working defaults over
// the platform layer, so a host only has to say where its state lives.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/gui/texture.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell_command/shell_command.hpp"
#include "app/theme/theme.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm {

using shell::NativeHandle;

struct PointerState {
    int32_t x = 0;
    int32_t y = 0;
    bool primary_down = false;  // the logical primary button
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // ---- The shell's state ----
    virtual void push(ShellCommand command) = 0;
    virtual config::Config& settings() = 0;
    // The hotkey settings as windows may advertise them (default: the settings' own); the
    // shell's leave out the chords that another program holds.
    virtual config::Hotkeys shown_hotkeys() { return settings().hotkeys; }
    // Raised by a window that changed a setting: the shell saves and applies them.
    virtual void mark_settings_changed() = 0;
    virtual bool dark() = 0;
    // The effective accent colour, straight (not premultiplied).
    virtual theme::Color accent() = 0;
    // Monotonic seconds.
    virtual double now() = 0;
    // A text recognition language is installed.
    virtual bool ocr_available() = 0;
    // The GPU's largest texture side in pixels.
    virtual int32_t max_texture_side() = 0;

    // ---- The desktop (defaults: the platform layer) ----
    // The animated logo at `phase` (one cycle per 1.0), and the small orb of `pixels`; none until
    // the background renderer has the frame.
    virtual std::optional<gui::Texture> logo_texture(gui::Context& ctx, double phase);
    virtual std::optional<gui::Texture> small_orb(gui::Context& ctx, double phase, uint32_t pixels);
    // The desktop's animations are on.
    virtual bool animations_enabled();
    virtual std::optional<PointerState> pointer();
    // The work area and scale of the monitor at a desktop point (ui_common::monitor_at).
    virtual std::pair<PxRect, float> monitor_at(int32_t x, int32_t y);
    // Starts `fn` on a detached thread named `name`; false (and logged) when it cannot start.
    virtual bool spawn_worker(std::string name, std::function<void()> fn);

    virtual void set_rect(NativeHandle window, const PxRect& rect);
    virtual std::optional<PxRect> window_rect(NativeHandle window);
    virtual void set_topmost(NativeHandle window, bool on);
    // No taskbar or pager entry while `on`.
    virtual void set_tool_window(NativeHandle window, bool on);
    virtual void set_utility_type(NativeHandle window, bool on);
    // A click never takes the focus while `on`.
    virtual void set_no_activate(NativeHandle window, bool on);
    virtual Status set_title(NativeHandle window, std::string_view title);
    virtual void apply_dark_frame(NativeHandle window, bool dark);
    virtual void set_hide_from_captures(NativeHandle window, bool hide);
    virtual void disable_minimize_maximize(NativeHandle window);
    virtual void force_foreground(NativeHandle window);
};

// The elastic ease-out of the logo animations: 2^(-10q) sin((10q - 0.75) 2pi / 3) + 1, and 1 from
// q = 1 on.
inline double ease_out_elastic(double q) {
    return q >= 1 ? 1.0 : std::pow(2.0, -10 * q) * std::sin((10 * q - 0.75) * 2 * 3.14159265358979323846 / 3) + 1;
}

// A straight image with its colours multiplied by alpha, as textures take it (opaque images are
// returned as they are).
Rgba premultiplied(Rgba image);

// Shows every window of a list for this frame (entries hold the window in `Entry::*window` and
// the driver record in `native`), drops those that closed and returns their numbers.
template <class Entry, class W>
std::vector<uint64_t> show_list(gui::Context& ctx, WindowHost& host, std::vector<Entry>& entries,
                                std::unique_ptr<W> Entry::*window, shell::NativeSide& side) {
    std::vector<uint64_t> closed;
    for (std::size_t i = 0; i < entries.size();) {
        Entry& e = entries[i];
        if (shell::show_hosted_window<WindowHost>(ctx, host, *(e.*window), e.native, false, side)) {
            closed.push_back((e.*window)->number);
            entries.erase(entries.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    return closed;
}

}  // namespace qm
