// Annotation shapes painted live as they will look (the region kinds as translucent
// placeholders), dashed rectangle outlines and the numbered badge of a joined capture region.
#pragma once

#include <cstddef>

#include "app/overlay/paint/canvas.hpp"
#include "core/annotate/doc.hpp"

namespace qm::overlay::paint {

// Image pixels to screen points: p x scale + offset.
struct View {
    PtF offset{};
    float scale = 1;
    PtF map(PtF p) const { return {p.x * scale + offset.x, p.y * scale + offset.y}; }
    RectF map(RectF r) const { return {r.x * scale + offset.x, r.y * scale + offset.y, r.w * scale, r.h * scale}; }
};

// A straight RGBA colour premultiplied with the tile conversion's rounding.
Color32 premultiplied(annotate::Color c);
// Dark text (20, 20, 20) on colours whose luminance is above 150, else white.
Color32 text_on(annotate::Color straight);

// One shape. Cursor and Image shapes need the session's textures and are drawn by the host.
void shape(Canvas& canvas, const View& view, const annotate::Shape& shape);
// Dashes along the outline from the top-left corner clockwise, the pattern carried around the
// corners.
void dashed_path(Canvas& canvas, RectF r, Stroke stroke, float dash, float gap);
// Width 1, (190, 190, 190, 190), dash 4, gap 3: around selected shapes.
void dashed_rect(Canvas& canvas, RectF r);
// Width 1.5, dash 5, gap 4, in `color`: dashed frames of tools being dragged.
void dashed_outline(Canvas& canvas, RectF r, Color32 color);
// The badge of region number n at a region's top-left corner (x, y).
void region_badge(Canvas& canvas, float x, float y, std::size_t n, Color32 color);

}  // namespace qm::overlay::paint
