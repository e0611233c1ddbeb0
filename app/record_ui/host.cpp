/*
 * Holds what the recording windows share: the real window operations, conversions between points
 * and pixels, placement, and the descriptions new windows are created from. A window is first
 * described by `tool_viewport` or `click_through_viewport` in points; once it exists,
 * `make_tool_window` or `place_tool_window` sets its native properties and its exact pixel
 * rectangle. The native calls go through the host's `WindowHelpers`, so a host can supply another
 * implementation than `Desktop`.
 */
#include "app/record_ui/host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/capture/window_extras.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::record_ui {
namespace {

// Forwards to `window_util` and keeps no state, so one instance serves all windows.
class Desktop final : public WindowHelpers {
public:
    void apply_dark_frame(NativeHandle w, bool dark) override { window_util::apply_dark_mica_frame(w, dark); }
    void set_tool_window(NativeHandle w, bool on) override { window_util::set_tool_window(w, on); }
    void set_topmost(NativeHandle w, bool on) override { window_util::set_topmost(w, on); }
    void set_hide_from_captures(NativeHandle w, bool on) override { window_util::set_hide_from_captures(w, on); }
    void set_no_activate(NativeHandle w) override { window_util::set_accepts_focus(w, false); }
    void set_rect(NativeHandle w, const PxRect& rect) override { window_util::set_rect(w, rect); }
    void make_borderless_popup(NativeHandle w) override { window_util::make_borderless_popup(w); }
    void exclude_from_capture(NativeHandle w) override { window_util::exclude_from_capture(w); }
    void set_hollow_region(NativeHandle w, int32_t border) override { window_util::set_hollow_region(w, border); }
    void set_click_through(NativeHandle w) override { window_util::set_click_through(w); }
    void shape_without_compositor(NativeHandle w, const std::vector<PxRect>& parts) override {
        // With compositing active, transparency already shows the desktop through the window, so
        // the shape is set only without it.
        if (!window_util::compositing_active()) window_util::set_visible_shape(w, parts);
    }
    void force_foreground(NativeHandle w) override { window_util::force_foreground(w); }
};

}  // namespace

WindowHelpers& desktop_windows() {
    // Created on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static Desktop desktop;
    return desktop;
}

// Rounds halves away from zero: 8 at scale 1.0625 is 8.5 and gives 9. NaN gives 0 and values out
// of range stop at the limits, because converting them directly would be undefined.
int32_t scaled_px(float v, float s) {
    const double x = std::round(double(v) * double(s));
    if (std::isnan(x)) return 0;
    if (x >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(x);
}

// Tries below the region, then above, and otherwise goes inside its lower edge. With a region
// filling a work area 1080 high, h = 48 and g = 8, below would end at 1136 and above would start
// at -56, so y is 1080 - 8 - 48 = 1024.
PxRect place_beside(const PxRect& region, const PxRect& work, int32_t w, int32_t h, int32_t g) {
    const int64_t below = region.bottom() + g, above = int64_t(region.y) - g - h;
    int64_t y;
    if (below + h <= work.bottom())
        y = below;
    else if (above >= work.y)
        y = above;
    else
        y = std::clamp<int64_t>(region.bottom() - g - h, work.y, std::max<int64_t>(work.y, work.bottom() - h));
    // Lines up with the region's left edge, moved in if it would stick out on the right. A panel
    // wider than the work area starts at its left edge.
    const int64_t x = std::clamp<int64_t>(region.x, work.x, std::max<int64_t>(work.x, work.right() - w));
    return {int32_t(x), int32_t(y), w, h};
}

// Turns a pixel position into points: x = 300 at scale 1.5 gives 200.
PtF viewport_origin(const PxRect& rect, float scale) {
    const float k = viewport_scale(scale);
    return {float(rect.x) / k, float(rect.y) / k};
}

// Only the position comes from `rect`, which is in pixels; `inner` is the size and must already be
// in points.
gui::ViewportDesc tool_viewport(const char* title, const PxRect& rect, float scale, PtF inner) {
    gui::ViewportDesc d;
    d.title = title;
    d.position = viewport_origin(rect, scale);
    d.inner_size = inner;
    d.resizable = false;
    d.decorations = false;
    d.active = false;
    d.focusable = false;
    d.taskbar = false;
    d.level = gui::WindowLevel::AlwaysOnTop;
    d.window_type = gui::WindowType::Utility;
    return d;
}

gui::ViewportDesc click_through_viewport(const char* title, const PxRect& rect, float scale) {
    const float k = viewport_scale(scale);
    gui::ViewportDesc d = tool_viewport(title, rect, scale, {float(rect.w) / k, float(rect.h) / k});
    d.transparent = true;
    d.mouse_passthrough = true;
    return d;
}

void make_tool_window(NativeHandle window, Host& host, const PxRect& rect) {
    host.windows().apply_dark_frame(window, host.dark());
    place_tool_window(window, host, rect);
}

// Needs an existing native window. `rect` is in pixels, unlike the points of the viewport
// descriptions.
void place_tool_window(NativeHandle window, Host& host, const PxRect& rect) {
    WindowHelpers& w = host.windows();
    w.set_tool_window(window, true);
    w.set_topmost(window, true);
    w.set_hide_from_captures(window, true);
    w.set_no_activate(window);
    w.set_rect(window, rect);
}

// Keeps divisions by the scale finite: zero, negative values and NaN all fail the comparison and
// become 0.1.
float viewport_scale(float scale) { return scale > 0.1f ? scale : 0.1f; }

// Numbers outside 0 to 11 take the nearest role instead of reading past the table.
theme::Color role(const theme::Palette& p, int n) { return theme::roles(p)[std::size_t(std::clamp(n, 0, 11))]; }

void paint_panel(gui::Painter& painter, RectF r, const theme::Palette& p) {
    // The fill goes first, or it would cover the border, which is drawn inside `r`.
    painter.rect_filled(r, 0, role(p, 3));
    painter.rect_stroke(r, 10, {1, role(p, 5), gui::StrokeKind::Inside});
}

}  // namespace qm::record_ui
