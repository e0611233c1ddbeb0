// Shapes made from a drag and shapes changed by a handle, the snap guides and the measure
// tool's edge search.
#include <algorithm>
#include <cmath>

#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"
#include "core/annotate/geometry.hpp"

namespace qm::overlay::shapes {

namespace {

// One eighth of a turn. Dividing an angle by it, rounding and multiplying back gives the nearest
// multiple of 45 degrees: 0.87 / 0.785 is 1.11, which rounds to 1 and so to 45 degrees.
constexpr float kQuarterPi = 0.7853982f;

// Zero counts as positive, so a square drawn with no movement along one axis still grows right or
// down instead of collapsing.
float sign_of(float v) { return std::signbit(v) ? -1.0f : 1.0f; }

// Accepts the corners in any order and gives sizes that are not negative: (50, 40) and (10, 60)
// make x 10, y 40, w 40, h 20.
RectF norm2(PtF a, PtF b) { return RectF{nmin(a.x, b.x), nmin(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)}; }

// The tools for which Shift makes the dragged rectangle a square. Arrow and Line use Shift for the
// angle instead.
bool is_box_tool(Tool t) {
    switch (t) {
        case Tool::Rect: case Tool::Ellipse: case Tool::Blur: case Tool::Pixelate: case Tool::Redact:
        case Tool::Callout: case Tool::Spotlight:
            return true;
        default:
            return false;
    }
}

// Keeps the top left corner, so a rectangle that is too small grows right and down.
RectF min_size(RectF r, float m) {
    r.w = std::max(r.w, m);
    r.h = std::max(r.h, m);
    return r;
}

// Scales a cursor or image shape's rectangle from the corner opposite handle `index`.
void scale_corner(RectF& rect, uint8_t index, PtF p, float iw, float ih, float lo, float hi) {
    // Odd indices are the edge handles, which cannot keep the proportions. An image without width
    // or height would be divided by below.
    if (index % 2 != 0 || iw <= 0 || ih <= 0) return;
    const bool left = index == 0 || index == 6, top = index == 0 || index == 2;
    // The corner opposite the handle stays fixed, and the distances below are measured from it.
    const float ax = left ? rect.x + rect.w : rect.x, ay = top ? rect.y + rect.h : rect.y;
    const float sx = left ? -1.0f : 1.0f, sy = top ? -1.0f : 1.0f;
    // The larger factor wins, so the rectangle reaches the pointer on at least one axis. For a 100
    // x 50 image, a pointer 150 across and 50 down gives max(1.5, 1.0) = 1.5, hence 150 x 75. A
    // pointer beyond the fixed corner counts as 0 and ends at the lower limit.
    float s = nmax(std::max(sx * (p.x - ax), 0.0f) / iw, std::max(sy * (p.y - ay), 0.0f) / ih);
    // std::clamp would pass a NaN through, so it is replaced by the lower limit first.
    s = std::clamp(std::isnan(s) ? lo : s, lo, hi);
    rect.w = iw * s;
    rect.h = ih * s;
    rect.x = left ? ax - iw * s : ax;
    rect.y = top ? ay - ih * s : ay;
}

// Moves an arrow's bend with its chord when an end moves.
void follow_chord(annotate::kinds::Arrow& a, PtF from2, PtF to2) {
    // A straight arrow has no control point; only its ends are replaced.
    if (a.ctrl) {
        const float ox = a.to.x - a.from.x, oy = a.to.y - a.from.y;
        const float nx = to2.x - from2.x, ny = to2.y - from2.y;
        const float o2 = ox * ox + oy * oy;
        // A chord of almost no length has no direction to turn from and would be divided by, so
        // the bend just moves along with the start.
        if (o2 < 1e-6f) {
            a.ctrl = PtF{a.ctrl->x + from2.x - a.from.x, a.ctrl->y + from2.y - a.from.y};
        } else {
            // (n / o) as a complex number times (ctrl − from).
            const float rx = (nx * ox + ny * oy) / o2, ry = (ny * ox - nx * oy) / o2;
            // Turns and scales the bend with the chord, so the arrow keeps its form. With the
            // start at (0, 0), the end going from (10, 0) to (0, 10) moves a bend at (5, 5) to
            // (-5, 5).
            const float cx = a.ctrl->x - a.from.x, cy = a.ctrl->y - a.from.y;
            a.ctrl = PtF{from2.x + rx * cx - ry * cy, from2.y + rx * cy + ry * cx};
        }
    }
    // The ends are stored last because the code above needs the old chord.
    a.from = from2;
    a.to = to2;
}

}  // namespace

// Adapts the current style to a tool and leaves the base style untouched, so these changes do not
// carry over to the next tool.
Style new_shape_style(Tool tool, const Style& base) {
    Style s = base;
    switch (tool) {
        case Tool::Highlighter:
            s.color[3] = 153;
            // Four times the chosen width but at least 14: width 3 gives 14, width 5 gives 20.
            s.width = std::max(4 * s.width, 14.0f);
            s.shadow = false;
            break;
        case Tool::Blur: case Tool::Pixelate: case Tool::Redact: case Tool::Magnifier: case Tool::Spotlight:
            s.shadow = false;
            break;
        case Tool::Callout:
            s.color[3] = 255;
            // Must follow the alpha change, so that the fill is opaque as well.
            s.fill = s.color;
            break;
        default:
            break;
    }
    return s;
}

// Shows the source at twice its size, centred on c. Each side is clamped by itself, so extreme
// sources lose their proportions: 20 x 300 becomes 48 x 400.
ShapeKind::Magnifier placed_magnifier(RectF s, PtF c) {
    const float w = std::clamp(2 * s.w, 48.0f, 400.0f), h = std::clamp(2 * s.h, 48.0f, 400.0f);
    return ShapeKind::Magnifier{s, RectF{c.x - w / 2, c.y - h / 2, w, h}, true};
}

// Returns nothing when the drag is too short for the tool or the tool does not create its shape
// here. The shape carries no id; the caller receives only its kind and style.
std::optional<std::pair<ShapeKind, Style>> shape_from_drag(Tool tool, PtF start, PtF end, bool shift,
                                                           const DrawSettings& settings) {
    const float dx = end.x - start.x, dy = end.y - start.y;
    // Both axes must be short. A 30 x 1 drag is a valid line, but the box tools refuse it through
    // the test on r.
    const bool small = std::fabs(dx) < 2 && std::fabs(dy) < 2;
    RectF r = norm2(start, end);
    if (shift && is_box_tool(tool)) {
        // The longer side sets the square, which grows from the start towards the pointer: a drag
        // from (0, 0) to (30, -10) gives x 0, y -30, w 30, h 30.
        const float side = std::max(std::fabs(dx), std::fabs(dy));
        r = norm2(start, PtF{start.x + side * sign_of(dx), start.y + side * sign_of(dy)});
    }
    if (shift && (tool == Tool::Arrow || tool == Tool::Line) && !small) {
        // Keeps the drag's length and turns only its direction, so the end may leave the pointer.
        const float len = std::hypot(dx, dy);
        if (len >= 0.001f) {
            const float th = std::round(std::atan2(dy, dx) / kQuarterPi) * kQuarterPi;
            end = PtF{start.x + len * std::cos(th), start.y + len * std::sin(th)};
        }
    }
    const Style style = new_shape_style(tool, settings.style);
    // Tested after the Shift adjustment: a 30 x 1 drag with Shift is already 30 x 30 here and
    // passes.
    const bool too_small_box = small || r.w < 2 || r.h < 2;
    switch (tool) {
        case Tool::Arrow:
            if (small) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Arrow{start, end, std::nullopt, settings.double_, settings.head}}, style};
        case Tool::Line:
            if (small) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Line{start, end}}, style};
        case Tool::Rect:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Rect{r, 3.0f}}, style};
        case Tool::Ellipse:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Ellipse{r}}, style};
        case Tool::Blur:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Blur{r, std::max(settings.blur_radius, 1.0f)}}, style};
        case Tool::Pixelate:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Pixelate{r, std::max<uint32_t>(settings.pixelate_block, 2)}}, style};
        case Tool::Redact:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Redact{r}}, style};
        case Tool::Spotlight:
            if (too_small_box) return std::nullopt;
            return std::pair{ShapeKind{ShapeKind::Spotlight{r, 0.6f}}, style};
        case Tool::Callout: {
            // A plain click is enough for a callout and puts a box of default size with its top
            // left corner there. A thin drag is widened to 2 instead of being refused.
            RectF box = small ? RectF{start.x, start.y, 160, 56} : r;
            box = min_size(box, 2);
            // The tail starts a quarter of the way along the box and below it, by 0.6 of its
            // height or at least 16. A 160 x 56 box at the origin gets its tail at (40, 89.6).
            const PtF tail{box.x + 0.25f * box.w, box.y + box.h + std::max(0.6f * box.h, 16.0f)};
            return std::pair{ShapeKind{ShapeKind::Callout{box, tail, "", settings.text_size}}, style};
        }
        default:
            return std::nullopt;
    }
}

