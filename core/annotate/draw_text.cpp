// Text layout and glyph drawing.
#include "core/annotate/draw_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/num.hpp"

namespace qm::annotate {

namespace {

using Range = std::pair<std::size_t, std::size_t>;

// The paragraphs of a text split at line feeds; a final line feed gives an empty last one.
std::vector<Range> paragraphs(std::string_view text) {
    // The ranges are half-open byte offsets with the line feed left out: "ab\ncd" gives (0, 2) and
    // (3, 5). An empty text still gives one range, (0, 0), so a layout has at least one line.
    std::vector<Range> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(start, text.size());
            return out;
        }
        out.emplace_back(start, nl);
        start = nl + 1;
    }
}

std::vector<Range> lines_of(const Fonts& fonts, std::string_view text, float size, bool bold,
                            std::optional<float> width) {
    return width ? wrap_text(text, *width, size, bold, fonts) : paragraphs(text);
}

// The signed-area accumulation grid of the coverage rasteriser: every line segment adds, in the
// cells it crosses, its share of the area to its right; the running sum over the cells in
// row-major order is then the coverage of each cell.
class Accumulator {
public:
    // The four spare cells take what segments at the right edge of the last row add in columns w
    // and w + 1.
    Accumulator(uint32_t w, uint32_t h) : w_(w), h_(h), a_(std::size_t(w) * h + 4, 0.0f) {}

    // The direction decides the sign: an edge running down adds, one running up subtracts, and a
    // horizontal one adds nothing. Contours must be closed, or the running sum does not come back
    // to zero after them.
    void line(float x0, float y0, float x1, float y1) {
        if (y0 == y1 || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            return;
        float dir = 1;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            dir = -1;
        }
        const float dxdy = (x1 - x0) / (y1 - y0);
        float x = x0;
        // The part above the grid is cut off by moving x along the slope to row 0. A segment that
        // ends above the grid then has y_end <= 0 and adds nothing.
        if (y0 < 0) {
            x -= y0 * dxdy;
            y0 = 0;
        }
        const float fw = float(w_);
        const auto y_end = std::min<int64_t>(h_, int64_t(std::ceil(y1)));
        for (int64_t y = int64_t(y0); y < y_end; ++y) {
            const std::size_t row = std::size_t(y) * w_;
            const float dy = std::min(float(y + 1), y1) - std::max(float(y), y0);
            const float xnext = x + dxdy * dy;
            const float d = dy * dir;
            // Parts beyond the sides are clamped, not dropped. Left of the grid the whole height
            // lands in column 0 and still covers the row; right of it, it lands in column w, which
            // is the next row's first cell, where it cancels this row's sum before it can leak on.
            float xa = std::clamp(std::min(x, xnext), 0.0f, fw);
            float xb = std::clamp(std::max(x, xnext), 0.0f, fw);
            const float xa_floor = std::floor(xa);
            const auto xa_i = int64_t(xa_floor);
            const float xb_ceil = std::ceil(xb);
            const auto xb_i = int64_t(xb_ceil);
            if (xb_i <= xa_i + 1) {
                // xmf is the mean distance of the segment from the cell's left edge. A vertical
                // edge at x = 2.25 through a full row adds 0.75 to cell 2 and 0.25 to cell 3, so
                // the running sum reads 0.75, then 1.
                const float xmf = 0.5f * (xa + xb) - xa_floor;
                add(row, xa_i, d - d * xmf);
                add(row, xa_i + 1, d * xmf);
            } else {
                // Across several columns the shares still add up to d. From xa = 0.5 to xb = 2.5
                // with d = 1: s = 0.5, a0 = am = 0.0625, and cells 0 to 3 get 0.0625, 0.4375,
                // 0.4375 and 0.0625.
                const float s = 1.0f / (xb - xa);
                const float xa_f = xa - xa_floor;
                const float a0 = 0.5f * s * (1 - xa_f) * (1 - xa_f);
                const float xb_f = xb - xb_ceil + 1;
                const float am = 0.5f * s * xb_f * xb_f;
                add(row, xa_i, d * a0);
                if (xb_i == xa_i + 2) {
                    add(row, xa_i + 1, d * (1 - a0 - am));
                } else {
                    const float a1 = s * (1.5f - xa_f);
                    add(row, xa_i + 1, d * (a1 - a0));
                    for (int64_t xi = xa_i + 2; xi < xb_i - 1; ++xi) add(row, xi, d * s);
                    const float a2 = a1 + float(xb_i - xa_i - 3) * s;
                    add(row, xb_i - 1, d * (1 - a2 - am));
                }
                add(row, xb_i, d * am);
            }
            // x goes on unclamped, so a segment that leaves the grid sideways comes back in at the
            // right place.
            x = xnext;
        }
    }

