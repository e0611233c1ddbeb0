/*
 * Draws annotation shapes, region badges and dashed outlines on a Canvas. shape picks the drawing
 * by the variant's type, maps points through the View, and multiplies the shape's own lengths by
 * its scale. Style colours arrive with straight alpha and are premultiplied before they reach the
 * canvas, while the choice of text colour uses the straight value. Pictures go through
 * TextureCache, which holds each uploaded texture until purge or its destructor releases it.
 */
#include "app/overlay/paint/paint.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/annotate/geometry.hpp"

namespace qm::overlay::paint {

using annotate::Shape;
using annotate::ShapeKind;

namespace {

// The weights add up to 1, so the result stays on the 0 to 255 scale; alpha plays no part.
float luminance(annotate::Color c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
Color32 text_on_bytes(Color32 c) { return luminance({c.r, c.g, c.b, c.a}) > 150 ? Color32{20, 20, 20, 255} : Color32{255, 255, 255, 255}; }
// Gives a whole corner radius from 0 to 255.
float rounding(float v) { return std::clamp(std::round(v), 0.f, 255.f); }

RectF normal(RectF r) { return r.normalized(); }
PtF centre(RectF r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// A single point becomes a dot as wide as the stroke, since a polyline needs two. Caps are circles
// over both ends; without them a translucent colour is not blended twice there.
void stroke_points(Canvas& c, const View& v, const std::vector<PtF>& pts, Stroke s, bool caps) {
    if (pts.empty()) return;
    if (pts.size() == 1) {
        c.fill_circle(v.map(pts[0]), s.width / 2, s.color);
        return;
    }
    std::vector<PtF> mapped;
    mapped.reserve(pts.size());
    for (PtF p : pts) mapped.push_back(v.map(p));
    Stroke path = s;
    // premultiplied turns zero alpha into the empty colour, which gets a line of no width.
    if (s.color == Color32{}) path.width = 0;
    c.polyline(mapped, false, path);
    if (caps) {
        c.fill_circle(mapped.front(), s.width / 2, s.color);
        c.fill_circle(mapped.back(), s.width / 2, s.color);
    }
}

void arrow(Canvas& c, const View& v, const ShapeKind::Arrow& a, float width, Stroke s) {
    // The geometry is worked out in the shape's own coordinates with the unscaled width, then
    // mapped; s.width is already scaled. No geometry means nothing is drawn.
    const auto g = annotate::arrow_geometry(a.from, a.to, a.ctrl, width, a.head, a.double_);
    if (!g) return;
    if (g->shaft.size() >= 2) {
        stroke_points(c, v, g->shaft, s, false);
        // Just the tail end is rounded here, as stroke_points runs without caps.
        c.fill_circle(v.map(g->shaft.front()), s.width / 2, s.color);
    }
    for (const auto& h : g->heads) {
        const PtF h0 = v.map(h.tip), h1 = v.map(h.inner), h2 = v.map(h.corner_a), h3 = v.map(h.corner_b);
        if (a.head == annotate::ArrowHead::Open) {
            const PtF open[3] = {h2, h0, h3};
            Stroke path = s;
            if (s.color == Color32{}) path.width = 0;
            c.polyline(open, false, path);
            c.fill_circle(h2, s.width / 2, s.color);
            c.fill_circle(h3, s.width / 2, s.color);
        } else {
            // Two triangles share the edge from tip to inner point, so a head notched at the back
            // is still filled correctly.
            c.fill_triangle(h0, h2, h1, s.color);
            c.fill_triangle(h0, h1, h3, s.color);
        }
    }
}

void pixelate(Canvas& c, RectF r, float cell) {
    c.fill_rect(r, 0, {30, 30, 30, 30});
    for (int i = 0; float(i) * cell < r.h; ++i)
        for (int j = 0; float(j) * cell < r.w; ++j) {
            if ((i + j) % 2) continue;
            const float x = r.x + float(j) * cell, y = r.y + float(i) * cell;
            c.fill_rect({x, y, std::min(cell, r.x + r.w - x), std::min(cell, r.y + r.h - y)}, 0, {40, 40, 40, 40});
        }
    dashed_outline(c, r, {170, 170, 170, 170});
}

}  // namespace

// Scales each channel by alpha / 255 with rounding, using shifts in place of a division. For 200
// at alpha 128, t is 25728, and (25728 + 100) >> 8 gives 100.
Color32 premultiplied(annotate::Color c) {
    const uint32_t a = c[3];
    if (a == 0) return {};
    if (a == 255) return {c[0], c[1], c[2], 255};
    auto m = [a](uint8_t v) {
        const uint32_t t = uint32_t(v) * a + 128;
        return uint8_t((t + (t >> 8)) >> 8);
    };
    return {m(c[0]), m(c[1]), m(c[2]), uint8_t(a)};
}

// Takes the colour before premultiplying, because a translucent light colour would otherwise count
// as dark and get white text.
Color32 text_on(annotate::Color straight) {
    return luminance(straight) > 150 ? Color32{20, 20, 20, 255} : Color32{255, 255, 255, 255};
}

namespace {

void text_shape(Canvas& c, const View& v, const ShapeKind::Text& t, Color32 col) {
    const float fs = std::max(t.size * v.scale, 1.f);
    const Family family = t.bold ? Family::Semibold : Family::Proportional;
    const float wrap = t.width ? std::max(*t.width * v.scale, 1.f) : 0.f;
    const PtF at = v.map(t.pos);
    if (t.background) {
        const PtF laid = c.text_size(t.text, fs, family, wrap);
        // The box is at least 0.6 of the text size wide and one text size high, so empty text with
        // a background still shows one.
        const float min_w = v.scale * (t.width ? std::max(0.6f * t.size, *t.width) : 0.6f * t.size);
        const PtF inner{std::max(min_w, laid.x), std::max(v.scale * t.size, laid.y)};
        const PtF pad{0.4f * t.size * v.scale, 0.2f * t.size * v.scale};
        const RectF box{at.x - pad.x, at.y - pad.y, inner.x + 2 * pad.x, inner.y + 2 * pad.y};
        // At size 20 and scale 1, a laid out text of 100 x 24 gives a 116 x 32 box with radius 14,
        // or 2 after rounding when cover is set.
        const float radius = std::min(box.h / 2, t.size * v.scale * (t.cover ? 0.12f : 0.7f));
        c.fill_rect(box, rounding(radius), premultiplied(*t.background));
    }
    if (!t.text.empty()) c.text(at, fs, family, wrap, col, t.text);
}

void callout(Canvas& c, const View& v, const ShapeKind::Callout& cl, const annotate::Style& style) {
    const RectF m = normal(v.map(cl.rect));
    const annotate::Color straight = style.fill ? *style.fill : style.color;
    const Color32 box = premultiplied(straight);
    // The radius is a quarter of the shorter side, held to 4-16 before scaling: a 100 x 40 box at
    // scale 2 gets 10 x 2 = 20.
    c.fill_rect(m, rounding(std::clamp(std::min(cl.rect.w, cl.rect.h) * 0.25f, 4.f, 16.f) * v.scale), box);
    if (const auto base = annotate::callout_tail(cl.rect, cl.tail))
        c.fill_triangle(v.map(base->first), v.map(base->second), v.map(cl.tail), box);
    if (cl.text.empty()) return;
    const float fs = std::max(cl.size * v.scale, 1.f);
    const float pad = 0.7f * cl.size * v.scale;
    // Wrapping keeps at least one text size of width, even when the padding uses up a narrow box.
    const float wrap = std::max(m.w - 2 * pad, cl.size * v.scale);
    const PtF laid = c.text_size(cl.text, fs, Family::Proportional, wrap);
    if (laid.x <= 0 && laid.y <= 0) return;
    // The text starts at the left padding and is centred vertically by its measured height.
    c.text({m.x + pad, m.y + (m.h - laid.y) / 2}, fs, Family::Proportional, wrap, text_on(straight), cl.text);
}

}  // namespace

// Releases what purge left behind, so release_ must still be usable when the cache is destroyed.
TextureCache::~TextureCache() {
    for (auto& [key, e] : entries_) release_(e.texture);
}

// Uploads on the first request and returns the same texture afterwards. The key is the address of
// the pixels; the entry holds on to the image, so that address can't be reused by another image
// while the entry exists.
uint64_t TextureCache::texture(const annotate::CursorImage& image) {
    const Rgba* key = &image.image();
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, Entry{image, upload_(image.image())}).first;
    return it->second.texture;
}

void TextureCache::purge() {
    std::erase_if(entries_, [&](auto& kv) {
        // A count of 1 means the cache is the last holder, so no shape can still ask for this
        // texture.
        if (kv.second.image.use_count() > 1) return false;
        release_(kv.second.texture);
        return true;
    });
}

namespace {

void picture(Canvas& c, const View& v, RectF rect, const annotate::CursorImage& image, TextureCache* cache) {
    // Without a cache there is no texture to draw, so cursors and images are left out.
    if (!cache || image.width() == 0 || image.height() == 0) return;
    c.image(cache->texture(image), normal(v.map(rect)));
}

}  // namespace

void shape(Canvas& c, const View& v, const Shape& s, TextureCache* cache) {
    const Color32 col = premultiplied(s.style.color);
    // Strokes never get thinner than 1, however small the scale.
    const Stroke st{std::max(s.style.width * v.scale, 1.f), col, gui::StrokeKind::Middle};
    const auto& k = s.kind.variant();
    if (const auto* a = std::get_if<ShapeKind::Arrow>(&k)) {
        arrow(c, v, *a, s.style.width, st);
    } else if (const auto* l = std::get_if<ShapeKind::Line>(&k)) {
        c.line(v.map(l->from), v.map(l->to), st);
    } else if (const auto* r = std::get_if<ShapeKind::Rect>(&k)) {
        const RectF m = normal(v.map(r->rect));
        const float rad = rounding(v.scale * r->corner_radius);
        // The fill goes first so that the inner half of the outline stays visible.
        if (s.style.fill) c.fill_rect(m, rad, premultiplied(*s.style.fill));
        c.stroke_rect(m, rad, st);
    } else if (const auto* e = std::get_if<ShapeKind::Ellipse>(&k)) {
        const RectF m = normal(v.map(e->rect));
        if (s.style.fill) c.fill_ellipse(centre(m), {m.w / 2, m.h / 2}, premultiplied(*s.style.fill));
        c.stroke_ellipse(centre(m), {m.w / 2, m.h / 2}, st);
    } else if (const auto* p = std::get_if<ShapeKind::Pen>(&k)) {
        stroke_points(c, v, p->points, st, true);
    } else if (const auto* h = std::get_if<ShapeKind::Highlighter>(&k)) {
        stroke_points(c, v, h->points, st, false);
    } else if (const auto* b = std::get_if<ShapeKind::HighlightBox>(&k)) {
        annotate::Color faded = s.style.color;
        // The fade to 40% works on straight alpha, 255 becoming 102, and has to come before
        // premultiplying.
        faded[3] = uint8_t(std::clamp(std::round(float(faded[3]) * 0.4f), 0.f, 255.f));
        c.fill_rect(normal(v.map(b->rect)), 0, premultiplied(faded));
    } else if (const auto* n = std::get_if<ShapeKind::Step>(&k)) {
        const PtF m = v.map(n->center);
        const float r = n->radius * v.scale;
        // The shadow sits 1.5 lower and is drawn first, so the disc covers all but its lower rim.
        c.fill_circle({m.x, m.y + 1.5f}, r, {0, 0, 0, 70});
        c.fill_circle(m, r, col);
        c.text_centred(m, r * 1.1f, text_on(s.style.color), std::to_string(n->n));
    } else if (const auto* bl = std::get_if<ShapeKind::Blur>(&k)) {
        const RectF m = normal(v.map(bl->rect));
        c.fill_rect(m, 0, {46, 46, 46, 46});
        dashed_outline(c, m, {170, 170, 170, 170});
    } else if (const auto* px = std::get_if<ShapeKind::Pixelate>(&k)) {
        // The minimum of 4 keeps the cell above zero and limits how many are drawn.
        pixelate(c, normal(v.map(px->rect)), std::max(float(px->block) * v.scale, 4.f));
    } else if (const auto* rd = std::get_if<ShapeKind::Redact>(&k)) {
        // Alpha is forced to 255, so a translucent style colour still gives an opaque box, and
        // there is nothing to premultiply.
        c.fill_rect(normal(v.map(rd->rect)), 0, Color32{s.style.color[0], s.style.color[1], s.style.color[2], 255});
    } else if (const auto* mg = std::get_if<ShapeKind::Magnifier>(&k)) {
        // Marks the source and destination and joins their centres, without drawing enlarged
        // content.
        const RectF src = normal(v.map(mg->source)), dst = normal(v.map(mg->dest));
        dashed_outline(c, src, {255, 255, 255, 255});
        const Stroke ring{2.5f, {255, 255, 255, 255}, gui::StrokeKind::Middle};
        if (mg->circular) {
            c.fill_ellipse(centre(dst), {dst.w / 2, dst.h / 2}, {0, 0, 0, 90});
            c.stroke_ellipse(centre(dst), {dst.w / 2, dst.h / 2}, ring);
        } else {
            c.fill_rect(dst, 6, {0, 0, 0, 90});
            c.stroke_rect(dst, 6, ring);
        }
        c.line(centre(src), centre(dst), {1, {120, 120, 120, 120}, gui::StrokeKind::Middle});
    } else if (const auto* sp = std::get_if<ShapeKind::Spotlight>(&k)) {
        dashed_outline(c, normal(v.map(sp->rect)), {200, 200, 200, 200});
    } else if (const auto* t = std::get_if<ShapeKind::Text>(&k)) {
        text_shape(c, v, *t, col);
    } else if (const auto* cl = std::get_if<ShapeKind::Callout>(&k)) {
        callout(c, v, *cl, s.style);
    } else if (const auto* cu = std::get_if<ShapeKind::Cursor>(&k)) {
        picture(c, v, cu->rect, cu->image, cache);
    } else if (const auto* im = std::get_if<ShapeKind::Image>(&k)) {
        picture(c, v, im->rect, im->image, cache);
    }
}

void dashed_path(Canvas& c, RectF r, Stroke s, float dash, float gap) {
    // The first corner is repeated at the end to close the outline.
    const PtF pts[5] = {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, {r.x, r.y}};
    dashed_polyline(c, pts, s, dash, gap);
}

void dashed_rect(Canvas& c, RectF r) { dashed_path(c, r, {1, {190, 190, 190, 190}, gui::StrokeKind::Middle}, 4, 3); }

void dashed_outline(Canvas& c, RectF r, Color32 color) {
    dashed_path(c, r, {1.5f, color, gui::StrokeKind::Middle}, 5, 4);
}

void region_badge(Canvas& c, float x, float y, std::size_t n, Color32 color) {
    // With a radius of 9, a centre 12 in from the corner leaves a gap of 3 to both edges.
    const PtF m{x + 12, y + 12};
    c.fill_circle(m, 9, color);
    c.text_centred(m, 11, text_on_bytes(color), std::to_string(n));
}

}  // namespace qm::overlay::paint
