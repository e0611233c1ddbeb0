// The drawing surface of the overlay's live painter, in GUI points with premultiplied colours.
// GuiCanvas draws through the GUI layer's painter; tests use a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "app/gui/painter.hpp"
#include "core/geom/geom.hpp"

namespace qm::gui {
class Context;
}

namespace qm::overlay::paint {

using gui::Color32;
using gui::Stroke;

// The font families of live text.
enum class Family : uint8_t { Proportional, Semibold };

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fill_rect(RectF r, float rounding, Color32 fill) = 0;
    virtual void stroke_rect(RectF r, float rounding, Stroke stroke) = 0;
    virtual void fill_circle(PtF centre, float radius, Color32 fill) = 0;
    virtual void stroke_circle(PtF centre, float radius, Stroke stroke) = 0;
    virtual void fill_ellipse(PtF centre, PtF radii, Color32 fill) = 0;
    virtual void stroke_ellipse(PtF centre, PtF radii, Stroke stroke) = 0;
    virtual void line(PtF a, PtF b, Stroke stroke) = 0;
    virtual void polyline(std::span<const PtF> points, bool closed, Stroke stroke) = 0;
    virtual void fill_triangle(PtF a, PtF b, PtF c, Color32 fill) = 0;
    // A convex polygon filled in one colour.
    virtual void fill_convex(std::span<const PtF> points, Color32 fill) = 0;
    // Text of `size` points in the proportional family, centred on `centre`.
    virtual void text_centred(PtF centre, float size, Color32 color, std::string_view text) = 0;
    // The size of a text block; `wrap` > 0 breaks lines at that width besides the line feeds.
    virtual PtF text_size(std::string_view text, float size, Family family, float wrap) = 0;
    // A text block with its top-left corner at `pos`.
    virtual void text(PtF pos, float size, Family family, float wrap, Color32 color, std::string_view text) = 0;
    // One of the session's textures over `r`, untinted.
    virtual void image(uint64_t texture, RectF r) = 0;
    // Drawing clipped to `r` (within the current clip) until the matching pop.
    virtual void push_clip(RectF r) = 0;
    virtual void pop_clip() = 0;
};

class GuiCanvas final : public Canvas {
public:
    // `ctx` gives the font families (without it text uses ImGui's current font); `textures`
    // turns the session's texture ids into the GUI layer's textures.
    explicit GuiCanvas(gui::Painter painter, gui::Context* ctx = nullptr,
                       std::function<gui::Texture(uint64_t)> textures = {})
        : p_(painter), ctx_(ctx), textures_(std::move(textures)) {}
    void fill_rect(RectF r, float rounding, Color32 fill) override { p_.rect_filled(r, rounding, fill); }
    void stroke_rect(RectF r, float rounding, Stroke stroke) override { p_.rect_stroke(r, rounding, stroke); }
    void fill_circle(PtF c, float radius, Color32 fill) override { p_.circle_filled(c, radius, fill); }
    void stroke_circle(PtF c, float radius, Stroke stroke) override { p_.circle_stroke(c, radius, stroke); }
    void fill_ellipse(PtF centre, PtF radii, Color32 fill) override;
    void stroke_ellipse(PtF centre, PtF radii, Stroke stroke) override;
    void line(PtF a, PtF b, Stroke stroke) override { p_.line(a, b, stroke); }
    void polyline(std::span<const PtF> points, bool closed, Stroke stroke) override {
        p_.polyline(points, closed, stroke);
    }
    void fill_triangle(PtF a, PtF b, PtF c, Color32 fill) override;
    void fill_convex(std::span<const PtF> points, Color32 fill) override;
    void text_centred(PtF centre, float size, Color32 color, std::string_view text) override;
    PtF text_size(std::string_view text, float size, Family family, float wrap) override;
    void text(PtF pos, float size, Family family, float wrap, Color32 color, std::string_view text) override;
    void image(uint64_t texture, RectF r) override;
    void push_clip(RectF r) override;
    void pop_clip() override;

private:
    ImFont* font(Family family, float size);

    gui::Painter p_;
    gui::Context* ctx_;
    std::function<gui::Texture(uint64_t)> textures_;
};

}  // namespace qm::overlay::paint