    // The curve is cut into chords, more of them the further it bends: a devsq of 27 gives 1 + 3 =
    // 4. The last step has t = 1 and u = 0, so it ends on (x1, y1) itself and the contour stays
    // closed.
    void quad(float x0, float y0, float cx, float cy, float x1, float y1) {
        const float dx = x0 - 2 * cx + x1, dy = y0 - 2 * cy + y1;
        const float devsq = dx * dx + dy * dy;
        if (devsq < 0.333f) {
            line(x0, y0, x1, y1);
            return;
        }
        const int n = 1 + int(std::floor(std::sqrt(std::sqrt(3.0f * devsq))));
        float px = x0, py = y0;
        for (int i = 1; i <= n; ++i) {
            const float t = float(i) / float(n), u = 1 - t;
            const float nx = u * u * x0 + 2 * u * t * cx + t * t * x1;
            const float ny = u * u * y0 + 2 * u * t * cy + t * t * y1;
            line(px, py, nx, ny);
            px = nx, py = ny;
        }
    }

    void cubic(float x0, float y0, float ax, float ay, float bx, float by, float x1, float y1) {
        const float d1x = x0 - 2 * ax + bx, d1y = y0 - 2 * ay + by;
        const float d2x = ax - 2 * bx + x1, d2y = ay - 2 * by + y1;
        // The larger of the two bends counts, so a cubic that is straight at one end only is still
        // divided; a devsq of 27 gives 7 chords here.
        const float devsq = std::max(d1x * d1x + d1y * d1y, d2x * d2x + d2y * d2y);
        if (devsq < 0.333f) {
            line(x0, y0, x1, y1);
            return;
        }
        const int n = 1 + int(std::floor(std::sqrt(std::sqrt(3.0f * devsq)))) * 2;
        float px = x0, py = y0;
        for (int i = 1; i <= n; ++i) {
            const float t = float(i) / float(n), u = 1 - t;
            const float nx = u * u * u * x0 + 3 * u * u * t * ax + 3 * u * t * t * bx + t * t * t * x1;
            const float ny = u * u * u * y0 + 3 * u * u * t * ay + 3 * u * t * t * by + t * t * t * y1;
            line(px, py, nx, ny);
            px = nx, py = ny;
        }
    }

    // These are raw contributions, not coverage: the reader must sum them from the first cell on,
    // without skipping any.
    const std::vector<float>& cells() const { return a_; }

private:
    void add(std::size_t row, int64_t x, float v) {
        const std::size_t i = row + std::size_t(std::max<int64_t>(x, 0));
        if (x >= 0 && i < a_.size()) a_[i] += v;
    }
    uint32_t w_, h_;
    std::vector<float> a_;
};

// A whole count from a float difference: saturating, with a negative or non-number giving 0.
uint32_t cell_count(float v) {
    if (!(v > 0)) return 0;
    return saturating_cast<uint32_t>(v);
}

}  // namespace

// Breaks greedily at spaces; the space at a break belongs to neither line. With room for "aa bb"
// only, "aa bb cc" gives (0, 5) and (6, 8). A word wider than max_width stays whole, and a
// max_width that is not a number never breaks a line.
std::vector<Range> wrap_text(std::string_view text, float max_width, float size, bool bold, const Fonts& fonts) {
    std::vector<Range> out;
    for (const auto& [p0, p1] : paragraphs(text)) {
        std::size_t line_start = p0, line_end = p0;
        bool first = true;
        std::size_t word_start = p0;
        while (true) {
            std::size_t sp = text.find(' ', word_start);
            // The search runs over the whole text, so a space found in a later paragraph has to be
            // cut back to this one's end.
            if (sp == std::string_view::npos || sp > p1) sp = p1;
            const std::size_t word_end = sp;
            if (first) {
                line_start = word_start;
                line_end = word_end;
                first = false;
            } else if (line_end == line_start) {
                // The line holds only an empty word so far, as after a leading space; the next
                // word joins it unmeasured, which keeps the space: " ab" gives (0, 3).
                line_end = word_end;
            } else {
                // The whole line is measured again with the new word, so the spaces inside it
                // count.
                const float w = fonts.text_width(text.substr(line_start, word_end - line_start), size, bold);
                if (w > max_width) {
                    out.emplace_back(line_start, line_end);
                    line_start = word_start;
                    line_end = word_end;
                } else {
                    line_end = word_end;
                }
            }
            if (sp >= p1) break;
            word_start = sp + 1;
        }
        out.emplace_back(line_start, line_end);
    }
    return out;
}

