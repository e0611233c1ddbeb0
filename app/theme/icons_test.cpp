// The path-data reader, arcs, the icon table and the icon painter's geometry.
#include "app/theme/icons.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include "app/theme/test_harness.hpp"

namespace qm::theme {
namespace {

std::vector<std::vector<PtF>> points_of(std::string_view d) {
    std::vector<std::vector<PtF>> out;
    for (auto& s : parse_path_data(d)) out.push_back(s.points);
    return out;
}

TEST(ThemeIconPath, Numbers) {
    struct Case {
        std::string_view text;
        std::vector<float> want;  // every number read in turn until one fails
    };
    const Case cases[] = {
        {".6-3", {0.6f, -3}}, {"1.5.5", {1.5f, 0.5f}}, {"5. -.5", {5, -0.5f}}, {"+2,\t\n3", {2, 3}},
        {"-", {}},            {".", {}},               {"1e3", {1}},           {"\r1", {}},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        std::vector<float> got;
        while (auto n = path_number(c.text, i)) got.push_back(*n);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ThemeIconPath, CommandsAndEnds) {
    // Relative moves, implicit line-tos after M and m, H and V, and Z returning to the start.
    auto p = parse_path_data("M5 3l14 8-6 2-3 6z");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[0].closed);
    EXPECT_EQ(p[0].points, (std::vector<PtF>{{5, 3}, {19, 11}, {13, 13}, {10, 19}}));
    EXPECT_EQ(points_of("M1 1 2 2 3 3"), (std::vector<std::vector<PtF>>{{{1, 1}, {2, 2}, {3, 3}}}));
    EXPECT_EQ(points_of("m1 1 2 2"), (std::vector<std::vector<PtF>>{{{1, 1}, {3, 3}}}));
    EXPECT_EQ(points_of("M10 5h9v9H2V1"), (std::vector<std::vector<PtF>>{{{10, 5}, {19, 5}, {19, 14}, {2, 14}, {2, 1}}}));
    // A line without a move starts at the origin; after Z a line continues the closed subpath.
    EXPECT_EQ(points_of("L3 4"), (std::vector<std::vector<PtF>>{{{0, 0}, {3, 4}}}));
    auto z = parse_path_data("M1 1L2 2zL5 5");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_EQ(z[0].points.back(), (PtF{5, 5}));
    // Q (and any other letter) ends the data, keeping what was read.
    std::size_t used = 0;
    auto q = parse_path_data("M4 4Q1 1 2 2", &used);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].points.size(), 1u);
    EXPECT_EQ(used, 4u);
    // Cubic curves give 14 points ending exactly at the end point.
    auto c = parse_path_data("M0 0C0 10 10 10 10 0");
    ASSERT_EQ(c[0].points.size(), 15u);
    EXPECT_EQ(c[0].points.back(), (PtF{10, 0}));
    EXPECT_NEAR(c[0].points[7].y, 7.5f * (1 - 1.0f / 196), 0.1f);
}

TEST(ThemeIconPath, ArcFlagsWithoutSeparators) {
    // The microphone's stand: radii 7 and 7, rotation 0, flags 0 and 0, end offset (14, 0).
    auto p = parse_path_data("M5 11a7 7 0 0014 0");
    ASSERT_EQ(p.size(), 1u);
    const auto& pts = p[0].points;
    EXPECT_EQ(pts.back(), (PtF{19, 11}));
    EXPECT_EQ(pts.size(), 1u + 12u);  // a half circle in 15-degree steps
    // Sweep 0 from left to right goes through y = 11 + 7 (downward on screen).
    EXPECT_NEAR(pts[6].y, 18, 1e-3);
    EXPECT_NEAR(pts[6].x, 12, 1e-3);
    EXPECT_EQ(arc_points({0, 0}, {0, 0}, 5, 5, 0, false, true), (std::vector<PtF>{{0, 0}}));
    EXPECT_EQ(arc_points({0, 0}, {4, 0}, 0, 5, 0, false, true), (std::vector<PtF>{{4, 0}}));
    // A radius too small for the chord is grown to reach it.
    auto grown = arc_points({0, 0}, {10, 0}, 1, 1, 0, false, true);
    ASSERT_EQ(grown.size(), 12u);
    EXPECT_NEAR(std::fabs(grown[5].y), 5, 1e-3);  // the middle of the half circle
    std::size_t used = 0;
    parse_path_data("M0 0a1 1 0 2 0 1 1", &used);
    EXPECT_LT(used, 17u);  // a flag other than 0 or 1 ends the data
}

