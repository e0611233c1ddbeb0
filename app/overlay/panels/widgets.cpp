/*
 * Draws the overlay's small immediate-mode controls (text, links, pills, chips, swatches,
 * separators) and the floating areas that hold them. A control is laid out, allotted its space,
 * painted and read for clicks in a single call, and the result goes back as a bool, a response or,
 * for the colour swatch, an action appended to the caller's list. The area function wraps an ImGui
 * window around a body callback: it opens the window, lets the body build its controls through a
 * gui::Ui, reports the used size back to ImGui and paints a shadow on the background list. What
 * lasts between frames here, the shadow textures and the last content size of an area, lives in
 * the context's memory.
 */
#include "app/overlay/panels/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/widget_info.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay::ui {

namespace {

// Rounds to nearest with halves away from zero, then clamps while still a long, so an out-of-range
// value becomes 0 or 255 instead of wrapping in the cast.
uint8_t round_u8(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

Color mix(Color a, Color b, float t) {
    // Adding 0.5 before the truncating cast rounds to nearest: from 100 to 200 at t 0.25 gives 75
    // + 50 + 0.5, which is cut to 125. The clamp keeps 255.5 from overflowing the byte.
    const auto ch = [t](uint8_t x, uint8_t y) { return uint8_t(std::clamp(float(x) * (1 - t) + float(y) * t + 0.5f, 0.0f, 255.0f)); };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

}  // namespace

// A held control gets a fixed, stronger tint and ignores t. Otherwise the alpha grows with the
// hover amount: on dark, t of 0.5 gives 7.5, rounded to 8, and t of 0 gives a fully transparent
// fill.
Color hover_fill(bool dark, float t, bool held) {
    if (held) return dark ? theme::white_alpha(26) : theme::black_alpha(22);
    return dark ? theme::white_alpha(round_u8(15 * t)) : theme::black_alpha(round_u8(11 * t));
}

// The accent is made opaque first, so its own alpha has no influence on the result.
Color accent_at(Color accent, uint8_t a) { return theme::with_opacity(Color{accent.r, accent.g, accent.b, 255}, a); }

// Reports the string to the context before laying it out. Controls here that paint their text
// themselves, such as link_button and pill, have to make that note_text call on their own.
gui::Response text(gui::Ui& ui, std::string_view s, std::string_view family, float size, Color colour, float wrap) {
    ui.ctx().note_text(s);
    return ui.label(ui.layout_text(s, family, size, wrap), colour);
}

bool close_button(gui::Ui& ui, const Palette& pal) {
    const std::string label(l10n::tr("overlay.close"));
    auto [r, t] = theme::hit_area(ui, 22, 22, label, std::nullopt);
    // The second value from hit_area serves as the blend weight, so the icon moves gradually from
    // the secondary to the full text colour.
    const Color c = mix(pal.text_secondary, pal.text, t);
    // Only the painting depends on visibility; the space and the response were already taken by
    // hit_area, so the layout stays the same either way.
    if (ui.is_visible(r.rect)) {
        gui::Painter p = ui.painter();
        theme::paint_icon(p, gui::expand(r.rect, -4), theme::Icon::Close, c);
    }
    gui::on_hover_text(r, label);
    return r.clicked && r.enabled;
}

bool panel_title_row(gui::Ui& ui, std::string_view title, const Palette& pal) {
    const float h = 22;
    gui::Ui row = ui.child({ui.cursor().x, ui.cursor().y, ui.max_rect().w, h}, gui::Layout::left_to_right());
    text(row, title, theme::kSemiboldFamily, 13, pal.text);
    // A second child over the same rectangle, filled from the right, pins the button to the right
    // edge whatever the title's length.
    gui::Ui right = row.child({row.max_rect().x, row.max_rect().y, row.max_rect().w, h}, gui::Layout::right_to_left());
    const bool clicked = close_button(right, pal);
    // Absorbed from the inside out: row must take in the button's child before ui takes in row, or
    // the button's extent would not reach the parent.
    row.absorb(right);
    ui.absorb(row);
    return clicked;
}

void muted_label(gui::Ui& ui, std::string_view s, Color colour, float wrap) { text(ui, s, gui::kProportional, 12, colour, wrap); }

bool link_button(gui::Ui& ui, std::string_view s) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = theme::current(ctx);
    const Color c = theme::readable_accent(accent, dark);
    ctx.note_text(s);
    const gui::TextLayout t = ui.layout_text(s, gui::kProportional, 12.5f);
    auto [r, h] = theme::hit_area(ui, t.size.x, t.size.y + 4, s, std::nullopt);
    // The hit area is 4 taller than the text, so the text is centred in it: text 15 high in an
    // area of 19 starts 2 below the top. The underline then sits at the text's bottom edge, not
    // the area's.
    const float y0 = gui::centre(r.rect).y - t.size.y / 2;
    gui::Painter p = ui.painter();
    if (r.hovered) p.line({r.rect.x, y0 + t.size.y}, {gui::right(r.rect), y0 + t.size.y}, {1, c});
    gui::paint_text(p, {r.rect.x, y0}, t, c);
    return r.clicked && r.enabled;
}

// One choice out of a group, announced as a radio button. The whole response is returned, so the
// caller reads clicked and enabled itself, where link_button combines the two.
gui::Response pill(gui::Ui& ui, std::string_view s, bool selected) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = theme::current(ctx);
    const Palette& pal = theme::palette(dark);
    ctx.note_text(s);
    const gui::TextLayout t = ui.layout_text(s, gui::kProportional, 12.5f);
    // 18 is 9 of padding on each side of the text: a label 40 wide makes a pill 58 wide.
    gui::Response r = ui.allocate_exact({t.size.x + 18, 26}, gui::Sense::Click);
    a11y::widget_info(ctx, r, gui::Role::RadioButton, s, selected);
    gui::Painter p = ui.painter();
    Color bg;
    if (selected) bg = accent_at(accent, 70);
    else if (r.hovered) bg = dark ? theme::white_alpha(15) : theme::black_alpha(11);
    else bg = dark ? theme::white_alpha(8) : theme::black_alpha(6);
    p.rect_filled(r.rect, 6, bg);
    if (selected) p.rect_stroke(r.rect, 6, {1, accent_at(accent, 150), gui::StrokeKind::Inside});
    // Disabled wins over selected for the text colour, while the background and border above still
    // show the selection.
    const Color tc = !r.enabled ? pal.text_tertiary : selected ? theme::readable_accent(accent, dark) : pal.text;
    const PtF c = gui::centre(r.rect);
    gui::paint_text(p, {c.x - t.size.x / 2, c.y - t.size.y / 2}, t, tc);
    theme::hand_cursor(ctx, r.hovered && r.enabled);
    return r;
}

