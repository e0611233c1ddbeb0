// Occlusion geometry over a coverage grid.
#include "core/geom/occlusion.hpp"

#include <algorithm>

namespace qm::occlusion {
namespace {

struct Box {
    int64_t l, t, r, b;
};

bool inside(const PxRect& r, int32_t px, int32_t py) {
    return px >= r.x && int64_t(px) < r.right() && py >= r.y && int64_t(py) < r.bottom();
}

std::optional<Box> clip(const PxRect& o, const Box& to) {
    Box c{std::max<int64_t>(o.x, to.l), std::max<int64_t>(o.y, to.t), std::min(o.right(), to.r), std::min(o.bottom(), to.b)};
    if (c.r - c.l <= 0 || c.b - c.t <= 0) return std::nullopt;
    return c;
}

double area(const PxRect& r) { return r.w < 1 || r.h < 1 ? 0.0 : double(r.w) * double(r.h); }

}  // namespace

CoverageGrid build_grid(const PxRect& r, std::span<const PxRect> occluders) {
    const Box rb{r.x, r.y, r.right(), r.bottom()};
    std::vector<Box> clipped;
    for (const auto& o : occluders)
        if (auto c = clip(o, rb)) clipped.push_back(*c);
    std::vector<int64_t> xs{rb.l, rb.r}, ys{rb.t, rb.b};
    for (const auto& c : clipped) {
        xs.push_back(c.l), xs.push_back(c.r);
        ys.push_back(c.t), ys.push_back(c.b);
    }
    for (auto* v : {&xs, &ys}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    CoverageGrid g;
    for (auto x : xs) g.xs.push_back(int32_t(x));
    for (auto y : ys) g.ys.push_back(int32_t(y));
    const std::size_t cols = xs.size() > 0 ? xs.size() - 1 : 0, rows = ys.size() > 0 ? ys.size() - 1 : 0;
    g.cells.assign(rows, std::vector<bool>(cols, true));
    auto first_not_below = [](const std::vector<int64_t>& v, int64_t x) {
        return std::size_t(std::lower_bound(v.begin(), v.end(), x) - v.begin());
    };
    for (const auto& c : clipped) {
        const std::size_t c0 = first_not_below(xs, c.l), c1 = first_not_below(xs, c.r);
        const std::size_t r0 = first_not_below(ys, c.t), r1 = first_not_below(ys, c.b);
        for (std::size_t i = r0; i < r1 && i < rows; ++i)
            for (std::size_t j = c0; j < c1 && j < cols; ++j) g.cells[i][j] = false;
    }
    return g;
}

int64_t visible_area(const PxRect& r, std::span<const PxRect> occluders) {
    const auto g = build_grid(r, occluders);
    int64_t sum = 0;
    for (std::size_t i = 0; i < g.cells.size(); ++i)
        for (std::size_t j = 0; j < g.cells[i].size(); ++j)
            if (g.cells[i][j]) sum += int64_t(g.xs[j + 1] - g.xs[j]) * int64_t(g.ys[i + 1] - g.ys[i]);
    return sum;
}

std::optional<PxRect> largest_visible_rect(const PxRect& r, std::span<const PxRect> occluders) {
    if (r.w < 1 || r.h < 1) return std::nullopt;
    const auto g = build_grid(r, occluders);
    const std::size_t cols = g.xs.size() - 1;
    std::vector<int64_t> heights(cols, 0);
    std::optional<PxRect> best;
    uint64_t best_area = 0;
    for (std::size_t i = 0; i + 1 < g.ys.size(); ++i) {
        const int64_t row_h = g.ys[i + 1] - g.ys[i];
        const int64_t yb = g.ys[i + 1];
        for (std::size_t j = 0; j < cols; ++j) heights[j] = g.cells[i][j] ? heights[j] + row_h : 0;
        std::vector<std::pair<int64_t, int64_t>> stack;  // (start x, height)
        for (std::size_t j = 0; j <= cols; ++j) {
            const int64_t x = g.xs[j];
            const int64_t h = j < cols ? heights[j] : 0;
            int64_t start = x;
            while (!stack.empty() && stack.back().second >= h) {
                auto [sx, sh] = stack.back();
                stack.pop_back();
                if (x - sx > 0 && sh > 0) {
                    const uint64_t a = uint64_t(x - sx) * uint64_t(sh);
                    if (!best || a > best_area) {
                        best = PxRect{int32_t(sx), int32_t(yb - sh), int32_t(x - sx), int32_t(sh)};
                        best_area = a;
                    }
                }
                start = sx;
            }
            if (h >= 1) stack.emplace_back(start, h);
        }
    }
    return best;
}

std::optional<PxRect> visible_piece_at(const PxRect& r, int32_t px, int32_t py, std::span<const PxRect> occluders) {
    if (!inside(r, px, py)) return std::nullopt;
    for (const auto& o : occluders)
        if (inside(o, px, py)) return std::nullopt;
    const Box rb{r.x, r.y, r.right(), r.bottom()};
    std::vector<std::pair<int64_t, PxRect>> over;
    for (const auto& o : occluders)
        if (auto c = clip(o, rb)) over.emplace_back((c->r - c->l) * (c->b - c->t), o);
    if (over.empty()) return r;
    std::stable_sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    PxRect p = r;
    for (const auto& [a, o] : over) {
        if (!(std::max<int64_t>(p.x, o.x) < std::min(p.right(), o.right()) &&
              std::max<int64_t>(p.y, o.y) < std::min(p.bottom(), o.bottom())))
            continue;
        std::optional<PxRect> pick;
        auto consider = [&](PxRect c) {
            if (!pick || area(c) > area(*pick)) pick = c;
        };
        if (px < o.x) consider(PxRect{p.x, p.y, int32_t(int64_t(o.x) - p.x), p.h});
        if (int64_t(px) >= o.right()) consider(PxRect{int32_t(o.right()), p.y, int32_t(p.right() - o.right()), p.h});
        if (py < o.y) consider(PxRect{p.x, p.y, p.w, int32_t(int64_t(o.y) - p.y)});
        if (int64_t(py) >= o.bottom()) consider(PxRect{p.x, int32_t(o.bottom()), p.w, int32_t(p.bottom() - o.bottom())});
        if (!pick) return std::nullopt;
        p = *pick;
    }
    return p;
}

std::vector<PxRect> highlight_rects(const PxRect& r, int32_t px, int32_t py, std::span<const PxRect> occluders) {
    if (!inside(r, px, py)) return {};
    for (const auto& o : occluders)
        if (inside(o, px, py)) return {};
    const auto piece = largest_visible_rect(r, occluders);
    if (piece && !(*piece == r) && inside(*piece, px, py) && area(*piece) >= 0.3 * double(visible_area(r, occluders)))
        return {*piece, r};
    return {r};
}

std::vector<std::pair<std::size_t, PxRect>> highlight_candidates(std::span<const PxRect> rects, int32_t px, int32_t py,
                                                                 std::span<const PxRect> occluders) {
    std::vector<std::pair<std::size_t, PxRect>> out;
    if (rects.empty()) return out;
    auto push = [&](std::size_t k, const PxRect& p) {
        if (!out.empty() && out.back().second == p) return;
        out.emplace_back(k, p);
    };
    for (std::size_t k = 0; k + 1 < rects.size(); ++k) {
        const auto piece = visible_piece_at(rects[k], px, py, occluders);
        if (!piece) continue;
        const PxRect& rk = rects[k];
        const double full = rk.w <= 0 || rk.h <= 0 ? 1.0 : std::max(1.0, double(rk.w) * double(rk.h));
        if (double(visible_area(rk, occluders)) / full < 0.3) continue;
        push(k, *piece);
    }
    for (const auto& r : highlight_rects(rects.back(), px, py, occluders)) push(rects.size() - 1, r);
    return out;
}

}  // namespace qm::occlusion
