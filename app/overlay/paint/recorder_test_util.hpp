// A canvas that records what a painter draws, for the painter tests.
#pragma once

#include <string>
#include <vector>

#include "app/overlay/paint/canvas.hpp"

namespace qm::overlay::paint::test {

// Each kind of call has its own list in call order, but the order between kinds is not kept: a
// test cannot tell from the lists whether a fill came before a line. Coordinates are stored as
// received, without applying clips.
struct Recorder final : Canvas {
    struct Fill { RectF r; Color32 c; float rounding = 0; };
    struct RectStroke { RectF r; Stroke s; float rounding = 0; };
    struct Circle { PtF c; float radius; Color32 col; };
    struct Text { PtF c; Color32 col; std::string s; float size = 0; Family family = Family::Proportional; float wrap = 0; };
    struct Line { PtF a, b; float width; Color32 col; };
    struct Image { uint64_t texture; RectF r; };
    std::vector<Fill> fills;
    std::vector<RectStroke> rect_strokes;
    // Filled circles go to `circles`, outlined ones to `rings`, whose stroke width is not kept.
    std::vector<Circle> circles, rings;
    std::vector<Text> texts;  // centred texts give their centre, blocks their top-left corner
    std::vector<Line> lines;
    std::vector<std::vector<PtF>> paths, triangles, convex;
    // Runs parallel to `paths`: entry i is the stroke width of path i.
    std::vector<float> path_widths;
    std::vector<Image> images;
    std::vector<PtF> ellipses;  // filled ellipses' radii
    std::vector<RectF> clips;
    // Back at 0 once every push has had its pop; `clips` still lists the popped rectangles.
    int clip_depth = 0;
    // Text size: `char_width` points a byte, lines `size` high; no wrapping.
    float char_width = 0.5f;

    void fill_rect(RectF r, float rounding, Color32 c) override { fills.push_back({r, c, rounding}); }
    void stroke_rect(RectF r, float rounding, Stroke s) override { rect_strokes.push_back({r, s, rounding}); }
    void fill_circle(PtF c, float r, Color32 col) override { circles.push_back({c, r, col}); }
    void stroke_circle(PtF c, float r, Stroke s) override { rings.push_back({c, r, s.color}); }
    void fill_ellipse(PtF, PtF radii, Color32) override { ellipses.push_back(radii); }
    void stroke_ellipse(PtF, PtF, Stroke) override {}
    void line(PtF a, PtF b, Stroke s) override { lines.push_back({a, b, s.width, s.color}); }
    void polyline(std::span<const PtF> p, bool, Stroke s) override {
        // Copies the points, since the span only borrows the painter's array. The closed flag and
        // the colour are not kept.
        paths.emplace_back(p.begin(), p.end());
        path_widths.push_back(s.width);
    }
    void fill_triangle(PtF a, PtF b, PtF c, Color32) override { triangles.push_back({a, b, c}); }
    void fill_convex(std::span<const PtF> p, Color32) override { convex.emplace_back(p.begin(), p.end()); }
    void text_centred(PtF c, float size, Color32 col, std::string_view s) override {
        texts.push_back({c, col, std::string(s), size});
    }
    // With the default char_width and size 10 a byte is 5 points wide, so "ab\nabc" measures 15 x
    // 20. An empty string is 0 wide and one line high. Bytes are counted, so a multi-byte UTF-8
    // character is wider than an ASCII one.
    PtF text_size(std::string_view s, float size, Family, float) override {
        float lines = 1, widest = 0, run = 0;
        for (char ch : s) {
            if (ch == '\n') {
                ++lines;
                run = 0;
            } else {
                // The maximum is updated at every byte, so the last line counts without a closing
                // newline.
                widest = std::max(widest, run += char_width * size);
            }
        }
        return {widest, lines * size};
    }
    void text(PtF pos, float size, Family family, float wrap, Color32 col, std::string_view s) override {
        texts.push_back({pos, col, std::string(s), size, family, wrap});
    }
    void image(uint64_t texture, RectF r) override { images.push_back({texture, r}); }
    void push_clip(RectF r) override {
        clips.push_back(r);
        ++clip_depth;
    }
    void pop_clip() override { --clip_depth; }
};

}  // namespace qm::overlay::paint::test
