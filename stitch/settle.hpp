// The small image tests around the stitcher: the difference between two grabs (is the page still
// moving after a wheel step?), how the capture job's wait for a still page ended, and the
// scrollbar strip that `Stitcher::finish` cuts off the right edge of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/image/rgba.hpp"

namespace qm::settle {

// A rectangle of changed pixels: first changed column and row, and one past the last.
struct DiffBox {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;
    friend bool operator==(const DiffBox&, const DiffBox&) = default;
};

struct FrameDiff {
    uint64_t changed = 0;
    std::optional<DiffBox> bbox;  // present exactly when changed > 0
    friend bool operator==(const FrameDiff&, const FrameDiff&) = default;
};

// The pixels of b whose red, green or blue differs from a by more than `tolerance`; none when the
// sizes or the buffer lengths differ (or a buffer does not hold its image).
std::optional<FrameDiff> frame_diff(const Rgba& a, const Rgba& b, uint8_t tolerance);

// How the capture job's wait for a still page ended.
struct SettleOutcome {
    enum class Kind : uint8_t { Stable, Timeout };
    Kind kind = Kind::Stable;
    bool small = false;  // Timeout only: the last difference seen passed the still test

    static SettleOutcome stable() { return {Kind::Stable, false}; }
    static SettleOutcome timeout(bool small) { return {Kind::Timeout, small}; }
    friend bool operator==(const SettleOutcome&, const SettleOutcome&) = default;
};
// The debug text the job's log prints: "Stable", "Timeout { small: true }".
std::string to_string(const SettleOutcome& outcome);

// The width of a scrollbar strip at the right edge whose thumb moved between the first and the
// last frame (2 to 24 columns), or 0.
uint64_t scrollbar_strip(std::span<const uint8_t> first, std::span<const uint8_t> last, uint64_t width,
                         uint64_t height, uint64_t header, uint64_t footer);
// The test reads only this many columns at the right edge of either frame (and none of a frame
// narrower than this), so the same test on just those columns of both frames gives the same width.
inline constexpr uint64_t kScrollbarColumns = 64;

}  // namespace qm::settle
