// The canvas operations over cairo. cairo rasterises anti-aliased coverage into 8-bit masks; the
// blending onto the canvas is the program's own, in the same rounding as glyphs.
#include "core/annotate/draw_canvas.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>

namespace qm::annotate {

static_assert(std::endian::native == std::endian::little,
              "the canvas byte order assumes a little-endian machine");

namespace {

// Coverage is rasterised in blocks aligned to this grid of image pixels. Each block's mask
// covers the part of the drawing's bounds inside the block, whatever canvas it is drawn onto,
// so the rasteriser sees exactly the same input in a full render and in a patch render and
// gives the same pixels; and no surface passes the rasteriser's 32,767-pixel limit.
constexpr int64_t kBlock = 1024;
constexpr float kLargestCoordinate = 4'000'000.0f;

// The area a drawing may touch, in whole image pixels, computed from the path alone.
std::optional<PxRect> drawing_bounds(const Path& path, Transform t, double pad) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const auto& c : path.cmds) {
        const int n = c.op == Path::Cmd::Move || c.op == Path::Cmd::Line ? 1
                      : c.op == Path::Cmd::Quad                          ? 2
                      : c.op == Path::Cmd::Cubic                         ? 3
                                                                         : 0;
        for (int i = 0; i < n; ++i) {
            const double x = double(t.sx) * c.p[2 * i] + t.tx, y = double(t.sy) * c.p[2 * i + 1] + t.ty;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
    const double l = std::floor(x0 - pad) - 1, tp = std::floor(y0 - pad) - 1;
    const double r = std::ceil(x1 + pad) + 1, b = std::ceil(y1 + pad) + 1;
    constexpr double lim = 8'000'000;
    if (l < -lim || tp < -lim || r > lim || b > lim || !std::isfinite(l + tp + r + b)) return std::nullopt;
    return PxRect{int32_t(l), int32_t(tp), int32_t(r - l), int32_t(b - tp)};
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Rasterises the coverage of a drawing in blocks and hands every row of it that lies inside
// `area` to `emit(y, x, coverage, count)`, in image pixels.
template <class Draw, class Emit>
void rasterise(PxRect bounds, PxRect area, Draw&& draw, Emit&& emit) {
    const auto target = bounds.intersect(area);
    if (!target) return;
    std::vector<uint8_t> buf;
    const int64_t bx0 = floor_div(target->x, kBlock), bx1 = floor_div(target->right() - 1, kBlock);
    const int64_t by0 = floor_div(target->y, kBlock), by1 = floor_div(target->bottom() - 1, kBlock);
    for (int64_t by = by0; by <= by1; ++by) {
        for (int64_t bx = bx0; bx <= bx1; ++bx) {
            const PxRect block{int32_t(bx * kBlock), int32_t(by * kBlock), int32_t(kBlock), int32_t(kBlock)};
            const auto m = bounds.intersect(block);  // the mask: independent of `area`
            if (!m) continue;
            const auto use = m->intersect(area);
            if (!use) continue;
            const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m->w);
            buf.assign(std::size_t(stride) * m->h, 0);
            cairo_surface_t* s = cairo_image_surface_create_for_data(buf.data(), CAIRO_FORMAT_A8, m->w, m->h, stride);
            if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
                cairo_t* cr = cairo_create(s);
                cairo_translate(cr, -double(m->x), -double(m->y));
                draw(cr);
                cairo_destroy(cr);
                cairo_surface_flush(s);
                for (int32_t y = use->y; y < use->y + use->h; ++y)
                    emit(y, use->x, buf.data() + std::size_t(y - m->y) * stride + (use->x - m->x), use->w);
            }
            cairo_surface_destroy(s);
        }
    }
}

// As rasterise, for a drawing made of parts (`draw(cr, i)` draws part i, which lies within
// `parts[i]`): within each block every part is rasterised over its own bounds only, and the
// block's coverage is the maximum of the parts'.
template <class Draw, class Emit>
void rasterise_merged(PxRect bounds, PxRect area, const std::vector<PxRect>& parts, Draw&& draw, Emit&& emit) {
    const auto target = bounds.intersect(area);
    if (!target) return;
    std::vector<uint8_t> buf, part;
    const int64_t bx0 = floor_div(target->x, kBlock), bx1 = floor_div(target->right() - 1, kBlock);
    const int64_t by0 = floor_div(target->y, kBlock), by1 = floor_div(target->bottom() - 1, kBlock);
    for (int64_t by = by0; by <= by1; ++by) {
        for (int64_t bx = bx0; bx <= bx1; ++bx) {
            const PxRect block{int32_t(bx * kBlock), int32_t(by * kBlock), int32_t(kBlock), int32_t(kBlock)};
            const auto m = bounds.intersect(block);
            if (!m) continue;
            const auto use = m->intersect(area);
            if (!use) continue;
            buf.assign(std::size_t(m->w) * m->h, 0);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const auto pm = parts[i].intersect(*m);
                if (!pm) continue;
                const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, pm->w);
                part.assign(std::size_t(stride) * pm->h, 0);
                cairo_surface_t* s =
                    cairo_image_surface_create_for_data(part.data(), CAIRO_FORMAT_A8, pm->w, pm->h, stride);
                if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
                    cairo_t* cr = cairo_create(s);
                    cairo_translate(cr, -double(pm->x), -double(pm->y));
                    draw(cr, i);
                    cairo_destroy(cr);
                    cairo_surface_flush(s);
                    for (int32_t y = 0; y < pm->h; ++y) {
                        uint8_t* dst = buf.data() + std::size_t(pm->y - m->y + y) * m->w + (pm->x - m->x);
                        const uint8_t* src = part.data() + std::size_t(y) * stride;
                        for (int32_t x = 0; x < pm->w; ++x) dst[x] = std::max(dst[x], src[x]);
                    }
                }
                cairo_surface_destroy(s);
            }
            for (int32_t y = use->y; y < use->y + use->h; ++y)
                emit(y, use->x, buf.data() + std::size_t(y - m->y) * m->w + (use->x - m->x), use->w);
        }
    }
}

