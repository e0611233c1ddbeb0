// The rendering pipeline: a document's shapes onto its base image in a fixed order. Region
// effects (blur, pixelate, redact) first, then the spotlight dimming, then every shape in list
// order, with a region that hides earlier shapes applied once more at its own place. Besides the
// full render: the region effects alone (cached by the overlay and stored as the sidecar's
// base), the same picture for one patch, and one shape alone on a sprite.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/annotate/draw_canvas.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/rgba.hpp"

namespace qm::annotate {

using ShapeList = std::span<const Shape* const>;

// One shape alone: its place in image pixels and its pixels (straight alpha, transparent where
// the shape has none), exactly as large as the place.
struct ShapeSprite {
    PxRect rect;
    Rgba image;
};

// The flattened image, the same size as `base`.
Rgba render(const Rgba& base, const Doc& doc, const fonts::Fonts& fonts);
Rgba draw_shapes(const Rgba& base, ShapeList shapes, const std::vector<Shape>& baked, const fonts::Fonts& fonts);
// A copy of `image` with only the document's region effects applied.
Rgba apply_regions(const Rgba& image, const Doc& doc);
void apply_region_effects(Rgba& image, ShapeList shapes, const std::vector<Shape>& baked);
// True when the Blur, Pixelate or Redact at `index` covers an earlier drawn shape.
bool region_covers_earlier(ShapeList shapes, std::size_t index, const fonts::Fonts& fonts);
// The covering Blur and Pixelate shapes with their rectangles clipped to the image (width x
// height), in list order.
std::vector<std::pair<std::size_t, PxRect>> covering_regions(ShapeList shapes, const fonts::Fonts& fonts,
                                                             uint32_t width, uint32_t height);
// Blurs or pixelates the shape's rectangle of the canvas again, over whatever is drawn there.
void reapply_region(Canvas& canvas, const Shape& shape);
// Dims everything outside the union of the spotlight rectangles.
void apply_spotlights(Canvas& canvas, ShapeList shapes);
// The pixels of `rect` (clipped to the image) of the full render. `regioned` must be
// apply_regions(base, doc) of the same document.
Rgba render_rect(const Rgba& regioned, const Doc& doc, const fonts::Fonts& fonts, PxRect rect);
// The shape alone on a transparent sprite; none for region kinds, magnifiers, spotlights and
// shapes too large or not finite.
std::optional<ShapeSprite> render_shape_sprite(const Shape& shape, const fonts::Fonts& fonts);

// The pixel rectangle of a shape's rect: normalised, then rounded outwards.
PxRect pixel_rect(RectF rect);

}  // namespace qm::annotate