TEST(ThemeIcons, EveryPathIsReadToItsEnd) {
    int subpaths_gear = 0;
    for (int i = 0; i < kIconCount; ++i) {
        const Icon icon = Icon(i);
        EXPECT_EQ(icon_from_name(icon_name(icon)), icon);
        ASSERT_FALSE(icon_ops(icon).empty());
        for (const IconOp& op : icon_ops(icon)) {
            if (op.kind != IconOp::Kind::Stroke && op.kind != IconOp::Kind::Fill) continue;
            std::size_t used = 0;
            auto paths = parse_path_data(op.path, &used);
            EXPECT_EQ(used, op.path.size()) << icon_name(icon) << ": " << op.path;
            if (icon == Icon::Settings) {
                subpaths_gear = int(paths.size());
                EXPECT_EQ(paths[0].points.size(), 32u);
                EXPECT_TRUE(paths[0].closed);
            }
        }
    }
    EXPECT_EQ(subpaths_gear, 1);
    EXPECT_EQ(icon_from_name("Nope"), std::nullopt);
    auto close = parse_path_data(icon_ops(Icon::Close)[0].path);
    ASSERT_EQ(close.size(), 2u);
    EXPECT_FALSE(close[0].closed || close[1].closed);
}

TEST(ThemeIcons, EveryIconStaysInsideItsBoxAtEverySize) {
    test::Harness h;
    h.antialias_off = true;
    struct Size {
        float w, h;
    };
    for (Size size : {Size{16, 16}, Size{34, 18}, Size{48, 48}}) {
        const float q = std::min(size.w, size.h);
        const float half = std::max(1.8f * q / 24, 1.2f) / 2;
        for (int i = 0; i < kIconCount; ++i) {
            const RectF box{50, 50, size.w, size.h};
            test::Painted p = h.frame([&](gui::Ui& ui) {
                gui::Painter painter = ui.painter();
                paint_icon(painter, box, Icon(i), kWhite);
            });
            // The square of side q centred in the box, grown by half a stroke.
            const float x0 = 50 + (size.w - q) / 2 - half, y0 = 50 + (size.h - q) / 2 - half;
            const float e = 0.01f;
            EXPECT_GE(p.x0, x0 - e) << icon_name(Icon(i)) << " " << size.w;
            EXPECT_GE(p.y0, y0 - e) << icon_name(Icon(i)) << " " << size.w;
            EXPECT_LE(p.x1, x0 + q + 2 * half + e) << icon_name(Icon(i)) << " " << size.w;
            EXPECT_LE(p.y1, y0 + q + 2 * half + e) << icon_name(Icon(i)) << " " << size.w;
        }
    }
}

TEST(ThemeIcons, FillsTintsAndTransparentColour) {
    test::Harness h;
    auto paint = [&](Icon icon, Color c) {
        return h.frame([&](gui::Ui& ui) {
            gui::Painter painter = ui.painter();
            paint_icon(painter, {0, 0, 48, 48}, icon, c);
        });
    };
    const Color c{200, 100, 50, 255};
    // The spotlight's shade and the beautify tint are the colour at 45 % and 32 %.
    EXPECT_TRUE(paint(Icon::Spotlight, c).has(c.scaled(0.45f)));
    EXPECT_TRUE(paint(Icon::Beautify, c).has(c.scaled(0.32f)));
    EXPECT_TRUE(paint(Icon::Play, c).has(c));
    // Transparent colour: vertices may exist, nothing shows.
    for (ImU32 col : paint(Icon::Play, {0, 0, 0, 0}).colours) EXPECT_EQ(col >> IM_COL32_A_SHIFT, 0u);
}

// A rectangle's corner radius is taken in whole points: the Rect icon's 1.5 is drawn as 2 at 24
// points, as 2 (2.25 rounded) at 36 and as 3 at 48.
TEST(ThemeIcons, CornerRadiiAreWholePoints) {
    test::Harness h;
    const Color c{200, 100, 50, 255};
    for (const auto& [size, radius] : {std::pair{24.0f, 2.0f}, {36.0f, 2.0f}, {48.0f, 3.0f}}) {
        std::vector<ImVec2> drawn, want;
        h.frame([&](gui::Ui& ui) {
            ImDrawList* list = ImGui::GetWindowDrawList();
            gui::Painter painter = ui.painter();
            auto grab = [&](std::vector<ImVec2>& out, const std::function<void()>& draw) {
                const int v0 = list->VtxBuffer.Size;
                draw();
                for (int i = v0; i < list->VtxBuffer.Size; ++i) out.push_back(list->VtxBuffer[i].pos);
            };
            const float s = size / 24;
            grab(drawn, [&] { paint_icon(painter, {100, 100, size, size}, Icon::Rect, c); });
            grab(want, [&] {
                painter.rect_stroke({100 + 4 * s, 100 + 6 * s, 16 * s, 12 * s}, radius,
                                    {std::max(1.8f * s, 1.2f), c, gui::StrokeKind::Middle});
            });
        });
        ASSERT_EQ(drawn.size(), want.size()) << size;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_FLOAT_EQ(drawn[i].x, want[i].x) << size << " vertex " << i;
            EXPECT_FLOAT_EQ(drawn[i].y, want[i].y) << size << " vertex " << i;
        }
    }
}

}  // namespace
}  // namespace qm::theme
