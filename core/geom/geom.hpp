// The small geometric types shared by every subsystem that handles images or screens, and the
// few operations on them that every user needs.
#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// A rectangle in whole pixels. x, y are the left and top edge; the right and bottom edges
// (x + w, y + h) are exclusive. A width or height of 0 or less is empty.
struct PxRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool empty() const { return w <= 0 || h <= 0; }
    // Edges in 64 bits: x + w can pass the 32-bit range.
    int64_t right() const { return int64_t(x) + w; }
    int64_t bottom() const { return int64_t(y) + h; }

    // The overlap of two rectangles; none when they share no pixel (rectangles that only touch
    // along an edge or at a corner do not intersect, and an empty rectangle meets nothing).
    std::optional<PxRect> intersect(const PxRect& other) const;

    friend bool operator==(const PxRect&, const PxRect&) = default;
};

// A point as two 32-bit floats. Equality is IEEE equality: a NaN coordinate is unequal to
// everything, 0.0 equals -0.0.
struct PtF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PtF&, const PtF&) = default;
};

// A rectangle as four 32-bit floats. A shape's rectangle may carry a negative width or height
// (it was drawn from another corner); consumers that need edges call normalized() first.
struct RectF {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;

    // The same area with a non-negative width and height: left = min(x, x + w), width = |w|,
    // and the same vertically.
    RectF normalized() const;

    // The smallest whole-pixel rectangle covering this one: edges rounded outwards, each
    // clamped to -2^29 ... 2^29 with NaN taken as 0. The rectangle is not normalised first, so
    // a negative width or height stays negative (and callers treat it as empty).
    PxRect to_px() const;

    friend bool operator==(const RectF&, const RectF&) = default;
};

}  // namespace qm