// Line ranges index the shape's own text, and each line's y is its top, not its baseline. Kinds
// other than callouts and texts give nullopt.
std::optional<TextLayout> layout_text(const ShapeKind& kind, const Fonts& fonts) {
    if (const auto* c = kind.get_if<ShapeKind::Callout>()) {
        TextLayout l;
        l.size = std::max(c->size, 1.0f);
        const float p = 0.7f * l.size;
        // The rect may have a negative width or height: x = 50 with w = -20 has its left edge at
        // 30.
        const float left = std::min(c->rect.x, c->rect.x + c->rect.w);
        const float top = std::min(c->rect.y, c->rect.y + c->rect.h);
        // The padding is taken off both sides, but at least one text size is left: at size 12 a
        // width of 80 leaves 63.2, and a width of 20 leaves 12 instead of 3.2.
        const float max_w = std::max(std::fabs(c->rect.w) - 2 * p, l.size);
        const auto lines = wrap_text(c->text, max_w, l.size, false, fonts);
        const float lh = line_height(l.size);
        // Centres the lines vertically; a text taller than the rect sticks out equally above and
        // below.
        const float y0 = top + (std::fabs(c->rect.h) - float(lines.size()) * lh) / 2;
        for (std::size_t i = 0; i < lines.size(); ++i)
            l.lines.push_back({lines[i].first, lines[i].second, left + p, y0 + float(i) * lh});
        return l;
    }
    if (const auto* t = kind.get_if<ShapeKind::Text>()) {
        TextLayout l;
        l.size = std::max(t->size, 1.0f);
        l.bold = t->bold;
        const auto lines = lines_of(fonts, t->text, l.size, t->bold, t->width);
        const float lh = line_height(l.size);
        for (std::size_t i = 0; i < lines.size(); ++i)
            l.lines.push_back({lines[i].first, lines[i].second, t->pos.x, t->pos.y + float(i) * lh});
        return l;
    }
    return std::nullopt;
}

RectF text_rect(const Fonts& fonts, float x, float y, std::string_view text, float size, bool background,
                bool bold, std::optional<float> width) {
    const auto lines = lines_of(fonts, text, size, bold, width);
    float w = 0;
    for (const auto& [a, b] : lines)
        if (b > a) w = std::max(w, fonts.text_width(text.substr(a, b - a), size, bold));
    // A wrapped text takes up its full wrap width even when its lines are shorter, and more when a
    // single word is wider.
    if (width && !std::isnan(*width)) w = std::max(w, *width);
    const float h = float(lines.size()) * line_height(size);
    // The background adds 0.4 of the size on each side and 0.2 above and below: at size 20, 8 and
    // 4 pixels.
    if (background) return RectF{x - 0.4f * size, y - 0.2f * size, w + 0.8f * size, h + 0.4f * size};
    return RectF{x, y, w, h};
}

// Splits at line feeds only; a text to be wrapped has to come already cut into lines. y is the top
// of the first line.
void draw_text(Canvas& canvas, const Fonts& fonts, std::string_view text, float x, float y, float size,
               bool bold, Color color, bool shadow) {
    const float lh = line_height(size);
    const fonts::Face& face = fonts.primary(bold);
    const float ascent = face.ascent() * std::max(size, 1.0f) / face.height();
    std::vector<std::vector<PlacedGlyph>> lines;
    const auto paras = paragraphs(text);
    for (std::size_t i = 0; i < paras.size(); ++i) {
        const auto [a, b] = paras[i];
        // The line's height beyond the text size is halved above and below, then the ascent leads
        // down to the baseline.
        const float baseline = y + float(i) * lh + (lh - size) / 2 + ascent;
        lines.push_back(fonts.layout_glyphs(text.substr(a, b - a), size, bold, x, baseline));
    }
    if (shadow) {
        // A whole number of pixels, straight down: 1 at size 12, 2 at size 40, and 3 from size 50
        // up.
        const int32_t off = int32_t(std::clamp(std::round(0.06f * size), 1.0f, 3.0f));
        // Dark text gets a light shadow. Pure red has luma 76 and so a white one; pure green, at
        // 150, a black one.
        const float luma = 0.299f * color[0] + 0.587f * color[1] + 0.114f * color[2];
        const Color sc = luma < 80 ? Color{255, 255, 255, 150} : Color{0, 0, 0, 120};
        // The shadows of all lines come before any text, so a lower line's shadow cannot cover the
        // letters above it.
        for (const auto& l : lines) draw_glyphs(canvas, l, off, sc);
    }
    for (const auto& l : lines) draw_glyphs(canvas, l, 0, color);
}

