// Points and pixels: the desktop's scale from its DPI, the pixel geometry of a description, the
// window that keeps its points across a change of scale, and text rasterised at the scale but
// laid out in points.
#include "app/gui/scale.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/gui/headless_backend.hpp"
#include "app/gui/viewport.hpp"

namespace qm::gui {
namespace {

TEST(GuiScale, ScaleOfTheDesktopDpi) {
    const struct {
        double dpi;
        float scale;
    } cases[] = {{96, 1}, {144, 1.5f}, {192, 2}, {120, 1.25f}, {72, 1}, {0, 1}, {96.5, 96.5f / 96}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(scale_for_dpi(c.dpi), c.scale) << c.dpi;
}

TEST(GuiScale, DescriptionPointsBecomeWholePixels) {
    const struct {
        float ppp;
        PtF position, size, min;
        PtPx want_position, want_size, want_min;
    } cases[] = {
        {1, {10, 20}, {800, 600}, {400, 300}, {10, 20}, {800, 600}, {400, 300}},
        {1.5f, {10, 20}, {800, 600}, {401, 301}, {15, 30}, {1200, 900}, {602, 452}},
        {2, {-5, 1920}, {800, 600}, {0.2f, 0.2f}, {-10, 3840}, {1600, 1200}, {1, 1}},
        // The capture overlay's desktop of 1921 × 1081 pixels at 1.5: its points come back to
        // the very pixels.
        {1.5f, {1920 / 1.5f, 0}, {1921 / 1.5f, 1081 / 1.5f}, {1, 1}, {1920, 0}, {1921, 1081}, {2, 2}},
    };
    for (const auto& c : cases) {
        const PixelGeometry g = pixel_geometry(c.position, c.size, c.min, c.ppp);
        EXPECT_EQ(g.position, c.want_position) << c.ppp;
        EXPECT_EQ(g.size, c.want_size) << c.ppp;
        EXPECT_EQ(g.min_size, c.want_min) << c.ppp;
    }
    const PixelGeometry none = pixel_geometry(std::nullopt, PtF{0, 0}, std::nullopt, 2);
    EXPECT_FALSE(none.position);
    EXPECT_FALSE(none.min_size);
    EXPECT_EQ(none.size, (PtPx{1, 1}));  // a window is never empty
}

TEST(GuiScale, PointerPixelsBecomePointsAndWindowsKeepTheirPoints) {
    for (float ppp : {1.0f, 1.5f, 2.0f}) {
        // A widget at (100, 40) points is at (100, 40) × ppp pixels, and a click there lands on it.
        const PtF p = to_points(PtF{100 * ppp, 40 * ppp}, ppp);
        EXPECT_FLOAT_EQ(p.x, 100) << ppp;
        EXPECT_FLOAT_EQ(p.y, 40) << ppp;
        // A window of 800 points made at 1 and then at ppp, and back.
        EXPECT_EQ(rescaled_pixels(800, 1, ppp), to_pixels(800, ppp));
        EXPECT_EQ(rescaled_pixels(to_pixels(800, ppp), ppp, 1), 800);
    }
    EXPECT_EQ(rescaled_pixels(1, 2, 1), 1);
}

// One headless pass of a window with a label, at `ppp` on both the window and the fonts: the
// text's width in points and the height of its glyph quads in pixels.
struct TextAt {
    float width_points = 0;
    float font_pixels = 0;
    float glyph_height_points = 0;
};
TextAt text_at(float ppp) {
    Context ctx{[] { return 0.0; }};
    HeadlessBackend backend{ctx};
    ViewportRegistry registry{ctx, backend};
    backend.set_pixels_per_point(ppp);
    ctx.set_pixels_per_point(ppp);
    ctx.fonts().font(kProportional, 15);
    ctx.begin_frame();
    TextAt out;
    ViewportDesc d;
    d.title = "text";
    d.inner_size = PtF{400, 200};
    ctx.show_viewport_immediate(make_id("text"), d, [&](Context&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
        out.width_points = ImGui::CalcTextSize("Quillmark Settings").x;
        out.font_pixels = ImGui::GetFont()->FontSize;
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        ImGui::TextUnformatted("H");
        float y0 = 1e9f, y1 = -1e9f;
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            y0 = std::min(y0, list->VtxBuffer[i].pos.y);
            y1 = std::max(y1, list->VtxBuffer[i].pos.y);
        }
        out.glyph_height_points = y1 - y0;
        ImGui::End();
    });
    ctx.end_frame();
    return out;
}

TEST(GuiScale, TextIsRasterisedAtTheScaleAndLaidOutInPoints) {
    const TextAt one = text_at(1);
    ASSERT_GT(one.width_points, 0);
    for (float ppp : {1.5f, 2.0f}) {
        const TextAt t = text_at(ppp);
        EXPECT_FLOAT_EQ(t.font_pixels, one.font_pixels * ppp) << ppp;
        // The same layout in points, within the rounding of glyph advances to whole pixels.
        EXPECT_NEAR(t.width_points, one.width_points, one.width_points * 0.04f) << ppp;
        EXPECT_NEAR(t.glyph_height_points, one.glyph_height_points, 1.0f) << ppp;
    }
}

TEST(GuiScale, ANewScaleRebuildsTheAtlasAndAsksForAFrame) {
    double now = 0;
    Context ctx{[&] { return now; }};
    ctx.begin_frame();
    EXPECT_FALSE(ctx.fonts().rebuild_pending());
    EXPECT_FALSE(ctx.repaint_handle()->next_due() <= now);
    ctx.set_pixels_per_point(1);  // unchanged: nothing to do
    EXPECT_FALSE(ctx.fonts().rebuild_pending());
    ctx.set_pixels_per_point(2);
    EXPECT_TRUE(ctx.fonts().rebuild_pending());
    EXPECT_LE(ctx.repaint_handle()->next_due(), now);
    const uint64_t v = ctx.fonts().version();
    ctx.begin_frame();
    EXPECT_EQ(ctx.fonts().version(), v + 1);
    EXPECT_FLOAT_EQ(ctx.pixels_per_point(), 2);
    EXPECT_FLOAT_EQ(ctx.fonts().default_font()->FontSize, ctx.fonts().default_size() * 2);
}

}  // namespace
}  // namespace qm::gui
