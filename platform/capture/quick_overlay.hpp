// The quick frozen-screen popup: answers a capture request while the real overlay is still
// starting. A plain X window on its own thread ("quick-overlay") shows the frozen desktop dimmed,
// lights up the window under the pointer, and records the early input (pointer, press, drag,
// click, Escape) for the overlay to take over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::quick_overlay {

struct Point {
    int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct QuickState {
    std::optional<Point> drag_start;
    std::optional<Point> pointer;
    std::optional<Point> drag_end;
    std::optional<Point> click;
    bool button_down = false;
    bool escape = false;
};

struct SharedState {
    std::mutex mu;
    QuickState state;
    // Set by the popup's thread once its window and X connection are gone.
    bool ended = false;
};

struct QuickOverlay {
    std::shared_ptr<SharedState> state;
    WindowHandle hwnd = 0;
};

// Shows the popup; returns once it is on screen and painted once.
// Error "frozen image does not match its bounds" when the image is not bounds' size.
Result<QuickOverlay> show(const Rgba& image, PxRect bounds, std::vector<PxRect> rects, uint32_t border_colour);
// Asks the popup to close (from any thread); its thread releases everything and ends.
void close(const QuickOverlay& overlay);

// The pieces of the popup's behaviour, for the window code and the tests.
std::array<uint8_t, 256> dim_table();
// Rows per band for `height` rows on `cpus` processors (at most 4 bands).
uint32_t band_rows(uint32_t height, unsigned cpus);
void release_button(QuickState& s, int32_t x, int32_t y);
std::optional<Point> on_capture_lost(QuickState& s, bool still_down);
// What the popup shows bright for client point (cx, cy): the drag rectangle, else the first
// window (topmost first) under the point clipped to the popup.
std::optional<PxRect> selection_rect(const QuickState& s, const std::vector<PxRect>& rects, Point origin, int32_t width,
                                     int32_t height, int32_t cx, int32_t cy);
// Whether the selection gets a border: a drag in progress or finished.
bool draws_border(const QuickState& s);

}  // namespace qm::quick_overlay
