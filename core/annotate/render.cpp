// The rendering pipeline.
#include "core/annotate/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/annotate/draw.hpp"

namespace qm::annotate {

namespace {

// Draws a document's annotations over an image in fixed stages. Blur, pixelate and redact regions
// change the image first, magnifier sources are then cut from the canvas, spotlights dim it, and
// the remaining shapes are drawn in list order. A blur or pixelate region lying over an earlier
// drawn shape is applied again at its turn, which CoverTest decides, so that it hides that shape
// too. render_rect runs the stages after the region pass on a cropped work area, and
// render_shape_sprite draws a single shape on a blank canvas.
constexpr uint32_t kWidestCanvas = 1u << 29;
// Coordinates within this limit convert to int32_t, and adding a width below kWidestCanvas keeps
// the far edge under 2^30.
constexpr double kEdgeLimit = 536870912.0;  // 2^29
// Width times height in pixels; at four bytes a pixel this is about 240 MB.
constexpr double kLargestSprite = 60'000'000.0;

bool is_region(const Shape& s) { return s.kind.is_region(); }
bool is_spotlight(const Shape& s) { return s.kind.is<ShapeKind::Spotlight>(); }

std::optional<RectF> region_rect(const Shape& s) {
    if (const auto* k = s.kind.get_if<ShapeKind::Blur>()) return k->rect;
    if (const auto* k = s.kind.get_if<ShapeKind::Pixelate>()) return k->rect;
    if (const auto* k = s.kind.get_if<ShapeKind::Redact>()) return k->rect;
    return std::nullopt;
}

// Kinds other than Text and Callout give 0, so they get no extra padding for text.
float text_size(const Shape& s) {
    if (const auto* t = s.kind.get_if<ShapeKind::Text>()) return t->size;
    if (const auto* c = s.kind.get_if<ShapeKind::Callout>()) return c->size;
    return 0;
}

// Edges (left, top, right, bottom) of a shape's bounds grown by a padding, rounded outwards.
struct Edges {
    double l = 0, t = 0, r = 0, b = 0;
};
// std::clamp would hand NaN through, so it is turned into 0 first. Infinite edges become the limit
// with their sign.
double clamp_edge(double v) { return std::isnan(v) ? 0 : std::clamp(v, -kEdgeLimit, kEdgeLimit); }

Edges padded_bounds(const Shape& s, const fonts::Fonts& fonts) {
    const RectF b = s.bounds(fonts);
    // With a line width of 4 and no text the padding is 12: bounds from x 10 with width 100 give
    // the edges -2 and 122. Text adds three tenths of its size.
    const float p = s.style.width + 8 + 0.3f * text_size(s);
    return Edges{clamp_edge(std::floor(b.x - p)), clamp_edge(std::floor(b.y - p)),
                 clamp_edge(std::ceil(b.x - p + b.w + 2 * p)), clamp_edge(std::ceil(b.y - p + b.h + 2 * p))};
}

// Answers the covering test for every index of one shape list, measuring each earlier shape
// once.
class CoverTest {
public:
    CoverTest(ShapeList shapes, const fonts::Fonts& fonts) : shapes_(shapes), fonts_(fonts), boxes_(shapes.size()) {}

