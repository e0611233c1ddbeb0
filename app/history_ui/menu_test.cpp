// The item menu's layout: each of its nine entries stands at least 34 points tall.
#include <imgui.h>

#include "app/gui/test_frames.hpp"
#include "app/history_ui/test_fixture.hpp"

namespace qm::history_ui::test {
namespace {

TEST(ItemMenu, EntriesAreAtLeast34PointsTall) {
    gui::test::Frames f;
    for (const bool ocr : {false, true}) {
        float top = 0, bottom = 0;
        FrameOutputs out;
        f.frame([&](ImDrawList&) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
            ImGui::Begin("menu");
            top = ImGui::GetCursorPosY();
            item_menu(item(1), ocr, out);
            bottom = ImGui::GetCursorPosY();
            ImGui::End();
            ImGui::PopStyleVar();
        });
        // Nine entries and the spacing of 2 below each (a Selectable's own rectangle takes the
        // spacing in, so only the whole column tells the entries' height).
        EXPECT_GE(bottom - top, 9 * (34.0f + 2)) << "ocr " << ocr;
        EXPECT_FALSE(out.action.has_value());
    }
}

}  // namespace
}  // namespace qm::history_ui::test
