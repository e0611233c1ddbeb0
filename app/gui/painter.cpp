// Painter primitives.
#include "app/gui/painter.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qm::gui {

namespace {
// Draws shapes, meshes, text and images by adding vertices, paths and callbacks to the ImGui draw
// list the painter was given. Colours come in premultiplied; where ImGui's own blending applies
// they pass through to_imgui, which divides by alpha, while premultiplied_mesh and images with a
// blend callback write the bytes undivided. Such a callback is followed by a reset, so later
// shapes get the renderer's usual state. The line methods share the list's single path, which each
// stroke empties, so one shape's points do not run into the next.
uint8_t byte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f)); }
ImVec2 v2(PtF p) { return ImVec2(p.x, p.y); }
}  // namespace

// Alpha is scaled along with the colours, which keeps the result premultiplied: {200, 100, 50,
// 255} times 0.5 gives {100, 50, 25, 128}, the last from 127.5 + 0.5.
Color32 Color32::scaled(float f) const {
    return {byte(r * f + 0.5f), byte(g * f + 0.5f), byte(b * f + 0.5f), byte(a * f + 0.5f)};
}

Color32 Color32::lerp_to(Color32 t, float k) const {
    auto mix = [k](uint8_t c, uint8_t d) { return byte(c * (1 - k) + d * k + 0.5f); };
    return {mix(r, t.r), mix(g, t.g), mix(b, t.b), mix(a, t.a)};
}

ImU32 Color32::to_imgui() const {
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    // Adding a / 2 rounds the quotient to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    // The cap holds a byte larger than its alpha at 255.
    auto un = [this](uint8_t c) { return uint8_t(std::min(255, (c * 255 + a / 2) / a)); };
    return IM_COL32(un(r), un(g), un(b), a);
}

void Painter::rect_filled(RectF r, float rounding, Color32 fill) {
    r = r.normalized();
    list_->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + r.h), fill.to_imgui(), rounding);
}

void Painter::rect_filled(RectF r, float rounding, Color32 fill, int corners) {
    r = r.normalized();
    // Only the four corner bits count from here on. Zero has to be handled as square corners
    // below, because ImGui reads a rounding with no corner bits as all corners.
    corners &= ImDrawFlags_RoundCornersAll;
    if (corners == ImDrawFlags_RoundCornersAll) return rect_filled(r, rounding, fill);
    const ImVec2 a(r.x, r.y), b(r.x + r.w, r.y + r.h);
    const ImU32 col = fill.to_imgui();
    // ImGui's own limit on the radius for these corners.
    const auto both = [corners](int pair) { return (corners & pair) == pair; };
    // Two rounded corners on one side share its length, a lone one may use it all, and a point is
    // kept back: 20 wide with both top corners rounded allows 20 * 0.5 - 1 = 9, with one corner
    // 19.
    rounding = std::min(rounding, r.w * (both(ImDrawFlags_RoundCornersTop) || both(ImDrawFlags_RoundCornersBottom) ? 0.5f : 1.0f) - 1.0f);
    rounding = std::min(rounding, r.h * (both(ImDrawFlags_RoundCornersLeft) || both(ImDrawFlags_RoundCornersRight) ? 0.5f : 1.0f) - 1.0f);
    // The limits can go negative on thin rectangles, which end here too. A zero rounding makes
    // ImGui emit a plain quad with no smoothed edge.
    if (corners == 0 || rounding < 0.5f) {
        list_->AddRectFilled(a, b, col, 0);
        return;
    }
    // An anti-aliased fill shades every edge of its outline half a point in and out, the
    // straight ones too: where such an edge meets another fill, what lies beneath shows through
    // as a seam. The outline is filled unshaded, and each rounded arc alone gets a thin smoothed
    // stroke just inside it.
    const ImDrawListFlags flags = list_->Flags;
    list_->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    list_->AddRectFilled(a, b, col, rounding, ImDrawFlags(corners));
    list_->Flags = flags;
    constexpr float kPi = 3.14159265358979f;
    // Angles grow clockwise on screen because y points down: 0 is right, half pi is down. The top
    // left arc thus starts at pi, facing left, and ends a quarter turn on, facing up.
    const struct {
        int flag;
        ImVec2 centre;
        float from;
    } arcs[] = {
        {ImDrawFlags_RoundCornersTopLeft, {a.x + rounding, a.y + rounding}, kPi},
        {ImDrawFlags_RoundCornersTopRight, {b.x - rounding, a.y + rounding}, 1.5f * kPi},
        {ImDrawFlags_RoundCornersBottomRight, {b.x - rounding, b.y - rounding}, 0},
        {ImDrawFlags_RoundCornersBottomLeft, {a.x + rounding, b.y - rounding}, 0.5f * kPi},
    };
    for (const auto& arc : arcs) {
        if (!(corners & arc.flag)) continue;
        // With a stroke one point wide, a path at rounding - 0.5 puts its outer edge on the
        // corner's own curve: for 8 it covers 7 to 8.
        list_->PathArcTo(arc.centre, rounding - 0.5f, arc.from, arc.from + 0.5f * kPi);
        list_->PathStroke(col, ImDrawFlags_None, 1.0f);
    }
}

