// Arrow and callout geometry.
#include "core/annotate/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace qm::annotate {

namespace {

constexpr int kCurvePoints = 49;
constexpr float kShortestPath = 0.5f;
constexpr float kShortestDirection = 0.0001f;

PtF sub(PtF a, PtF b) { return {a.x - b.x, a.y - b.y}; }
PtF add(PtF a, PtF b) { return {a.x + b.x, a.y + b.y}; }
PtF mul(PtF a, float k) { return {a.x * k, a.y * k}; }
float len(PtF v) { return std::hypot(v.x, v.y); }
bool finite(PtF p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The unit vector of `v` when its length is usable.
std::optional<PtF> unit(PtF v) {
    const float l = len(v);
    if (!(l > kShortestDirection) || !std::isfinite(l)) return std::nullopt;
    return PtF{v.x / l, v.y / l};
}

struct HeadSize {
    float length = 0;
    float half_width = 0;
    float inset = 0;
};

ArrowHeadOutline make_head(PtF tip, PtF tangent, const HeadSize& size) {
    const PtF base = sub(tip, mul(tangent, size.length));
    const float hw = size.half_width;
    return ArrowHeadOutline{
        tip,
        sub(tip, mul(tangent, size.inset)),
        add(base, PtF{-tangent.y * hw, tangent.x * hw}),
        add(base, PtF{tangent.y * hw, -tangent.x * hw}),
        hw,
    };
}

void shorten_for(std::vector<PtF>& shaft, const ArrowHeadOutline& h) {
    const float cut = len(sub(h.tip, h.inner));
    if (cut > 0 && shaft.size() >= 2) shorten_polyline(shaft, cut);
}

// One axis of a callout box: its start and length, the box centre and the tail's offset from it.
struct Axis {
    float start, length, centre, delta;
};

// The tail's base on the side it leaves through: `out` is the axis it leaves along, `along` the
// axis of that side. The base lies one pixel inside the side, centred where the line from the
// centre to the tail crosses it, kept clear of the rounded corners when the side is long enough.
struct SideBase {
    float at;    // position on `out`
    float mid;   // centre on `along`
    float half;  // half the base length
};
SideBase side_base(Axis out, Axis along, float corner, float base_length) {
    const float half = base_length / 2;
    const float side = out.delta > 0 ? out.start + out.length : out.start;
    float mid = along.centre;
    const float lo = along.start + corner + half, hi = along.start + along.length - corner - half;
    if (hi > lo) mid = std::clamp(along.centre + along.delta * (side - out.centre) / out.delta, lo, hi);
    return {out.delta > 0 ? side - 1 : side + 1, mid, half};
}

}  // namespace

std::vector<PtF> arrow_path(PtF from, PtF to, std::optional<PtF> ctrl) {
    if (!ctrl) return {from, to};
    std::vector<PtF> pts;
    pts.reserve(kCurvePoints);
    const PtF c = *ctrl;
    for (int i = 0; i < kCurvePoints; ++i) {
        const float t = float(i) / float(kCurvePoints - 1);
        const float u = 1 - t;
        const float a = u * u, b = 2 * u * t, d = t * t;
        pts.push_back({a * from.x + b * c.x + d * to.x, a * from.y + b * c.y + d * to.y});
    }
    // The ends are the arrow's own points, whatever the rounding of the curve formula.
    pts.front() = from;
    pts.back() = to;
    return pts;
}

std::optional<ArrowGeometry> arrow_geometry(PtF from, PtF to, std::optional<PtF> ctrl, float width,
                                            ArrowHead head, bool double_) {
    std::vector<PtF> shaft = arrow_path(from, to, ctrl);
    float length = 0;
    for (std::size_t i = 1; i < shaft.size(); ++i) length += len(sub(shaft[i], shaft[i - 1]));
    if (!std::isfinite(length) || length < kShortestPath) return std::nullopt;

    const std::optional<PtF> d = unit(sub(to, from));
    std::optional<PtF> end_tangent = ctrl ? unit(sub(to, *ctrl)) : std::nullopt;
    if (!end_tangent) end_tangent = d;
    if (!end_tangent) return std::nullopt;

    const float available = double_ ? length / 2 : length;
    if (available < kShortestPath || std::isinf(available) || !finite(*end_tangent))
        return std::nullopt;

    HeadSize size;
    size.length = std::min(available, std::max(width, 1.0f) * 3.2f + 8);
    size.half_width = 0.46f * size.length;
    switch (head) {
        case ArrowHead::Notched: size.inset = 0.76f * size.length; break;
        case ArrowHead::Triangle: size.inset = size.length; break;
        case ArrowHead::Open: size.inset = std::min(size.length, 0.5f * width); break;
    }

    ArrowGeometry g;
    g.head = head;
    g.heads.push_back(make_head(to, *end_tangent, size));
    shorten_for(shaft, g.heads.back());

    if (double_) {
        std::optional<PtF> start_tangent = ctrl ? unit(sub(from, *ctrl)) : std::nullopt;
        if (!start_tangent && d) start_tangent = PtF{-d->x, -d->y};
        if (!start_tangent) return std::nullopt;
        if (finite(*start_tangent)) {
            g.heads.push_back(make_head(from, *start_tangent, size));
            std::reverse(shaft.begin(), shaft.end());
            shorten_for(shaft, g.heads.back());
            std::reverse(shaft.begin(), shaft.end());
        }
    }
    g.shaft = std::move(shaft);
    return g;
}

void shorten_polyline(std::vector<PtF>& points, float distance) {
    if (!(distance > 0) || points.size() < 2) return;
    while (true) {
        const std::size_t n = points.size();
        const PtF a = points[n - 2];
        PtF& b = points[n - 1];
        const float s = len(sub(b, a));
        if (distance < s) {
            b = add(a, mul(sub(b, a), (s - distance) / s));
            return;
        }
        points.pop_back();
        if (n < 3) return;
        distance -= s;
        if (!(distance > 0)) return;
    }
}

std::optional<std::pair<PtF, PtF>> callout_tail(RectF rect, PtF tail) {
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;
    if (w < 1 || h < 1) return std::nullopt;
    if (!finite(tail)) return std::nullopt;
    if (x <= tail.x && tail.x <= x + w && y <= tail.y && tail.y <= y + h) return std::nullopt;

    const PtF c{x + w / 2, y + h / 2};
    const PtF delta = sub(tail, c);
    const float k = std::clamp(0.25f * std::min(w, h), 4.0f, 16.0f);

    if (std::fabs(delta.x) / (w / 2) >= std::fabs(delta.y) / (h / 2)) {
        // The tail leaves through the left or right side.
        const SideBase s = side_base({x, w, c.x, delta.x}, {y, h, c.y, delta.y}, k,
                                     std::clamp(0.45f * h, 6.0f, 28.0f));
        return std::pair{PtF{s.at, s.mid - s.half}, PtF{s.at, s.mid + s.half}};
    }
    // The tail leaves through the top or bottom.
    const SideBase s = side_base({y, h, c.y, delta.y}, {x, w, c.x, delta.x}, k,
                                 std::clamp(0.2f * w, 6.0f, 28.0f));
    return std::pair{PtF{s.mid - s.half, s.at}, PtF{s.mid + s.half, s.at}};
}

}  // namespace qm::annotate
