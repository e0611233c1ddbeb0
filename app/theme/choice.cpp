// Choice lists and segment buttons.
#include <cmath>

#include "app/gui/rect.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"

namespace qm::theme {

// Draws choice-list rows and segment buttons and reports clicks through the returned responses.
// choice_list applies popup_style before its rows, because choice_entry takes row height and
// padding from the spacing set there, and then writes the picked device id into the caller's
// string. Both widgets reserve their area first, since hover, press and selection on that area
// decide the colours painted afterwards.
void popup_style(gui::Ui& ui) {
    ui.spacing().interact_size.y = 34;
    ui.spacing().item_spacing.y = 2;
    ui.spacing().button_padding = {10, 7};
}

gui::Response choice_entry(gui::Ui& ui, std::string_view text, bool selected) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = current(ctx);
    const Palette& pal = palette(dark);
    const gui::Spacing& sp = ui.spacing();
    const gui::TextLayout t = ui.layout_text(text, gui::kProportional, 13 * text_scale(ctx));
    // In a horizontal layout an entry is as wide as its text plus padding; otherwise it fills the
    // row, so the whole width can be clicked.
    const float width = ui.layout().horizontal() ? t.size.x + 2 * sp.button_padding.x : ui.available_width();
    gui::Response r = ui.allocate_exact({width, std::max(sp.interact_size.y, t.size.y + 2 * sp.button_padding.y)},
                                        gui::Sense::Click);
    // Picking an entry that does not show the current value changes the value: the response
    // says so before it is described, so assistive technology hears of the change.
    if (r.clicked && !selected) r.mark_changed();
    a11y::widget_info(ctx, r, gui::Role::ListItem, text, selected);
    const float h = hover_amount(ctx, r.id, r.hovered && r.enabled);
    hand_cursor(ctx, r.hovered && r.enabled);
    gui::Painter p = ui.painter();
    const gui::Visuals& v = ctx.style().visuals;
    if (selected) p.rect_filled(r.rect, 6, v.selection_fill);
    // The hover tint lies over the selection fill and fades with h: on the dark look h = 0.5 gives
    // alpha 7.5, rounded to 8.
    if (h > 0) p.rect_filled(r.rect, 6, dark ? white_alpha(uint8_t(std::lround(15 * h))) : black_alpha(uint8_t(std::lround(11 * h))));
    gui::paint_text(p, {r.rect.x + sp.button_padding.x, gui::centre(r.rect).y - t.size.y / 2}, t,
                    r.enabled ? pal.text : pal.text_tertiary);
    return r;
}

void choice_list(gui::Ui& ui, std::span<const Device> devices, std::string& current_id) {
    popup_style(ui);
    for (const Device& d : devices) {
        // The id is compared afresh for each row, so rows after a picked one are already drawn
        // against the new id in the same pass.
        gui::Response r = choice_entry(ui, d.name, d.id == current_id);
        if (r.changed) current_id = d.id;
    }
}

gui::Response segment_button(gui::Ui& ui, PtF size, std::string_view label, const gui::TextLayout& text,
                             bool selected, bool enabled, Color accent, bool dark, const Palette& pal) {
    // The segment's own scope carries the disabled state, so that later widgets stay enabled.
    gui::Ui scope = ui.child_at_cursor(ui.layout());
    if (!enabled) scope.disable();
    auto [r, t] = hit_area(scope, size.x, size.y, label, selected);
    ui.absorb(scope);
    if (gui::A11yNode* node = ui.ctx().a11y_node(r.id)) node->role = gui::Role::RadioButton;
    // Adding a half before truncating rounds to the nearest step: max 15 at t = 0.5 gives 8, and t
    // = 0 gives 0, an invisible fill.
    auto alpha = [](float max, float t) { return uint8_t(std::trunc(std::clamp(max * t + 0.5f, 0.0f, 255.0f))); };
    Color fill;
    // Selection is tested before the press, so pressing the selected segment leaves its fill
    // unchanged.
    if (selected)
        fill = with_opacity(accent, 70);
    else if (r.pressed)
        fill = dark ? white_alpha(26) : black_alpha(22);
    else
        fill = dark ? white_alpha(alpha(15, t)) : black_alpha(alpha(11, t));
    gui::Painter p = ui.painter();
    p.rect_filled(r.rect, 5, fill);
    Color color;
    if (!enabled)
        color = pal.text_tertiary.scaled(0.7f);
    else if (selected)
        color = readable_accent(accent, dark);
    // This is the case the branches above leave without a colour: the text moves from secondary at
    // t = 0 to the full text colour at t = 1.
    if (enabled && !selected) {
        auto mix = [t](uint8_t a, uint8_t b) { return uint8_t(std::clamp(float(a) * t + float(b) * (1 - t) + 0.5f, 0.0f, 255.0f)); };
        color = {mix(pal.text.r, pal.text_secondary.r), mix(pal.text.g, pal.text_secondary.g),
                 mix(pal.text.b, pal.text_secondary.b), mix(pal.text.a, pal.text_secondary.a)};
    }
    const PtF c = gui::centre(r.rect);
    gui::paint_text(p, {c.x - text.size.x / 2, c.y - text.size.y / 2}, text, color);
    return r;
}

}  // namespace qm::theme
