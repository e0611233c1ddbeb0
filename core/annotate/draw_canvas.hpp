// The drawing surface of the renderer and its vector operations: a premultiplied pixel canvas
// placed at an origin in image pixels, paths, anti-aliased solid fills and strokes, and 8-bit
// coverage masks. Paths are given in image pixels; the canvas's origin turns them into its own
// pixels, so a canvas that holds only a patch of the image gets exactly the pixels a canvas of
// the whole image gets there.
//
// Canvases of any size are drawn on: coverage is rasterised in blocks of at most 1024 pixels a
// side, aligned in image pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::annotate {

// Premultiplied RGBA8 pixels. In memory each pixel is the 32-bit word A<<24 | R<<16 | G<<8 | B
// (the vector rasteriser's own layout), so on the little-endian machines the program runs on,
// bytes come in the order B, G, R, A.
struct Canvas {
    static constexpr int kB = 0, kG = 1, kR = 2, kA = 3;

    int32_t ox = 0, oy = 0;  // the image pixel of the canvas's pixel (0, 0)
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;

    // A transparent canvas.
    static Canvas blank(int32_t ox, int32_t oy, uint32_t width, uint32_t height);
    // The image premultiplied: alpha 255 copies the colour, otherwise each colour byte c
    // becomes (c * alpha + 127) / 255.
    static Canvas from_rgba(const Rgba& image, int32_t ox = 0, int32_t oy = 0);
    // The same, converting the image's own pixel buffer in place (no second image-sized buffer).
    static Canvas from_rgba(Rgba&& image, int32_t ox = 0, int32_t oy = 0);
    // Back to straight alpha: colour c * 255 / alpha rounded half up (clamped to 255); a
    // transparent pixel becomes (0, 0, 0, 0).
    Rgba to_rgba() const&;
    // The same, in place.
    Rgba to_rgba() &&;
    // The part of the canvas inside `rect` (image pixels), keeping its place; empty when they
    // do not overlap.
    Canvas crop(PxRect rect) const;

    uint8_t* at(uint32_t x, uint32_t y) { return px.data() + (std::size_t(y) * width + x) * 4; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (std::size_t(y) * width + x) * 4; }
    // The canvas's area in image pixels.
    PxRect area() const { return PxRect{ox, oy, int32_t(width), int32_t(height)}; }
};

// Scale, then translate: (x, y) goes to (sx * x + tx, sy * y + ty).
struct Transform {
    float sx = 1, sy = 1, tx = 0, ty = 0;
    static Transform identity() { return {}; }
    static Transform translate(float tx, float ty) { return {1, 1, tx, ty}; }
};

enum class LineCap { Butt, Round };
enum class LineJoin { Miter, Round };

struct Stroke {
    float width = 1;
    float miter_limit = 4;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
};

// A finished path: contours of lines and curves in image pixels.
struct Path {
    struct Cmd {
        enum Op : uint8_t { Move, Line, Quad, Cubic, Close } op;
        float p[6];
    };
    std::vector<Cmd> cmds;
};

class PathBuilder {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float cx, float cy, float x, float y);
    void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void close();
    // The oval inscribed in a rectangle, as four cubic arcs.
    void push_oval(RectF rect);
    void push_circle(float cx, float cy, float r);
    void push_rect(RectF rect);
    // None for an empty path, one without a line or curve, or one holding a coordinate that is
    // not finite or lies beyond what the rasteriser can place (4,000,000 pixels).
    std::optional<Path> finish() const;

private:
    std::vector<Path::Cmd> cmds_;
    bool open_ = false;
};

// A solid fill, non-zero winding, anti-aliased, source-over. `color` is straight RGBA.
void fill_path(Canvas& canvas, const Path& path, Color color, Transform transform);
// A solid stroke; nothing when the stroke width is not above 0.
void stroke_path(Canvas& canvas, const Path& path, Color color, const Stroke& stroke, Transform transform);

// An 8-bit coverage mask placed at an origin in image pixels, like a canvas.
struct Mask {
    int32_t ox = 0, oy = 0;
    uint32_t width = 0, height = 0;
    uint32_t stride = 0;  // bytes per row, a multiple of 4
    std::vector<uint8_t> px;

    static Mask blank(int32_t ox, int32_t oy, uint32_t width, uint32_t height);
    uint8_t at(uint32_t x, uint32_t y) const { return px[std::size_t(y) * stride + x]; }
    // Adds the path's anti-aliased coverage (non-zero winding) to the mask.
    void fill(const Path& path);
    void invert();
};

// Source-over of an opaque-premultiplied colour value at coverage a (0 ... 1) onto one canvas
// pixel, in the glyph blend's rounding: new = round(old * (1 - a) + a * value).
inline uint8_t blend_channel(uint8_t old, float a, float value) {
    float v = float(old) * (1 - a) + a * value + 0.5f;
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
}

}  // namespace qm::annotate
