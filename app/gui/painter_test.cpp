// Painter colours and geometry, drawn in a headless pass.
#include "app/gui/painter.hpp"

#include <gtest/gtest.h>

#include <cfloat>

#include "app/gui/headless_backend.hpp"

namespace qm::gui {
namespace {

TEST(GuiPainter, PremultipliedColourArithmetic) {
    struct Case {
        Color32 in;
        float f;
        Color32 want;
    };
    const Case scaled[] = {
        {{200, 100, 50, 255}, 0.5f, {100, 50, 25, 128}},
        {{10, 20, 30, 40}, 0.0f, {0, 0, 0, 0}},
        {{200, 200, 200, 200}, 2.0f, {255, 255, 255, 255}},  // clamped
        {{3, 3, 3, 3}, 0.5f, {2, 2, 2, 2}},                  // 1.5 + 0.5 truncates to 2
    };
    for (const auto& c : scaled) EXPECT_EQ(c.in.scaled(c.f), c.want) << c.f;
    EXPECT_EQ((Color32{0, 0, 0, 255}.lerp_to({255, 255, 255, 255}, 0.5f)), (Color32{128, 128, 128, 255}));
    EXPECT_EQ((Color32{10, 20, 30, 40}.lerp_to({0, 0, 0, 0}, 0.0f)), (Color32{10, 20, 30, 40}));
    // ImGui takes straight colours: premultiplied bytes are divided by alpha.
    EXPECT_EQ((Color32{64, 32, 0, 128}.to_imgui()), IM_COL32(128, 64, 0, 128));
    EXPECT_EQ((Color32{255, 0, 0, 255}.to_imgui()), IM_COL32(255, 0, 0, 255));
    EXPECT_EQ((Color32{9, 9, 9, 0}.to_imgui()), IM_COL32(0, 0, 0, 0));
}

struct Bounds {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

// Runs `draw` with a painter over a fresh draw list of a headless pass; returns the bounds of
// the vertices it added and the number of callbacks in the list.
template <class Draw>
std::pair<Bounds, int> paint(Draw draw, ImDrawCallback blend = nullptr) {
    Context ctx([] { return 0.0; });
    HeadlessBackend backend(ctx);
    ViewportRegistry registry(ctx, backend);
    ctx.set_premultiplied_blend(blend);
    ctx.begin_frame();
    Bounds b;
    int callbacks = 0;
    ViewportDesc d;
    d.inner_size = PtF{300, 300};
    ctx.show_viewport_immediate(make_id("p"), d, [&](Context& c) {
        ImDrawList* list = ImGui::GetForegroundDrawList();
        const int v0 = list->VtxBuffer.Size;
        const int c0 = list->CmdBuffer.Size;
        draw(c.painter(list));
        for (int i = v0; i < list->VtxBuffer.Size; ++i) {
            const ImVec2 p = list->VtxBuffer[i].pos;
            b.x0 = std::min(b.x0, p.x);
            b.y0 = std::min(b.y0, p.y);
            b.x1 = std::max(b.x1, p.x);
            b.y1 = std::max(b.y1, p.y);
        }
        // A callback may land in the current, still empty, command.
        for (int i = std::max(0, c0 - 1); i < list->CmdBuffer.Size; ++i)
            if (list->CmdBuffer[i].UserCallback) ++callbacks;
    });
    return {b, callbacks};
}

TEST(GuiPainter, StrokesSitInsideOnOrOutsideTheirRectangle) {
    struct Case {
        StrokeKind kind;
        float lo, hi;  // expected outer bounds of a 4-point stroke on (10,10)-(110,60)
    };
    const Case cases[] = {
        {StrokeKind::Inside, 10, 110},
        {StrokeKind::Middle, 8, 112},
        {StrokeKind::Outside, 6, 114},
    };
    for (const auto& c : cases) {
        auto [b, cb] = paint([&](Painter p) { p.rect_stroke({10, 10, 100, 50}, 0, {4, {255, 255, 255, 255}, c.kind}); });
        // ImGui's anti-aliased fringe adds up to a point around the stroke.
        EXPECT_NEAR(b.x0, c.lo, 1.0) << int(c.kind);
        EXPECT_NEAR(b.x1, c.hi, 1.0) << int(c.kind);
        EXPECT_EQ(cb, 0);
    }
    // A rectangle drawn from its far corner is normalised first.
    auto [b, cb] = paint([](Painter p) { p.rect_filled({110, 60, -100, -50}, 4, {0, 0, 0, 255}); });
    EXPECT_NEAR(b.x0, 10, 1.0);
    EXPECT_NEAR(b.y1, 60, 1.0);
}

TEST(GuiPainter, DashedLinesLeaveGaps) {
    int segments = 0;
    auto [b, cb] = paint([&](Painter p) {
        ImDrawList* l = p.list();
        const int before = l->VtxBuffer.Size;
        p.line({0, 5}, {10, 5}, {1, {255, 255, 255, 255}});
        const int per_line = l->VtxBuffer.Size - before;
        const int start = l->VtxBuffer.Size;
        p.dashed_line({0, 10}, {100, 10}, {1, {255, 255, 255, 255}}, 10, 5);
        segments = (l->VtxBuffer.Size - start) / per_line;
    });
    EXPECT_EQ(segments, 7);  // dashes start at 0, 15, 30, ... 90
    EXPECT_NEAR(b.x1, 100, 1.0);
}

void fake_blend(const ImDrawList*, const ImDrawCmd*) {}

TEST(GuiPainter, ImagesSwitchToPremultipliedBlendingWhereTheBackendCan) {
    auto draw = [](Painter p) {
        Texture none;
        p.image(none, {0, 0, 10, 10});  // an empty handle draws nothing
    };
    EXPECT_EQ(paint(draw).second, 0);
    // With a texture: callbacks around the image only when the backend gives one.
    auto with_texture = [](Painter p) {
        TextureManager m;
        Texture t = m.load_raw("t", 1, 1, nullptr);
        p.image(t, {0, 0, 10, 10});
    };
    EXPECT_EQ(paint(with_texture).second, 0);
    EXPECT_EQ(paint(with_texture, fake_blend).second, 2);
}

TEST(GuiPainter, DashesRunOnAcrossCornersAndMeshesKeepTheirTriangles) {
    // 20 points of path, dashes of 2 with gaps of 3: the last dash ends at 17, 3 short of the end.
    auto [b, cb] = paint([](Painter p) {
        p.list()->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill);
        const PtF pts[] = {{0, 0}, {6, 0}, {6, 14}};
        p.dashed_polyline(pts, {1, {255, 255, 255, 255}}, 2, 3);
    });
    EXPECT_NEAR(b.y1, 11, 0.01);
    EXPECT_NEAR(b.x0, 0, 0.01);
    auto [m, mc] = paint([](Painter p) {
        const PtF v[] = {{10, 10}, {30, 10}, {30, 40}, {10, 40}};
        const uint32_t idx[] = {0, 1, 2, 0, 2, 3, 7};  // an incomplete last triangle is dropped
        p.mesh(v, idx, {255, 0, 0, 255});
    });
    EXPECT_EQ(m.x0, 10);
    EXPECT_EQ(m.x1, 30);
    EXPECT_EQ(m.y1, 40);
    EXPECT_EQ(mc, 0);
}

}  // namespace
}  // namespace qm::gui
