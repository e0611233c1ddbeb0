#include "app/overlay/paint/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qm::overlay::paint {

namespace {

std::vector<PtF> ellipse_points(PtF c, PtF r) {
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

void GuiCanvas::text_centred(PtF centre, float size, Color32 color, std::string_view text) {
    ImFont* font = ImGui::GetFont();
    const ImVec2 sz = font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size());
    p_.text({centre.x - sz.x / 2, centre.y - sz.y / 2}, color, text, font, size);
}

}  // namespace qm::overlay::paint
