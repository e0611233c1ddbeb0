// Points and pixels. Windows are laid out in points; a point is the desktop's scale in pixels
// (DPI / 96; X11 has one DPI, Xft.dpi, for every monitor). The window backend converts what it
// applies from a viewport description (points) into pixels and what it receives from the
// window system (pixels) into points, with the functions here.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/geom/geom.hpp"

namespace qm::gui {

// The scale of a DPI: DPI / 96, where a DPI below 96 counts as 96.
inline float scale_for_dpi(double dpi) { return dpi > 96 ? float(dpi / 96.0) : 1.0f; }

// A coordinate in points as whole pixels.
inline int to_pixels(float points, float ppp) { return int(std::lround(double(points) * double(ppp))); }
// A size in points as whole pixels, at least one.
inline int size_to_pixels(float points, float ppp) { return std::max(1, to_pixels(points, ppp)); }
inline PtF to_points(PtF pixels, float ppp) { return {pixels.x / ppp, pixels.y / ppp}; }

// Whole pixels on the screen.
struct PtPx {
    int x = 0, y = 0;
    friend bool operator==(const PtPx&, const PtPx&) = default;
};

// The pixel geometry a description's points ask of a native window.
struct PixelGeometry {
    std::optional<PtPx> position;  // outer top-left
    PtPx size;                     // inner
    std::optional<PtPx> min_size;  // inner
};
inline PixelGeometry pixel_geometry(std::optional<PtF> position, PtF inner_size, std::optional<PtF> min_inner_size,
                                    float ppp) {
    PixelGeometry g;
    if (position) g.position = PtPx{to_pixels(position->x, ppp), to_pixels(position->y, ppp)};
    g.size = PtPx{size_to_pixels(inner_size.x, ppp), size_to_pixels(inner_size.y, ppp)};
    if (min_inner_size) g.min_size = PtPx{size_to_pixels(min_inner_size->x, ppp), size_to_pixels(min_inner_size->y, ppp)};
    return g;
}

// The pixel length of a window side that keeps its size in points when the scale goes from
// `from` to `to`.
inline int rescaled_pixels(int pixels, float from, float to) {
    return std::max(1, int(std::lround(double(pixels) * double(to) / double(from))));
}

}  // namespace qm::gui