void busy_row(gui::Ui& ui, const Palette& pal) {
    // The row gets a nominal width of 4000 instead of the parent's, so a narrow parent does not
    // limit the label.
    gui::Ui row = ui.child({ui.cursor().x, ui.cursor().y, 4000, 18}, gui::Layout::left_to_right());
    row.spacing().item_spacing.x = 8;
    logo_anim::logo_button(row, 16);
    text(row, l10n::tr("overlay.busy.finishing"), gui::kProportional, 13, pal.text);
    ui.absorb(row);
}

void element_tag(gui::Ui& ui, std::string_view label, const Palette& pal) { text(ui, label, gui::kProportional, 12, pal.text); }

void toolbar_separator(gui::Ui& ui, const Palette& pal) {
    // Takes a slot 9 by 34 but draws a line only 22 high in its middle, which leaves space around
    // it.
    gui::Response r = ui.allocate_exact({9, 34}, gui::Sense::Hover);
    const PtF c = gui::centre(r.rect);
    ui.painter().line({c.x, c.y - 11}, {c.x, c.y + 11}, {1, pal.text.scaled(0.12f)});
}

void colour_swatch(gui::Ui& ui, Color colour, Color current, std::string_view tooltip, std::string_view label, Color ring,
                   Color selected_ring, std::vector<UiAction>& actions) {
    // Alpha is left out of the match, so a current colour that differs only in opacity still marks
    // this swatch. The disc is likewise painted opaque, but the action below carries the colour's
    // real alpha.
    const bool selected = colour.r == current.r && colour.g == current.g && colour.b == current.b;
    auto [rect, r] = theme::small_icon_button(ui, 34, 34, label, selected);
    gui::Painter p = ui.painter();
    const PtF c = gui::centre(rect);
    p.circle_filled(c, 9, Color{colour.r, colour.g, colour.b, 255});
    // The selected ring at radius 11.5 stands clear of the disc of radius 9; the ordinary ring
    // lies on the disc's edge.
    if (selected) p.circle_stroke(c, 11.5f, {1.5f, selected_ring});
    else p.circle_stroke(c, 9, {1, ring});
    gui::on_hover_text(r, tooltip);
    if (r.clicked && r.enabled) {
        UiAction a;
        a.kind = UiAction::Kind::PaletteColor;
        // Packed with red in the top byte and alpha in the lowest: 255, 128, 0, 255 becomes
        // 0xFF8000FF. The casts come before the shifts because a byte would otherwise promote to
        // signed int, too narrow for a red of 128 or more shifted by 24.
        a.a = uint32_t(colour.r) << 24 | uint32_t(colour.g) << 16 | uint32_t(colour.b) << 8 | colour.a;
        actions.push_back(a);
    }
}

