// The drawing surface of the overlay's live painter, in GUI points with premultiplied colours.
// GuiCanvas draws through the GUI layer's painter; tests use a recording one.
#pragma once

#include <span>
#include <string_view>

#include "app/gui/painter.hpp"
#include "core/geom/geom.hpp"

namespace qm::overlay::paint {

using gui::Color32;
using gui::Stroke;

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fill_rect(RectF r, float rounding, Color32 fill) = 0;
    virtual void stroke_rect(RectF r, float rounding, Stroke stroke) = 0;
    virtual void fill_circle(PtF centre, float radius, Color32 fill) = 0;
    virtual void fill_ellipse(PtF centre, PtF radii, Color32 fill) = 0;
    virtual void stroke_ellipse(PtF centre, PtF radii, Stroke stroke) = 0;
    virtual void line(PtF a, PtF b, Stroke stroke) = 0;
    virtual void polyline(std::span<const PtF> points, bool closed, Stroke stroke) = 0;
    virtual void fill_triangle(PtF a, PtF b, PtF c, Color32 fill) = 0;
    // Text of `size` points in the proportional family, centred on `centre`.
    virtual void text_centred(PtF centre, float size, Color32 color, std::string_view text) = 0;
};

class GuiCanvas final : public Canvas {
public:
    explicit GuiCanvas(gui::Painter painter) : p_(painter) {}
    void fill_rect(RectF r, float rounding, Color32 fill) override { p_.rect_filled(r, rounding, fill); }
    void stroke_rect(RectF r, float rounding, Stroke stroke) override { p_.rect_stroke(r, rounding, stroke); }
    void fill_circle(PtF c, float radius, Color32 fill) override { p_.circle_filled(c, radius, fill); }
    void fill_ellipse(PtF centre, PtF radii, Color32 fill) override;
    void stroke_ellipse(PtF centre, PtF radii, Stroke stroke) override;
    void line(PtF a, PtF b, Stroke stroke) override { p_.line(a, b, stroke); }
    void polyline(std::span<const PtF> points, bool closed, Stroke stroke) override {
        p_.polyline(points, closed, stroke);
    }
    void fill_triangle(PtF a, PtF b, PtF c, Color32 fill) override;
    void text_centred(PtF centre, float size, Color32 color, std::string_view text) override;

private:
    gui::Painter p_;
};

}  // namespace qm::overlay::paint