void Painter::rect_stroke(RectF r, float rounding, Stroke s) {
    if (s.width <= 0 || s.color.a == 0) return;
    r = r.normalized();
    // ImGui centres its strokes on the path; the path moves in or out by half the width.
    const float shift = s.kind == StrokeKind::Inside ? -s.width / 2 : s.kind == StrokeKind::Outside ? s.width / 2 : 0;
    const float x0 = r.x - shift, y0 = r.y - shift, x1 = r.x + r.w + shift, y1 = r.y + r.h + shift;
    // An inside stroke as wide as the rectangle's shorter side leaves the path no extent: 4 points
    // on a side of 4 give x0 == x1, and nothing is drawn.
    if (x1 <= x0 || y1 <= y0) return;
    list_->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), s.color.to_imgui(), std::max(0.0f, rounding + shift), 0, s.width);
}

void Painter::circle_filled(PtF c, float radius, Color32 fill) {
    list_->AddCircleFilled(v2(c), radius, fill.to_imgui());
}

void Painter::circle_stroke(PtF c, float radius, Stroke s) {
    if (s.width <= 0) return;
    const float shift = s.kind == StrokeKind::Inside ? -s.width / 2 : s.kind == StrokeKind::Outside ? s.width / 2 : 0;
    // An inside stroke of twice the radius or more leaves no circle to trace.
    if (radius + shift <= 0) return;
    list_->AddCircle(v2(c), radius + shift, s.color.to_imgui(), 0, s.width);
}

void Painter::line(PtF a, PtF b, Stroke s) {
    if (s.width <= 0) return;
    // ImGui's AddLine moves lines by half a point onto pixel centres; callers here give the
    // centres themselves.
    list_->PathLineTo(v2(a));
    list_->PathLineTo(v2(b));
    list_->PathStroke(s.color.to_imgui(), ImDrawFlags_None, s.width);
}

void Painter::polyline(std::span<const PtF> points, bool closed, Stroke s) {
    if (points.size() < 2 || s.width <= 0) return;
    list_->PathClear();
    for (const PtF& p : points) list_->PathLineTo(v2(p));
    list_->PathStroke(s.color.to_imgui(), closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
}

void Painter::dashed_line(PtF a, PtF b, Stroke s, float dash, float gap) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0 || dash <= 0) return;
    if (gap <= 0) return line(a, b, s);
    const float ux = dx / len, uy = dy / len;
    for (float t = 0; t < len; t += dash + gap) {
        // The last dash is cut at b: a length of 12 with dashes and gaps of 5 gives 0 to 5 and 10
        // to 12.
        const float e = std::min(t + dash, len);
        line({a.x + ux * t, a.y + uy * t}, {a.x + ux * e, a.y + uy * e}, s);
    }
}

void Painter::dashed_polyline(std::span<const PtF> points, Stroke s, float dash, float gap, float offset) {
    if (points.size() < 2 || dash <= 0 || s.width <= 0) return;
    if (gap <= 0) return polyline(points, false, s);
    const float period = dash + gap;
    // Where in the pattern the walk stands: [0, dash) inside a dash, [dash, period) in a gap.
    float phase = std::fmod(std::max(offset, 0.0f), period);
    const ImU32 col = s.color.to_imgui();
    bool open = false;
    auto flush = [&] {
        if (open) list_->PathStroke(col, ImDrawFlags_None, s.width);
        open = false;
    };
    list_->PathClear();
    // A dash may span several segments. For (0,0), (6,0), (6,14) with dash 2 and gap 3, the second
    // dash starts at (5,0), takes in the corner and is stroked at (6,1) as one bent path.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const PtF a = points[i], b = points[i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len <= 0) continue;
        float t = 0;
        while (t < len) {
            const bool in_dash = phase < dash;
            const float step = std::min(len - t, (in_dash ? dash : period) - phase);
            if (in_dash) {
                if (!open) {
                    list_->PathLineTo(ImVec2(a.x + dx * t / len, a.y + dy * t / len));
                    open = true;
                }
                list_->PathLineTo(ImVec2(a.x + dx * (t + step) / len, a.y + dy * (t + step) / len));
            }
            t += step;
            phase += step;
            if (phase >= dash && in_dash) flush();
            // Subtracting instead of zeroing carries any rounding excess into the next period.
            if (phase >= period) phase -= period;
        }
    }
    flush();
}