// Handles are numbered clockwise from the top left corner: 0, 2, 4 and 6 are corners, 1 top, 3
// right, 5 bottom, 7 left. The opposite side or corner stays fixed.
RectF resize_rect(RectF rect, uint8_t i, PtF p, bool square) {
    const bool left = i == 0 || i == 6 || i == 7, top = i == 0 || i == 1 || i == 2;
    const float ax = left ? rect.x + rect.w : rect.x, ay = top ? rect.y + rect.h : rect.y;
    RectF out = rect;
    // The top and bottom handles leave the horizontal extent alone, just as the left and right
    // ones leave the vertical extent alone below.
    if (i != 1 && i != 5) {
        // Ordering the two values lets the pointer cross the fixed side: with x 10 and w 20, the
        // left handle dragged to 50 gives x 30, w 20, not a negative width.
        out.x = std::min(p.x, ax);
        out.w = std::max(p.x, ax) - out.x;
    }
    if (i != 3 && i != 7) {
        out.y = std::min(p.y, ay);
        out.h = std::max(p.y, ay) - out.y;
    }
    if (!square) return out;
    // An edge handle sets one side only; the other is made equal and stays centred on the old
    // middle.
    if (i == 1 || i == 5) {
        out.w = out.h;
        out.x = rect.x + rect.w / 2 - out.w / 2;
    } else if (i == 3 || i == 7) {
        out.h = out.w;
        out.y = rect.y + rect.h / 2 - out.h / 2;
    } else {
        // A corner handle takes the longer distance for both sides and extends from the fixed
        // corner to whichever side the pointer is on.
        const float side = std::max(std::fabs(p.x - ax), std::fabs(p.y - ay));
        const float ex = ax + side * (ax > p.x ? -1.0f : 1.0f), ey = ay + side * (ay > p.y ? -1.0f : 1.0f);
        out = RectF{std::min(ax, ex), std::min(ay, ey), side, side};
    }
    return out;
}