// Shows one colour, or a diagonal blend of two, and returns the click; unlike colour_swatch it
// leaves the resulting action to the caller.
bool swatch_toggle(gui::Ui& ui, Color a, Color b, bool selected, std::string_view tooltip) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = theme::current(ctx);
    auto [rect, r] = theme::small_icon_button(ui, 26, 26, tooltip, selected);
    const RectF in = gui::expand(rect, -3);
    gui::Painter p = ui.painter();
    if (a == b) {
        p.rect_filled(in, 5, a);
    } else {
        // The average is rounded up at halves: 10 and 13 give 24 / 2 = 12. The sums are done in
        // int, so two bright channels do not wrap.
        const Color mid{uint8_t((a.r + b.r + 1) / 2), uint8_t((a.g + b.g + 1) / 2), uint8_t((a.b + b.b + 1) / 2), 255};
        ImDrawList* l = p.list();
        const ImVec2 p0{in.x, in.y}, p1{in.x + in.w, in.y + in.h};
        // ImGui takes the corners clockwise from the upper left, so a and b land on opposite
        // corners and the midpoint on the other two, which makes the blend run diagonally.
        l->AddRectFilledMultiColor(p0, p1, a.to_imgui(), mid.to_imgui(), b.to_imgui(), mid.to_imgui());
    }
    if (selected) p.rect_stroke(in, 5, {2, accent, gui::StrokeKind::Inside});
    else p.rect_stroke(in, 5, {1, dark ? theme::white_alpha(22) : theme::black_alpha(30), gui::StrokeKind::Inside});
    gui::on_hover_text(r, tooltip);
    return r.clicked && r.enabled;
}

gui::Response mode_chip(gui::Ui& ui, std::string_view label, std::string_view tooltip, bool selected, bool enabled,
                        const Palette& pal, Color accent) {
    gui::Context& ctx = ui.ctx();
    const bool dark = theme::current(ctx).first;
    ctx.note_text(label);
    const gui::TextLayout t = ui.layout_text(label, gui::kProportional, 12);
    // The scope starts at the top of ui, not at the cursor's y, and spans its full height (22 at
    // least), so the chip is placed against the whole row.
    gui::Ui scope = ui.child({ui.cursor().x, ui.max_rect().y, t.size.x + 16, std::max(ui.max_rect().h, 22.0f)}, gui::Layout::left_to_right());
    // Has to come before the allocation, so that the response is made in the disabled state.
    // Disabling the child leaves the chip's neighbours in ui untouched.
    if (!enabled) scope.disable();
    gui::Response r = scope.allocate_exact({t.size.x + 16, 22}, gui::Sense::Click);
    const float h = theme::hover_amount(ctx, r.id, r.hovered && r.enabled);
    theme::hand_cursor(ctx, r.hovered && r.enabled);
    // The accessible name is the tooltip, not the short label painted on the chip.
    a11y::widget_info(ctx, r, gui::Role::RadioButton, tooltip, selected);
    gui::Painter p = ui.painter();
    const Color bg = selected ? accent_at(accent, 70) : hover_fill(dark, h, r.pressed && r.enabled);
    p.rect_filled(r.rect, 5, bg);
    Color tc;
    if (!enabled) tc = pal.text_tertiary.scaled(0.7f);
    else if (selected) tc = theme::readable_accent(accent, dark);
    else tc = mix(pal.text_secondary, pal.text, h);
    const PtF c = gui::centre(r.rect);
    gui::paint_text(p, {c.x - t.size.x / 2, c.y - t.size.y / 2}, t, tc);
    if (r.hovered) gui::on_hover_text(r, tooltip);
    ui.absorb(scope);
    return r;
}

// ---- Areas ----

