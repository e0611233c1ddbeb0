// Test text drawn with cairo: black DejaVu Sans lines on white, with the ink box of every word,
// for checking what the engine reads against what was drawn.
#pragma once

#include <cairo.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/rgba.hpp"

namespace qm::ocr {

struct DrawnLine {
    std::string text;
    double x, baseline, size;
};
struct Expected {
    std::string text;
    PxRect box;
    double size;
};

// Draws black DejaVu Sans lines on white and returns the image with every word's ink box.
inline Rgba draw(uint32_t w, uint32_t h, const std::vector<DrawnLine>& lines, std::vector<std::vector<Expected>>* boxes) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const auto& l : lines) {
        cairo_set_font_size(cr, l.size);
        cairo_move_to(cr, l.x, l.baseline);
        cairo_show_text(cr, l.text.c_str());
        std::vector<Expected> words;
        std::istringstream in(l.text);
        std::size_t from = 0;
        for (std::string word; in >> word;) {
            const std::size_t at = l.text.find(word, from);
            from = at + word.size();
            cairo_text_extents_t prefix, ink;
            cairo_text_extents(cr, l.text.substr(0, at).c_str(), &prefix);
            cairo_text_extents(cr, word.c_str(), &ink);
            const double x0 = l.x + prefix.x_advance + ink.x_bearing, y0 = l.baseline + ink.y_bearing;
            words.push_back({word,
                             {int32_t(std::floor(x0)), int32_t(std::floor(y0)), int32_t(std::ceil(ink.width)),
                              int32_t(std::ceil(ink.height))},
                             l.size});
        }
        if (boxes) boxes->push_back(std::move(words));
    }
    cairo_surface_flush(s);
    std::vector<uint8_t> px(std::size_t(w) * h * 4);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = data + std::size_t(y) * stride + x * 4;  // opaque BGRA in memory
            uint8_t* q = px.data() + (std::size_t(y) * w + x) * 4;
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return Rgba::from_raw(w, h, std::move(px));
}

}  // namespace qm::ocr