// Carries points from one box to another, keeping their relative places. A perfectly flat stroke
// has no extent to scale by on that axis, so it uses factor 1 there and only moves.
void map_points(std::vector<PtF>& points, RectF from, RectF to) {
    const float sx = std::fabs(from.w) > 0.001f ? to.w / from.w : 1.0f;
    const float sy = std::fabs(from.h) > 0.001f ? to.h / from.h : 1.0f;
    for (PtF& p : points) p = PtF{(p.x - from.x) * sx + to.x, (p.y - from.y) * sy + to.y};
}

// Turns p around the anchor to the nearest multiple of 45 degrees and keeps its distance. The
// measure tool's function of the same name projects and rounds to whole pixels instead.
PtF snap_angle(PtF anchor, PtF p) {
    const float dx = p.x - anchor.x, dy = p.y - anchor.y, len = std::hypot(dx, dy);
    if (len < 0.001f) return p;
    const float th = std::round(std::atan2(dy, dx) / kQuarterPi) * kQuarterPi;
    return PtF{anchor.x + len * std::cos(th), anchor.y + len * std::sin(th)};
}

// Drops p onto the line that crosses the middle of a-b at a right angle, which makes a bend
// symmetric. For a (0, 0), b (10, 0) and p (8, 6) the result is (5, 6). Without a usable direction
// p is returned as it is.
PtF project_on_bisector(PtF a, PtF b, PtF p) {
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len < 0.001f) return p;
    const PtF m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const float nx = -dy / len, ny = dx / len;
    const float d = (p.x - m.x) * nx + (p.y - m.y) * ny;
    return PtF{m.x + d * nx, m.y + d * ny};
}

