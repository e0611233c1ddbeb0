// The scrolling-capture drive loop: turns the wheel over a screen region step by step, waits
// after each step until the page is still, grabs the region and hands each frame to the
// stitcher, until the page ends, the user stops or cancels, or a step no longer matches. The
// loop reaches the screen, the wheel, the clock and the user's signal only through `Ports`, so
// it runs against the desktop in the capture job and against a synthetic page on a fake clock
// in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "stitch/settle.hpp"
#include "stitch/stitch.hpp"

namespace qm::drive {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The user's request: the signal byte's meaning (any other value runs on).
enum class Signal : uint8_t { Run = 0, Stop = 1, Cancel = 2 };

struct Ports {
    std::function<Result<Rgba>(PxRect region)> capture;  // a fresh grab, never an old frame
    std::function<void(int32_t x, int32_t y, int32_t notches)> scroll;  // positive: toward the top
    std::function<std::optional<float>(int32_t x, int32_t y)> monitor_scale;  // none off-screen
    std::function<void(Millis)> sleep;
    std::function<Clock::time_point()> now;
    std::function<Signal()> signal;
    std::function<void(uint64_t frames, uint32_t width, uint32_t height)> progress;
};

struct Settings {
    uint32_t scroll_max_height = 30000;
    uint32_t scroll_delay_ms = 120;
    bool scroll_from_top = true;
};

// The timings derived from the settings.
struct Timings {
    uint32_t max_height;  // max(scroll_max_height, 500)
    Millis step_delay;    // scroll_delay_ms within 30..2000
    Millis rewind_wait;   // max(step delay, 150 ms)
    Millis extra_wait;    // after a step that did not move: 700 ms - step delay, or 0
    static Timings from(const Settings& settings);
};

// Notches per step at the start: h / scale / 220, rounded half away from zero, within 1..8.
int32_t initial_wheel_step(int32_t region_height, float scale);

struct Outcome {
    float scale = 1.0f;                 // of the monitor under the region's centre
    bool cancelled = false;
    bool mismatch = false;              // a step no longer matched the page
    // The capture may have ended short of the page or of a sure result: the step limit ended it
    // while the page still moved, or its last step may have been counted too long.
    bool cut_short = false;
    std::optional<std::string> error;   // the error that ended the loop, if any
    std::optional<Rgba> image;          // the stitched result when a frame was taken and not cancelled
};

// Runs the whole capture of `region`.
Outcome run(PxRect region, const Settings& settings, const Ports& ports);

// The rewind to the top of the page: none when the page is at its top (or the user signalled),
// else the error text.
std::optional<std::string> rewind_to_top(PxRect region, Millis wait, const Ports& ports);

struct Settled {
    Rgba frame;
    settle::SettleOutcome outcome;
    bool placeholders_seen = false;
};

// Waits until the page under the region stops changing, starting from `first`.
Result<Settled> settle(Rgba first, PxRect region, Clock::time_point step_start, uint32_t small_timeouts,
                       const stitch::Stitcher& stitcher, const Ports& ports);

}  // namespace qm::drive