    // True when the region at `index` overlaps the padded bounds of a shape drawn before it. The
    // first shape, an index past the end and shapes that are no region give false.
    bool covers(std::size_t index) {
        if (index == 0 || index >= shapes_.size()) return false;
        const auto rect = region_rect(*shapes_[index]);
        if (!rect) return false;
        const PxRect R = pixel_rect(*rect);
        // Summed as doubles, since x + w may exceed the int32_t range.
        const double rl = R.x, rt = R.y, rr = double(R.x) + R.w, rb = double(R.y) + R.h;
        for (std::size_t j = 0; j < index; ++j) {
            const Shape& e = *shapes_[j];
            // Regions and spotlights are applied in passes of their own before the ordered
            // drawing, so they are not drawn content that needs hiding again.
            if (is_region(e) || is_spotlight(e)) continue;
            if (!boxes_[j]) boxes_[j] = padded_bounds(e, fonts_);
            const Edges& P = *boxes_[j];
            // The comparisons are strict, so boxes that only share an edge do not overlap: a
            // region ending at 10 does not cover a shape whose box starts at 10.
            if (std::max(rl, P.l) < std::min(rr, P.r) && std::max(rt, P.t) < std::min(rb, P.b)) return true;
        }
        return false;
    }

private:
    ShapeList shapes_;
    // Held by reference, so the fonts must outlive the test.
    const fonts::Fonts& fonts_;
    std::vector<std::optional<Edges>> boxes_;
};

// Paints a Redact's rectangle opaque in its colour, without anti-aliasing.
void fill_redact(Canvas& canvas, const Shape& s) {
    // The kind is not tested here: callers pass a Redact only.
    const auto* k = s.kind.get_if<ShapeKind::Redact>();
    const auto r = pixel_rect(k->rect).intersect(canvas.area());
    if (!r) return;
    const Color c = s.style.color;
    for (int32_t y = r->y; y < r->y + r->h; ++y) {
        // Rectangles are in image coordinates, while at() counts from the canvas origin. The
        // intersection with the canvas area keeps both differences from going negative.
        uint8_t* p = canvas.at(uint32_t(r->x - canvas.ox), uint32_t(y - canvas.oy));
        for (int32_t x = 0; x < r->w; ++x, p += 4) {
            p[Canvas::kR] = c[0];
            p[Canvas::kG] = c[1];
            p[Canvas::kB] = c[2];
            // The colour's own alpha is ignored, so a translucent colour still hides what is
            // below. At alpha 255 the premultiplied and the plain colour are the same, so the
            // bytes need no conversion.
            p[Canvas::kA] = 255;
        }
    }
}

// The pixels every magnifier reads, cut from the canvas before anything is drawn on it: the
// lenses enlarge the picture with the region effects only, never other shapes or the dimming.
// Only the part each lens reads is kept, not a copy of the whole canvas.
std::vector<std::optional<Canvas>> magnifier_sources(const Canvas& canvas, ShapeList shapes) {
    // One slot per shape, so that a shape's index also finds its source; slots of other kinds stay
    // empty.
    std::vector<std::optional<Canvas>> out(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (const auto* m = shapes[i]->kind.get_if<ShapeKind::Magnifier>()) out[i] = canvas.crop(magnifier_reads(*m));
    return out;
}

// Draws one shape of the list at its place in the order (after the region pass and the
// spotlights): covering regions again, redactions opaque, other region kinds and spotlights
// nothing, everything else through draw_shape.
void draw_in_order(Canvas& canvas, const Shape& s, bool covering, const fonts::Fonts& fonts,
                   const std::optional<Canvas>& source) {
    // This branch comes first and reapply_region does nothing for a Redact, so a Redact must be
    // passed with `covering` false or it would not be painted.
    if (covering)
        reapply_region(canvas, s);
    else if (s.kind.is<ShapeKind::Redact>())
        fill_redact(canvas, s);
    else if (!is_region(s) && !is_spotlight(s))
        draw_shape(canvas, s, fonts, source ? &*source : nullptr);
}

// The pointers refer into `shapes`, which must stay alive and unchanged while they are used.
std::vector<const Shape*> pointers(const std::vector<Shape>& shapes) {
    std::vector<const Shape*> v;
    v.reserve(shapes.size());
    for (const auto& s : shapes) v.push_back(&s);
    return v;
}

PxRect bounding(PxRect a, PxRect b) {
    // Only an empty `a` is special: an empty `b` would still stretch the result to its position.
    // For example, 10 by 10 rectangles at (0,0) and (5,5) give (0,0) with size 15 by 15.
    if (a.empty()) return b;
    const int64_t x0 = std::min<int64_t>(a.x, b.x), y0 = std::min<int64_t>(a.y, b.y);
    const int64_t x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
    return PxRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

}  // namespace

PxRect pixel_rect(RectF rect) { return rect.normalized().to_px(); }

Rgba render(const Rgba& base, const Doc& doc, const fonts::Fonts& fonts) {
    const auto shapes = pointers(doc.shapes);
    return draw_shapes(base, shapes, doc.baked, fonts);
}

Rgba draw_shapes(const Rgba& base, ShapeList shapes, const std::vector<Shape>& baked, const fonts::Fonts& fonts) {
    if (base.empty()) return base;
    Rgba image = base;
    apply_region_effects(image, shapes, baked);
    // An image this wide is returned with its region effects but without any drawn shapes.
    if (image.width() >= kWidestCanvas) return image;
    Canvas canvas = Canvas::from_rgba(std::move(image));
    const auto sources = magnifier_sources(canvas, shapes);
    apply_spotlights(canvas, shapes);
    CoverTest cover(shapes, fonts);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& s = *shapes[i];
        // A Redact skips the test because draw_in_order paints it opaque at its turn whether or
        // not it covers anything.
        draw_in_order(canvas, s, !s.kind.is<ShapeKind::Redact>() && cover.covers(i), fonts, sources[i]);
    }
    return std::move(canvas).to_rgba();
}

Rgba apply_regions(const Rgba& image, const Doc& doc) {
    Rgba out = image;
    apply_region_effects(out, pointers(doc.shapes), doc.baked);
    return out;
}

void apply_region_effects(Rgba& image, ShapeList shapes, const std::vector<Shape>& baked) {
    // Regions act in list order, so where two overlap the later one works on the result of the
    // earlier.
    for (const Shape* sp : shapes) {
        const Shape& s = *sp;
        if (!is_region(s)) continue;
        // Baked shapes are matched by value and skipped, so the effect is not applied to these
        // pixels a second time. Only this pass looks at the baked list: draw_in_order still
        // re-applies a covering region and paints a Redact that is in it.
        if (!baked.empty() && std::find(baked.begin(), baked.end(), s) != baked.end()) continue;
        if (const auto* k = s.kind.get_if<ShapeKind::Blur>()) {
            image.blur_region(pixel_rect(k->rect), k->radius);
        } else if (const auto* k = s.kind.get_if<ShapeKind::Pixelate>()) {
            image.pixelate_region(pixel_rect(k->rect), k->block);
        } else if (const auto* k = s.kind.get_if<ShapeKind::Redact>()) {
            const auto r = clip_rect(pixel_rect(k->rect), image.width(), image.height());
            if (!r) continue;
            const Color c = s.style.color;
            for (uint32_t y = r->top; y < r->bottom; ++y) {
                uint8_t* p = image.row(y) + std::size_t(r->left) * 4;
                for (uint32_t x = r->left; x < r->right; ++x, p += 4) {
                    p[0] = c[0];
                    p[1] = c[1];
                    p[2] = c[2];
                    p[3] = 255;
                }
            }
        }
    }
}

// Each call measures the earlier shapes afresh; a loop over many indices does better with one
// CoverTest, as in covering_regions.
bool region_covers_earlier(ShapeList shapes, std::size_t index, const fonts::Fonts& fonts) {
    return CoverTest(shapes, fonts).covers(index);
}

// Gives the blur and pixelate regions that must be applied again, in ascending index order, with
// rectangles clipped to the image. render_rect relies on both the order and the clipping.
// Redactions are left out because they are painted regardless.
std::vector<std::pair<std::size_t, PxRect>> covering_regions(ShapeList shapes, const fonts::Fonts& fonts,
                                                             uint32_t width, uint32_t height) {
    std::vector<std::pair<std::size_t, PxRect>> out;
    CoverTest cover(shapes, fonts);
    const PxRect image{0, 0, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX))};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& s = *shapes[i];
        if (!s.kind.is<ShapeKind::Blur>() && !s.kind.is<ShapeKind::Pixelate>()) continue;
        if (!cover.covers(i)) continue;
        // region_rect has a value here, as the kind was narrowed to Blur or Pixelate above.
        if (auto r = pixel_rect(*region_rect(s)).intersect(image)) out.emplace_back(i, *r);
    }
    return out;
}

