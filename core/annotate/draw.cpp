// Shape drawing, one routine per kind.
#include "core/annotate/draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/annotate/draw_text.hpp"

namespace qm::annotate {

namespace {

// Paints one annotation shape onto a canvas that holds premultiplied pixels. Control enters at
// draw_shape, which picks the routine for the shape's kind; that routine normalises its rectangle,
// builds a path with PathBuilder and paints it in layers, shadow first, then body, then outline,
// so later layers cover earlier ones. A path that finish() rejects, for example over a non-finite
// coordinate, is skipped. Magnifier contents and pictures bypass paths and are sampled pixel by
// pixel into composite. Geometry stays in image coordinates, and the canvas origin is subtracted
// only when a pixel is addressed. Nothing is kept between calls.
constexpr float kMiter = 4;

// The downward drop of a shadow grows with the line width but stays between 1 and 3 pixels: width
// 4 gives 1.4, width 1 is raised to 1, and width 20 is cut to 3.
float shadow_offset(float width) { return std::clamp(0.35f * width, 1.0f, 3.0f); }

Stroke round_stroke(float width) { return Stroke{width, kMiter, LineCap::Round, LineJoin::Round}; }

Color with_alpha(Color c, uint8_t a) { return Color{c[0], c[1], c[2], a}; }

// Scales the colour's own alpha to 40 percent, so an opaque colour gives 102 and an already
// translucent one becomes fainter still.
uint8_t highlight_alpha(Color c) {
    return uint8_t(std::clamp(std::round(0.4f * float(c[3])), 0.0f, 255.0f));
}

bool finite_rect(RectF r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

// Source-over of a premultiplied value (r, g, b, a as floats 0..255) at coverage k onto a pixel.
void composite(uint8_t* p, float r, float g, float b, float a, float k) {
    // The colour is already multiplied by its alpha, so only the destination is scaled by what the
    // source leaves uncovered. With v = 100, a = 255 and k = 0.5 over a stored 40, keep is 0.5 and
    // the sum 50 + 20 + 0.5 is stored as 70.
    const float keep = 1 - a * k / 255.0f;
    auto ch = [&](int i, float v) {
        const float x = v * k + float(p[i]) * keep + 0.5f;
        p[i] = x <= 0 ? 0 : x >= 255 ? 255 : uint8_t(x);
    };
    ch(Canvas::kR, r);
    ch(Canvas::kG, g);
    ch(Canvas::kB, b);
    ch(Canvas::kA, a);
}

// The canvas pixels that the rectangle (image coordinates) can touch.
std::optional<PxRect> touched(const Canvas& canvas, RectF r) {
    const PxRect px = RectF{r.x, r.y, r.w, r.h}.to_px();
    return px.intersect(canvas.area());
}

void draw_line(Canvas& c, const ShapeKind::Line& k, const Style& s) {
    PathBuilder b;
    b.move_to(k.from.x, k.from.y);
    b.line_to(k.to.x, k.to.y);
    const auto path = b.finish();
    if (!path) return;
    // stroke_path ignores a width of zero, so the floor of 0.5 keeps such a line visible.
    const Stroke st = round_stroke(std::max(s.width, 0.5f));
    if (s.shadow) stroke_path(c, *path, kShadowBlack, st, Transform::translate(0, shadow_offset(s.width)));
    stroke_path(c, *path, s.color, st, Transform::identity());
}

// Shared by pen and highlighter. The caller passes the final colour and stroke width, while the
// shadow offset and the fallback dot are still derived from s.width.
void draw_points(Canvas& c, const std::vector<PtF>& points, const Style& s, Color color, float width,
                 bool shadow) {
    if (auto path = smooth_path(points)) {
        const Stroke st = round_stroke(width);
        if (shadow) stroke_path(c, *path, kShadowBlack, st, Transform::translate(0, shadow_offset(s.width)));
        stroke_path(c, *path, color, st, Transform::identity());
        return;
    }
    // Reached when no path could be made, as with a single click. The first finite point becomes a
    // dot as wide as the stroke, without a shadow, and the rest are ignored; if no point is
    // finite, nothing is drawn.
    for (const PtF& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        PathBuilder b;
        b.push_circle(p.x, p.y, std::max(0.5f * s.width, 0.5f));
        if (auto dot = b.finish()) fill_path(c, *dot, color, Transform::identity());
        return;
    }
}

void draw_text_shape(Canvas& c, const ShapeKind::Text& k, const Style& s, const fonts::Fonts& fonts) {
    const float size = std::max(k.size, 1.0f);
    std::string joined;
    // With a set width, each wrapped range [a, b) of the text becomes one line. A newline follows
    // every range, so the last one is removed afterwards; the check for empty covers a wrap that
    // yields no ranges.
    if (k.width) {
        for (const auto& [a, b] : wrap_text(k.text, *k.width, size, k.bold, fonts)) {
            joined.append(k.text, a, b - a);
            joined.push_back('\n');
        }
        if (!joined.empty()) joined.pop_back();
    } else {
        joined = k.text;
    }
    if (k.background) {
        // The box is measured from the original text and k.width rather than from joined, so
        // text_rect has to break lines as wrap_text does for the background to fit.
        const RectF box = text_rect(fonts, k.pos.x, k.pos.y, k.text, size, true, k.bold, k.width);
        // A cover gets nearly square corners and other backgrounds get pill-like ones. For size 20
        // and a box 30 high, the radius is 2.4 with cover and 14 without.
        const float radius = k.cover ? std::min(box.h / 2, 0.12f * size) : std::min(box.h / 2, 0.7f * size);
        if (auto path = rounded_rect_path(box, radius)) {
            if (!k.cover && s.shadow)
                fill_path(c, *path, kShadowBlack, Transform::translate(0, std::clamp(size * 0.25f * 0.35f, 1.0f, 3.0f)));
            fill_path(c, *path, *k.background, Transform::identity());
        }
        // With a background the shadow belongs to the box, so the text is drawn without one; only
        // bare text passes s.shadow on.
        draw_text(c, fonts, joined, k.pos.x, k.pos.y, size, k.bold, s.color, false);
    } else {
        draw_text(c, fonts, joined, k.pos.x, k.pos.y, size, k.bold, s.color, s.shadow);
    }
}

void draw_step(Canvas& c, const ShapeKind::Step& k, const Style& s, const fonts::Fonts& fonts) {
    const float r = std::max(k.radius, 2.0f);
    PathBuilder b;
    b.push_circle(k.center.x, k.center.y, r);
    const auto circle = b.finish();
    if (!circle) return;
    if (s.shadow) fill_path(c, *circle, kShadowBlack, Transform::translate(0, std::clamp(r / 3 * 0.35f, 1.0f, 3.0f)));
    // The badge is opaque whatever the style's alpha, which hides the shadow beneath it and gives
    // contrast_text a solid colour to judge.
    const Color badge = with_alpha(s.color, 255);
    fill_path(c, *circle, badge, Transform::identity());
    const float w = std::max(0.12f * r, 1.2f);
    PathBuilder rb;
    // A stroke is centred on its path, so the radius is pulled in by half the ring width to make
    // the outer edge meet the badge's edge. For r = 10, w is 1.2 and the path radius 9.4, so the
    // ring spans 8.8 to 10.
    rb.push_circle(k.center.x, k.center.y, r - w / 2);
    if (auto ring = rb.finish())
        stroke_path(c, *ring, Color{255, 255, 255, 235}, Stroke{w, kMiter, LineCap::Butt, LineJoin::Round},
                    Transform::identity());
    const std::string label = std::to_string(k.n);
    // Longer labels get smaller glyphs so that they fit the circle: at r = 10, "7" is set at 11.5,
    // "12" at 9.5 and "100" at 7.5.
    const float size = r * (label.size() == 1 ? 1.15f : label.size() == 2 ? 0.95f : 0.75f);
    // The label is laid out twice. The first pass at the origin only measures the union of the
    // glyph boxes; the second shifts the origin so that the middle of that union falls on the
    // badge's centre. This centres the visible digits rather than their advance widths.
    const auto probe = fonts.layout_glyphs(label, size, true, 0, 0);
    if (probe.empty()) return;
    float x0 = probe[0].left, y0 = probe[0].top, x1 = probe[0].right, y1 = probe[0].bottom;
    for (const auto& g : probe) {
        x0 = std::min(x0, g.left);
        y0 = std::min(y0, g.top);
        x1 = std::max(x1, g.right);
        y1 = std::max(y1, g.bottom);
    }
    const auto glyphs =
        fonts.layout_glyphs(label, size, true, k.center.x - (x0 + x1) / 2, k.center.y - (y0 + y1) / 2);
    draw_glyphs(c, glyphs, 0, contrast_text(badge));
}

// The lens of a magnifier filled with its source stretched onto it: bilinear samples of the
// source picture, its edge pixels repeated beyond its border. Samples are read within the
// source rectangle grown by 2 pixels, so a patch render, whose picture holds just that much
// around the source, samples exactly what the full render samples.
void fill_lens(Canvas& c, const Path& lens, RectF lens_rect, RectF src, const Canvas& source) {
    const auto area = touched(c, lens_rect);
    const PxRect sp = src.to_px();
    // Must stay the same region that magnifier_reads reports, here also clipped to the picture. If
    // only one of the two changes, a patch render may lack pixels that this function wants to
    // read.
    const auto readable = PxRect{sp.x - 2, sp.y - 2, sp.w + 4, sp.h + 4}.intersect(source.area());
    if (!area || !readable) return;
    // The mask covers just the part of the lens on this canvas, and its anti-aliased coverage
    // gives the lens a smooth edge.
    Mask mask = Mask::blank(area->x, area->y, uint32_t(area->w), uint32_t(area->h));
    mask.fill(lens);
    // The mapping is lens = s * source + t on each axis, inverted in the loops below. The division
    // relies on src having non-zero sides, which draw_magnifier checks before calling.
    const double sx = double(lens_rect.w) / src.w, sy = double(lens_rect.h) / src.h;
    const double tx = double(lens_rect.x) - sx * src.x, ty = double(lens_rect.y) - sy * src.y;
    auto texel = [&](int64_t x, int64_t y) {
        // Clamping happens in image coordinates and the source's origin is subtracted afterwards.
        // Reversing the two would clamp against the wrong range whenever the source does not start
        // at 0.
        x = std::clamp<int64_t>(x, readable->x, readable->right() - 1) - source.ox;
        y = std::clamp<int64_t>(y, readable->y, readable->bottom() - 1) - source.oy;
        return source.at(uint32_t(x), uint32_t(y));
    };
    for (uint32_t my = 0; my < mask.height; ++my) {
        const int64_t Y = int64_t(mask.oy) + my;
        const double v = (double(Y) + 0.5 - ty) / sy - 0.5;
        const double vf = std::floor(v);
        const int64_t j = int64_t(vf);
        const double fy = v - vf;
        for (uint32_t mx = 0; mx < mask.width; ++mx) {
            const uint8_t m = mask.at(mx, my);
            if (m == 0) continue;
            const int64_t X = int64_t(mask.ox) + mx;
            // Converts a pixel centre to source texel space; the half-pixel terms keep the
            // enlargement from drifting. With src.x = 10, lens x = 50 and sx = 2, tx is 30, so X =
            // 50 gives u = 9.75: a quarter of texel 9 and three quarters of texel 10. Texel 9 lies
            // outside the source rectangle, which is why the margin is needed.
            const double u = (double(X) + 0.5 - tx) / sx - 0.5;
            const double uf = std::floor(u);
            const int64_t i = int64_t(uf);
            const double fx = u - uf;
            const uint8_t *p00 = texel(i, j), *p10 = texel(i + 1, j), *p01 = texel(i, j + 1), *p11 = texel(i + 1, j + 1);
            float out[4];
            for (int ch = 0; ch < 4; ++ch) {
                const double top = p00[ch] * (1 - fx) + p10[ch] * fx;
                const double bot = p01[ch] * (1 - fx) + p11[ch] * fx;
                out[ch] = float(top * (1 - fy) + bot * fy);
            }
            // The samples come from a canvas, so they are already premultiplied and in canvas byte
            // order; hence the Canvas::kR style indices into out.
            composite(c.at(uint32_t(X - c.ox), uint32_t(Y - c.oy)), out[Canvas::kR], out[Canvas::kG],
                      out[Canvas::kB], out[Canvas::kA], float(m) / 255.0f);
        }
    }
}

void draw_magnifier(Canvas& c, const ShapeKind::Magnifier& k, const Style& s, const Canvas* source) {
    if (!source) return;
    // The negated comparisons also reject NaN, which a plain "< 1" would let through. fabs accepts
    // rectangles dragged backwards, as they are normalised below.
    if (!(std::fabs(k.source.w) >= 1) || !(std::fabs(k.source.h) >= 1) || !(std::fabs(k.dest.w) >= 1) ||
        !(std::fabs(k.dest.h) >= 1))
        return;
    const RectF d = normalize_rect(k.dest);
    const RectF lens_rect = magnifier_lens_rect(k);
    PathBuilder b;
    if (k.circular) b.push_circle(lens_rect.x + lens_rect.w / 2, lens_rect.y + lens_rect.h / 2, lens_rect.w / 2);
    else push_rounded_rect(b, d, std::clamp(0.12f * std::min(d.w, d.h), 4.0f, 24.0f));
    const auto lens = b.finish();
    if (!lens) return;
    if (s.shadow) fill_path(c, *lens, Color{0, 0, 0, 70}, Transform::translate(0, 3));
    const RectF src = normalize_rect(k.source);
    fill_lens(c, *lens, lens_rect, src, *source);
    // The rim goes last because it straddles the lens edge, and its inner half has to cover the
    // enlarged picture.
    stroke_path(c, *lens, Color{255, 255, 255, 255},
                Stroke{std::max(0.75f * s.width, 2.5f), kMiter, LineCap::Butt, LineJoin::Round},
                Transform::identity());
}

void draw_callout(Canvas& c, const ShapeKind::Callout& k, const Style& s, const fonts::Fonts& fonts) {
    const RectF r = normalize_rect(k.rect);
    if (!(r.w >= 1) || !(r.h >= 1)) return;
    PathBuilder b;
    push_rounded_rect(b, r, std::clamp(0.25f * std::min(r.w, r.h), 4.0f, 16.0f));
    if (auto base = callout_tail(r, k.tail)) {
        const auto [p1, p2] = *base;
        // The fill uses the winding rule and the body runs clockwise on screen, so the tail must
        // run the same way; opposite directions would cancel where they overlap and leave a hole.
        // A negative cross product means counter-clockwise and swaps the base points. For base
        // (10,20), (20,20) and tail (15,40), cross is 200 and the order stays.
        const float cross = (p2.x - p1.x) * (k.tail.y - p1.y) - (p2.y - p1.y) * (k.tail.x - p1.x);
        const PtF a = cross < 0 ? p2 : p1, bb = cross < 0 ? p1 : p2;
        b.move_to(a.x, a.y);
        b.line_to(bb.x, bb.y);
        b.line_to(k.tail.x, k.tail.y);
        b.close();
    }
    const auto path = b.finish();
    if (!path) return;
    // Without a fill, the style colour itself is the body, made opaque. The outline below is then
    // skipped, since it would have the body's own colour.
    const Color body = s.fill ? *s.fill : with_alpha(s.color, 255);
    if (s.shadow)
        fill_path(c, *path, kShadowBlack, Transform::translate(0, std::clamp(std::max(s.width, 4.0f) * 0.35f, 1.0f, 3.0f)));
    fill_path(c, *path, body, Transform::identity());
    if (s.fill && s.width > 0) stroke_path(c, *path, s.color, round_stroke(s.width), Transform::identity());
    const float size = std::max(k.size, 1.0f);
    // The layout gets a copy holding the normalised rectangle, so a callout dragged backwards has
    // its text placed in the same box that was painted.
    ShapeKind::Callout laid = k;
    laid.rect = r;
    const auto layout = layout_text(ShapeKind(laid), fonts);
    if (!layout || layout->lines.empty()) return;
    std::string joined;
    for (const auto& l : layout->lines) {
        joined.append(k.text, l.start, l.end - l.start);
        joined.push_back('\n');
    }
    joined.pop_back();
    // Only the first line's position is used; the lines below it follow from the newlines in
    // joined. The text colour is chosen against the body, not taken from the style.
    draw_text(c, fonts, joined, layout->lines[0].x, layout->lines[0].y, size, false, contrast_text(body), false);
}

// A picture stretched onto a rectangle: nearest sampling when it lands exactly on whole pixels at
// its own size, bilinear otherwise; nothing outside the picture.
void draw_picture(Canvas& c, RectF rect, const CursorImage& image) {
    const Rgba& pic = image.image();
    if (pic.width() == 0 || pic.height() == 0 || pic.width() >= (1u << 29)) return;
    if (!(std::fabs(rect.w) >= 0.5f) || !(std::fabs(rect.h) >= 0.5f)) return;
    const RectF r = normalize_rect(rect);
    if (!finite_rect(r)) return;
    const auto area = touched(c, r);
    if (!area) return;
    const double sx = double(r.w) / pic.width(), sy = double(r.h) / pic.height();
    // At its own size and on whole pixels, each canvas pixel centre falls on one picture pixel's
    // centre, so copying avoids needless filtering. The tolerance absorbs rounding in the scale.
    const bool nearest = std::fabs(sx - 1) <= 0.0001 && std::fabs(sy - 1) <= 0.0001 &&
                         r.x == std::floor(r.x) && r.y == std::floor(r.y);
    const int64_t W = pic.width(), H = pic.height();
    // Yields a pixel in R, G, B, A order with colour multiplied by alpha: 200 at alpha 128 becomes
    // (25600 + 127) / 255 = 100. Premultiplying before interpolation keeps the hidden colour of
    // transparent pixels from bleeding into their neighbours. Positions outside the picture count
    // as fully transparent, so bilinear edges fade out, unlike the lens, which repeats its edge
    // pixels.
    auto premul = [&](int64_t x, int64_t y, float out[4]) {
        if (x < 0 || y < 0 || x >= W || y >= H) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        const uint8_t* p = pic.row(uint32_t(y)) + x * 4;
        const uint32_t a = p[3];
        for (int i = 0; i < 3; ++i) out[i] = a == 255 ? p[i] : float((p[i] * a + 127) / 255);
        out[3] = float(a);
    };
    for (int32_t Y = area->y; Y < area->y + area->h; ++Y) {
        const double v = (double(Y) + 0.5 - r.y) / sy;
        for (int32_t X = area->x; X < area->x + area->w; ++X) {
            const double u = (double(X) + 0.5 - r.x) / sx;
            float px[4];
            if (nearest) {
                premul(int64_t(std::floor(u)), int64_t(std::floor(v)), px);
            } else {
                // Texel values sit at pixel centres, so half a pixel is taken off before splitting
                // into the index and the fraction that weights the next texel. For u = 3.25, uu is
                // 2.75: a quarter of texel 2 and three quarters of texel 3.
                const double uu = u - 0.5, vv = v - 0.5;
                const double uf = std::floor(uu), vf = std::floor(vv);
                const double fx = uu - uf, fy = vv - vf;
                const auto i = int64_t(uf), j = int64_t(vf);
                float a[4], b[4], cc[4], d[4];
                premul(i, j, a);
                premul(i + 1, j, b);
                premul(i, j + 1, cc);
                premul(i + 1, j + 1, d);
                for (int k = 0; k < 4; ++k)
                    px[k] = float((a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (cc[k] * (1 - fx) + d[k] * fx) * fy);
            }
            if (px[3] <= 0) continue;
            composite(c.at(uint32_t(X - c.ox), uint32_t(Y - c.oy)), px[0], px[1], px[2], px[3], 1.0f);
        }
    }
}

}  // namespace

RectF magnifier_lens_rect(const ShapeKind::Magnifier& m) {
    const RectF d = normalize_rect(m.dest);
    if (!m.circular) return d;
    // For a dest of 100 by 60 at the origin, rho is 30 and the centre (50, 30), giving a 60 by 60
    // square at (20, 0).
    const float rho = std::min(d.w, d.h) / 2;
    const float cx = d.x + d.w / 2, cy = d.y + d.h / 2;
    return RectF{cx - rho, cy - rho, 2 * rho, 2 * rho};
}

// Normalises and rounds exactly as draw_magnifier and fill_lens do together; keep the margin of 2
// equal to the one in fill_lens.
PxRect magnifier_reads(const ShapeKind::Magnifier& m) {
    const PxRect sp = normalize_rect(m.source).to_px();
    return PxRect{sp.x - 2, sp.y - 2, sp.w + 4, sp.h + 4};
}

// x = 10 with w = -4 becomes x = 6 with w = 4. A NaN extent stays NaN in w or h, so callers still
// have to reject it, which they do with finite_rect or negated comparisons.
RectF normalize_rect(RectF r) {
    RectF n;
    n.x = (std::isnan(r.x) || r.x + r.w < r.x) ? r.x + r.w : r.x;
    n.y = (std::isnan(r.y) || r.y + r.h < r.y) ? r.y + r.h : r.y;
    n.w = std::fabs(r.w);
    n.h = std::fabs(r.h);
    return n;
}

Color contrast_text(Color bg) {
    // Weighted brightness, with green counting most. Pure yellow scores about 226 and gets dark
    // text, pure red about 76 and gets white. The background's alpha plays no part.
    const float luma = 0.299f * bg[0] + 0.587f * bg[1] + 0.114f * bg[2];
    return luma > 150 ? Color{20, 20, 22, 255} : Color{255, 255, 255, 255};
}

std::optional<Path> smooth_path(const std::vector<PtF>& points) {
    std::vector<PtF> p;
    for (const PtF& q : points)
        if (std::isfinite(q.x) && std::isfinite(q.y)) p.push_back(q);
    if (p.size() < 2) return std::nullopt;
    PathBuilder b;
    b.move_to(p[0].x, p[0].y);
    if (p.size() == 2) {
        b.line_to(p[1].x, p[1].y);
    } else {
        // Each inner point is a control point and each curve ends halfway to the next point.
        // Neighbouring curves therefore share a tangent there and join without a kink. For (0,0),
        // (10,0), (20,10), one curve bends around (10,0) to (15,5), and the closing line reaches
        // (20,10).
        for (std::size_t j = 1; j + 1 < p.size(); ++j)
            b.quad_to(p[j].x, p[j].y, (p[j].x + p[j + 1].x) / 2, (p[j].y + p[j + 1].y) / 2);
        b.line_to(p.back().x, p.back().y);
    }
    return b.finish();
}

void push_rounded_rect(PathBuilder& b, RectF rc, float radius) {
    const float x = rc.x, y = rc.y, w = rc.w, h = rc.h;
    const float rmax = std::min(w / 2, h / 2);
    // The inner max keeps the upper bound from going below zero for a negative side, since
    // std::clamp requires its low bound not to exceed its high one.
    radius = std::clamp(radius, 0.0f, std::max(rmax, 0.0f));
    // Tiny radii get plain square corners; the negated test sends a NaN radius here too.
    if (!(radius > 0.25f)) {
        b.move_to(x, y);
        b.line_to(x + w, y);
        b.line_to(x + w, y + h);
        b.line_to(x, y + h);
        b.close();
        return;
    }
    // Handle length with which a cubic closely follows a quarter circle, the same constant
    // push_oval uses; a radius of 10 gives about 5.52.
    const float k = 0.5522847f * radius;
    b.move_to(x + radius, y);
    b.line_to(x + w - radius, y);
    b.cubic_to(x + w - radius + k, y, x + w, y + radius - k, x + w, y + radius);
    b.line_to(x + w, y + h - radius);
    b.cubic_to(x + w, y + h - radius + k, x + w - radius + k, y + h, x + w - radius, y + h);
    b.line_to(x + radius, y + h);
    b.cubic_to(x + radius - k, y + h, x, y + h - radius + k, x, y + h - radius);
    b.line_to(x, y + radius);
    b.cubic_to(x, y + radius - k, x + radius - k, y, x + radius, y);
    b.close();
}

std::optional<Path> rounded_rect_path(RectF rect, float radius) {
    // The rectangle is not normalised here, so a negative side gives no path, as does NaN.
    if (!(rect.w >= 0.5f) || !(rect.h >= 0.5f)) return std::nullopt;
    PathBuilder b;
    push_rounded_rect(b, rect, radius);
    return b.finish();
}

void draw_closed_shape(Canvas& c, const Path& path, const Style& s, LineJoin join) {
    const Stroke st{s.width, kMiter, LineCap::Butt, join};
    if (s.shadow) {
        const Transform down = Transform::translate(0, shadow_offset(s.width));
        // The shadow matches what will be visible: the whole area for a filled shape, only the
        // outline for a hollow one, so no dark area shows through an unfilled interior.
        if (s.fill)
            fill_path(c, path, kShadowBlack, down);
        else if (s.width > 0)
            stroke_path(c, path, kShadowBlack, st, down);
    }
    if (s.fill) fill_path(c, path, *s.fill, Transform::identity());
    if (s.width > 0) stroke_path(c, path, s.color, st, Transform::identity());
}

// draw_shape calls this twice when there is a shadow, first in the shadow colour with a downward
// shift and then in the real colour, so both passes share the same geometry.
void draw_arrow(Canvas& c, const ArrowGeometry& g, Color color, float width, Transform t) {
    const Stroke thick = round_stroke(std::max(width, 1.0f));
    if (g.shaft.size() >= 2) {
        float length = 0;
        for (std::size_t i = 1; i < g.shaft.size(); ++i)
            length += std::hypot(g.shaft[i].x - g.shaft[i - 1].x, g.shaft[i].y - g.shaft[i - 1].y);
        // Round caps would turn an almost zero-length shaft into a blob, so it is left out while
        // the heads are still drawn.
        if (length > 0.5f) {
            PathBuilder b;
            b.move_to(g.shaft[0].x, g.shaft[0].y);
            for (std::size_t i = 1; i < g.shaft.size(); ++i) b.line_to(g.shaft[i].x, g.shaft[i].y);
            if (auto p = b.finish()) stroke_path(c, *p, color, thick, t);
        }
    }
    for (const ArrowHeadOutline& h : g.heads) {
        PathBuilder b;
        if (g.head == ArrowHead::Open) {
            b.move_to(h.corner_a.x, h.corner_a.y);
            b.line_to(h.tip.x, h.tip.y);
            b.line_to(h.corner_b.x, h.corner_b.y);
            if (auto p = b.finish()) stroke_path(c, *p, color, thick, t);
        } else {
            b.move_to(h.tip.x, h.tip.y);
            b.line_to(h.corner_a.x, h.corner_a.y);
            b.line_to(h.inner.x, h.inner.y);
            b.line_to(h.corner_b.x, h.corner_b.y);
            b.close();
            if (auto p = b.finish()) {
                fill_path(c, *p, color, t);
                // A thin round-joined outline over the fill softens the head's sharp corners and
                // enlarges it slightly; at width 8 it is 2 wide, and it never drops below 0.8.
                stroke_path(c, *p, color, round_stroke(std::max(0.25f * width, 0.8f)), t);
            }
        }
    }
}

// Tries the kinds in turn; at most one branch runs. Shapes whose geometry is unusable leave the
// canvas untouched instead of reporting an error.
void draw_shape(Canvas& c, const Shape& shape, const fonts::Fonts& fonts, const Canvas* source) {
    const Style& s = shape.style;
    const ShapeKind& kind = shape.kind;
    if (const auto* k = kind.get_if<ShapeKind::Arrow>()) {
        const auto g = arrow_geometry(k->from, k->to, k->ctrl, s.width, k->head, k->double_);
        if (!g) return;
        if (s.shadow) draw_arrow(c, *g, kShadowBlack, s.width, Transform::translate(0, shadow_offset(s.width)));
        draw_arrow(c, *g, s.color, s.width, Transform::identity());
    } else if (const auto* k = kind.get_if<ShapeKind::Line>()) {
        draw_line(c, *k, s);
    } else if (const auto* k = kind.get_if<ShapeKind::Rect>()) {
        const RectF r = normalize_rect(k->rect);
        if (!(r.w >= 0.5f) || !(r.h >= 0.5f)) return;
        PathBuilder b;
        push_rounded_rect(b, r, k->corner_radius);
        // Square corners need mitred joins to stay sharp under a thick outline, while rounded ones
        // take round joins.
        if (auto p = b.finish()) draw_closed_shape(c, *p, s, k->corner_radius > 0.5f ? LineJoin::Round : LineJoin::Miter);
    } else if (const auto* k = kind.get_if<ShapeKind::Ellipse>()) {
        const RectF r = normalize_rect(k->rect);
        constexpr float big = std::numeric_limits<float>::max();
        // Finite inputs can still overflow to infinity while being normalised, so the check is
        // made on the result.
        if (!finite_rect(r) || !(r.w < big) || !(r.h < big)) return;
        PathBuilder b;
        b.push_oval(r);
        if (auto p = b.finish()) draw_closed_shape(c, *p, s, LineJoin::Round);
    } else if (const auto* k = kind.get_if<ShapeKind::Pen>()) {
        draw_points(c, k->points, s, s.color, std::max(s.width, 0.5f), s.shadow);
    } else if (const auto* k = kind.get_if<ShapeKind::Highlighter>()) {
        // Reuses the pen's smoothing with a fainter colour, a minimum width of 1 and no shadow,
        // whatever the style says.
        draw_points(c, k->points, s, with_alpha(s.color, highlight_alpha(s.color)), std::max(s.width, 1.0f), false);
    } else if (const auto* k = kind.get_if<ShapeKind::HighlightBox>()) {
        const RectF r = normalize_rect(k->rect);
        if (!finite_rect(r)) return;
        PathBuilder b;
        b.push_rect(r);
        if (auto p = b.finish()) fill_path(c, *p, with_alpha(s.color, highlight_alpha(s.color)), Transform::identity());
    } else if (const auto* k = kind.get_if<ShapeKind::Text>()) {
        draw_text_shape(c, *k, s, fonts);
    } else if (const auto* k = kind.get_if<ShapeKind::Step>()) {
        draw_step(c, *k, s, fonts);
    } else if (const auto* k = kind.get_if<ShapeKind::Magnifier>()) {
        draw_magnifier(c, *k, s, source);
    } else if (const auto* k = kind.get_if<ShapeKind::Callout>()) {
        draw_callout(c, *k, s, fonts);
    } else if (const auto* k = kind.get_if<ShapeKind::Cursor>()) {
        draw_picture(c, k->rect, k->image);
    } else if (const auto* k = kind.get_if<ShapeKind::Image>()) {
        draw_picture(c, k->rect, k->image);
    }
    // Blur, Pixelate, Redact and Spotlight: the rendering pipeline applies them.
}

}  // namespace qm::annotate
