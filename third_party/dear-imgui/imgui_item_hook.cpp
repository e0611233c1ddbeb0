// Ours, not Dear ImGui's: the hooks that IMGUI_ENABLE_TEST_ENGINE asks for. Only the item hook
// does anything (see imgui_item_hook.h); ImGui's item texts and log lines are not wanted.
#include "imgui_item_hook.h"

#include "imgui_internal.h"

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
    if (const auto* sink = static_cast<const ImGuiItemSink*>(ctx->TestEngine); sink && sink->item_added)
        sink->item_added(sink->user, bb, id);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID, const char*, ImGuiItemStatusFlags) {}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