void replay(cairo_t* cr, const Path& path) {
    for (const auto& c : path.cmds) {
        switch (c.op) {
            case Path::Cmd::Move: cairo_move_to(cr, c.p[0], c.p[1]); break;
            case Path::Cmd::Line: cairo_line_to(cr, c.p[0], c.p[1]); break;
            case Path::Cmd::Quad: {
                // A quadratic segment as the cubic with the same curve.
                double x0 = 0, y0 = 0;
                cairo_get_current_point(cr, &x0, &y0);
                const double c1x = x0 + 2.0 / 3.0 * (c.p[0] - x0), c1y = y0 + 2.0 / 3.0 * (c.p[1] - y0);
                const double c2x = c.p[2] + 2.0 / 3.0 * (c.p[0] - c.p[2]);
                const double c2y = c.p[3] + 2.0 / 3.0 * (c.p[1] - c.p[3]);
                cairo_curve_to(cr, c1x, c1y, c2x, c2y, c.p[2], c.p[3]);
                break;
            }
            case Path::Cmd::Cubic: cairo_curve_to(cr, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]); break;
            case Path::Cmd::Close: cairo_close_path(cr); break;
        }
    }
}

void set_transform(cairo_t* cr, Transform t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.sx, 0, 0, t.sy, t.tx, t.ty);
    cairo_transform(cr, &m);
}

// Source-over of a straight colour at the given coverage rows onto the canvas.
void paint_rows(Canvas& canvas, Color color, int32_t y, int32_t x, const uint8_t* cov, int32_t n) {
    const float o = float(color[3]) / 255.0f;
    const float r = color[0], g = color[1], b = color[2];
    uint8_t* p = canvas.at(uint32_t(x - canvas.ox), uint32_t(y - canvas.oy));
    for (int32_t i = 0; i < n; ++i, p += 4) {
        if (cov[i] == 0) continue;
        const float a = o * float(cov[i]) / 255.0f;
        p[Canvas::kR] = blend_channel(p[Canvas::kR], a, r);
        p[Canvas::kG] = blend_channel(p[Canvas::kG], a, g);
        p[Canvas::kB] = blend_channel(p[Canvas::kB], a, b);
        p[Canvas::kA] = blend_channel(p[Canvas::kA], a, 255);
    }
}

}  // namespace

Canvas Canvas::blank(int32_t ox, int32_t oy, uint32_t width, uint32_t height) {
    Canvas c;
    c.ox = ox;
    c.oy = oy;
    c.width = width;
    c.height = height;
    c.px.assign(std::size_t(width) * height * 4, 0);
    return c;
}

namespace {

// Straight RGBA to premultiplied B, G, R, A, in place.
void premultiply(std::vector<uint8_t>& px) {
    uint8_t* d = px.data();
    for (std::size_t i = 0, n = px.size(); i < n; i += 4) {
        const uint32_t r = d[i], g = d[i + 1], b = d[i + 2], a = d[i + 3];
        if (a == 255) {
            d[i + Canvas::kR] = uint8_t(r);
            d[i + Canvas::kB] = uint8_t(b);
        } else {
            d[i + Canvas::kR] = uint8_t((r * a + 127) / 255);
            d[i + Canvas::kG] = uint8_t((g * a + 127) / 255);
            d[i + Canvas::kB] = uint8_t((b * a + 127) / 255);
        }
    }
}

// Premultiplied B, G, R, A back to straight RGBA, in place.
void demultiply(std::vector<uint8_t>& px) {
    uint8_t* d = px.data();
    for (std::size_t i = 0, n = px.size(); i < n; i += 4) {
        const uint32_t b = d[i + Canvas::kB], g = d[i + Canvas::kG], r = d[i + Canvas::kR], a = d[i + Canvas::kA];
        if (a == 255) {
            d[i] = uint8_t(r);
            d[i + 2] = uint8_t(b);
        } else if (a != 0) {
            auto un = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
            d[i] = un(r);
            d[i + 1] = un(g);
            d[i + 2] = un(b);
        } else {
            d[i] = d[i + 1] = d[i + 2] = 0;
        }
    }
}

}  // namespace

