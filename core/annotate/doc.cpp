// Operations of the annotation document model.
#include "core/annotate/doc.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/base/overload.hpp"

namespace qm::annotate {

namespace {
// One picture serves all default handles. As a function-local static it is built on first use,
// even with several threads calling, and the returned reference stays valid afterwards.
const Rgba& empty_picture() {
    static const Rgba empty;
    return empty;
}

void move(PtF& p, float dx, float dy) {
    p.x += dx;
    p.y += dy;
}
void move(RectF& r, float dx, float dy) {
    r.x += dx;
    r.y += dy;
}
}  // namespace

const Rgba& CursorImage::image() const { return pic_ ? *pic_ : empty_picture(); }

bool operator==(const CursorImage& a, const CursorImage& b) {
    // Handles to the same picture, or two default ones, are equal without reading pixels.
    // Otherwise image() stands in for a null pointer, so a default handle also equals a wrapped
    // empty picture.
    if (a.pic_ == b.pic_) return true;
    const Rgba& x = a.image();
    const Rgba& y = b.image();
    return x.width() == y.width() && x.height() == y.height() && x.data() == y.data();
}

std::ostream& operator<<(std::ostream& os, const CursorImage& c) {
    return os << "CursorImage(" << c.width() << "x" << c.height() << ")";
}

CursorImage shared_image(Rgba image) {
    CursorImage c;
    c.pic_ = std::make_shared<const Rgba>(std::move(image));
    return c;
}

// The lambdas that name a kind win over the generic one at the end. A new kind without a rect
// member needs its own lambda here, or the visit does not compile.
void ShapeKind::translate(float dx, float dy) {
    std::visit(Overload{
                   [&](Arrow& k) {
                       move(k.from, dx, dy);
                       move(k.to, dx, dy);
                       // The control point moves along with the ends, which keeps the curve's
                       // form.
                       if (k.ctrl) move(*k.ctrl, dx, dy);
                   },
                   [&](Line& k) {
                       move(k.from, dx, dy);
                       move(k.to, dx, dy);
                   },
                   [&](Pen& k) {
                       for (auto& p : k.points) move(p, dx, dy);
                   },
                   [&](Highlighter& k) {
                       for (auto& p : k.points) move(p, dx, dy);
                   },
                   [&](Text& k) { move(k.pos, dx, dy); },
                   [&](Step& k) { move(k.center, dx, dy); },
                   [&](Magnifier& k) { move(k.dest, dx, dy); },
                   [&](Callout& k) {
                       move(k.rect, dx, dy);
                       move(k.tail, dx, dy);
                   },
                   // Every other kind is a rectangle.
                   [&](auto& k) { move(k.rect, dx, dy); },
               },
               v_);
}

uint64_t Doc::push(ShapeKind kind, Style style) {
    const uint64_t id = next_id;
    // The counter advances before the append, so an id is used up even if push_back throws.
    next_id = id + 1;  // unsigned: wraps at 2^64
    shapes.push_back(Shape{id, std::move(kind), std::move(style)});
    return id;
}

// Gaps are not filled: steps 1, 4 and 2 give 5.
uint32_t Doc::next_step_number() const {
    std::optional<uint32_t> largest;
    for (const auto& s : shapes)
        if (const auto* step = s.kind.get_if<ShapeKind::Step>())
            largest = std::max(largest.value_or(0), step->n);
    return largest ? *largest + 1u : 1u;  // unsigned: wraps at 2^32
}

std::optional<RectF> highlighter_bounds(const ShapeKind& kind, float width) {
    const auto* stroke = kind.get_if<ShapeKind::Highlighter>();
    if (!stroke) return std::nullopt;
    // The zeros below are placeholders until the first finite point replaces them; without this
    // flag the origin would count as part of the stroke.
    bool any = false;
    float minx = 0, miny = 0, maxx = 0, maxy = 0;
    for (const PtF& p : stroke->points) {
        // One bad coordinate drops the whole point, so {NaN, 5} does not stretch the box down to
        // 5.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (!any) {
            minx = maxx = p.x;
            miny = maxy = p.y;
            any = true;
        } else {
            minx = std::min(minx, p.x);
            maxx = std::max(maxx, p.x);
            miny = std::min(miny, p.y);
            maxy = std::max(maxy, p.y);
        }
    }
    if (!any) return std::nullopt;
    // The half width is at least 0.5, also for a NaN or infinite width. Points (0, 0) and (10, 4)
    // with width 4 give half 2 and the box {-2, -2, 14, 8}.
    const float half = std::isfinite(width) ? std::max(width, 1.0f) * 0.5f : 0.5f;
    return RectF{minx - half, miny - half, maxx - minx + 2 * half, maxy - miny + 2 * half};
}

}  // namespace qm::annotate
