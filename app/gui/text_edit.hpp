// A single-line text edit of the toolkit bound to a std::string that grows with what is typed,
// so that no field cuts a text at a buffer's size.
#pragma once

#include <imgui.h>

#include <string>

namespace qm::gui {

// ImGui::InputTextWithHint over `text` (an empty hint: none); true when the text changed in this
// frame, or, with ImGuiInputTextFlags_EnterReturnsTrue, when Enter was pressed.
bool input_text(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

}  // namespace qm::gui
