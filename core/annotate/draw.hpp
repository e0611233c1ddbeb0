// Drawing one annotation shape onto a canvas: paths, fills, strokes, drop shadows, arrow heads,
// step badges, magnifier lenses, callouts, pictures and text. Region kinds and spotlights draw
// nothing here; the rendering pipeline applies them.
#pragma once

#include <optional>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/annotate/draw_canvas.hpp"
#include "core/annotate/geometry.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::annotate {

inline constexpr Color kShadowBlack{0, 0, 0, 96};

// Draws the shape. `source` is the picture a magnifier enlarges, in the canvas's image
// coordinates; without one a magnifier draws nothing. Never fails.
void draw_shape(Canvas& canvas, const Shape& shape, const fonts::Fonts& fonts, const Canvas* source);

// Shaft and heads of an arrow in one colour under a transform.
void draw_arrow(Canvas& canvas, const ArrowGeometry& geometry, Color color, float width, Transform transform);

// A pen stroke's path: quadratic segments through the midpoints of the finite points; none for
// fewer than two finite points.
std::optional<Path> smooth_path(const std::vector<PtF>& points);

// A rectangle with corners rounded by `radius` (clamped to half the shorter side), clockwise.
void push_rounded_rect(PathBuilder& builder, RectF rect, float radius);
// None when a side is under 0.5.
std::optional<Path> rounded_rect_path(RectF rect, float radius);

// Shadow, fill and outline of a rectangle or ellipse.
void draw_closed_shape(Canvas& canvas, const Path& path, const Style& style, LineJoin join);

// The dark or white text colour that reads on a background of this colour.
Color contrast_text(Color background);

// The square or rectangle a magnifier's lens fills: for a round lens the square of the shorter
// side of its normalised dest, centred in it; otherwise the normalised dest.
RectF magnifier_lens_rect(const ShapeKind::Magnifier& m);

// The pixels a magnifier's lens reads: its source rectangle grown by 2 pixels (for bilinear
// filtering), before clipping to the picture.
PxRect magnifier_reads(const ShapeKind::Magnifier& m);

// The normalised rectangle of a shape's rect: a NaN or negative extent is turned around.
RectF normalize_rect(RectF r);

}  // namespace qm::annotate
