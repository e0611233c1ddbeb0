// Small helpers over the float rectangle of the geometry library, for layout and painting.
#pragma once

#include <algorithm>

#include "core/geom/geom.hpp"

namespace qm::gui {

// Edge, centre and size arithmetic on rectangles; the tests and the union build on right and
// bottom, and expect widths and heights that are not negative.
inline float right(const RectF& r) { return r.x + r.w; }
inline float bottom(const RectF& r) { return r.y + r.h; }
inline PtF centre(const RectF& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
inline RectF from_min_max(PtF a, PtF b) { return {a.x, a.y, b.x - a.x, b.y - a.y}; }
inline RectF expand(const RectF& r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }
inline RectF centred_at(PtF c, PtF size) { return {c.x - size.x / 2, c.y - size.y / 2, size.x, size.y}; }
// Half-open: a point on the right or bottom edge is outside, so adjoining rectangles never both
// claim it.
inline bool contains(const RectF& r, PtF p) { return p.x >= r.x && p.y >= r.y && p.x < right(r) && p.y < bottom(r); }
// Touching edges do not count as intersecting.
inline bool intersects(const RectF& a, const RectF& b) {
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
}
inline RectF union_of(const RectF& a, const RectF& b) {
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(right(a), right(b)) - x0, std::max(bottom(a), bottom(b)) - y0};
}

}  // namespace qm::gui