// The canvas holds premultiplied colours, while the blur and pixelate calls work on an Rgba with
// plain ones. The rectangle is therefore copied out and divided by alpha, given the effect, then
// multiplied by alpha and written back. The effect sees the clipped rectangle only, not the pixels
// around it.
void reapply_region(Canvas& canvas, const Shape& shape) {
    const auto* blur = shape.kind.get_if<ShapeKind::Blur>();
    const auto* pix = shape.kind.get_if<ShapeKind::Pixelate>();
    if (!blur && !pix) return;
    const auto r = pixel_rect(blur ? blur->rect : pix->rect).intersect(canvas.area());
    if (!r) return;
    const uint32_t w = uint32_t(r->w), h = uint32_t(r->h);
    std::vector<uint8_t> bytes(std::size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = canvas.at(uint32_t(r->x - canvas.ox), uint32_t(r->y - canvas.oy) + y);
        uint8_t* d = bytes.data() + std::size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t a = s[Canvas::kA];
            // Divides by alpha with rounding: c 64 at alpha 128 gives (16320 + 64) / 128 = 128.
            // The minimum guards against a colour above its alpha.
            auto un = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
            // Fully transparent pixels would divide by zero; they keep the zeros the buffer was
            // created with.
            if (a > 0) {
                d[0] = un(s[Canvas::kR]);
                d[1] = un(s[Canvas::kG]);
                d[2] = un(s[Canvas::kB]);
            }
            d[3] = uint8_t(a);
        }
    }
    Rgba copy = Rgba::from_raw(w, h, std::move(bytes));
    // The copy has its own origin, so the effect's rectangle starts at (0,0) rather than at r.
    const PxRect whole{0, 0, int32_t(w), int32_t(h)};
    if (blur)
        copy.blur_region(whole, blur->radius);
    else
        copy.pixelate_region(whole, pix->block);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = copy.row(y);
        uint8_t* d = canvas.at(uint32_t(r->x - canvas.ox), uint32_t(r->y - canvas.oy) + y);
        for (uint32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t a = s[3];
            // The reverse of the division above: 128 at alpha 128 gives (16384 + 127) / 255 = 64
            // again.
            d[Canvas::kR] = uint8_t((s[0] * a + 127) / 255);
            d[Canvas::kG] = uint8_t((s[1] * a + 127) / 255);
            d[Canvas::kB] = uint8_t((s[2] * a + 127) / 255);
            d[Canvas::kA] = uint8_t(a);
        }
    }
}

