/*
 * Multiplies image colours by alpha for texture upload and supplies default bodies for
 * WindowHost's desktop methods, which forward to window_util and ui_common. The methods are
 * virtual, so a host can replace any of them singly.
 */
#include "app/toast/window_host.hpp"

#include "app/theme/ui_common.hpp"
#include "platform/capture/window_extras.hpp"

namespace qm {

// Works in place on its own copy. Adding 127 before the division rounds to nearest: colour 200 at
// alpha 128 gives (25600 + 127) / 255 = 100, and alpha 0 gives 0. Run it once per image, since a
// second pass would darken translucent pixels again.
Rgba premultiplied(Rgba image) {
    if (image.is_opaque()) return image;
    auto& d = image.data();
    for (std::size_t i = 0; i + 3 < d.size(); i += 4) {
        const unsigned a = d[i + 3];
        for (int c = 0; c < 3; ++c) d[i + c] = uint8_t((d[i + c] * a + 127) / 255);
    }
    return image;
}

std::optional<PointerState> WindowHost::pointer() {
    auto p = window_util::pointer_state();
    if (!p) return std::nullopt;
    return PointerState{p->x, p->y, p->primary_down};
}

std::pair<PxRect, float> WindowHost::monitor_at(int32_t x, int32_t y) { return ui_common::monitor_at(x, y); }

bool WindowHost::spawn_worker(std::string name, std::function<void()> fn) {
    return ui_common::spawn_worker(std::move(name), std::move(fn));
}

void WindowHost::set_rect(NativeHandle window, const PxRect& rect) { window_util::set_rect(window, rect); }
std::optional<PxRect> WindowHost::window_rect(NativeHandle window) { return window_util::window_rect(window); }
void WindowHost::set_topmost(NativeHandle window, bool on) { window_util::set_topmost(window, on); }
void WindowHost::set_tool_window(NativeHandle window, bool on) { window_util::set_tool_window(window, on); }
void WindowHost::set_utility_type(NativeHandle window, bool on) { window_util::set_utility_type(window, on); }
// The platform call has the opposite sense, so `on` is negated: no activation means that focus is
// not accepted.
void WindowHost::set_no_activate(NativeHandle window, bool on) { window_util::set_accepts_focus(window, !on); }
Status WindowHost::set_title(NativeHandle window, std::string_view title) { return window_util::set_title(window, title); }
void WindowHost::apply_dark_frame(NativeHandle window, bool dark) { window_util::apply_dark_mica_frame(window, dark); }
void WindowHost::set_hide_from_captures(NativeHandle window, bool hide) {
    window_util::set_hide_from_captures(window, hide);
}
void WindowHost::disable_minimize_maximize(NativeHandle window) { window_util::disable_minimize_maximize(window); }
void WindowHost::force_foreground(NativeHandle window) { window_util::force_foreground(window); }

}  // namespace qm
