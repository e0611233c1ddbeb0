// Ours, not Dear ImGui's: where the items that ImGui adds are told to the program. ImGui calls
// its item hook (built in with IMGUI_ENABLE_TEST_ENGINE) for every item it adds while a context's
// TestEngineHookItems is set; the hook hands it on to the sink that the context's TestEngine
// points at, if any.
#pragma once

#include "imgui.h"

struct ImRect;

struct ImGuiItemSink {
    void (*item_added)(void* user, const ImRect& bb, ImGuiID id) = nullptr;
    void* user = nullptr;
};
