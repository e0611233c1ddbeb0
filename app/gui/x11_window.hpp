// The X11 attributes of a viewport's window that GLFW 3.3 does not set: the EWMH window type and
// states (above, below, skip-taskbar, skip-pager), pointer passthrough through an empty XShape
// input region, and override-redirect. Display and window are Xlib's, passed opaque so that
// this header stays free of X11.
#pragma once

#include <cstdint>

namespace qm::gui {
struct ViewportDesc;
enum class CursorIcon : uint8_t;
}

namespace qm::gui::x11_window {

// Before the window is first mapped: writes the type and the state list and sets
// override-redirect.
void apply_before_map(void* display, uint64_t window, const ViewportDesc& desc);
// On a mapped window: changes what differs from `previous` (state changes go through the window
// manager when one runs, else straight into the property; override-redirect changes remap).
void apply_mapped(void* display, uint64_t window, const ViewportDesc& desc, const ViewportDesc& previous);
// Lets pointer input through to the windows below (an empty input shape), or takes it again.
void set_passthrough(void* display, uint64_t window, bool passthrough);

// An X cursor of the cursor font for the shape (an empty cursor for None); the connection
// frees it when it closes.
uint64_t make_cursor(void* display, CursorIcon icon);
void define_cursor(void* display, uint64_t window, uint64_t cursor);

}  // namespace qm::gui::x11_window