void apply_spotlights(Canvas& canvas, ShapeList shapes) {
    std::vector<RectF> holes;
    // NaN stands for no dim value found yet. All spotlights share one dimming layer, whose
    // strength is the largest dim among them.
    float dim = std::numeric_limits<float>::quiet_NaN();
    for (const Shape* s : shapes) {
        const auto* k = s->kind.get_if<ShapeKind::Spotlight>();
        // Written as negated comparisons so that a NaN side is skipped along with sides shorter
        // than one pixel; fabs lets negative sides count by their length.
        if (!k || !(std::fabs(k->rect.w) >= 1) || !(std::fabs(k->rect.h) >= 1)) continue;
        holes.push_back(k->rect.normalized());
        if (!std::isnan(k->dim)) dim = std::isnan(dim) ? k->dim : std::max(dim, k->dim);
    }
    if (holes.empty() || canvas.width == 0 || canvas.height == 0) return;
    const float d = std::isnan(dim) ? 0.0f : std::clamp(dim, 0.0f, 1.0f);
    // A dim of 0.5 gives 127.5, rounded to 128.
    const auto alpha = uint32_t(std::clamp(std::round(d * 255.0f), 0.0f, 255.0f));
    if (alpha == 0) return;
    Mask mask = Mask::blank(canvas.ox, canvas.oy, canvas.width, canvas.height);
    for (const RectF& r : holes)
        if (auto path = rounded_rect_path(r, 4)) mask.fill(*path);
    // The holes were filled, so inverting leaves the coverage on everything outside them.
    mask.invert();
    for (uint32_t y = 0; y < canvas.height; ++y) {
        uint8_t* p = canvas.at(0, y);
        for (uint32_t x = 0; x < canvas.width; ++x, p += 4) {
            // Runs from 0 to 65025, which is 255 * 255. Alpha 128 under full mask gives 32640, and
            // a colour of 200 becomes (200 * 32385 + 32512) / 65025 = 100.
            const uint32_t k = alpha * mask.at(x, y);
            if (k == 0) continue;
            // Source-over of black at coverage k / 65025: the colours keep (1 - k) of themselves,
            // the alpha gains k of the rest.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * (65025 - k) + 32512) / 65025);
            p[Canvas::kA] = uint8_t((p[Canvas::kA] * (65025 - k) + k * 255 + 32512) / 65025);
        }
    }
}

