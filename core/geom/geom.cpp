// Operations of the shared geometric types.
#include "core/geom/geom.hpp"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// Keeps pixel edges far inside the 32-bit range, so that edge differences and sums of a few
// edges cannot overflow.
constexpr double kEdgeLimit = 536870912.0;  // 2^29

int32_t clamp_edge(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -kEdgeLimit, kEdgeLimit));
}

}  // namespace

std::optional<PxRect> PxRect::intersect(const PxRect& other) const {
    // In 64 bits: x + w may pass the 32-bit range for rectangles near its ends, and the result
    // then still fits because it lies inside both rectangles.
    const int64_t x0 = std::max<int64_t>(x, other.x);
    const int64_t y0 = std::max<int64_t>(y, other.y);
    const int64_t x1 = std::min(right(), other.right());
    const int64_t y1 = std::min(bottom(), other.bottom());
    if (x0 < x1 && y0 < y1)
        return PxRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return std::nullopt;
}

RectF RectF::normalized() const {
    return RectF{std::min(x, x + w), std::min(y, y + h), std::fabs(w), std::fabs(h)};
}

PxRect RectF::to_px() const {
    // The edges are computed in the rectangle's own single precision, as the sums of its
    // fields, then rounded outwards.
    const int32_t left = clamp_edge(std::floor(x));
    const int32_t top = clamp_edge(std::floor(y));
    const int32_t right = clamp_edge(std::ceil(x + w));
    const int32_t bottom = clamp_edge(std::ceil(y + h));
    return PxRect{left, top, right - left, bottom - top};
}

}  // namespace qm