namespace {

// A nine-patch of a Gaussian-blurred square: the blur's ramp of 2b on each side of the edge,
// and a 2-pixel middle that stretches. White, alpha by the blur, premultiplied.
const gui::Texture& shadow_texture(gui::Context& ctx, float blur) {
    const int b = std::max(1, int(std::ceil(blur)));
    const gui::Id key = gui::make_id(gui::make_id(0, "quillmark-ov-shadow"), fmt::format("{}", b));
    return ctx.memory().get_or_insert_with<gui::Texture>(key, [&] {
        // Each axis is a ramp of 2b, the 2 middle pixels and a mirrored ramp of 2b. With b of 2
        // that is 10 pixels: 0 to 3, then 4 and 5, then 6 to 9.
        const int n = 4 * b + 2;
        // The floor of 0.5 keeps a blur of zero from dividing by zero in the ramp.
        const double sigma = std::max(0.5, double(blur) / 2);
        std::vector<double> ramp(static_cast<std::size_t>(n), 0.0);
        for (int i = 0; i < n; ++i) {
            // Distance of the pixel centre inside the square's edge (which lies at b from the border).
            const double inside = std::min(double(i) + 0.5 - b, double(n - i) - 0.5 - b);
            // This is the Gaussian's cumulative value at that distance: 0.5 on the edge itself,
            // towards 1 inside and towards 0 outside.
            ramp[std::size_t(i)] = 0.5 * std::erfc(-inside / (sigma * std::numbers::sqrt2));
        }
        Rgba img = Rgba::new_(uint32_t(n), uint32_t(n));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // A Gaussian blur is separable, so the product of the two ramps gives the blurred
                // square; at its corners that is 0.5 * 0.5 = 0.25.
                const uint8_t a = uint8_t(std::lround(std::clamp(ramp[std::size_t(x)] * ramp[std::size_t(y)], 0.0, 1.0) * 255));
                img.set_pixel(uint32_t(x), uint32_t(y), {a, a, a, a});
            }
        return ctx.textures().load(fmt::format("quillmark-ov-shadow-{}", b), img);
    });
}

void paint_shadow(gui::Context& ctx, ImDrawList* list, RectF r, const Shadow& s) {
    const gui::Texture& tex = shadow_texture(ctx, s.blur);
    // b and n must be worked out just as in shadow_texture, since the texture coordinates below
    // are fractions of that texture's size.
    const float b = float(std::max(1, int(std::ceil(s.blur))));
    const float n = 4 * b + 2;
    // The shape: the area moved by the offset and grown by the spread; the nine-patch's edge ramps
    // reach b outside and b inside it.
    const RectF shape{r.x + s.offset.x - s.spread, r.y + s.offset.y - s.spread, r.w + 2 * s.spread, r.h + 2 * s.spread};
    // For a shape at x 100, 200 wide, with b of 8, the cuts are 92, 108, 292 and 308. The matching
    // texture cuts are 0, 16/34, 18/34 and 1, so only the two middle pixels are stretched.
    const float xs[4] = {shape.x - b, shape.x + b, shape.x + shape.w - b, shape.x + shape.w + b};
    const float ys[4] = {shape.y - b, shape.y + b, shape.y + shape.h - b, shape.y + shape.h + b};
    const float us[4] = {0, 2 * b / n, (2 * b + 2) / n, 1};
    gui::Painter p(list, nullptr);
    // A shape narrower or lower than 2b would make the inner cuts cross and the middle patches
    // negative, so the whole texture is scaled over the outer box instead.
    if (xs[2] < xs[1] || ys[2] < ys[1]) {
        p.image(tex, {xs[0], ys[0], xs[3] - xs[0], ys[3] - ys[0]}, {0, 0}, {1, 1}, s.colour);
        return;
    }
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            p.image(tex, {xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]}, {us[i], us[j]}, {us[i + 1], us[j + 1]}, s.colour);
}

}  // namespace

// f scales only the fill; the border keeps the palette's divider colour unchanged.
AreaStyle panel_style(const Palette& pal, float f, float rounding, PtF margin, bool shadow) {
    AreaStyle s;
    s.fill = pal.surface.scaled(f);
    s.stroke = pal.divider;
    s.rounding = rounding;
    s.margin = margin;
    if (shadow) s.shadow = Shadow{};
    return s;
}

