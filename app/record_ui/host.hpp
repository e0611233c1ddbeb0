// What the windows of a capture or recording need of the application shell: the outbox, the
// settings, the theme, a monotonic clock, the global Escape key, the logo frames and the native
// window helpers. The shell implements it; tests and qmtool give their own. The windows are
// hosted windows over this interface, so they never see the shell's own type.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/painter.hpp"
#include "app/gui/rect.hpp"
#include "app/gui/texture.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell_command/shell_command.hpp"
#include "app/theme/theme.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"

namespace qm::record_ui {

using Instant = std::chrono::steady_clock::time_point;
using shell::NativeHandle;

// The native window helpers the windows call once their window exists. `desktop_windows()`
// acts on the X server; tests record the calls.
class WindowHelpers {
public:
    virtual ~WindowHelpers() = default;
    virtual void apply_dark_frame(NativeHandle w, bool dark) = 0;
    // Utility type, no taskbar or pager entry.
    virtual void set_tool_window(NativeHandle w, bool on) = 0;
    virtual void set_topmost(NativeHandle w, bool on) = 0;
    // Follows the hide-from-captures setting.
    virtual void set_hide_from_captures(NativeHandle w, bool on) = 0;
    // The window is never given the keyboard focus.
    virtual void set_no_activate(NativeHandle w) = 0;
    virtual void set_rect(NativeHandle w, const PxRect& rect) = 0;
    virtual void make_borderless_popup(NativeHandle w) = 0;
    // Out of captures whatever the setting says.
    virtual void exclude_from_capture(NativeHandle w) = 0;
    // Only a ring of `border` pixels along the edges is left of the window.
    virtual void set_hollow_region(NativeHandle w, int32_t border) = 0;
    // Pointer input passes to the windows below.
    virtual void set_click_through(NativeHandle w) = 0;
    // Without a compositing manager: the window's visible part is cut to `parts` (window pixels);
    // with one, nothing changes (its transparency does the job).
    virtual void shape_without_compositor(NativeHandle w, const std::vector<PxRect>& parts) = 0;
    virtual void force_foreground(NativeHandle w) = 0;
};

// The helpers acting on the X server.
WindowHelpers& desktop_windows();

class Host {
public:
    virtual ~Host() = default;
    // Appends to the shell's outbox.
    virtual void push(ShellCommand command) = 0;
    virtual const config::Config& settings() = 0;
    // The effective dark flag and accent colour.
    virtual bool dark() = 0;
    virtual theme::Color accent() = 0;
    virtual Instant now() = 0;
    // Escape in the global key state: down now, or pressed since the previous look (a tap
    // between two looks counts as down).
    virtual bool escape_down() = 0;
    // The desktop's animation setting.
    virtual bool animations_enabled() = 0;
    // The logo animation's frame at `phase`; none while its frames are not ready.
    virtual std::optional<gui::Texture> logo_frame(gui::Context& ctx, double phase) = 0;
    // Paints the busy orb in `square`; false when it has no frame to paint yet.
    virtual bool busy_orb(gui::Context& ctx, gui::Painter& painter, RectF square) = 0;
    virtual WindowHelpers& windows() = 0;
};

using Window = shell::HostedWindow<Host>;

// ---- shared pieces of the small windows ---------------------------------------------------

// v x s to the nearest integer: not a number gives 0, an overflow the 32-bit limit.
int32_t scaled_px(float v, float s);

// Where a panel of w x h goes beside `region` on `work` with gap g: below the region when it
// fits above the work area's bottom, else above it when that stays inside the work area, else
// inside the region along its bottom edge; x is the region's left edge, kept in the work area.
PxRect place_beside(const PxRect& region, const PxRect& work, int32_t w, int32_t h, int32_t g);

// A viewport origin: the rectangle's origin divided by max(scale, 0.1).
PtF viewport_origin(const PxRect& rect, float scale);
// max(scale, 0.1), a scale that is not a number giving 0.1.
float viewport_scale(float scale);

// The viewport of a small window beside a capture: titled `title`, at the rectangle's origin,
// `inner` points large, fixed, undecorated, never activated, no taskbar entry, above the others.
gui::ViewportDesc tool_viewport(const char* title, const PxRect& rect, float scale, PtF inner);
// The same covering the whole rectangle, transparent and letting every click through to the
// windows below (the countdown, the region frame).
gui::ViewportDesc click_through_viewport(const char* title, const PxRect& rect, float scale);
// Makes a created controls window a tool window above the others that never takes the focus and
// stays out of captures, at `rect`.
void make_tool_window(NativeHandle window, Host& host, const PxRect& rect);
// The same without the dark frame (windows that draw no frame: the countdown, the region frame).
void place_tool_window(NativeHandle window, Host& host, const PxRect& rect);

// The colour of palette role n (0 the window background ... 11 the text on the accent).
theme::Color role(const theme::Palette& p, int n);

// The panel of the recording and scroll controls: `r` filled with role 3, then a 1-point border
// in role 5 with corner radius 10.
void paint_panel(gui::Painter& painter, RectF r, const theme::Palette& p);

}  // namespace qm::record_ui