void Painter::mesh(std::span<const PtF> vertices, std::span<const uint32_t> indices, Color32 color) {
    if (vertices.empty() || indices.size() < 3 || color.a == 0) return;
    const ImU32 col = color.to_imgui();
    const int n_idx = int(indices.size() / 3 * 3);
    // PrimReserve may start a new vertex offset and reset the current index, so base is read after
    // it, and before PrimWriteVtx advances that index.
    list_->PrimReserve(n_idx, int(vertices.size()));
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    const auto base = ImDrawIdx(list_->_VtxCurrentIdx);
    for (const PtF& p : vertices) list_->PrimWriteVtx(ImVec2(p.x, p.y), uv, col);
    for (int i = 0; i < n_idx; ++i) {
        // An index beyond the vertices falls back to vertex 0, since every reserved index has to
        // be written and none may reach other shapes' vertices.
        const uint32_t k = indices[std::size_t(i)] < vertices.size() ? indices[std::size_t(i)] : 0;
        list_->PrimWriteIdx(ImDrawIdx(base + k));
    }
}

void Painter::premultiplied_mesh(std::span<const PtF> vertices, std::span<const Color32> colours,
                                 std::span<const uint32_t> indices) {
    if (vertices.empty() || indices.size() < 3 || colours.size() != vertices.size()) return;
    // The callback must precede the vertices: ImGui runs callbacks between draw commands, so what
    // follows it forms a command of its own.
    if (premultiplied_blend_) list_->AddCallback(premultiplied_blend_, nullptr);
    const int n_idx = int(indices.size() / 3 * 3);
    list_->PrimReserve(n_idx, int(vertices.size()));
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    const auto base = ImDrawIdx(list_->_VtxCurrentIdx);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Color32 c = colours[i];
        // Bytes go in undivided, which keeps the colour of a vertex whose alpha is 0; to_imgui
        // would drop it.
        list_->PrimWriteVtx(ImVec2(vertices[i].x, vertices[i].y), uv, IM_COL32(c.r, c.g, c.b, c.a));
    }
    for (int i = 0; i < n_idx; ++i) {
        const uint32_t k = indices[std::size_t(i)] < vertices.size() ? indices[std::size_t(i)] : 0;
        list_->PrimWriteIdx(ImDrawIdx(base + k));
    }
    if (premultiplied_blend_) list_->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void Painter::text(PtF pos, Color32 color, std::string_view text, ImFont* font, float size) {
    if (!font) font = ImGui::GetFont();
    if (size <= 0) size = font->FontSize * ImGui::GetIO().FontGlobalScale;  // the font's size in points
    // The explicit end lets the view be a slice with no terminating null.
    list_->AddText(font, size, v2(pos), color.to_imgui(), text.data(), text.data() + text.size());
}

void Painter::image(const Texture& texture, RectF r, PtF uv0, PtF uv1, Color32 tint) {
    image_rounded(texture, r, uv0, uv1, tint, 0);
}

void Painter::image_rounded(const Texture& texture, RectF r, PtF uv0, PtF uv1, Color32 tint, float rounding,
                            int corners) {
    if (!texture) return;
    r = r.normalized();
    const ImVec2 a(r.x, r.y), b(r.x + r.w, r.y + r.h);
    if (premultiplied_blend_) {
        // Premultiplied blending takes the tint's premultiplied bytes as they are; the
        // renderer's own state comes back after the image.
        list_->AddCallback(premultiplied_blend_, nullptr);
        list_->AddImageRounded(texture.imgui_id(), a, b, v2(uv0), v2(uv1), IM_COL32(tint.r, tint.g, tint.b, tint.a),
                               rounding, ImDrawFlags(corners));
        list_->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    } else {
        list_->AddImageRounded(texture.imgui_id(), a, b, v2(uv0), v2(uv1), tint.to_imgui(), rounding, ImDrawFlags(corners));
    }
}


}  // namespace qm::gui
