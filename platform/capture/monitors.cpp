// Monitor list logic: ordering, the virtual desktop, point lookups and framing.
#include "platform/capture/monitors.hpp"

#include <algorithm>

namespace qm::monitors {

// Works out monitor order, bounding rectangles, point lookups and colour state from lists of
// monitors. Most functions are pure and take the list as an argument; monitor_at and the HDR
// queries fetch a fresh one through list_monitors(). Rectangles include their left and top edges
// but not their right and bottom ones, so a point on the border of two adjoining monitors belongs
// to one of them. Unions and clips are done on 64-bit edges and narrowed at the end.
bool contains(const PxRect& r, int32_t x, int32_t y) {
    return x >= r.x && int64_t(x) < r.right() && y >= r.y && int64_t(y) < r.bottom();
}

void sort_monitors(std::vector<Monitor>& list) {
    // The primary comes first, then left to right, then top to bottom. Being stable, the sort
    // leaves monitors that tie, such as mirrored ones, in their given order.
    std::stable_sort(list.begin(), list.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.rect.x != b.rect.x) return a.rect.x < b.rect.x;
        return a.rect.y < b.rect.y;
    });
}

namespace {
// Left, top, right and bottom in 64 bits, so adding padding to 32-bit coordinates cannot overflow.
struct Edges {
    int64_t l, t, r, b;
};
Edges edges(const PxRect& p) { return {p.x, p.y, p.right(), p.bottom()}; }
PxRect from_edges(int64_t l, int64_t t, int64_t r, int64_t b) {
    return PxRect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l), static_cast<int32_t>(b - t)};
}
}  // namespace

PxRect fold_virtual_rect(const std::vector<Monitor>& list, PxRect fallback) {
    // The fallback covers an empty list alone; if all rectangles are empty, the result is an empty
    // one.
    if (list.empty()) return fallback;
    PxRect acc = list.front().rect;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const PxRect& r = list[i].rect;
        // An empty start is replaced rather than merged, or its position would stretch the union.
        if (acc.empty()) {
            acc = r;
        } else if (!r.empty()) {
            auto a = edges(acc), b = edges(r);
            acc = from_edges(std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b));
        }
    }
    return acc;
}

std::optional<Monitor> find_monitor_at(const std::vector<Monitor>& list, int32_t x, int32_t y) {
    // Where monitors overlap, the first in list order wins, which is the primary in a sorted list.
    for (const auto& m : list)
        if (contains(m.rect, x, y)) return m;
    return std::nullopt;
}

std::optional<Monitor> monitor_at(int32_t x, int32_t y) { return find_monitor_at(list_monitors(), x, y); }

std::optional<PxRect> union_padded_clipped(std::span<const PxRect> rects, PxRect bounds, int32_t padding,
                                           std::span<const PxRect> monitors) {
    std::optional<Edges> u;
    for (const auto& r : rects) {
        if (r.empty()) continue;
        auto e = edges(r);
        if (!u)
            u = e;
        else
            u = Edges{std::min(u->l, e.l), std::min(u->t, e.t), std::max(u->r, e.r), std::max(u->b, e.b)};
    }
    if (!u) return std::nullopt;
    // Negative padding counts as 0.
    const int64_t p = std::max(padding, 0);
    Edges g{u->l - p, u->t - p, u->r + p, u->b + p};
    if (!bounds.empty()) {
        auto b = edges(bounds);
        // The bounds grow by the padding too, so a rectangle that fills them keeps its margin: 0
        // to 100 in bounds 0 to 100 with padding 8 gives -8 to 108.
        g = Edges{std::max(g.l, b.l - p), std::max(g.t, b.t - p), std::min(g.r, b.r + p), std::min(g.b, b.b + p)};
        if (g.l >= g.r || g.t >= g.b) return std::nullopt;
    }
    std::optional<Edges> box;
    for (const auto& m : monitors) {
        auto e = edges(m);
        // Clips to each monitor and joins the pieces, so the outer edges stay on monitors while
        // gaps between them may be included. A span of 0 to 300 over monitors 0 to 100 and 200 to
        // 250 gives 0 to 250.
        Edges i{std::max(g.l, e.l), std::max(g.t, e.t), std::min(g.r, e.r), std::min(g.b, e.b)};
        if (i.l >= i.r || i.t >= i.b) continue;
        if (!box)
            box = i;
        else
            box = Edges{std::min(box->l, i.l), std::min(box->t, i.t), std::max(box->r, i.r), std::max(box->b, i.b)};
    }
    if (!box) return std::nullopt;
    return from_edges(box->l, box->t, box->r, box->b);
}

bool eq_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Bytes outside A to Z pass unchanged, so non-ASCII letters must match exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

HdrState find_hdr_state(const std::vector<HdrState>& states, std::string_view name) {
    for (const auto& s : states)
        if (eq_ascii_nocase(s.name, name)) return s;
    // An unknown name gets SDR at 80 nits under the name asked for, so callers need no missing
    // case.
    return HdrState{std::string(name), 80.0f, false};
}

std::vector<HdrState> query_hdr_states() {
    std::vector<HdrState> out;
    for (const auto& m : list_monitors()) out.push_back(HdrState{m.name, 80.0f, false});
    return out;
}

HdrState hdr_state_for_device(std::string_view name) { return find_hdr_state(query_hdr_states(), name); }

HdrState hdr_state_for_monitor(uint64_t handle) {
    // The list is read here and again in the lookup by name. A monitor that vanishes in between
    // still gets the default state; an unknown handle gets it with an empty name.
    for (const auto& m : list_monitors())
        if (m.handle == handle) return hdr_state_for_device(m.name);
    return HdrState{"", 80.0f, false};
}

}  // namespace qm::monitors

namespace qm::dpi {
void enable_per_monitor_v2() {}
}  // namespace qm::dpi
