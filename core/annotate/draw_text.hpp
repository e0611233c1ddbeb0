// Text of Text, Callout and Step shapes: greedy wrapping at single spaces, the layout of a
// shape's lines, the box a text block covers, and the drawing of glyphs onto a canvas by the
// program's own coverage rasteriser. All measuring goes through the font set; the line height
// is 1.25 times the size.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/annotate/draw_canvas.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::annotate {

using fonts::Fonts;
using fonts::PlacedGlyph;

// One laid-out line: the text between byte offsets start and end, and the top-left corner of
// its box (one line height tall).
struct TextLine {
    std::size_t start = 0, end = 0;
    float x = 0, y = 0;
    friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct TextLayout {
    float size = 1;
    bool bold = false;
    std::vector<TextLine> lines;
};

inline float line_height(float size) { return 1.25f * size; }

// The lines of `text` as byte ranges, wrapped greedily at single spaces to `max_width`.
std::vector<std::pair<std::size_t, std::size_t>> wrap_text(std::string_view text, float max_width, float size,
                                                           bool bold, const Fonts& fonts);
// The lines of a Text or Callout shape; nothing for other kinds.
std::optional<TextLayout> layout_text(const ShapeKind& kind, const Fonts& fonts);
// The box a text block covers at (x, y); with `background` grown by the pill's padding.
RectF text_rect(const Fonts& fonts, float x, float y, std::string_view text, float size, bool background,
                bool bold, std::optional<float> width);
// Draws a block of lines split at line feeds, its first line box's top-left at (x, y).
void draw_text(Canvas& canvas, const Fonts& fonts, std::string_view text, float x, float y, float size,
               bool bold, Color color, bool shadow);
// Blends the glyphs into the canvas in `color`, moved down by `offset` whole pixels.
void draw_glyphs(Canvas& canvas, const std::vector<PlacedGlyph>& glyphs, int32_t offset, Color color);

}  // namespace qm::annotate