// Works on a copy and leaves the document alone, so the caller decides whether to store the
// result. An unknown id gives nothing; a handle group that the kind does not have gives the shape
// unchanged.
std::optional<Shape> drag_handle(const Doc& doc, uint64_t id, HandleGroup group, uint8_t index, PtF p, bool shift,
                                 const fonts::Fonts& fonts) {
    const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
    if (it == doc.shapes.end()) return std::nullopt;
    Shape out = *it;
    ShapeKind& k = out.kind;
    // The minimum is applied after resizing, so a box dragged onto its fixed side keeps 2 pixels
    // and can be grabbed again.
    const auto box = [&](RectF& r) { r = min_size(resize_rect(r, index, p, shift), 2); };
    if (auto* a = k.get_if<ShapeKind::Arrow>()) {
        // The opposite end is the anchor for the angle, and the bend follows through follow_chord.
        if (group == HandleGroup::Start) follow_chord(*a, shift ? snap_angle(a->to, p) : p, a->to);
        else if (group == HandleGroup::End) follow_chord(*a, a->from, shift ? snap_angle(a->from, p) : p);
        else if (group == HandleGroup::Curve) {
            const PtF q = shift ? project_on_bisector(a->from, a->to, p) : p;
            const PtF m{(a->from.x + a->to.x) / 2, (a->from.y + a->to.y) / 2};
            // A quadratic curve's midpoint lies halfway between the chord's middle and the control
            // point, so 2q - m puts it at q: middle (50, 0) and q (50, 20) give a control point of
            // (50, 40). Within 4 of the middle the arrow becomes straight again.
            if (std::hypot(q.x - m.x, q.y - m.y) > 4) a->ctrl = PtF{2 * q.x - m.x, 2 * q.y - m.y};
            else a->ctrl.reset();
        }
    } else if (auto* l = k.get_if<ShapeKind::Line>()) {
        if (group == HandleGroup::Start) l->from = shift ? snap_angle(l->to, p) : p;
        else if (group == HandleGroup::End) l->to = shift ? snap_angle(l->from, p) : p;
    } else if (auto* m = k.get_if<ShapeKind::Magnifier>()) {
        if (group == HandleGroup::Main) box(m->dest);
        else if (group == HandleGroup::Source) box(m->source);
    } else if (auto* c = k.get_if<ShapeKind::Callout>()) {
        if (group == HandleGroup::Main) box(c->rect);
        else if (group == HandleGroup::Tail) c->tail = p;
    } else if (auto* pen = k.get_if<ShapeKind::Pen>()) {
        if (group == HandleGroup::Main) {
            // A stroke has no rectangle of its own, so the box around its points is resized and
            // the points are mapped into it.
            const RectF old = points_box(pen->points);
            map_points(pen->points, old, resize_rect(old, index, p, shift));
        }
    } else if (auto* hl = k.get_if<ShapeKind::Highlighter>()) {
        if (group == HandleGroup::Main) {
            const RectF old = points_box(hl->points);
            map_points(hl->points, old, resize_rect(old, index, p, shift));
        }
    } else if (auto* t = k.get_if<ShapeKind::Text>()) {
        if (group == HandleGroup::Main) {
            // With a background, the handles sit outside the text by this padding, so it is taken
            // off the pointer's position: 8 for size 20.
            const float pad = t->background ? 0.4f * t->size : 0.0f;
            if (index == 4) {
                const RectF b = shape_bounds(*it, fonts);
                // Scales the font by the height asked for over the present height: size 20 with
                // bounds 30 high and the pointer 60 below their top gives 40. Almost flat bounds
                // are skipped because they are the divisor.
                if (b.h > 1) t->size = std::clamp(t->size * std::max(p.y - b.y, 4.0f) / b.h, 8.0f, 400.0f);
            } else if (index == 3) {
                t->width = std::max(p.x - pad - t->pos.x, 16.0f);
            } else if (index == 7) {
                // The right edge is read from the layout before the position changes, then kept
                // while the left side moves. Stopping 16 short of it keeps the width at 16 or
                // more.
                const RectF tl = text_layout(t->pos, t->text, t->size, t->bold, t->width, fonts);
                const float r = tl.x + tl.w;
                const float x2 = std::min(p.x + pad, r - 16);
                t->pos.x = x2;
                t->width = r - x2;
            }
        }
    } else if (auto* st = k.get_if<ShapeKind::Step>()) {
        if (group == HandleGroup::Main) st->radius = std::clamp(std::hypot(p.x - st->center.x, p.y - st->center.y), 6.0f, 120.0f);
    } else if (auto* cur = k.get_if<ShapeKind::Cursor>()) {
        if (group == HandleGroup::Main) scale_corner(cur->rect, index, p, float(cur->image.width()), float(cur->image.height()), 0.25f, 8.0f);
    } else if (auto* im = k.get_if<ShapeKind::Image>()) {
        if (group == HandleGroup::Main) {
            const float iw = float(im->image.width()), ih = float(im->image.height());
            // The shorter side may shrink to 8 pixels and the longer may grow to four times the
            // document's longer side. A 200 x 100 image in a 1000 x 800 document may scale from
            // 0.08 to 20. The bounds of 1 keep the natural size allowed and the limits in order
            // for std::clamp.
            const float lo = std::min(8 / std::max(std::min(iw, ih), 1.0f), 1.0f);
            const float hi = std::max(4 * float(std::max(doc.base_width, doc.base_height)) / std::max(std::max(iw, ih), 1.0f), 1.0f);
            scale_corner(im->rect, index, p, iw, ih, lo, hi);
        }
    } else if (group == HandleGroup::Main) {
        std::visit(
            [&](auto& v) {
                // Resizes any remaining kind with a rect member; for the others this compiles to
                // nothing, so a new boxed kind needs no branch here.
                if constexpr (requires { v.rect; }) box(v.rect);
            },
            k.variant());
    }
    return out;
}

}  // namespace qm::overlay::shapes

