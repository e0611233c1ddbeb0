// X11 facts and changes of top-level windows behind the program's window utilities: hiding a
// window from view while it stays mapped, finding windows by title with their owning process,
// the display's DPI and the window icon property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::sysutil {

// Empties the shape (what it draws and where it takes input) of the window's frame, the window
// itself when no window manager framed it, or, with `cloak` false, gives the frame back its plain
// rectangle. The window stays mapped, keeps its state and position.
Status apply_cloak(uint64_t window, bool cloak);

struct TitledWindow {
    uint64_t window = 0;
    uint32_t pid = 0;  // _NET_WM_PID, 0 when unknown
};
// Top-level windows whose title (_NET_WM_NAME, else WM_NAME) equals `title`, in the order of the
// running window manager's client list (else the root window's children), at most `limit` of them.
Result<std::vector<TitledWindow>> windows_titled(std::string_view title, std::size_t limit);

// Whether the running window manager keeps the window minimised (_NET_WM_STATE_HIDDEN, or the
// ICCCM iconic state); never without a manager, whose marks left on the window are stale.
bool window_minimized(uint64_t window);
// Whether the foreground window (the window manager's active window, not minimised; without a
// manager, the window with the keyboard focus) covers the screen rectangle (x, y, w, h in pixels)
// with the frame the manager draws round it (_NET_FRAME_EXTENTS), within `tolerance` pixels.
bool foreground_covers(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tolerance);

// The DPI the desktop asks for now (Xft.dpi; 96 when unset or when no display opens).
double display_dpi();

// One icon image: size x size straight-alpha RGBA pixels.
struct IconPixels {
    uint32_t size = 0;
    std::span<const uint8_t> rgba;
};
// Sets _NET_WM_ICON to the images, in order.
Status set_icon_property(uint64_t window, std::span<const IconPixels> icons);

// The _NET_WM_ICON value of images: per image width, height, then one ARGB word per pixel.
std::vector<unsigned long> icon_property_value(std::span<const IconPixels> icons);

}  // namespace qm::sysutil
