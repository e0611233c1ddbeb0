// Installing the look into a GUI context: visuals, text styles, spacing and the theme record.
#include <imgui.h>

#include "app/theme/theme.hpp"

namespace qm::theme {

namespace {
ImVec4 im(Color c) { return ImGui::ColorConvertU32ToFloat4(c.to_imgui()); }

// One widget state with a 6-point corner and no growth. Both background fills get the same colour,
// so a widget drawn with the weak fill looks like the others.
gui::WidgetVisuals visuals(Color fill, gui::Stroke outline, gui::Stroke fg) {
    gui::WidgetVisuals v;
    v.bg_fill = v.weak_bg_fill = fill;
    v.bg_stroke = outline;
    v.fg_stroke = fg;
    v.rounding = 6;
    v.expansion = 0;
    return v;
}

// The colour moved toward opaque white (dark) or opaque black (light) by f.
Color mixed(Color c, float f, bool dark) { return c.lerp_to(dark ? kWhite : kBlack, f); }

// ImGui's own colour slots follow the visuals, so that ImGui's widgets (text fields, combo
// boxes, scroll bars, popups) match the program's.
void mirror_into_imgui(gui::Style& s, const Palette& p) {
    // Reads only the visuals, the spacing and the palette, and writes only `s.imgui`, so it must
    // run after the first two have their final values.
    const gui::Visuals& v = s.visuals;
    ImGuiStyle& st = s.imgui;
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = im(v.inactive.fg_stroke.color);
    // The ordinary look leaves `weak_text` empty and lands on the palette's tertiary text; high
    // contrast fills it with the system's grey text.
    c[ImGuiCol_TextDisabled] = im(v.weak_text.value_or(p.text_tertiary));
    c[ImGuiCol_WindowBg] = im(v.window_fill);
    c[ImGuiCol_ChildBg] = im(v.panel_fill);
    c[ImGuiCol_PopupBg] = im(v.window_fill);
    c[ImGuiCol_Border] = im(v.window_stroke.color);
    c[ImGuiCol_FrameBg] = im(v.extreme_bg);
    c[ImGuiCol_FrameBgHovered] = im(v.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = im(v.active.bg_fill);
    c[ImGuiCol_Button] = im(v.inactive.bg_fill);
    c[ImGuiCol_ButtonHovered] = im(v.hovered.bg_fill);
    c[ImGuiCol_ButtonActive] = im(v.active.bg_fill);
    c[ImGuiCol_Header] = im(v.selection_fill);
    c[ImGuiCol_HeaderHovered] = im(v.hovered.bg_fill);
    c[ImGuiCol_HeaderActive] = im(v.open.bg_fill);
    c[ImGuiCol_TextSelectedBg] = im(v.selection_fill);
    // Grabs and check marks take the readable accent held in the selection stroke, or the
    // highlight text colour under high contrast.
    c[ImGuiCol_SliderGrab] = im(v.selection_stroke.color);
    c[ImGuiCol_SliderGrabActive] = im(v.selection_stroke.color);
    c[ImGuiCol_CheckMark] = im(v.selection_stroke.color);
    c[ImGuiCol_Separator] = im(p.divider);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_NavHighlight] = im(p.text);
    // A modal prompt dims the whole window behind it, in both looks.
    c[ImGuiCol_ModalWindowDimBg] = im(black_alpha(100));
    st.ItemSpacing = ImVec2(s.spacing.item_spacing.x, s.spacing.item_spacing.y);
    st.FramePadding = ImVec2(s.spacing.button_padding.x, s.spacing.button_padding.y);
    st.WindowPadding = ImVec2(s.spacing.window_margin, s.spacing.window_margin);
    st.ScrollbarSize = s.spacing.scroll_bar_width;
    // With the rail height of 4 set in `build_style`, the grab is at least 12 points long.
    st.GrabMinSize = s.spacing.slider_rail_height * 3;
    st.WindowRounding = v.window_rounding;
    st.PopupRounding = v.menu_rounding;
    st.ChildRounding = v.window_rounding;
    // The same 6 as in `visuals()`; the two must change together or ImGui's fields and the
    // program's own widgets get different corners.
    st.FrameRounding = 6;
    st.GrabRounding = 6;
    st.WindowBorderSize = v.window_stroke.width;
    st.PopupBorderSize = v.window_stroke.width;
}

// Builds in layers: the base style, the ordinary look over it, the high contrast colours over
// that, then text and spacing, and last the copy into ImGui's slots. A later layer replaces what
// an earlier one set.
gui::Style build_style(bool dark, Color accent, float s, const Palette& p, const std::optional<a11y::SystemColours>& hc) {
    gui::Style style = dark ? gui::Style::dark() : gui::Style::light();
    gui::Visuals& v = style.visuals;
    const Color edge = dark ? white_alpha(22) : black_alpha(30);
    const Color readable = readable_accent(accent, dark);
    v.dark = dark;
    v.window_fill = p.window_bg;
    v.panel_fill = p.panel_bg;
    v.window_stroke = {1.0f, p.divider};
    v.window_rounding = 8;
    v.menu_rounding = 8;
    v.window_shadow = {{0, 8}, 24, 0, black_alpha(100)};
    v.popup_shadow = {{0, 6}, 18, 0, black_alpha(90)};
    v.faint_bg = v.code_bg = p.surface;
    v.extreme_bg = dark ? Color::opaque(0x1C, 0x1C, 0x1C) : kWhite;
    v.warn_fg = dark ? Color::opaque(0xFF, 0xB4, 0x54) : Color::opaque(0x9D, 0x5D, 0x00);
    v.error_fg = p.error;
    v.hyperlink = readable;
    v.selection_fill = with_opacity(accent, 90);
    v.selection_stroke = {1.0f, readable};
    v.text_cursor = {1.5f, p.text};
    // Cleared so that a value from the base style cannot hide the palette fallback in
    // `mirror_into_imgui`.
    v.weak_text.reset();
    v.slider_handle_circle = true;
    v.slider_trailing_fill = true;
    v.noninteractive = visuals(p.surface, {1.0f, p.divider}, {1.0f, p.text_secondary});
    v.inactive = visuals(p.control, {1.0f, edge}, {1.0f, p.text});
    // The control colour shifts by 7 % when hovered, 9 % when open and 12 % when pressed, so the
    // pressed state stands out most.
    v.hovered = visuals(mixed(p.control, 0.07f, dark), {1.0f, edge}, {1.0f, p.text});
    v.active = visuals(mixed(p.control, 0.12f, dark), {1.0f, edge}, {1.0f, p.text});
    v.open = visuals(mixed(p.control, 0.09f, dark), {1.0f, edge}, {1.0f, p.text});
    // Fills not assigned here, such as the window and panel fills, keep their palette values.
    if (hc) {
        const Color window = opaque(hc->window), window_text = opaque(hc->window_text);
        const Color face = opaque(hc->button_face), button_text = opaque(hc->button_text);
        const Color highlight = opaque(hc->highlight), highlight_text = opaque(hc->highlight_text);
        v.noninteractive = visuals(window, {1.0f, window_text}, {1.0f, window_text});
        v.inactive = visuals(face, {1.0f, window_text}, {1.0f, button_text});
        // Hovering keeps the face and its text and shows only as a 2-point highlight outline; a
        // pressed widget swaps fill and text together, so each text colour stays on its matching
        // background.
        v.hovered = visuals(face, {2.0f, highlight}, {1.0f, button_text});
        v.active = visuals(highlight, {2.0f, highlight}, {1.0f, highlight_text});
        v.open = visuals(highlight, {1.0f, highlight}, {1.0f, highlight_text});
        v.selection_fill = highlight;
        v.selection_stroke = {1.0f, highlight_text};
        v.hyperlink = opaque(hc->hot_light);
        v.weak_text = opaque(hc->gray_text);
        v.window_shadow = {};
        v.popup_shadow = {};
        v.extreme_bg = window;
        v.text_cursor = {2.0f, window_text};
    }
    const std::string prop(gui::kProportional), mono(gui::kMonospace), semi(kSemiboldFamily);
    // Only text sizes follow the scale: at 1.5 body text is 19.5 and the heading 42, while the
    // spacing below stays fixed.
    style.text_styles = {{gui::kTextHeading, semi, 28 * s}, {"Title", semi, 14 * s},
                         {gui::kTextBody, prop, 13 * s},    {gui::kTextButton, prop, 13 * s},
                         {gui::kTextSmall, prop, 12 * s},   {gui::kTextMonospace, mono, 12.5f * s}};
    style.spacing.item_spacing = {8, 8};
    style.spacing.button_padding = {12, 6};
    style.spacing.interact_size = {32, 32};
    style.spacing.window_margin = 12;
    style.spacing.menu_margin = 6;
    style.spacing.slider_rail_height = 4;
    style.spacing.scroll_bar_width = 6;
    style.animation_time = 0.1f;
    // Last, because it copies the finished visuals and spacing.
    mirror_into_imgui(style, p);
    return style;
}
}  // namespace

void install(gui::Context& ctx, std::shared_ptr<const fonts::Fonts> fonts, bool dark, Color accent) {
    install_with(ctx, std::move(fonts), dark, accent, a11y::system_prefs());
}

// Under high contrast the caller's `dark` and `accent` are ignored and both come from the system
// colours.
void install_with(gui::Context& ctx, std::shared_ptr<const fonts::Fonts> fonts, bool dark, Color accent,
                  const a11y::SystemA11yPrefs& prefs) {
    const float s = prefs.text_scale;
    set_high_contrast(prefs.high_contrast);
    if (prefs.high_contrast) {
        // A black window has luminance 0 and selects the dark look; a white one selects the light
        // look.
        dark = luminance(opaque(prefs.high_contrast->window)) < 0.5f;
        accent = opaque(prefs.high_contrast->highlight);
    }
    // Done before the style and the record are made, so both hold an opaque accent.
    accent.a = 255;
    install_fonts(ctx, fonts);
    const Palette& p = palette(dark);
    ctx.set_theme_preference(dark ? gui::ThemePreference::Dark : gui::ThemePreference::Light);
    // Only the chosen look's slot is rebuilt, so changing the look takes another install.
    const gui::Theme slot = dark ? gui::Theme::Dark : gui::Theme::Light;
    ctx.set_style_slot(slot, build_style(dark, accent, s, p, prefs.high_contrast));
    // Matches the body text size in `build_style`.
    ctx.fonts().set_default_size(13 * s);
    // Records the values in effect, after any high contrast replacement, for `state` and the
    // functions built on it.
    ctx.memory().insert(gui::make_id(kStateKey), ThemeState{accent, s, dark});
    ctx.request_repaint(gui::RepaintCause::here("theme"));
}

// Before the first install there is no record, and a default `ThemeState` is returned.
ThemeState state(gui::Context& ctx) { return ctx.memory().get_or(gui::make_id(kStateKey), ThemeState{}); }

std::pair<bool, Color> current(gui::Context& ctx) {
    const ThemeState st = state(ctx);
    return {st.dark, st.accent};
}

float text_scale(gui::Context& ctx) { return state(ctx).text_scale; }

}  // namespace qm::theme
