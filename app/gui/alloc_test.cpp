// The rule of the GUI layer that an idle frame allocates nothing beyond what ImGui does (ImGui
// allocates through its own allocator, not operator new, so every operator new counted on the
// frame's thread is ours).
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/gui/headless_backend.hpp"
#include "core/alloc_testing/alloc_count.hpp"

namespace qm::gui {
namespace {

TEST(GuiIdleFrame, AllocatesNothingOnceSteady) {
    double now = 0;
    Context ctx([&] { return now; });
    HeadlessBackend backend(ctx);
    backend.set_recording(false);
    ctx.set_a11y_output(true);
    ViewportRegistry registry(ctx, backend);
    struct Ui : App {
        bool checked = true;
        float level = 0.5f;
        ViewportDesc d = [] {
            ViewportDesc v;  // built once: a description made each frame allocates in the caller
            v.title = "A title longer than any inline string";
            v.inner_size = PtF{300, 200};
            return v;
        }();
        void frame_ui(Context& c) override {
            c.show_viewport_immediate(make_id("idle"), d, [&](Context& cc) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::Button("Button");
                ImGui::Checkbox("Check", &checked);
                ImGui::SliderFloat("Level", &level, 0, 1);
                ImGui::Text("Some text %d", 42);
                cc.widget_info(make_id("g"), Role::Group, "A group with a long accessible name", {});
                cc.push_parent(make_id("g"));
                cc.widget_info(make_id("b"), Role::Button, "A button with a long accessible name", {});
                cc.pop_parent();
                cc.animate_bool(make_id("hover"), false);
                ImGui::End();
            });
        }
    } app;
    ViewportDesc root;
    root.title = "root";
    for (int i = 0; i < 10; ++i) {
        now += 0.016;
        ctx.begin_frame();
        run_frame(ctx, app, root);
    }
    const long before = testing::thread_allocations();
    for (int i = 0; i < 10; ++i) {
        now += 0.016;
        ctx.begin_frame();
        run_frame(ctx, app, root);
    }
    EXPECT_EQ(testing::thread_allocations(), before);
}

}  // namespace
}  // namespace qm::gui
