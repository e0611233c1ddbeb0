// Action buttons, the sidebar link and the pane border.
#include <cmath>

#include "app/gui/rect.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"

namespace qm::ui_common {

namespace {
// Paints the action buttons, the sidebar link and the top and left border of a pane, and works out
// how labels fit their room. Both widgets register their hit area first and paint from the
// response; action_label_size and sidebar_room hold the pure arithmetic they use for text.
// Hairlines go through snap, which moves a coordinate to the centre of a physical pixel, so that a
// line one pixel wide fills one row instead of straddling two: at ppp 1, 10.2 becomes 10.5.
float snap(float v, float ppp) { return (std::round(v * ppp - 0.5f) + 0.5f) / ppp; }
}  // namespace

gui::Response action_button(gui::Ui& ui, std::string_view id_text, RectF rect, std::string_view label, ActionLook look,
                            bool enabled, const theme::Palette& pal, Color accent) {
    gui::Context& ctx = ui.ctx();
    // A disabled button still senses the pointer but takes no clicks. r.enabled must be set right
    // after, because the hover amount, the colours and the cursor below all read it.
    gui::Response r = ui.interact(rect, ui.make_id(id_text), enabled && ui.enabled() ? gui::Sense::Click : gui::Sense::Hover);
    r.enabled = enabled && ui.enabled();
    a11y::widget_info(ctx, r, gui::Role::Button, label, std::nullopt);
    const float h = theme::hover_amount(ctx, r.id, r.hovered && r.enabled);
    // The dark look is recognised by its text being opaque white.
    const bool dark = pal.text == theme::kWhite;
    Color base, label_color, hover_target = theme::kWhite;
    // This is how far the fill moves towards hover_target at full hover. The plain look darkens on
    // a light theme; the other looks lighten on both.
    float weight = dark ? 0.08f : 0.04f;
    std::string_view family = theme::kSemiboldFamily;
    switch (look) {
        case ActionLook::plain:
            base = pal.control;
            label_color = r.enabled ? pal.text : pal.text_tertiary;
            family = gui::kProportional;
            hover_target = dark ? theme::kWhite : theme::kBlack;
            break;
        case ActionLook::accent:
            base = accent;
            label_color = pal.on_accent;
            break;
        default:
            base = pal.error;
            label_color = dark ? Color::opaque(0x1F, 0x06, 0x05) : theme::kWhite;
            break;
    }
    // Disabled wins over pressed, and pressed over hover.
    const Color fill = !r.enabled ? base.scaled(0.6f) : r.pressed ? base.lerp_to(theme::kBlack, 0.12f)
                                                                   : base.lerp_to(hover_target, weight * h);
    gui::Painter p = ui.painter();
    p.rect_filled(rect, 6, fill);
    if (look == ActionLook::plain) p.rect_stroke(rect, 6, {1.0f, theme::edge_color(dark), gui::StrokeKind::Inside});
    gui::TextLayout text = ui.layout_text(label, family, 13);
    // The label is measured at 13 first and laid out again only when it must shrink. The exact
    // comparison holds because action_label_size returns the literal 13 when the text fits.
    if (const float size = action_label_size(text.size.x, rect.w); size != 13) text = ui.layout_text(label, family, size);
    const PtF c = gui::centre(rect);
    gui::paint_text(p, {c.x - text.size.x / 2, c.y - text.size.y / 2}, text, label_color);
    theme::hand_cursor(ctx, r.hovered && r.enabled);
    return r;
}

gui::Response sidebar_link(gui::Ui& ui, RectF s, theme::Icon icon, std::string_view label, std::string_view shortcut,
                           std::string_view tooltip, bool dark) {
    gui::Context& ctx = ui.ctx();
    const theme::Palette& pal = theme::palette(dark);
    const float ppp = ctx.input().pixels_per_point > 0 ? ctx.input().pixels_per_point : 1.0f;
    gui::Painter p = ui.painter();
    // With the sidebar's bottom at 600, the divider lies near 547 and the link spans 552 to 588.
    const float dy = snap(gui::bottom(s) - 53, ppp);
    p.line({s.x + 12, dy}, {gui::right(s) - 12, dy}, {1 / ppp, pal.divider});
    const RectF link{s.x + 12, gui::bottom(s) - 48, s.w - 24, 36};
    gui::Response r = ui.interact(link, ui.make_id("sidebar_link", label), gui::Sense::Click);
    a11y::widget_info(ctx, r, gui::Role::Link, label, std::nullopt);
    const float h = theme::hover_amount(ctx, r.id, r.hovered);
    if (h > 0) p.rect_filled(link, 6, dark ? theme::white_alpha(uint8_t(std::lround(10 * h))) : theme::black_alpha(uint8_t(std::lround(8 * h))));
    if (r.pressed) p.rect_filled(link, 6, dark ? theme::white_alpha(6) : theme::black_alpha(6));
    const float cy = gui::centre(link).y;
    theme::paint_icon(p, gui::centred_at({link.x + 20, cy}, {16, 16}), icon, pal.text_secondary);
    const gui::TextLayout sc = ui.layout_text(shortcut, gui::kProportional, 12);
    // This full layout serves only to measure the label; the text painted is the elided one below.
    const gui::TextLayout full = ui.layout_text(label, gui::kProportional, 13);
    const float left = link.x + 38, end = gui::right(link) - 10;
    const float available = end - left;
    // An empty shortcut is passed as a negative width, which sidebar_room takes to mean that there
    // is none.
    const SidebarRoom room = sidebar_room(available, full.size.x, shortcut.empty() ? -1e9f : sc.size.x);
    const bool with_shortcut = room.shortcut && !shortcut.empty();
    const gui::TextLayout text = ui.layout_text_elided(label, gui::kProportional, 13, room.label_limit);
    gui::paint_text(p, {left, cy - text.size.y / 2}, text, pal.text);
    if (with_shortcut) gui::paint_text(p, {end - sc.size.x, cy - sc.size.y / 2}, sc, pal.text_tertiary);
    theme::hand_cursor(ctx, r.hovered);
    gui::on_hover_text(r, tooltip);
    return r;
}

// A label 120 wide in a rectangle of 112 has room 100 and gets 13 * 100 / 120, about 10.8. Longer
// labels stop at 10, and the lower bound on room keeps the size positive for tiny rectangles.
float action_label_size(float label_width, float rect_width) {
    const float room = std::max(rect_width - 12, 1.0f);
    return label_width > room ? std::max(13 * room / label_width, 10.0f) : 13.0f;
}

// The shortcut is dropped before the label is shortened. With 150 available and a shortcut of 40,
// a label of 90 needs 138, so both show and the label may take 102; a label of 110 needs 158 and
// gets all 150 alone.
SidebarRoom sidebar_room(float available, float label_width, float shortcut_width) {
    if (shortcut_width >= 0 && label_width + 8 + shortcut_width <= available) return {true, available - 8 - shortcut_width};
    return {false, available};
}

void paint_pane_border(gui::Painter& p, RectF r, Color color, float ppp) {
    // Written as a negation so that NaN also falls back to 1.
    if (!(ppp > 0)) ppp = 1;
    const float w = 1 / ppp;
    const float x0 = snap(r.x, ppp), y0 = snap(r.y, ppp);
    p.line({r.x + 8, y0}, {gui::right(r), y0}, {w, color});
    p.line({x0, r.y + 8}, {x0, gui::bottom(r)}, {w, color});
    PtF corner[9];
    for (int i = 0; i < 9; ++i) {
        // From the leftmost point (180 degrees) through the upper left to the topmost (270).
        const float a = float(M_PI) * (1.0f + float(i) * 11.25f / 180.0f);
        corner[i] = {x0 + 8 + 8 * std::cos(a), y0 + 8 + 8 * std::sin(a)};
    }
    p.polyline(corner, false, {w, color});
}

}  // namespace qm::ui_common