Canvas Canvas::from_rgba(const Rgba& image, int32_t ox, int32_t oy) { return from_rgba(Rgba(image), ox, oy); }

Canvas Canvas::from_rgba(Rgba&& image, int32_t ox, int32_t oy) {
    Canvas c;
    c.ox = ox;
    c.oy = oy;
    c.width = image.width();
    c.height = image.height();
    c.px = std::move(image.data());
    image = Rgba();
    premultiply(c.px);
    return c;
}

Rgba Canvas::to_rgba() const& { return Canvas(*this).to_rgba(); }

Rgba Canvas::to_rgba() && {
    demultiply(px);
    Rgba out = Rgba::from_raw(width, height, std::move(px));
    *this = Canvas();
    return out;
}

Canvas Canvas::crop(PxRect rect) const {
    const auto r = rect.intersect(area());
    if (!r) return blank(rect.x, rect.y, 0, 0);
    Canvas c = blank(r->x, r->y, uint32_t(r->w), uint32_t(r->h));
    for (int32_t y = 0; y < r->h; ++y)
        std::memcpy(c.at(0, uint32_t(y)), at(uint32_t(r->x - ox), uint32_t(r->y - oy + y)), std::size_t(r->w) * 4);
    return c;
}

void PathBuilder::move_to(float x, float y) {
    cmds_.push_back({Path::Cmd::Move, {x, y}});
    open_ = true;
}
void PathBuilder::line_to(float x, float y) {
    if (!open_) move_to(x, y);
    cmds_.push_back({Path::Cmd::Line, {x, y}});
}
void PathBuilder::quad_to(float cx, float cy, float x, float y) {
    if (!open_) move_to(cx, cy);
    cmds_.push_back({Path::Cmd::Quad, {cx, cy, x, y}});
}
void PathBuilder::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    if (!open_) move_to(c1x, c1y);
    cmds_.push_back({Path::Cmd::Cubic, {c1x, c1y, c2x, c2y, x, y}});
}
void PathBuilder::close() {
    if (open_) cmds_.push_back({Path::Cmd::Close, {}});
    open_ = false;
}

