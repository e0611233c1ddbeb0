/*
 * Implements the canvas calls that need more than one painter call. Ellipses and polygons become
 * vertex and index lists for the painter's mesh, while text and clipping go straight to ImGui's
 * draw list. Fill and stroke share one ring of ellipse points, and measuring and drawing share one
 * font lookup, so outlines and text boxes match what is drawn.
 */
#include "app/overlay/paint/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/gui/context.hpp"
#include "app/gui/fonts.hpp"
#include "app/theme/theme.hpp"

namespace qm::overlay::paint {

namespace {

std::vector<PtF> ellipse_points(PtF c, PtF r) {
    // The point count grows with the larger radius within limits: radius 10 gives 24, 100 gives 80
    // and 200 gives 128.
    const int n = std::clamp(int(std::max(r.x, r.y) * 0.8f), 24, 128);
    std::vector<PtF> pts;
    pts.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const float a = float(2 * std::numbers::pi * i / n);
        pts.push_back({c.x + r.x * std::cos(a), c.y + r.y * std::sin(a)});
    }
    return pts;
}

}  // namespace

void GuiCanvas::fill_ellipse(PtF centre, PtF radii, Color32 fill) {
    std::vector<PtF> v = ellipse_points(centre, radii);
    // The centre goes last, at index n, and the modulo closes the ring: with n = 24 the final
    // triangle is {24, 23, 0}.
    v.push_back(centre);
    std::vector<uint32_t> idx;
    const uint32_t n = uint32_t(v.size() - 1);
    for (uint32_t i = 0; i < n; ++i) idx.insert(idx.end(), {n, i, (i + 1) % n});
    p_.mesh(v, idx, fill);
}

void GuiCanvas::stroke_ellipse(PtF centre, PtF radii, Stroke stroke) {
    const std::vector<PtF> v = ellipse_points(centre, radii);
    p_.polyline(v, true, stroke);
}

void GuiCanvas::fill_triangle(PtF a, PtF b, PtF c, Color32 fill) {
    const PtF v[3] = {a, b, c};
    const uint32_t idx[3] = {0, 1, 2};
    p_.mesh(v, idx, fill);
}

void GuiCanvas::fill_convex(std::span<const PtF> points, Color32 fill) {
    if (points.size() < 3) return;
    std::vector<uint32_t> idx;
    // A fan from point 0, which is correct only for convex outlines: five points give {0,1,2},
    // {0,2,3}, {0,3,4}.
    for (uint32_t i = 1; i + 1 < points.size(); ++i) idx.insert(idx.end(), {0, i, i + 1});
    p_.mesh(points, idx, fill);
}

ImFont* GuiCanvas::font(Family family, float size) {
    if (!ctx_) return ImGui::GetFont();
    return ctx_->font(family == Family::Semibold ? theme::kSemiboldFamily : gui::kProportional, size);
}

void GuiCanvas::text_centred(PtF centre, float size, Color32 color, std::string_view text) {
    ImFont* f = font(Family::Proportional, size);
    const ImVec2 sz = f->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size());
    p_.text({centre.x - sz.x / 2, centre.y - sz.y / 2}, color, text, f, size);
}

PtF GuiCanvas::text_size(std::string_view text, float size, Family family, float wrap) {
    // ImGui takes a wrap width of 0 as no wrapping, so negative values are raised to it. The
    // explicit end pointer is needed because a string_view may lack a terminator.
    const ImVec2 sz = font(family, size)->CalcTextSizeA(size, 1e9f, std::max(wrap, 0.f), text.data(), text.data() + text.size());
    return {sz.x, sz.y};
}

void GuiCanvas::text(PtF pos, float size, Family family, float wrap, Color32 color, std::string_view text) {
    p_.list()->AddText(font(family, size), size, {pos.x, pos.y}, color.to_imgui(), text.data(), text.data() + text.size(),
                       std::max(wrap, 0.f));
}

void GuiCanvas::image(uint64_t texture, RectF r) {
    if (!textures_) return;
    // An unknown or freed id yields an empty texture, and nothing is drawn.
    if (const gui::Texture t = textures_(texture)) p_.image(t, r);
}

// ImGui wants two corners: {10, 20, 30, 40} becomes (10, 20) to (40, 60).
void GuiCanvas::push_clip(RectF r) { p_.list()->PushClipRect({r.x, r.y}, {r.x + r.w, r.y + r.h}, true); }
void GuiCanvas::pop_clip() { p_.list()->PopClipRect(); }

}  // namespace qm::overlay::paint
