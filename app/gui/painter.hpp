// Painter primitives over ImGui draw lists, in points, with colours given as premultiplied
// RGBA bytes (the program's convention) and turned into ImGui's straight colours here. Images
// are drawn with premultiplied blending where the backend offers it.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/gui/texture.hpp"
#include "core/geom/geom.hpp"

namespace qm::gui {

// A premultiplied 8-bit RGBA colour.
struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    static constexpr Color32 opaque(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    // Every byte multiplied by f, plus 0.5, truncated and clamped to 0 ... 255.
    Color32 scaled(float f) const;
    // Every byte moved t toward `target`: c * (1 - t) + target * t + 0.5, clamped and truncated.
    Color32 lerp_to(Color32 target, float t) const;
    // ImGui's straight-alpha colour.
    ImU32 to_imgui() const;
    friend bool operator==(const Color32&, const Color32&) = default;
};

enum class StrokeKind : uint8_t { Inside, Middle, Outside };

struct Stroke {
    float width = 0;
    Color32 color;
    StrokeKind kind = StrokeKind::Middle;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

class Painter {
public:
    // Draws into `list`; `premultiplied_blend` is the backend's draw callback that switches to
    // premultiplied blending (null: images use ImGui's blending).
    explicit Painter(ImDrawList* list, ImDrawCallback premultiplied_blend = nullptr)
        : list_(list), premultiplied_blend_(premultiplied_blend) {}

    ImDrawList* list() const { return list_; }

    void rect_filled(RectF r, float rounding, Color32 fill);
    // The same with only the corners of `corners` (ImDrawFlags_RoundCorners*) rounded. The
    // straight edges lie on their pixels unshaded, so the rectangle meets a fill beside it with
    // no seam; only the rounded arcs are smoothed.
    void rect_filled(RectF r, float rounding, Color32 fill, int corners);
    // A rounded rectangle's outline; Inside and Outside strokes keep wholly within or without r.
    void rect_stroke(RectF r, float rounding, Stroke stroke);
    void circle_filled(PtF centre, float radius, Color32 fill);
    void circle_stroke(PtF centre, float radius, Stroke stroke);
    void line(PtF a, PtF b, Stroke stroke);
    void polyline(std::span<const PtF> points, bool closed, Stroke stroke);
    // Dashes of `dash` points with gaps of `gap` points along the segment, starting with a dash.
    void dashed_line(PtF a, PtF b, Stroke stroke, float dash, float gap);
    // Dashes along an open polyline, the pattern running on across its corners; `offset` points
    // of the pattern are skipped at the start.
    void dashed_polyline(std::span<const PtF> points, Stroke stroke, float dash, float gap, float offset = 0);
    // A triangle mesh in one colour: every three indices name one triangle's vertices.
    void mesh(std::span<const PtF> vertices, std::span<const uint32_t> indices, Color32 color);
    // A triangle mesh with a premultiplied colour per vertex, drawn with premultiplied blending
    // when the backend has it (a vertex with alpha 0 then adds its colour to what is beneath).
    void premultiplied_mesh(std::span<const PtF> vertices, std::span<const Color32> colours,
                            std::span<const uint32_t> indices);
    void text(PtF pos, Color32 color, std::string_view text, ImFont* font = nullptr, float size = 0);
    // The texture over `r` (UVs from uv0 to uv1), tinted by a premultiplied colour.
    void image(const Texture& texture, RectF r, PtF uv0 = {0, 0}, PtF uv1 = {1, 1},
               Color32 tint = {255, 255, 255, 255});
    // The same with rounded corners: those of `corners` (ImDrawFlags_RoundCorners*, all by default).
    void image_rounded(const Texture& texture, RectF r, PtF uv0, PtF uv1, Color32 tint, float rounding,
                       int corners = ImDrawFlags_RoundCornersAll);
    // Untinted, with the chosen corners rounded.
    void image_rounded(const Texture& texture, RectF r, PtF uv0, PtF uv1, float rounding, int corners) {
        image_rounded(texture, r, uv0, uv1, Color32{255, 255, 255, 255}, rounding, corners);
    }

private:
    ImDrawList* list_;
    ImDrawCallback premultiplied_blend_;
};

}  // namespace qm::gui
