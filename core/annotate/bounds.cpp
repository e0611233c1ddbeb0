// Shape bounds: the area a shape covers when drawn, measured from the same geometry and text
// layout the drawing uses.
#include <algorithm>
#include <cmath>

#include "core/annotate/doc.hpp"
#include "core/annotate/draw_text.hpp"
#include "core/annotate/geometry.hpp"

namespace qm::annotate {

namespace {

// Minimum and maximum that skip NaN: with one operand NaN the other is taken.
float nmin(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float nmax(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Turns a rectangle dragged up or to the left into one with positive sizes over the same area:
// {10, 10, -4, -6} becomes {6, 4, 4, 6}.
RectF norm(RectF r) { return RectF{nmin(r.x, r.x + r.w), nmin(r.y, r.y + r.h), std::fabs(r.w), std::fabs(r.h)}; }
RectF grow(RectF r, float p) { return RectF{r.x - p, r.y - p, r.w + 2 * p, r.h + 2 * p}; }

// Running box of points. It has to be seeded with a real point, because the default zeros would
// pull the origin into the result.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void add(PtF p) {
        x0 = nmin(x0, p.x);
        y0 = nmin(y0, p.y);
        x1 = nmax(x1, p.x);
        y1 = nmax(y1, p.y);
    }
    RectF rect() const { return RectF{x0, y0, x1 - x0, y1 - y0}; }
};

RectF span(const std::vector<PtF>& pts) {
    // No points give a zero rectangle at the origin, which the caller still grows: an empty pen of
    // width 4 measures {-2, -2, 4, 4}.
    if (pts.empty()) return RectF{};
    Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const PtF& p : pts) b.add(p);
    return b.rect();
}

RectF unite(RectF a, RectF b) {
    const float x0 = nmin(a.x, b.x), y0 = nmin(a.y, b.y);
    const float x1 = nmax(a.x + a.w, b.x + b.w), y1 = nmax(a.y + a.h, b.y + b.h);
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

RectF Shape::bounds(const fonts::Fonts& fonts) const {
    // The NaN test is needed because std::max(NaN, 0) returns its first argument, NaN. Negative
    // widths count as 0.
    const float width = std::isnan(style.width) ? 0.0f : std::max(style.width, 0.0f);
    const float hw = width * 0.5f;
    const ShapeKind& k = kind;
    if (const auto* a = k.get_if<ShapeKind::Arrow>()) {
        const RectF path_box = grow(span(arrow_path(a->from, a->to, a->ctrl)), hw);
        const auto g = arrow_geometry(a->from, a->to, a->ctrl, style.width, a->head, a->double_);
        // Without head geometry, as for a very short arrow, the stroked path alone is the box.
        if (!g) return path_box;
        RectF out = path_box;
        // Heads get a margin of a quarter of the width, while the path has half of it.
        for (const auto& h : g->heads) out = unite(out, grow(span({h.tip, h.corner_a, h.corner_b}), width * 0.25f));
        return out;
    }
    if (const auto* l = k.get_if<ShapeKind::Line>()) return grow(span({l->from, l->to}), hw);
    if (const auto* r = k.get_if<ShapeKind::Rect>()) return grow(norm(r->rect), hw);
    if (const auto* e = k.get_if<ShapeKind::Ellipse>()) return grow(norm(e->rect), hw);
    if (const auto* p = k.get_if<ShapeKind::Pen>()) return grow(span(p->points), hw);
    if (const auto* p = k.get_if<ShapeKind::Highlighter>()) return grow(span(p->points), hw);
    if (const auto* t = k.get_if<ShapeKind::Text>())
        return text_rect(fonts, t->pos.x, t->pos.y, t->text, t->size, t->background.has_value(), t->bold, t->width);
    if (const auto* s = k.get_if<ShapeKind::Step>())
        return RectF{s->center.x - s->radius, s->center.y - s->radius, 2 * s->radius, 2 * s->radius};
    if (const auto* m = k.get_if<ShapeKind::Magnifier>()) {
        // The margin is never below 2.5: width 2 gives 1.5 and is raised to 2.5, width 10 gives
        // 7.5.
        const float pad = std::isnan(style.width) ? 2.5f : std::max(0.75f * style.width, 2.5f);
        return grow(norm(m->dest), pad);
    }
    if (const auto* c = k.get_if<ShapeKind::Callout>()) {
        const RectF r = grow(norm(c->rect), hw);
        Box b{r.x, r.y, r.x + r.w, r.y + r.h};
        // The tail joins after the growing, so the box reaches exactly to its point with no stroke
        // margin there.
        b.add(c->tail);
        return b.rect();
    }
    // HighlightBox, Blur, Pixelate, Redact, Spotlight, Cursor and Image: the rectangle itself.
    return std::visit(
        [](const auto& v) -> RectF {
            // The visitor is compiled for every kind, also those without a rect that returned
            // above, so the access has to be conditional.
            if constexpr (requires { v.rect; }) return norm(v.rect);
            return RectF{};
        },
        k.variant());
}

}  // namespace qm::annotate
