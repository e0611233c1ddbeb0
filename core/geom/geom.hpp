// The small geometric types shared by every subsystem that handles images or screens.
#pragma once

#include <cstdint>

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
    friend bool operator==(const PxRect&, const PxRect&) = default;
};

// A point as two 32-bit floats.
struct PtF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PtF&, const PtF&) = default;
};

// A rectangle as four 32-bit floats.
struct RectF {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    friend bool operator==(const RectF&, const RectF&) = default;
};

}  // namespace qm
