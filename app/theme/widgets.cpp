// Buttons, tool buttons, hit areas, the switch and the focus ring.
#include "app/theme/widgets.hpp"

#include <cmath>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/widget_info.hpp"

namespace qm::theme {

namespace {
// Treats the accent as opaque and ignores its own alpha. The channels are multiplied by alpha/255,
// so 120 at alpha 140 becomes 66.
Color accent_alpha(Color accent, uint8_t alpha) {
    // The accent as an unpremultiplied colour of that alpha.
    auto ch = [alpha](uint8_t c) { return uint8_t(std::lround(double(c) * alpha / 255.0)); };
    return {ch(accent.r), ch(accent.g), ch(accent.b), alpha};
}
// Clamps before narrowing, because a value outside 0 to 255 would wrap around in a byte.
uint8_t round_alpha(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }
// The overlay grows with the hover amount `h` and is fully transparent at 0. Halfway, with maxima
// of 15 and 11, it has alpha 8 (from 7.5) in the dark look and 6 (from 5.5) in the light one.
Color hover_plate(bool dark, float h, float white_max, float black_max) {
    return dark ? white_alpha(round_alpha(white_max * h)) : black_alpha(round_alpha(black_max * h));
}
}  // namespace

Color edge_color(bool dark) { return dark ? white_alpha(22) : black_alpha(30); }

// Callers usually pass the dark flag as `toward_white`, so the same call lightens a colour in the
// dark look and darkens it in the light one.
Color mix_toward(Color c, bool toward_white, float t) { return c.lerp_to(toward_white ? kWhite : kBlack, t); }

// Runs under a child id, because the switch animates its on/off position under the widget's own id
// and the two would otherwise share one value. The widgets call this before they test visibility,
// so the animation also advances while they are out of view.
float hover_amount(gui::Context& ctx, gui::Id id, bool on) {
    return ctx.animate_bool(gui::make_id(id, "hover"), on, 0.1f, gui::Easing::Linear);
}

void hand_cursor(gui::Context& ctx, bool on) {
    // Does nothing when `on` is false, so a widget that is not hovered cannot undo the cursor set
    // by another.
    if (on) ctx.set_cursor(gui::CursorIcon::PointingHand);
}

ButtonStyle ButtonStyle::secondary(gui::Context& ctx) {
    const auto [dark, accent] = current(ctx);
    const Palette& p = palette(dark);
    return {p.control, mix_toward(p.control, dark, 0.07f), mix_toward(p.control, dark, 0.12f), p.text, 1.0f,
            edge_color(dark), false};
}

// Hover lightens and pressing darkens in both looks, unlike `secondary`, where both states move
// the same way and the look decides the direction.
ButtonStyle ButtonStyle::primary(gui::Context& ctx) {
    const auto [dark, accent] = current(ctx);
    const Palette& p = palette(dark);
    return {accent, accent.lerp_to(kWhite, 0.14f), accent.lerp_to(kBlack, 0.12f), p.on_accent, 1.0f,
            accent.lerp_to(kBlack, 0.2f), true};
}

void focus_ring(gui::Context& ctx, const gui::Response& r) {
    if (!r.has_focus) return;
    const Palette& p = palette(current(ctx).first);
    // The ring starts one unit outside the widget and is two wide, so it reaches three units
    // beyond the rectangle. Radius 7 is the buttons' 6 plus that one unit. Callers that fill a
    // background paint the ring after it.
    ctx.painter().rect_stroke(gui::expand(r.rect, 1), 7, {2.0f, p.text, gui::StrokeKind::Outside});
}

gui::Response button(gui::Ui& ui, std::string_view label, const ButtonStyle& style) {
    gui::Context& ctx = ui.ctx();
    const float size = 13 * text_scale(ctx);
    const gui::TextLayout text =
        ui.layout_text(label, style.semibold ? kSemiboldFamily : gui::kProportional, size);
    // The text is laid out first because the size depends on it: 12 on each side, 6 above and
    // below, and at least 32 high. A text of 60 by 16 gives 84 by 32, since 16 + 12 is only 28.
    gui::Response r = ui.allocate_exact({text.size.x + 24, std::max(text.size.y + 12, 32.0f)}, gui::Sense::Click);
    // Comes before the visibility test, so a button scrolled out of view is still described and
    // its events are still announced.
    a11y::describe(ctx, r, gui::Role::Button, label, std::nullopt);
    const float h = hover_amount(ctx, r.id, r.hovered && r.enabled);
    hand_cursor(ctx, r.hovered && r.enabled);
    if (!ui.is_visible(r.rect)) return r;
    // Disabled wins over pressed, and pressed over hover; only the hover colour is blended
    // gradually.
    const Color fill = !r.enabled ? style.fill.scaled(0.5f) : r.pressed ? style.pressed : style.fill.lerp_to(style.hover, h);
    gui::Painter p = ui.painter();
    p.rect_filled(r.rect, 6, fill);
    p.rect_stroke(r.rect, 6, {style.stroke_width, style.stroke_color, gui::StrokeKind::Inside});
    focus_ring(ctx, r);
    const Color color = r.enabled ? style.text_color : style.text_color.scaled(0.5f);
    const PtF c = gui::centre(r.rect);
    gui::paint_text(p, {c.x - text.size.x / 2, c.y - text.size.y / 2}, text, color);
    return r;
}

// The button shows no text, so the tooltip also serves as its label for assistive technology.
gui::Response tool_button(gui::Ui& ui, Icon icon, std::string_view tooltip, bool selected) {
    gui::Context& ctx = ui.ctx();
    gui::Response r = ui.allocate_exact({34, 34}, gui::Sense::Click);
    a11y::describe(ctx, r, gui::Role::Button, tooltip, selected);
    const float h = hover_amount(ctx, r.id, r.hovered && r.enabled);
    const bool pressed = r.pressed && r.enabled;
    hand_cursor(ctx, r.hovered && r.enabled);
    if (ui.is_visible(r.rect)) {
        const auto [dark, accent] = current(ctx);
        const Palette& pal = palette(dark);
        gui::Painter p = ui.painter();
        Color fill;
        // Selected is tested first, so pressing a selected button does not change its fill. Its
        // alpha runs from 56 to 80 with the hover amount, for example 68 at one half.
        if (selected)
            fill = accent_alpha(accent, uint8_t(56 + int(std::floor(24 * h))));
        else if (!pressed)
            fill = hover_plate(dark, h, 15, 11);
        else
            fill = dark ? white_alpha(26) : black_alpha(22);
        p.rect_filled(r.rect, 6, fill);
        if (selected) p.rect_stroke(r.rect, 6, {1.0f, accent_alpha(accent, 140), gui::StrokeKind::Inside});
        focus_ring(ctx, r);
        const Color color = !r.enabled ? pal.text_tertiary.scaled(0.55f) : selected ? readable_accent(accent, dark) : pal.text;
        // The icon shrinks by one unit while pressed and stays centred, as the rectangle is built
        // around the button's centre.
        const float side = pressed ? 17 : 18;
        paint_icon(p, gui::centred_at(gui::centre(r.rect), {side, side}), icon, color);
    }
    gui::on_hover_text(r, tooltip);
    return r;
}

// Paints nothing but the focus ring. The caller draws the content and gets the hover amount, 0 to
// 1, to blend its own background.
std::pair<gui::Response, float> hit_area(gui::Ui& ui, float width, float height, std::string_view label,
                                         std::optional<bool> selected) {
    gui::Context& ctx = ui.ctx();
    gui::Response r = ui.allocate_exact({width, height}, gui::Sense::Click);
    a11y::widget_info(ctx, r, gui::Role::Button, label, selected);
    const float h = hover_amount(ctx, r.id, r.hovered && r.enabled);
    hand_cursor(ctx, r.hovered && r.enabled);
    return {r, h};
}

std::pair<RectF, gui::Response> small_icon_button(gui::Ui& ui, float width, float height, std::string_view label,
                                                  std::optional<bool> selected) {
    auto [r, h] = hit_area(ui, width, height, label, selected);
    if (h > 0) ui.painter().rect_filled(r.rect, 6, hover_plate(current(ui.ctx()).first, h, 15, 11));
    return {r.rect, r};
}

namespace {
// The word is laid out before the click is known, because the rectangle that receives the click
// takes its width from it.
gui::Response toggle(gui::Ui& ui, bool& value, std::string_view label) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = current(ctx);
    const Palette& pal = palette(dark);
    const gui::TextLayout text = ui.layout_text(l10n::tr(value ? "shell.toggle.on" : "shell.toggle.off"),
                                                gui::kProportional, 13 * text_scale(ctx));
    // The word gets at least 22, then a gap of 10 and the track of 40, so short words all give a
    // width of 72.
    gui::Response r = ui.allocate_exact({std::max(text.size.x, 22.0f) + 10 + 40, 24}, gui::Sense::Click);
    // Flipping comes before `describe`, so that the change event and the description carry the new
    // value.
    if (r.clicked && r.enabled) {
        value = !value;
        r.mark_changed();
    }
    a11y::describe(ctx, r, gui::Role::Switch, label, value);
    const float on = ctx.animate_bool(r.id, value, ctx.style().animation_time, gui::Easing::CubicOut);
    const float h = hover_amount(ctx, r.id, r.hovered && r.enabled);
    hand_cursor(ctx, r.hovered);
    if (!ui.is_visible(r.rect)) return r;
    gui::Painter p = ui.painter();
    const float cy = gui::centre(r.rect).y;
    const RectF track{gui::right(r.rect) - 40, cy - 10, 40, 20};
    // A disabled switch is drawn at half strength, as a disabled button is, so that a switch that
    // cannot be flipped never looks like one that can.
    const float fade = r.enabled ? 1.0f : 0.5f;
    // Three layers cross-fade with `on`: hover plate and outline go out as the accent fill comes
    // in. At 0.25 the outline has 0.75 of its strength and the fill 0.25.
    if (on < 1 && h > 0) p.rect_filled(track, 10, hover_plate(dark, (1 - on) * h, 15, 11));
    if (on > 0) p.rect_filled(track, 10, mix_toward(accent, dark, 0.08f * h).scaled(on * fade));
    if (on < 1) p.rect_stroke(track, 10, {1.0f, pal.text_secondary.scaled((1 - on) * fade), gui::StrokeKind::Inside});
    // The knob's centre stays 10 from either end of the track, so it travels 20: from x + 10 when
    // off to x + 30 when on.
    const float kx = track.x + 10 + (track.w - 20) * on;
    p.circle_filled({kx, cy}, 6 + h, pal.text_secondary.lerp_to(pal.on_accent, on).scaled(fade));
    // The ring goes round the track only, not round the word beside it, which is why the switch
    // does not use `focus_ring`. Radius 12 is the track's 10 plus the 2 it is expanded by.
    if (r.has_focus) p.rect_stroke(gui::expand(track, 2), 12, {2.0f, pal.text, gui::StrokeKind::Outside});
    // The word ends 10 before the track, so a word narrower than 22 leaves its spare room on the
    // left and the track does not move when the word changes.
    gui::paint_text(p, {track.x - 10 - text.size.x, cy - text.size.y / 2}, text, pal.text_secondary.scaled(fade));
    return r;
}

}  // namespace

// The description gets an empty label here; `labelled_toggle` is the one that gives the switch a
// name.
gui::Response toggle_switch(gui::Ui& ui, bool& value) { return toggle(ui, value, {}); }

// The switch described with its label (the caller draws the label beside it).
gui::Response labelled_toggle(gui::Ui& ui, bool& value, std::string_view label) { return toggle(ui, value, label); }

StyledText semibold_text(const Palette& palette, std::string_view text) {
    return {text, kSemiboldFamily, 13, palette.text};
}

gui::Response text_label(gui::Ui& ui, const StyledText& t, bool wrap) {
    // A width of 0 stands for no wrapping; otherwise lines break at the room left in the region.
    const gui::TextLayout layout = ui.layout_text(t.text, t.family, t.size, wrap ? ui.available_width() : 0);
    return ui.label(layout, t.color);
}

}  // namespace qm::theme
