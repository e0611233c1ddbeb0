// For the tests of what passes draw: ImGui frames drawn into the background list of a
// 640x480 display, with no backend.
#pragma once

#include <imgui.h>

#include <functional>

namespace qm::gui::test {

// One ImGui frame drawing `fn` into the background list.
struct Frames {
    Frames() {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {640, 480};
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ~Frames() { ImGui::DestroyContext(ctx); }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;
    const ImDrawData& frame(const std::function<void(ImDrawList&)>& fn) {
        ImGui::NewFrame();
        fn(*ImGui::GetBackgroundDrawList());
        ImGui::Render();
        return *ImGui::GetDrawData();
    }
    ImGuiContext* ctx;
};

}  // namespace qm::gui::test
