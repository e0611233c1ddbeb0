/*
 * Finds the pixels that differ between two documents by matching shapes on their id and merging
 * the padded bounds of whatever was added, removed, altered or restacked into one rectangle.
 * Spotlights are compared first, since a difference there ends the search with a full render. Blur
 * and pixelate shapes that touch the rectangle are then merged in, and only after that is it
 * clipped to the image and measured against half its area.
 */
#include "app/overlay/render/dirty_patch.hpp"

#include <algorithm>
#include <vector>

namespace qm::overlay::render {

using annotate::Doc;
using annotate::Shape;
using annotate::ShapeKind;

namespace {

const Shape* find_id(const Doc& doc, uint64_t id) {
    for (const Shape& s : doc.shapes)
        if (s.id == id) return &s;
    return nullptr;
}

// An empty `d` is replaced, not merged, because a zero rectangle would otherwise pull the union
// out to the origin.
void add(PxRect& d, const PxRect& r) {
    if (d.empty()) {
        d = r;
        return;
    }
    if (r.empty()) return;
    const int64_t left = std::min(d.x, r.x), top = std::min(d.y, r.y);
    const int64_t right = std::max(d.right(), r.right()), bottom = std::max(d.bottom(), r.bottom());
    d = PxRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

std::vector<const Shape*> spotlights(const Doc& doc) {
    std::vector<const Shape*> out;
    for (const Shape& s : doc.shapes)
        if (s.kind.is<ShapeKind::Spotlight>()) out.push_back(&s);
    return out;
}

// Keeps the order of `a`, so calling it with the documents swapped gives the same ids in the other
// order, and a mismatch means restacking.
std::vector<uint64_t> shared_ids(const Doc& a, const Doc& b) {
    std::vector<uint64_t> out;
    for (const Shape& s : a.shapes)
        if (find_id(b, s.id)) out.push_back(s.id);
    return out;
}

// Adds the shapes of `from` that are missing from `other` or differ there.
void add_changed(PxRect& d, const Doc& from, const Doc& other, const fonts::Fonts& fonts) {
    for (const Shape& s : from.shapes) {
        const Shape* o = find_id(other, s.id);
        if (o && *o == s) continue;
        add(d, padded_bounds(s, fonts));
    }
}

}  // namespace

// Text of size 40 with a stroke of 2 gets 2 + 8 + 12 = 22 on each side.
PxRect padded_bounds(const Shape& shape, const fonts::Fonts& fonts) {
    float extra = 0;
    if (const auto* t = shape.kind.get_if<ShapeKind::Text>()) extra = 0.3f * t->size;
    if (const auto* c = shape.kind.get_if<ShapeKind::Callout>()) extra = 0.3f * c->size;
    const float pad = shape.style.width + 8 + extra;
    const RectF b = shape.bounds(fonts);
    return RectF{b.x - pad, b.y - pad, b.w + 2 * pad, b.h + 2 * pad}.to_px();
}

std::optional<PxRect> dirty_patch(const Doc& prev, const Doc& next, const fonts::Fonts& fonts, uint32_t width,
                                  uint32_t height) {
    const auto sp = spotlights(prev), sn = spotlights(next);
    if (sp.size() != sn.size()) return std::nullopt;
    for (std::size_t i = 0; i < sp.size(); ++i)
        if (!(*sp[i] == *sn[i])) return std::nullopt;

    PxRect d{};
    // Both directions are needed: this pass adds the old extents of removed and altered shapes,
    // the next one the new extents.
    add_changed(d, prev, next, fonts);
    add_changed(d, next, prev, fonts);

    const std::vector<uint64_t> a = shared_ids(prev, next), b = shared_ids(next, prev);
    // Going from ids 1, 2, 3 to 2, 1, 3 differs at the first two positions, so shapes 1 and 2 are
    // added and 3 is not.
    if (a != b) {
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] == b[i]) continue;
            if (const Shape* s = find_id(next, a[i])) add(d, padded_bounds(*s, fonts));
            if (const Shape* s = find_id(next, b[i])) add(d, padded_bounds(*s, fonts));
        }
    }

    if (!next.shapes.empty() && !d.empty()) {
        // Repeats because a region merged late in a pass may reach one already passed over; it
        // ends since `d` only grows, within the union of finitely many bounds.
        for (bool grew = true; grew;) {
            grew = false;
            for (const Shape& s : next.shapes) {
                if (!s.kind.is<ShapeKind::Blur>() && !s.kind.is<ShapeKind::Pixelate>()) continue;
                const PxRect r = s.bounds(fonts).to_px();
                if (!r.intersect(d)) continue;
                const PxRect before = d;
                add(d, r);
                grew = grew || !(before == d);
            }
        }
    }

    const int64_t left = std::max<int64_t>(d.x, 0), top = std::max<int64_t>(d.y, 0);
    const int64_t right = std::min<int64_t>(d.right(), width), bottom = std::min<int64_t>(d.bottom(), height);
    PxRect c{};
    double area = 0;
    if (right > left && bottom > top) {
        c = PxRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
        area = double(c.w) * double(c.h);
    }
    // A change wholly outside the image has area 0 and returns the empty rectangle, while a
    // zero-sized image always returns none.
    if (width > 0 && height > 0 && area < 0.5 * double(width) * double(height)) return c;
    return std::nullopt;
}

}  // namespace qm::overlay::render
