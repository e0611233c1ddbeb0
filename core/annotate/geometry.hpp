// The geometry that arrows and callouts are drawn from, computed without drawing: an arrow's
// centre line (straight or curved through a control point), its shortened shaft and its head
// outlines, and the base of a callout's tail. The renderer, the shape bounds and the overlay's
// live outlines and hit tests all use these, so drawn, measured and hit-tested arrows agree.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/geom/geom.hpp"

namespace qm::annotate {

// One arrow head. (tx, ty) is the unit direction in which the arrow arrives at the tip, and the
// base centre lies the head length behind the tip along it.
struct ArrowHeadOutline {
    PtF tip;
    PtF inner;     // on the axis, the shaft inset behind the tip (a notched head's notch)
    PtF corner_a;  // base centre + half_width * (-ty, tx)
    PtF corner_b;  // base centre + half_width * (ty, -tx)
    float half_width = 0;
    friend bool operator==(const ArrowHeadOutline&, const ArrowHeadOutline&) = default;
};

// The drawn form of an arrow shape.
struct ArrowGeometry {
    std::vector<PtF> shaft;               // the polyline to stroke, shortened at headed ends
    std::vector<ArrowHeadOutline> heads;  // the head at `to`, then (double) the head at `from`
    ArrowHead head = ArrowHead::Notched;
};

// The arrow's centre line: `from`, `to` when straight; 49 points of the quadratic curve
// through `ctrl` otherwise.
std::vector<PtF> arrow_path(PtF from, PtF to, std::optional<PtF> ctrl);

// The shaft and heads of an arrow of stroke width `width`; none for an arrow that cannot be
// drawn (a path shorter than 0.5, or 1 when double; no usable direction; non-finite values).
std::optional<ArrowGeometry> arrow_geometry(PtF from, PtF to, std::optional<PtF> ctrl, float width,
                                            ArrowHead head, bool double_);

// Cuts `distance` off the end of the polyline, dropping whole segments as needed; at least one
// point always stays.
void shorten_polyline(std::vector<PtF>& points, float distance);

// The two base points of a callout's tail triangle for the normalised box `rect`; none for a
// box under 1 pixel, a tail point inside the box (edges included) or a non-finite tail point.
std::optional<std::pair<PtF, PtF>> callout_tail(RectF rect, PtF tail);

}  // namespace qm::annotate