namespace qm::overlay::guides {

using shapes::nmax;
using shapes::nmin;

// The caller excludes the shapes being moved, which would otherwise snap to themselves. The
// document's own rectangle is added at the end, so the list is never empty.
std::vector<RectF> snap_candidates(const annotate::Doc& doc, const std::vector<uint64_t>& excluded,
                                   const fonts::Fonts& fonts) {
    std::vector<RectF> out;
    for (const auto& s : doc.shapes)
        if (std::find(excluded.begin(), excluded.end(), s.id) == excluded.end()) out.push_back(shapes::shape_bounds(s, fonts));
    out.push_back(RectF{0, 0, float(doc.base_width), float(doc.base_height)});
    return out;
}

namespace {

std::array<float, 3> xs(RectF r) { return {r.x, r.x + r.w / 2, r.x + r.w}; }
std::array<float, 3> ys(RectF r) { return {r.y, r.y + r.h / 2, r.y + r.h}; }

// Keeps the smallest signed correction within d. On a tie the earlier one stays, so the order of
// the candidates decides.
void consider(std::optional<float>& best, float c, float d) {
    if (std::fabs(c) <= d && (!best || std::fabs(c) < std::fabs(*best))) best = c;
}

// Adding a correction to a float may miss the target by a rounding error, so an exact comparison
// would lose guides.
bool aligned(float a, float b) { return std::fabs(a - b) < 0.01f; }

}  // namespace

// Finds the candidates that line up with an edge or the middle of r, and makes one guide per
// position, long enough to span r and all of them.
std::vector<Guide> collect(RectF r, const std::vector<RectF>& cands) {
    std::vector<Guide> out;
    for (int axis = 0; axis < 2; ++axis) {
        const auto pos = axis == 0 ? xs(r) : ys(r);
        std::vector<float> done;
        for (float v : pos) {
            // A rectangle without size, as snap_point passes, has three equal positions and would
            // otherwise give the same guide three times.
            if (std::find(done.begin(), done.end(), v) != done.end()) continue;
            done.push_back(v);
            bool any = false;
            float lo = axis == 0 ? r.y : r.x, hi = axis == 0 ? r.y + r.h : r.x + r.w;
            for (const RectF& c : cands) {
                const auto cp = axis == 0 ? xs(c) : ys(c);
                if (!aligned(cp[0], v) && !aligned(cp[1], v) && !aligned(cp[2], v)) continue;
                any = true;
                lo = nmin(lo, axis == 0 ? c.y : c.x);
                hi = nmax(hi, axis == 0 ? c.y + c.h : c.x + c.w);
            }
            if (any) out.push_back(Guide{v, lo, hi, axis == 0});
        }
    }
    return out;
}

// Each axis snaps on its own, to the nearest edge or middle within d.
std::pair<PtF, std::vector<Guide>> snap_point(PtF p, const std::vector<RectF>& cands, float d, bool snap_x,
                                              bool snap_y) {
    std::optional<float> bx, by;
    for (const RectF& c : cands) {
        if (snap_x)
            for (float v : xs(c)) consider(bx, v - p.x, d);
        if (snap_y)
            for (float v : ys(c)) consider(by, v - p.y, d);
    }
    const float dx = bx.value_or(0), dy = by.value_or(0);
    const PtF q{p.x + dx, p.y + dy};
    // A point already exactly on a line has a correction of 0 and therefore shows no guide, unlike
    // in snap_rect.
    const bool sx = snap_x && dx != 0, sy = snap_y && dy != 0;
    std::vector<Guide> out;
    if (sx || sy)
        for (const Guide& g : collect(RectF{q.x, q.y, 0, 0}, cands))
            if ((g.vertical && sx) || (!g.vertical && sy)) out.push_back(g);
    return {q, out};
}

// Compares the three lines of r with the three of each candidate on both axes and returns the
// shift, not the moved rectangle. Guides are collected at the shifted place, even where the shift
// is 0.
RectSnap snap_rect(RectF r, const std::vector<RectF>& cands, float d) {
    if (cands.empty()) return {};
    std::optional<float> bx, by;
    for (const RectF& c : cands) {
        for (float v : xs(c))
            for (float own : xs(r)) consider(bx, v - own, d);
        for (float v : ys(c))
            for (float own : ys(r)) consider(by, v - own, d);
    }
    RectSnap out{bx.value_or(0), by.value_or(0), {}};
    out.guides = collect(RectF{r.x + out.dx, r.y + out.dy, r.w, r.h}, cands);
    return out;
}

std::vector<Guide> near_filter(const std::vector<Guide>& guides, float dx, float dy, RectF f) {
    std::vector<Guide> out;
    for (const Guide& g : guides) {
        const auto pos = g.vertical ? xs(f) : ys(f);
        // A guide stays if its axis was really snapped, or if it still lines up with f.
        const bool keep = (g.vertical ? dx != 0 : dy != 0) || aligned(pos[0], g.pos) || aligned(pos[1], g.pos) ||
                          aligned(pos[2], g.pos);
        if (keep) out.push_back(g);
    }
    return out;
}

}  // namespace qm::overlay::guides

