// Top-level windows in z-order (topmost first): the capturable windows of other programs with
// their titles and apps, and the rectangles used for hover and hit tests. Read from the window
// manager's EWMH properties, or from the window tree when no window manager runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm {
// An X window id.
using WindowHandle = uint64_t;
}  // namespace qm

namespace qm::windows_enum {

struct WindowInfo {
    std::string title;
    std::string app;
    WindowHandle hwnd = 0;
    PxRect rect;
    uint32_t pid = 0;
    bool maximized = false;
};

struct ZOrderWindow {
    WindowHandle hwnd = 0;
    PxRect rect;
    bool own_process = false;
};

using AppNameCache = std::map<uint32_t, std::string>;

std::vector<WindowInfo> list_windows();
std::optional<WindowInfo> window_info(WindowHandle hwnd);
// The window as list_windows would describe it were a title not needed: for the foreground
// window, which a window capture takes whatever its title. None for a window list_windows leaves
// out for any other reason, and for the taskbar.
std::optional<WindowInfo> untitled_window_info(WindowHandle hwnd);
std::vector<ZOrderWindow> list_window_rects();
// The window that has the keyboard focus (the window manager's active window), if any.
std::optional<WindowHandle> foreground_window();

// The app name of an executable path: its file name without the last extension; a name whose
// only dot is its first character stays whole.
std::string app_name_from_path(const std::string& path);

}  // namespace qm::windows_enum

namespace qm::window_util {

// Mirrors the hide_from_captures setting; true until the settings are first applied.
void set_hide_from_captures_enabled(bool on);
bool hide_from_captures_enabled();

std::optional<PxRect> window_rect(WindowHandle hwnd);
// The window's visible frame: its decorations included, from the window manager's frame extents.
std::optional<PxRect> frame_bounds(WindowHandle hwnd);
void set_rect(WindowHandle hwnd, const PxRect& rect);
void set_topmost(WindowHandle hwnd, bool topmost);
void set_tool_window(WindowHandle hwnd, bool tool);
void make_borderless_popup(WindowHandle hwnd);
void apply_dark_mica_frame(WindowHandle hwnd, bool dark);
// Raises, activates and focuses a window that is on screen, or restores an iconified one; a
// window its owner has not shown yet is left alone (the owner maps it with its first frame).
void force_foreground(WindowHandle hwnd);
// Cuts the middle out of the window's input and drawing shape, leaving a border of `border` px.
void set_hollow_region(WindowHandle hwnd, int32_t border);
// Keeps the window out of this program's own captures (when the setting is on).
void set_hide_from_captures(WindowHandle hwnd, bool wanted);
void exclude_from_capture(WindowHandle hwnd);
// Pointer input passes through the window to the ones below (an empty input shape).
void set_click_through(WindowHandle hwnd);
// Cuts the window's visible shape to `parts` (window pixels).
void set_visible_shape(WindowHandle hwnd, const std::vector<PxRect>& parts);
// Whether a compositing manager runs (the _NET_WM_CM_S0 selection has an owner).
bool compositing_active();
// Whether one of our windows asked to be kept out of captures.
bool excluded_from_capture(WindowHandle hwnd);
// Whether the window is mapped and all its ancestors are (false for a window that is gone).
bool is_viewable(WindowHandle hwnd);

// The hollow region's inner rectangle for a window of w x h, or none when the window is too
// small for the border (border below 1 counts as 1).
std::optional<PxRect> hollow_inner(int32_t w, int32_t h, int32_t border);

}  // namespace qm::window_util