// Builds one floating window for this frame and returns its screen rectangle, or a default one
// when ImGui does not show it. The name must be stable from frame to frame and distinct among
// areas, because ImGui finds the window by it and a repeated name would append to the same window.
RectF area(gui::Context& ctx, std::string_view name, PtF pos, PtF pivot, const AreaStyle& st,
           gui::FunctionRef<void(gui::Ui&)> body, float row_height, float max_width) {
    const std::string id = fmt::format("{}{}", kAreaPrefix, name);
    // Set in every frame, so the pivot point stays at pos while the automatic size changes.
    ImGui::SetNextWindowPos({pos.x, pos.y}, ImGuiCond_Always, {pivot.x, pivot.y});
    // The areas take keyboard navigation (a focused control shows its ring and Space or Enter
    // activates it) but stay out of ImGui's window switching; Tab moves the focus through every
    // area's controls in the order the pass built them.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavFocus;
    if (!st.interactable) flags |= ImGuiWindowFlags_NoInputs;
    if (!st.has_frame) flags |= ImGuiWindowFlags_NoBackground;
    // Begin reads these styles, so they are pushed before it and popped right after it, before the
    // body could inherit them. The pop counts must match: four variables and two colours.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {st.has_frame ? st.margin.x : 0, st.has_frame ? st.margin.y : 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, st.has_frame ? 1.0f : 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, st.rounding);
    // ImGui's default minimum size would otherwise pad out very small areas.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::ColorConvertU32ToFloat4(st.fill.to_imgui()));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::ColorConvertU32ToFloat4(st.stroke.to_imgui()));
    const bool shown = ImGui::Begin(id.c_str(), nullptr, flags);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    RectF rect;
    bool appearing = false;
    if (shown) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        if (st.tooltip_order) ImGui::BringWindowToDisplayFront(w);
        rect = {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
        appearing = ImGui::IsWindowAppearing();
        if (appearing) ctx.request_repaint(gui::RepaintCause::here("panel appears"));
        const ImVec2 start = ImGui::GetCursorScreenPos();
        // A row_height below 10000 means a horizontal row of that height; anything larger means a
        // column.
        gui::Ui ui(ctx, gui::make_id(ctx.current_viewport(), id), RectF{start.x, start.y, max_width, row_height},
                   row_height < 1e4f ? gui::Layout::left_to_right() : gui::Layout::top_down());
        ui.set_clip(RectF{-1e5f, -1e5f, 2e5f, 2e5f});
        body(ui);
        const RectF used = ui.min_rect();
        const float wdt = std::max(1.0f, used.x + used.w - start.x), hgt = std::max(1.0f, used.y + used.h - start.y);
        // The cursor goes back to the start and one dummy item covers the used space, which is how
        // ImGui learns the content size for its automatic resize. The minimum of 1 keeps an empty
        // body from giving a zero size.
        ImGui::SetCursorScreenPos(start);
        ImGui::Dummy({wdt, hgt});
        // The area takes its content's size in the next frame: when that size changed (a label
        // got longer) ask for that frame, or the area stays cut until some input comes.
        PtF& last = ctx.memory().get_or_insert_with<PtF>(gui::make_id(ctx.current_viewport(), id + "-content"), [] { return PtF{}; });
        // The tolerance of half a pixel keeps tiny layout differences from asking for repaints
        // without end.
        if (std::fabs(last.x - wdt) > 0.5f || std::fabs(last.y - hgt) > 0.5f) {
            last = PtF{wdt, hgt};
            ctx.request_repaint(gui::RepaintCause::here("panel resized"));
        }
        // In the frame it appears the area has no size of its own yet (only its margins, or the
        // size it had when last shown): it is given the size its content takes, which is what it
        // takes in the next frame.
        if (appearing) {
            // Depends on the dummy item above having been submitted, since the fit is computed
            // from the content extent recorded so far. The position then follows from the new
            // size: pos.x 400, pivot 0.5 and width 120 give x 340.
            const ImVec2 next = ImGui::CalcWindowNextAutoFitSize(w);
            rect.w = next.x;
            rect.h = next.y;
            rect.x = pos.x - pivot.x * rect.w;
            rect.y = pos.y - pivot.y * rect.h;
        }
        // The shadow (behind every area) only under an area that shows in this frame.
        if (st.shadow && st.has_frame && rect.w > 1 && !w->Hidden) paint_shadow(ctx, ImGui::GetBackgroundDrawList(), rect, *st.shadow);
    }
    // ImGui requires End for every Begin, even one that returned false, so this stays outside the
    // branch.
    ImGui::End();
    return rect;
}

}  // namespace qm::overlay::ui
