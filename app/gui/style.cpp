// The default dark and light style records, taken from ImGui's own colour sets.
#include "app/gui/style.hpp"

namespace qm::gui {

namespace {
// Turns ImGui's float colours with straight alpha into the premultiplied bytes that the visuals
// hold. from_imgui first lets ImGui fill its own colour table for the theme, then derives the
// widget states, backgrounds and strokes from it, so that both kinds of widget match. White at
// alpha 0.5 becomes 128 in all four channels.
Color32 premultiplied(const ImVec4& c) {
    // Clamping comes first, since converting a float outside the byte's range is undefined; adding
    // 0.5 rounds to nearest.
    auto b = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    return {b(c.x * c.w), b(c.y * c.w), b(c.z * c.w), b(c.w)};
}

Style from_imgui(Theme theme) {
    Style s;
    s.theme = theme;
    if (theme == Theme::Dark)
        ImGui::StyleColorsDark(&s.imgui);
    else
        ImGui::StyleColorsLight(&s.imgui);
    // Points into `s`, so the colour set has to be filled in before this is read.
    const ImVec4* c = s.imgui.Colors;
    Visuals& v = s.visuals;
    v.dark = theme == Theme::Dark;
    const Color32 text = premultiplied(c[ImGuiCol_Text]);
    const Color32 border = premultiplied(c[ImGuiCol_Border]);
    // The states differ only in their fill; outline, text colour and rounding are shared.
    auto state = [&](ImGuiCol fill) {
        WidgetVisuals w;
        w.bg_fill = w.weak_bg_fill = premultiplied(c[fill]);
        w.bg_stroke = {1, border};
        w.fg_stroke = {1, text};
        w.rounding = s.imgui.FrameRounding;
        return w;
    };
    v.noninteractive = state(ImGuiCol_WindowBg);
    v.inactive = state(ImGuiCol_Button);
    v.hovered = state(ImGuiCol_ButtonHovered);
    v.active = state(ImGuiCol_ButtonActive);
    v.open = state(ImGuiCol_HeaderActive);
    v.window_fill = premultiplied(c[ImGuiCol_WindowBg]);
    v.panel_fill = premultiplied(c[ImGuiCol_ChildBg]);
    v.window_stroke = {s.imgui.WindowBorderSize, border};
    v.faint_bg = v.code_bg = v.extreme_bg = premultiplied(c[ImGuiCol_FrameBg]);
    // ImGui's table has no warning or error colour, so these are fixed for both themes.
    v.warn_fg = Color32::opaque(255, 143, 0);
    v.error_fg = Color32::opaque(255, 0, 0);
    v.hyperlink = premultiplied(c[ImGuiCol_ButtonHovered]);
    v.selection_fill = premultiplied(c[ImGuiCol_TextSelectedBg]);
    v.selection_stroke = {1, text};
    v.text_cursor = {2, text};
    s.text_styles = {{kTextHeading, "proportional", 18}, {kTextBody, "proportional", 13},
                     {kTextButton, "proportional", 13}, {kTextSmall, "proportional", 9},
                     {kTextMonospace, "monospace", 12}};
    return s;
}
}  // namespace

Style Style::dark() { return from_imgui(Theme::Dark); }
Style Style::light() { return from_imgui(Theme::Light); }

// Returns the first match, or null for an unknown name. The pointer goes into text_styles and dies
// when that vector is changed or destroyed.
const TextStyle* Style::text_style(std::string_view name) const {
    for (const auto& t : text_styles)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace qm::gui