namespace qm::overlay::measure {

namespace {
// The weights add up to 1000, so the result stays within 0 to 255 and white gives exactly 255.
int32_t brightness(const Rgba& img, uint32_t x, uint32_t y) {
    const auto p = img.pixel(x, y);
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

// Steps under 28 are ignored. The strongest step wins; equal ones go to the nearest to the centre,
// and then to the lower position.
std::optional<Edge> search(int32_t lo, int32_t hi, int32_t centre, auto step_at) {
    std::optional<Edge> best;
    for (int32_t v = lo; v <= hi; ++v) {
        const int32_t s = step_at(v);
        if (s < 28) continue;
        if (!best || s > best->strength || (s == best->strength && std::abs(v - centre) < std::abs(best->pos - centre)))
            best = Edge{s, v};
    }
    return best;
}
}  // namespace

std::optional<Edge> edge_in_row(const Rgba& img, int32_t row, int32_t cx) {
    if (img.width() < 2 || img.height() < 1) return std::nullopt;
    const uint32_t y = uint32_t(std::clamp<int64_t>(row, 0, int64_t(img.height()) - 1));
    // Starts at 1 because each pixel is compared with the one before it. The position found is
    // thus the first pixel after the edge. A centre far outside the image leaves an empty range
    // and no edge.
    const int32_t lo = std::max(cx - 6, 1), hi = std::min<int64_t>(int64_t(cx) + 6, int64_t(img.width()) - 1);
    return search(lo, hi, cx, [&](int32_t x) { return std::abs(brightness(img, x - 1, y) - brightness(img, x, y)); });
}

std::optional<Edge> edge_in_column(const Rgba& img, int32_t column, int32_t cy) {
    if (img.height() < 2 || img.width() < 1) return std::nullopt;
    const uint32_t x = uint32_t(std::clamp<int64_t>(column, 0, int64_t(img.width()) - 1));
    const int32_t lo = std::max(cy - 6, 1), hi = std::min<int64_t>(int64_t(cy) + 6, int64_t(img.height()) - 1);
    return search(lo, hi, cy, [&](int32_t y) { return std::abs(brightness(img, x, y - 1) - brightness(img, x, y)); });
}

PtF snap_angle(PtF start, PtF p) {
    const float dx = p.x - start.x, dy = p.y - start.y;
    if (dx == 0 && dy == 0) return PtF{std::round(start.x), std::round(start.y)};
    const float th = std::round(std::atan2(dy, dx) / 0.7853982f) * 0.7853982f;
    const float c = std::cos(th), s = std::sin(th);
    // Projects the pointer onto the snapped direction instead of keeping its distance, so a
    // horizontal measurement ends below or above the pointer: from (0, 0), a pointer at (10, 2)
    // gives (10, 0).
    const float l = dx * c + dy * s;
    return PtF{std::round(start.x + l * c), std::round(start.y + l * s)};
}

}  // namespace qm::overlay::measure
