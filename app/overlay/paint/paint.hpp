// Annotation shapes painted live as they will look (the region kinds as translucent
// placeholders), dashed rectangle outlines and the numbered badge of a joined capture region.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "app/overlay/paint/canvas.hpp"
#include "core/annotate/doc.hpp"

namespace qm::overlay::paint {

// Image pixels to screen points: p x scale + offset.
struct View {
    PtF offset{};
    float scale = 1;
    PtF map(PtF p) const { return {p.x * scale + offset.x, p.y * scale + offset.y}; }
    RectF map(RectF r) const { return {r.x * scale + offset.x, r.y * scale + offset.y, r.w * scale, r.h * scale}; }
};

// A straight RGBA colour premultiplied with the tile conversion's rounding.
Color32 premultiplied(annotate::Color c);
// Dark text (20, 20, 20) on colours whose luminance is above 150, else white.
Color32 text_on(annotate::Color straight);

// The textures of the pictures of Cursor and Image shapes ("ov-cursor"): one per picture
// allocation (never compared by pixels), made the first time it is painted.
class TextureCache {
public:
    // Makes a texture of a straight RGBA picture; frees one.
    using Upload = std::function<uint64_t(const Rgba& straight)>;
    using Release = std::function<void(uint64_t)>;
    TextureCache(Upload upload, Release release) : upload_(std::move(upload)), release_(std::move(release)) {}
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    uint64_t texture(const annotate::CursorImage& image);
    // Frees the textures of pictures that nothing but the cache holds any more.
    void purge();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        annotate::CursorImage image;  // keeps the allocation (and so the key) alive
        uint64_t texture = 0;
    };
    Upload upload_;
    Release release_;
    std::unordered_map<const Rgba*, Entry> entries_;
};

// One shape as it will look; Blur, Pixelate and Spotlight as translucent placeholders. Cursor
// and Image shapes are drawn from `cache` (nothing without one).
void shape(Canvas& canvas, const View& view, const annotate::Shape& shape, TextureCache* cache = nullptr);
// Dashes along an open polyline from its first point, the pattern carried around its corners.
void dashed_polyline(Canvas& canvas, std::span<const PtF> points, Stroke stroke, float dash, float gap);
// Dashes along the outline from the top-left corner clockwise, the pattern carried around the
// corners.
void dashed_path(Canvas& canvas, RectF r, Stroke stroke, float dash, float gap);
// Width 1, (190, 190, 190, 190), dash 4, gap 3: around selected shapes.
void dashed_rect(Canvas& canvas, RectF r);
// Width 1.5, dash 5, gap 4, in `color`: dashed frames of tools being dragged.
void dashed_outline(Canvas& canvas, RectF r, Color32 color);
// The badge of region number n at a region's top-left corner (x, y).
void region_badge(Canvas& canvas, float x, float y, std::size_t n, Color32 color);

}  // namespace qm::overlay::paint
