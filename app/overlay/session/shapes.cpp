// Shape geometry of the overlay: bounds, text boxes, handles, picking and rubber-band selection.
#include "app/overlay/session/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/annotate/draw_text.hpp"
#include "core/annotate/geometry.hpp"

namespace qm::overlay::shapes {

// A NaN loses to a number on either side, so nmin(NaN, 3) is 3; the result is NaN only when both
// are. std::min alone would let the argument order decide.
float nmin(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float nmax(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Joins by corners and expects sizes that are not negative. A rectangle without area still counts
// as a point: {0, 0, 10, 10} with {20, 5, 0, 0} gives {0, 0, 20, 10}.
RectF unite(RectF a, RectF b) {
    const float x0 = nmin(a.x, b.x), y0 = nmin(a.y, b.y);
    const float x1 = nmax(a.x + a.w, b.x + b.w), y1 = nmax(a.y + a.h, b.y + b.h);
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

float seg_distance(PtF p, PtF a, PtF b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    // A segment of almost no length is treated as the point a, which keeps the division below away
    // from zero.
    if (len2 <= std::numeric_limits<float>::epsilon()) return std::hypot(p.x - a.x, p.y - a.y);
    // t is the place of the foot of the perpendicular along the segment, held to its ends. For a =
    // (0, 0) and b = (10, 0), the point (5, 3) gives t = 0.5 and distance 3; (13, 4) gives 1.3,
    // held to 1, and distance 5.
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

RectF points_box(const std::vector<PtF>& pts) {
    if (pts.empty()) return RectF{};
    float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const PtF& p : pts) {
        x0 = nmin(x0, p.x);
        y0 = nmin(y0, p.y);
        x1 = nmax(x1, p.x);
        y1 = nmax(y1, p.y);
    }
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

namespace {

RectF span(const std::vector<PtF>& pts) { return points_box(pts); }

RectF grow(RectF r, float g) { return RectF{r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g}; }
RectF norm(RectF r) { return r.normalized(); }

// The edges count as inside. A negative width or height would match wrongly, so callers normalize
// a stored rectangle first.
bool inside(RectF r, PtF p, float g) {
    return p.x >= r.x - g && p.y >= r.y - g && p.x <= r.x + r.w + g && p.y <= r.y + r.h + g;
}

// Inside r grown by g and not inside r shrunk by g (the whole grown rectangle when the shrunk
// one has no area).
bool on_band(RectF r, PtF p, float g) {
    if (!inside(r, p, g)) return false;
    // For r = {0, 0, 100, 50} and g = 5 the hollow is {5, 5, 90, 40}: (3, 25) is on the band, (50,
    // 25) is not. A rectangle 8 wide leaves no hollow, and then a hit anywhere in it counts.
    const float iw = r.w - 2 * g, ih = r.h - 2 * g;
    if (iw <= 0 || ih <= 0) return true;
    const RectF in{r.x + g, r.y + g, iw, ih};
    return !inside(in, p, 0);
}

bool in_ellipse(PtF c, float rx, float ry, PtF p) {
    if (rx <= 0 || ry <= 0) return false;
    const float u = (p.x - c.x) / rx, v = (p.y - c.y) / ry;
    return u * u + v * v <= 1;
}

float polyline_distance(const std::vector<PtF>& pts, PtF p) {
    // Infinity fails the comparison with a finite tolerance, so a stroke without points is not
    // picked.
    if (pts.empty()) return std::numeric_limits<float>::infinity();
    if (pts.size() == 1) return std::hypot(p.x - pts[0].x, p.y - pts[0].y);
    float best = std::numeric_limits<float>::infinity();
    // best is the first argument of std::min on purpose: a NaN distance then fails the comparison
    // and leaves best as it was.
    for (std::size_t i = 1; i < pts.size(); ++i) best = std::min(best, seg_distance(p, pts[i - 1], pts[i]));
    return best;
}

// Clockwise from the top left: even indices are corners, odd ones the middles of the sides, 4 is
// the bottom right. These numbers become ShapeHandle::index and the result of rect_handle_at, so
// the order must not change.
std::array<PtF, 8> rect_points(RectF r) {
    return {PtF{r.x, r.y}, PtF{r.x + r.w / 2, r.y}, PtF{r.x + r.w, r.y}, PtF{r.x + r.w, r.y + r.h / 2},
            PtF{r.x + r.w, r.y + r.h}, PtF{r.x + r.w / 2, r.y + r.h}, PtF{r.x, r.y + r.h}, PtF{r.x, r.y + r.h / 2}};
}

void add_rect_handles(std::vector<ShapeHandle>& out, RectF r, HandleGroup g) {
    const auto pts = rect_points(r);
    for (uint8_t i = 0; i < 8; ++i) out.push_back({g, i, pts[i]});
}

}  // namespace

RectF text_layout(PtF pos, std::string_view text, float size, bool bold, std::optional<float> wrap,
                  const fonts::Fonts& fonts) {
    const float lh = 1.25f * size;
    if (!wrap) {
        // Empty text still gets a box that can be seen and hit: 12 x 25 at size 20.
        if (text.empty()) return RectF{pos.x, pos.y, std::max(0.6f * size, 4.0f), std::max(lh, size)};
        float widest = 0;
        std::size_t lines = 0, start = 0;
        // A newline at the end opens one more, empty line, so "ab\n" at size 20 is two lines and
        // 50 high.
        while (true) {
            const std::size_t nl = text.find('\n', start);
            const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            widest = std::max(widest, fonts.text_width(line, size, bold));
            ++lines;
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        return RectF{pos.x, pos.y, std::max(widest, 4.0f), std::max(float(lines) * lh, size)};
    }
    const auto lines = annotate::wrap_text(text, *wrap, size, bold, fonts);
    float widest = 0;
    for (const auto& [a, b] : lines)
        if (b > a) widest = std::max(widest, fonts.text_width(text.substr(a, b - a), size, bold));
    // Wrapped text takes at least the full wrap width even when its lines are shorter, and no
    // lines at all still count as one. A NaN wrap width drops out through nmax.
    return RectF{pos.x, pos.y, nmax(nmax(widest, *wrap), 4.0f), float(std::max<std::size_t>(1, lines.size())) * lh};
}

RectF shape_bounds(const Shape& shape, const fonts::Fonts& fonts) {
    // A NaN width counts as 0; otherwise it would spread into the whole box.
    const float s = std::isnan(shape.style.width) ? 0.0f : shape.style.width;
    const float hw = s / 2;
    const ShapeKind& k = shape.kind;
    if (const auto* a = k.get_if<ShapeKind::Arrow>()) {
        RectF out = grow(span(annotate::arrow_path(a->from, a->to, a->ctrl)), hw);
        // The head can reach beyond the stroke, so its corners are joined in with a quarter of the
        // width as margin. Without a geometry the box is that of the path alone.
        if (const auto g = annotate::arrow_geometry(a->from, a->to, a->ctrl, s, a->head, a->double_))
            for (const auto& h : g->heads) out = unite(out, grow(span({h.tip, h.corner_a, h.corner_b}), s / 4));
        return out;
    }
    if (const auto* l = k.get_if<ShapeKind::Line>()) return grow(span({l->from, l->to}), hw);
    if (const auto* r = k.get_if<ShapeKind::Rect>()) return grow(norm(r->rect), hw);
    if (const auto* e = k.get_if<ShapeKind::Ellipse>()) return grow(norm(e->rect), hw);
    if (const auto* p = k.get_if<ShapeKind::Pen>()) return grow(span(p->points), hw);
    if (const auto* p = k.get_if<ShapeKind::Highlighter>()) return grow(span(p->points), hw);
    if (const auto* t = k.get_if<ShapeKind::Text>()) {
        const RectF b = text_layout(t->pos, t->text, t->size, t->bold, t->width, fonts);
        if (!t->background) return b;
        // The plate adds 0.4 of the text size left and right and 0.2 above and below: at size 20 a
        // 100 x 25 box becomes 116 x 33.
        return RectF{b.x - 0.4f * t->size, b.y - 0.2f * t->size, b.w + 0.8f * t->size, b.h + 0.4f * t->size};
    }
    if (const auto* st = k.get_if<ShapeKind::Step>())
        return RectF{st->center.x - st->radius, st->center.y - st->radius, 2 * st->radius, 2 * st->radius};
    if (const auto* m = k.get_if<ShapeKind::Magnifier>()) return unite(norm(m->source), norm(m->dest));
    if (const auto* c = k.get_if<ShapeKind::Callout>()) return unite(norm(c->rect), RectF{c->tail.x, c->tail.y, 0, 0});
    // Takes the remaining kinds that have a `rect` member. A kind without one gets an empty box at
    // the origin, so a new kind of that sort needs its own branch above.
    return std::visit(
        [](const auto& v) -> RectF {
            if constexpr (requires { v.rect; }) return v.rect.normalized();
            return RectF{};
        },
        k.variant());
}

std::optional<RectF> union_bounds(const std::vector<Shape>& shapes, const std::vector<uint64_t>& ids,
                                  const fonts::Fonts& fonts) {
    // Starts as no value rather than an empty rectangle, which would pull the origin into the
    // union. Ids that match no shape are ignored, and nothing matched returns no value.
    std::optional<RectF> out;
    for (const Shape& s : shapes) {
        if (std::find(ids.begin(), ids.end(), s.id) == ids.end()) continue;
        const RectF b = shape_bounds(s, fonts);
        out = out ? unite(*out, b) : b;
    }
    return out;
}

std::vector<uint64_t> ids_in_rect(const std::vector<Shape>& shapes, RectF r, const fonts::Fonts& fonts) {
    std::vector<uint64_t> out;
    for (const Shape& s : shapes) {
        const RectF b = shape_bounds(s, fonts);
        // Touching is enough: a band that ends at x = 50 takes a box that starts at 50. The test
        // uses the bounding box, so a band within the hollow of an unfilled rectangle selects it
        // too. r must have a size that is not negative.
        if (r.x + r.w >= b.x && r.x <= b.x + b.w && r.y + r.h >= b.y && r.y <= b.y + b.h) out.push_back(s.id);
    }
    return out;
}

// Returns copies in document order, whatever the order of ids, so the stacking among them is kept.
std::vector<Shape> selected_shapes(const std::vector<Shape>& shapes, const std::vector<uint64_t>& ids) {
    std::vector<Shape> out;
    for (const Shape& s : shapes)
        if (std::find(ids.begin(), ids.end(), s.id) != ids.end()) out.push_back(s);
    return out;
}

std::vector<ShapeHandle> handles(const Shape& shape, const fonts::Fonts& fonts) {
    std::vector<ShapeHandle> out;
    const ShapeKind& k = shape.kind;
    if (const auto* a = k.get_if<ShapeKind::Arrow>()) {
        out.push_back({HandleGroup::Start, 0, a->from});
        out.push_back({HandleGroup::End, 0, a->to});
        // The point halfway along a quadratic curve, a quarter of each end plus half the control
        // point. For (0, 0), (100, 0) and control (50, 40) it is (50, 20), so the handle lies on
        // the arrow and not on the control point.
        const PtF mid = a->ctrl ? PtF{(a->from.x + a->to.x + 2 * a->ctrl->x) / 4, (a->from.y + a->to.y + 2 * a->ctrl->y) / 4}
                                : PtF{(a->from.x + a->to.x) / 2, (a->from.y + a->to.y) / 2};
        out.push_back({HandleGroup::Curve, 0, mid});
    } else if (const auto* l = k.get_if<ShapeKind::Line>()) {
        out.push_back({HandleGroup::Start, 0, l->from});
        out.push_back({HandleGroup::End, 0, l->to});
    } else if (k.is<ShapeKind::Text>()) {
        const auto pts = rect_points(shape_bounds(shape, fonts));
        // The points come from the bounds with the plate's margin, and they keep their rect_points
        // numbers although only three are offered.
        out.push_back({HandleGroup::Main, 4, pts[4]});
        out.push_back({HandleGroup::Main, 3, pts[3]});
        out.push_back({HandleGroup::Main, 7, pts[7]});
    } else if (const auto* st = k.get_if<ShapeKind::Step>()) {
        out.push_back({HandleGroup::Main, 3, PtF{st->center.x + st->radius, st->center.y}});
    } else if (const auto* m = k.get_if<ShapeKind::Magnifier>()) {
        add_rect_handles(out, m->dest, HandleGroup::Main);
        // Added after the lens handles, so where two coincide nearest_handle gives the source's.
        add_rect_handles(out, m->source, HandleGroup::Source);
    } else if (const auto* c = k.get_if<ShapeKind::Callout>()) {
        add_rect_handles(out, c->rect, HandleGroup::Main);
        out.push_back({HandleGroup::Tail, 0, c->tail});
    } else if (k.is<ShapeKind::Cursor>() || k.is<ShapeKind::Image>()) {
        const RectF r = k.is<ShapeKind::Cursor>() ? k.get_if<ShapeKind::Cursor>()->rect : k.get_if<ShapeKind::Image>()->rect;
        const auto pts = rect_points(r);
        for (uint8_t i : {0, 2, 4, 6}) out.push_back({HandleGroup::Main, i, pts[i]});
    } else if (const auto* p = k.get_if<ShapeKind::Pen>()) {
        // Built from the points alone, so the handles sit half a stroke inside shape_bounds.
        add_rect_handles(out, span(p->points), HandleGroup::Main);
    } else if (const auto* h = k.get_if<ShapeKind::Highlighter>()) {
        add_rect_handles(out, span(h->points), HandleGroup::Main);
    } else {
        std::visit(
            [&](const auto& v) {
                if constexpr (requires { v.rect; }) add_rect_handles(out, v.rect, HandleGroup::Main);
            },
            k.variant());
    }
    return out;
}

namespace {

bool hit(const Shape& shape, PtF p, float t, const fonts::Fonts& fonts) {
    const float s = std::isnan(shape.style.width) ? 0.0f : shape.style.width;
    // Reach from the middle of the outline: half the stroke plus the pick tolerance.
    const float a = s / 2 + t;
    const bool filled = shape.style.fill.has_value();
    const ShapeKind& k = shape.kind;
    if (const auto* ar = k.get_if<ShapeKind::Arrow>()) {
        if (polyline_distance(annotate::arrow_path(ar->from, ar->to, ar->ctrl), p) <= s / 2 + t + 1) return true;
        // A disc round the tip makes the head easier to hit than the shaft. With width 4 and
        // tolerance 3 the shaft reaches 6 and the disc 13.
        return std::hypot(p.x - ar->to.x, p.y - ar->to.y) <= 1.5f * s + t + 4;
    }
    if (const auto* l = k.get_if<ShapeKind::Line>()) return seg_distance(p, l->from, l->to) <= s / 2 + t + 1;
    if (const auto* r = k.get_if<ShapeKind::Rect>()) {
        const RectF rr = r->rect.normalized();
        // An unfilled rectangle is hit on its outline only, so a click in its hollow can reach a
        // shape beneath.
        return filled ? inside(rr, p, a) : on_band(rr, p, a);
    }
    if (const auto* e = k.get_if<ShapeKind::Ellipse>()) {
        const RectF r = e->rect.normalized();
        const PtF c{r.x + r.w / 2, r.y + r.h / 2};
        if (!in_ellipse(c, r.w / 2 + a, r.h / 2 + a, p)) return false;
        if (filled) return true;
        // The outline is the space between two ellipses. For 100 x 60 and a = 5 the outer radii
        // are 55 and 35, the inner 45 and 25. When an inner radius is used up, the whole outer
        // ellipse counts.
        const float irx = r.w / 2 - a, iry = r.h / 2 - a;
        if (irx <= 0 || iry <= 0) return true;
        return !in_ellipse(c, irx, iry, p);
    }
    if (const auto* pen = k.get_if<ShapeKind::Pen>()) return polyline_distance(pen->points, p) <= s / 2 + t;
    if (const auto* hl = k.get_if<ShapeKind::Highlighter>()) return polyline_distance(hl->points, p) <= s / 2 + t;
    if (k.is<ShapeKind::Text>()) return inside(shape_bounds(shape, fonts), p, t);
    if (const auto* st = k.get_if<ShapeKind::Step>()) return std::hypot(p.x - st->center.x, p.y - st->center.y) <= st->radius + t;
    if (const auto* m = k.get_if<ShapeKind::Magnifier>()) {
        const RectF d = m->dest.normalized();
        if (m->circular) {
            if (in_ellipse(PtF{d.x + d.w / 2, d.y + d.h / 2}, d.w / 2 + t, d.h / 2 + t, p)) return true;
        } else if (inside(d, p, t)) {
            return true;
        }
        // Only the border of the source area reacts, so shapes within it can still be picked.
        return on_band(m->source.normalized(), p, 2 + t);
    }
    if (const auto* c = k.get_if<ShapeKind::Callout>()) {
        const RectF r = c->rect.normalized();
        if (inside(r, p, t)) return true;
        // The point of the box closest to the tail tip, where the pointer strip begins: for {0, 0,
        // 100, 50} and a tail at (150, 80) it is (100, 50). std::clamp needs ordered limits, which
        // the normalized rectangle gives.
        const PtF near{std::clamp(c->tail.x, r.x, r.x + r.w), std::clamp(c->tail.y, r.y, r.y + r.h)};
        return seg_distance(p, near, c->tail) <= 8 + t;
    }
    if (const auto* sp = k.get_if<ShapeKind::Spotlight>()) return on_band(sp->rect.normalized(), p, 4 + t);
    return std::visit(
        [&](const auto& v) -> bool {
            if constexpr (requires { v.rect; }) return inside(v.rect.normalized(), p, t);
            return false;
        },
        k.variant());
}

}  // namespace

// Goes from the last shape to the first, so where shapes overlap the later one wins.
std::optional<uint64_t> pick(const std::vector<Shape>& shapes, PtF p, float tolerance, const fonts::Fonts& fonts) {
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
        if (hit(*it, p, tolerance, fonts)) return it->id;
    return std::nullopt;
}

std::optional<ShapeHandle> nearest_handle(const std::vector<ShapeHandle>& handles, PtF p, float tolerance) {
    std::optional<ShapeHandle> best;
    float best_d = 0;
    for (const ShapeHandle& h : handles) {
        const float d = std::hypot(h.pos.x - p.x, h.pos.y - p.y);
        if (d <= tolerance && (!best || d <= best_d)) {
            best = h;
            best_d = d;
        }
    }
    return best;
}

// Returns 8 for no handle, so check before using the result as an index. A later point has to be
// closer by more than 0.001, so in a near tie the lower index stays, the reverse of
// nearest_handle.
uint8_t rect_handle_at(RectF rect, PtF p, float tolerance) {
    const auto pts = rect_points(rect);
    uint8_t best = 8;
    float best_d = 0;
    for (uint8_t i = 0; i < 8; ++i) {
        const float d = std::hypot(p.x - pts[i].x, p.y - pts[i].y);
        // Written as a negation so that a NaN distance is skipped too.
        if (!(d <= tolerance)) continue;
        if (best == 8 || d < best_d - 0.001f) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Kinds other than text and callout are left as they are.
void set_text(ShapeKind& kind, std::string_view text) {
    if (auto* t = kind.get_if<ShapeKind::Text>()) t->text = std::string(text);
    else if (auto* c = kind.get_if<ShapeKind::Callout>()) c->text = std::string(text);
}

}  // namespace qm::overlay::shapes