// `regioned` must already carry the region effects, as apply_regions gives them, because that pass
// is not run here. The result is `rect` clipped to the image, so it may be smaller than asked for,
// and it is empty when the two do not meet.
Rgba render_rect(const Rgba& regioned, const Doc& doc, const fonts::Fonts& fonts, PxRect rect) {
    const PxRect image{0, 0, int32_t(std::min<uint32_t>(regioned.width(), INT32_MAX)),
                       int32_t(std::min<uint32_t>(regioned.height(), INT32_MAX))};
    const auto patch = rect.intersect(image);
    if (!patch) return Rgba();
    PxRect work = *patch;
    const auto shapes = pointers(doc.shapes);
    const auto regions = covering_regions(shapes, fonts, regioned.width(), regioned.height());
    // The work area grows until it holds everything the patch's pixels depend on: a covering
    // region that touches it is re-applied over its whole rectangle, and a lens that touches it
    // needs its whole source with the filtering margin. Lenses and regions away from the work
    // area cannot change the patch, so they do not grow it.
    for (bool changed = true; changed;) {
        // Repeated because growth can chain: a lens pulls in its source, and that may touch a
        // covering region not reached before. It ends because the area only grows and everything
        // added is clipped to the image.
        changed = false;
        auto grow = [&](PxRect r) {
            if (bounding(work, r) != work) {
                work = bounding(work, r);
                changed = true;
            }
        };
        for (const auto& [i, r] : regions)
            if (r.intersect(work)) grow(r);
        for (const Shape* s : shapes)
            if (const auto* m = s->kind.get_if<ShapeKind::Magnifier>()) {
                const PxRect lens = pixel_rect(m->dest);
                // The lens is widened by one pixel on each side, so one that lies directly beside
                // the work area counts as touching it.
                if (!PxRect{lens.x - 1, lens.y - 1, lens.w + 2, lens.h + 2}.intersect(work)) continue;
                if (auto src = magnifier_reads(*m).intersect(image)) grow(*src);
            }
    }
    Rgba piece = regioned.crop(work);
    if (piece.empty() || piece.width() >= kWidestCanvas) return Rgba::new_(uint32_t(patch->w), uint32_t(patch->h));
    // With the work area's corner as origin, shapes keep their image coordinates and still land in
    // the right place.
    Canvas canvas = Canvas::from_rgba(std::move(piece), work.x, work.y);
    const auto sources = magnifier_sources(canvas, shapes);
    apply_spotlights(canvas, shapes);
    std::size_t next_region = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // `regions` ascends by index, so one cursor moving along with the loop finds each covering
        // region. The list was made from the full image, so cropping does not alter which regions
        // count.
        const bool covering = next_region < regions.size() && regions[next_region].first == i;
        if (covering) ++next_region;
        draw_in_order(canvas, *shapes[i], covering, fonts, sources[i]);
    }
    Rgba out = std::move(canvas).to_rgba();
    if (work == *patch) return out;
    // The crop is relative to the work area: a patch at x 100 in an area starting at x 80 is cut
    // from x 20.
    return out.crop(PxRect{patch->x - work.x, patch->y - work.y, patch->w, patch->h});
}

// Draws one shape by itself, together with the image rectangle it belongs in. Regions, spotlights
// and magnifiers give nothing, since their look depends on the picture below them.
std::optional<ShapeSprite> render_shape_sprite(const Shape& shape, const fonts::Fonts& fonts) {
    if (is_region(shape) || is_spotlight(shape) || shape.kind.is<ShapeKind::Magnifier>()) return std::nullopt;
    const RectF b = shape.bounds(fonts);
    const float p = shape.style.width + 6 + 0.25f * text_size(shape);
    const float W = b.w + 2 * p, H = b.h + 2 * p;
    // The finiteness tests are needed because NaN would pass all the comparisons after them. The
    // area is computed in double to avoid float rounding.
    if (!std::isfinite(W) || !std::isfinite(H) || double(W) * double(H) > kLargestSprite || W < 1 || H < 1)
        return std::nullopt;
    const float x0 = std::floor(b.x - p), y0 = std::floor(b.y - p);
    // The size counts from the floored origin, so the fraction cut off there is added back: a
    // padded left edge of 3.5 with W 10 gives x0 3 and width 11, which reaches past the right edge
    // at 13.5.
    const double wd = std::ceil(W + (b.x - p) - x0), hd = std::ceil(H + (b.y - p) - y0);
    const uint32_t width = wd > 0 ? uint32_t(std::min(wd, 4294967295.0)) : 0;
    const uint32_t height = hd > 0 ? uint32_t(std::min(hd, 4294967295.0)) : 0;
    if (width == 0 || height == 0 || width >= kWidestCanvas) return std::nullopt;
    if (!std::isfinite(x0) || !std::isfinite(y0) || std::fabs(x0) > kEdgeLimit || std::fabs(y0) > kEdgeLimit)
        return std::nullopt;
    Canvas canvas = Canvas::blank(int32_t(x0), int32_t(y0), width, height);
    // No source is needed, as magnifiers were turned away at the top.
    draw_shape(canvas, shape, fonts, nullptr);
    return ShapeSprite{PxRect{int32_t(x0), int32_t(y0), int32_t(width), int32_t(height)}, std::move(canvas).to_rgba()};
}

}  // namespace qm::annotate