// Each glyph is rasterised in a grid of its own box and blended in turn, so see-through glyphs
// that overlap show darker there.
void draw_glyphs(Canvas& canvas, const std::vector<PlacedGlyph>& glyphs, int32_t offset, Color color) {
    const float o = float(color[3]) / 255.0f;
    if (!(o > 0) || glyphs.empty()) return;
    const float cr = color[0], cg = color[1], cb = color[2];
    for (const PlacedGlyph& g : glyphs) {
        if (!g.outline) continue;
        const uint32_t w = cell_count(g.right - g.left), h = cell_count(g.bottom - g.top);
        // Bounds the grid's memory at 64 million floats; the product is taken in 64 bits so that
        // it cannot wrap.
        if (w == 0 || h == 0 || uint64_t(w) * h > 64'000'000) continue;
        // The glyph's origin relative to its box. Outline y points up and canvas y down, hence the
        // minus in Y.
        const float bx = g.x - g.left, by = g.y - g.top;
        const float hf = g.h_factor, vf = g.v_factor;
        auto X = [&](float px) { return bx + px * hf; };
        auto Y = [&](float py) { return by - py * vf; };
        Accumulator acc(w, h);
        float sx = 0, sy = 0, cx = 0, cy = 0;
        for (const auto& op : g.outline->ops) {
            switch (op.kind) {
                case fonts::OutlineOp::Move:
                    sx = cx = X(op.x1);
                    sy = cy = Y(op.y1);
                    break;
                case fonts::OutlineOp::Line: {
                    const float nx = X(op.x1), ny = Y(op.y1);
                    acc.line(cx, cy, nx, ny);
                    cx = nx, cy = ny;
                    break;
                }
                case fonts::OutlineOp::Quad: {
                    const float nx = X(op.x2), ny = Y(op.y2);
                    acc.quad(cx, cy, X(op.x1), Y(op.y1), nx, ny);
                    cx = nx, cy = ny;
                    break;
                }
                case fonts::OutlineOp::Cubic: {
                    const float nx = X(op.x3), ny = Y(op.y3);
                    acc.cubic(cx, cy, X(op.x1), Y(op.y1), X(op.x2), Y(op.y2), nx, ny);
                    cx = nx, cy = ny;
                    break;
                }
                case fonts::OutlineOp::Close:
                    // The closing edge makes the contour's contributions cancel out to its right.
                    acc.line(cx, cy, sx, sy);
                    cx = sx, cy = sy;
                    break;
            }
        }
        const int64_t x0 = std::isnan(g.left) ? 0 : saturating_cast<int32_t>(g.left);
        const int64_t y0 = std::isnan(g.top) ? 0 : saturating_cast<int32_t>(g.top);
        const std::vector<float>& cells = acc.cells();
        float sum = 0;
        for (uint32_t r = 0; r < h; ++r) {
            const int64_t Y = y0 + offset + r - canvas.oy;
            for (uint32_t c = 0; c < w; ++c) {
                // Added before the canvas test below, because a glyph partly outside the canvas
                // needs its hidden cells for the sum too.
                sum += cells[std::size_t(r) * w + c];
                // The absolute value makes the contours' direction irrelevant, and the cap keeps
                // overlapping contours at full coverage.
                const float a = std::min(std::fabs(sum), 1.0f) * o;
                const int64_t X = x0 + c - canvas.ox;
                if (!(a > 0) || X < 0 || Y < 0 || X >= int64_t(canvas.width) || Y >= int64_t(canvas.height))
                    continue;
                uint8_t* p = canvas.at(uint32_t(X), uint32_t(Y));
                p[Canvas::kR] = blend_channel(p[Canvas::kR], a, cr);
                p[Canvas::kG] = blend_channel(p[Canvas::kG], a, cg);
                p[Canvas::kB] = blend_channel(p[Canvas::kB], a, cb);
                // Alpha blends towards 255 because a already holds the colour's opacity, which
                // also premultiplies the colours: alpha 120 at full coverage on a transparent
                // pixel gives 120, and a red of 200 gives 94.
                p[Canvas::kA] = blend_channel(p[Canvas::kA], a, 255);
            }
        }
    }
}

}  // namespace qm::annotate