void PathBuilder::push_oval(RectF r) {
    // Four cubic quarter arcs, clockwise on screen from the right-most point.
    constexpr float k = 0.5522847f;
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2, rx = r.w / 2, ry = r.h / 2;
    move_to(cx + rx, cy);
    cubic_to(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
    cubic_to(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
    cubic_to(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
    cubic_to(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
    close();
}

void PathBuilder::push_circle(float cx, float cy, float r) { push_oval(RectF{cx - r, cy - r, 2 * r, 2 * r}); }

void PathBuilder::push_rect(RectF r) {
    move_to(r.x, r.y);
    line_to(r.x + r.w, r.y);
    line_to(r.x + r.w, r.y + r.h);
    line_to(r.x, r.y + r.h);
    close();
}

std::optional<Path> PathBuilder::finish() const {
    bool drawn = false;
    for (const auto& c : cmds_) {
        int n = 0;
        switch (c.op) {
            case Path::Cmd::Move: n = 2; break;
            case Path::Cmd::Line: n = 2, drawn = true; break;
            case Path::Cmd::Quad: n = 4, drawn = true; break;
            case Path::Cmd::Cubic: n = 6, drawn = true; break;
            case Path::Cmd::Close: n = 0; break;
        }
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(c.p[i]) || std::fabs(c.p[i]) > kLargestCoordinate) return std::nullopt;
    }
    if (!drawn) return std::nullopt;
    return Path{cmds_};
}

void fill_path(Canvas& canvas, const Path& path, Color color, Transform transform) {
    if (color[3] == 0) return;
    const auto bounds = drawing_bounds(path, transform, 0);
    if (!bounds) return;
    rasterise(
        *bounds, canvas.area(),
        [&](cairo_t* cr) {
            set_transform(cr, transform);
            replay(cr, path);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        },
        [&](int32_t y, int32_t x, const uint8_t* cov, int32_t n) { paint_rows(canvas, color, y, x, cov, n); });
}

namespace {

// Drawing commands per piece of a long round stroke.
constexpr std::size_t kPieceCommands = 64;

// A long open path with round caps and joins, cut into pieces of kPieceCommands drawing
// commands, each starting where the one before it ended. The rasteriser's cost grows with the
// square of the edges that cross one row, which a scribble of many thousand points piles up;
// a piece keeps that number small, so the whole stroke costs time in proportion to its points.
// With round caps and joins the stroke is the union of its pieces' strokes: the round cap that
// starts a piece is the round join of the whole path at that point.
std::vector<Path> stroke_pieces(const Path& path, const Stroke& stroke) {
    std::vector<Path> pieces;
    if (path.cmds.size() <= 2 * kPieceCommands || stroke.cap != LineCap::Round || stroke.join != LineJoin::Round)
        return pieces;
    for (const auto& c : path.cmds)
        if (c.op == Path::Cmd::Close) return pieces;
    float x = 0, y = 0;  // where the last command ended
    for (const auto& c : path.cmds) {
        if (c.op == Path::Cmd::Move || pieces.empty() || pieces.back().cmds.size() > kPieceCommands) {
            pieces.push_back(Path{});
            if (c.op != Path::Cmd::Move) pieces.back().cmds.push_back({Path::Cmd::Move, {x, y}});
        }
        pieces.back().cmds.push_back(c);
        const int last = c.op == Path::Cmd::Quad ? 2 : c.op == Path::Cmd::Cubic ? 4 : 0;
        x = c.p[last], y = c.p[last + 1];
    }
    return pieces;
}

}  // namespace

void stroke_path(Canvas& canvas, const Path& path, Color color, const Stroke& stroke, Transform transform) {
    if (!(stroke.width > 0) || !std::isfinite(stroke.width) || color[3] == 0) return;
    // The stroke reaches at most half its width times the miter limit beyond the path, scaled.
    const double reach = 0.5 * stroke.width * std::max(1.0f, stroke.miter_limit) *
                         std::max(std::fabs(transform.sx), std::fabs(transform.sy));
    const auto bounds = drawing_bounds(path, transform, reach);
    if (!bounds) return;
    auto apply = [&](cairo_t* cr) {
        cairo_set_line_width(cr, stroke.width);
        cairo_set_miter_limit(cr, stroke.miter_limit);
        cairo_set_line_cap(cr, stroke.cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, stroke.join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    };
    if (const auto pieces = stroke_pieces(path, stroke); !pieces.empty()) {
        // Each piece is rasterised within its own bounds and the coverages are merged by their
        // maximum, so overlaps are covered once and a translucent stroke stays even.
        std::vector<PxRect> piece_bounds;
        for (const auto& p : pieces) piece_bounds.push_back(drawing_bounds(p, transform, reach).value_or(PxRect{}));
        rasterise_merged(
            *bounds, canvas.area(), piece_bounds,
            [&](cairo_t* cr, std::size_t i) {
                set_transform(cr, transform);
                replay(cr, pieces[i]);
                apply(cr);
            },
            [&](int32_t y, int32_t x, const uint8_t* cov, int32_t n) { paint_rows(canvas, color, y, x, cov, n); });
        return;
    }
    rasterise(
        *bounds, canvas.area(),
        [&](cairo_t* cr) {
            set_transform(cr, transform);
            replay(cr, path);
            // The stroke geometry is built in the path's own units, before the transform.
            apply(cr);
        },
        [&](int32_t y, int32_t x, const uint8_t* cov, int32_t n) { paint_rows(canvas, color, y, x, cov, n); });
}

Mask Mask::blank(int32_t ox, int32_t oy, uint32_t width, uint32_t height) {
    Mask m;
    m.ox = ox;
    m.oy = oy;
    m.width = width;
    m.height = height;
    m.stride = (width + 3) & ~3u;
    m.px.assign(std::size_t(m.stride) * height, 0);
    return m;
}

void Mask::fill(const Path& path) {
    const auto bounds = drawing_bounds(path, Transform::identity(), 0);
    if (!bounds) return;
    rasterise(
        *bounds, PxRect{ox, oy, int32_t(width), int32_t(height)},
        [&](cairo_t* cr) {
            replay(cr, path);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        },
        [&](int32_t y, int32_t x, const uint8_t* cov, int32_t n) {
            uint8_t* m = px.data() + std::size_t(y - oy) * stride + (x - ox);
            // Coverage adds up like paint: c over m.
            for (int32_t i = 0; i < n; ++i)
                if (cov[i]) m[i] = uint8_t(m[i] + cov[i] - (m[i] * cov[i] + 127) / 255);
        });
}

void Mask::invert() {
    for (auto& b : px) b = uint8_t(255 - b);
}

}  // namespace qm::annotate
