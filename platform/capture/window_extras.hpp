// Window attributes the floating windows (toasts, pins, the tour) set beyond the common helpers:
// whether a click may give the window the keyboard focus, its title, the utility type, a frame
// without minimise and maximise, and the pointer with the state of its primary button.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::window_util {

// WM_HINTS input: false keeps the focus where it is when the window is clicked.
void set_accepts_focus(WindowHandle hwnd, bool accepts);
// _NET_WM_NAME (UTF-8) and WM_NAME.
Status set_title(WindowHandle hwnd, std::string_view title);
// _NET_WM_WINDOW_TYPE utility when `utility`, else normal.
void set_utility_type(WindowHandle hwnd, bool utility);
// Motif hints asking the window manager for move and close only: no minimise or maximise.
void disable_minimize_maximize(WindowHandle hwnd);

struct PointerState {
    int32_t x = 0;
    int32_t y = 0;
    // The logical primary button is down (the server's button mapping already applied).
    bool primary_down = false;
};
// The pointer on the desktop; none without a display.
std::optional<PointerState> pointer_state();

}  // namespace qm::window_util
