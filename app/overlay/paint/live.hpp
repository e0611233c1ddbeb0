// The frame-level parts of the live painter that hold its rules: the dimming around the
// selection (never filling an area twice), the outlines and badges of the other regions, the
// measure readout's numbers and the text caret's blink.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/paint/canvas.hpp"

namespace qm::overlay::paint {

// Rectangles in points as (x, y, w, h).
struct Dimming {
    float width = 0, height = 0;           // the screen in points
    std::vector<RectF> other_regions{};     // committed regions, in the order they were added
    std::optional<RectF> current{};         // the live or selected region
    std::optional<RectF> hover{};           // window or element under the pointer
    bool adding_regions = false;
    bool pick_colour = false;               // mode 4: nothing is dimmed without a clear area
    std::optional<RectF> canvas{};          // the Editor Window's image; the screen otherwise
};

// The rectangles to fill with the scrim: disjoint, covering the screen (or canvas) outside
// every hole.
std::vector<RectF> dim_rects(const Dimming& d);
// Fills dim_rects with `scrim`, then outlines the other regions (accent x 0.7) with badges
// 1, 2, ... and gives the current region the next number when there are others.
void dim_and_badges(Canvas& canvas, const Dimming& d, Color32 scrim, Color32 accent);

// The measure readout's number: an integer when within 0.05 of one, else one decimal.
std::string number_text(double v);
// The angle of a drag by (dx, dy) on screen (y down) in degrees, 0 ... 360 to one decimal, with
// 359.95 and above read as 0.
double measure_angle(double dx, double dy);

// The caret blinks on for 500 ms from the blink reference, then toggles every 530 ms (off first).
struct Blink {
    bool visible = true;
    std::chrono::milliseconds repaint_after{};
};
Blink caret_blink(std::chrono::milliseconds since_reference);

}  // namespace qm::overlay::paint
