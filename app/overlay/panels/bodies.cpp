// The colour and picker panels, the loupe, the size chips, the beautify, smart-redaction and
// scan panels and the shortcut sheet's body.
#include "app/overlay/panels/bodies.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/overlay/tools/tools.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/widget_info.hpp"
#include "core/base/num.hpp"
#include "core/codes/codes.hpp"
#include "core/image/picker_format.hpp"

namespace qm::overlay::panels {

namespace {

using A = UiAction::Kind;
using TC = theme::Color;

// Makes an owned string of a translation, for the calls and conditional expressions here that need
// a std::string and not a view.
std::string T(std::string_view key) { return std::string(l10n::tr(key)); }

// Sampled pixels carry three channels, so alpha is set to 255 here; the overload for Color below
// keeps the colour's own alpha.
TC opaque(std::array<uint8_t, 3> c) { return TC{c[0], c[1], c[2], 255}; }
TC of(Color c) { return TC{c[0], c[1], c[2], c[3]}; }
std::string hex3(std::array<uint8_t, 3> c) { return fmt::format("#{:02X}{:02X}{:02X}", c[0], c[1], c[2]); }

// Opens a left-to-right row at the cursor, as wide as the whole parent and of a fixed height. The
// callers fill the row and then hand it back with absorb, so that the parent accounts for it
// before the next item is placed.
gui::Ui row_of(gui::Ui& ui, float height) {
    return ui.child({ui.cursor().x, ui.cursor().y, ui.max_rect().w, height}, gui::Layout::left_to_right());
}

}  // namespace

// ---- Colour panel ----

void colour_panel(gui::Ui& ui, const std::vector<Color>& palette, const std::vector<Color>& recent, Color current,
                  const theme::Palette& pal, std::vector<UiAction>& actions) {
    // Lays out one row of palette swatches and, when there are recent colours, a second row with a
    // label in front. Clicks are not handled here: colour_swatch gets the action list and the
    // current colour, so it can report a choice and mark the match.
    ui.spacing().item_spacing = {2, 4};
    gui::Ui first = row_of(ui, 34);
    first.spacing().item_spacing = {2, 4};
    // Shows at most eight entries; a longer palette is cut off without notice. The names count
    // from one, so index 0 reads as colour 1.
    for (std::size_t i = 0; i < palette.size() && i < 8; ++i) {
        const std::string hex = hex_rgb(palette[i]);
        const std::string tip = l10n::fill_placeholders(l10n::tr("overlay.color.n"), {{"n", i + 1}});
        const std::string label = l10n::fill_placeholders(l10n::tr("overlay.a11y.color_n"), {{"n", i + 1}, {"hex", hex}});
        ui::colour_swatch(first, of(palette[i]), of(current), tip, label, pal.divider, pal.text, actions);
    }
    // An empty palette places nothing, so a 1 by 34 strip is claimed to give the row its usual
    // height before it is absorbed.
    if (!first.placed_anything()) first.allocate_space({1, 34});
    ui.absorb(first);
    if (recent.empty()) return;
    ui.add_space(4);
    gui::Ui second = row_of(ui, 34);
    second.spacing().item_spacing = {2, 4};
    // The label gets a fixed cell of 64, whatever the length of the translation, so the recent
    // swatches start at the same place in every language. The text is painted by hand, 8 in from
    // the left and centred in height.
    const gui::Response cell = second.allocate_exact({64, 34}, gui::Sense::Hover);
    {
        const gui::TextLayout t = second.layout_text(l10n::tr("overlay.color.recent"), gui::kProportional, 12);
        gui::Painter p = second.painter();
        gui::paint_text(p, {cell.rect.x + 8, gui::centre(cell.rect).y - t.size.y / 2}, t, pal.text_secondary);
    }
    for (const Color& c : recent) {
        // One string serves as both the tooltip and the accessible label, unlike the palette row,
        // which has a separate text for each.
        const std::string t = l10n::fill_placeholders(l10n::tr("overlay.color.recent_hex"), {{"hex", hex_rgb(c)}});
        ui::colour_swatch(second, of(c), of(current), t, t, pal.divider, pal.text, actions);
    }
    ui.absorb(second);
}

// ---- Picker panel ----

void picker_panel(gui::Ui& ui, const theme::Palette& pal, uint8_t format, const std::vector<std::string>& recent,
                  std::string_view format_text, std::vector<UiAction>& actions) {
    ui.spacing().item_spacing = {6, 6};
    ui::text(ui, l10n::tr("overlay.picker.copy_as"), gui::kProportional, 12.5f, pal.text_secondary);
    const std::string tab_tip = T("overlay.picker.tab_tip");
    for (uint8_t f = 0; f < 3; ++f) {
        // The loop number is the format's identity: it names the pill, marks the active one and
        // travels in the action, so the order of the pills follows the numbering behind
        // picker_format_name.
        const gui::Response r = ui::pill(ui, picker_format_name(f), f == format);
        gui::on_hover_text(r, tab_tip);
        if (r.clicked && r.enabled) {
            // PaletteSwatch carries two kinds of click from this panel, told apart by a.a: 0 means
            // a format was chosen and a.b holds its number, 1 means a recent colour was chosen and
            // a.wide holds its index.
            UiAction a;
            a.kind = A::PaletteSwatch;
            a.a = 0;
            a.b = f;
            actions.push_back(a);
        }
    }
    if (recent.empty()) return;
    ui.add_space(8);
    ui::text(ui, l10n::tr("overlay.color.recent"), gui::kProportional, 12.5f, pal.text_secondary);
    for (const PickerSwatch& s : picker_swatches(recent, format_text)) {
        // Each swatch is drawn by hand inside a 22 by 22 click area: a disc of radius 8 and a ring
        // of radius 9 that brightens on hover. As it is no stock widget, its role and name are
        // declared separately for accessibility.
        const gui::Response r = ui.allocate_exact({22, 22}, gui::Sense::Click);
        a11y::widget_info(ui.ctx(), r, gui::Role::Button, s.tooltip, std::nullopt);
        gui::Painter p = ui.painter();
        const PtF c = gui::centre(r.rect);
        p.circle_filled(c, 8, opaque(s.rgb));
        p.circle_stroke(c, 9, {1.2f, r.hovered ? pal.text : pal.divider});
        theme::hand_cursor(ui.ctx(), r.hovered);
        gui::on_hover_text(r, s.tooltip);
        if (r.clicked && r.enabled) {
            UiAction a;
            a.kind = A::PaletteSwatch;
            a.a = 1;
            // The index comes from the swatch itself and not from its place in this loop, so the
            // receiver does not depend on the two lists lining up.
            a.wide = s.index;
            actions.push_back(a);
        }
    }
}

// ---- Loupe ----

LoupeView loupe_view(const Overlay& ov, PtF pp, PtF px, const CursorMonitor& mon) {
    LoupeView v;
    // Two positions are in play: pp, together with the monitor's rectangle, decides where the
    // loupe box goes, while px is turned into the image point that is sampled.
    v.box = loupe_box(pp, mon.rect);
    // Undoes the view transform to get from the pointer to the image. With an offset of 50 and a
    // scale of 2, a pointer at 250 lands on image x 100.
    const PtF img{(px.x - ov.view_offset.x) / ov.view_scale, (px.y - ov.view_offset.y) / ov.view_scale};
    // True when the eyedropper is on and a cached base exists. Samples then come from pixel_at,
    // and their spacing follows the document's scale.
    const bool composed = ov.eyedropper && ov.cached_base();
    // Reads one pixel of the frozen image, which must exist whenever this is called. Coordinates
    // are signed 64-bit so that points left of or above the image stay negative and are turned
    // away before the cast to uint32_t; outside the image the result is empty.
    const auto frozen_at = [&](int64_t x, int64_t y) -> std::optional<std::array<uint8_t, 3>> {
        const Rgba& f = *ov.frozen;
        if (x < 0 || y < 0 || x >= int64_t(f.width()) || y >= int64_t(f.height())) return std::nullopt;
        const auto p = f.pixel(uint32_t(x), uint32_t(y));
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    // The distance between neighbouring cells in image units. It takes the scale that comes with
    // the document origin, or 1 if there is none, and is held at 0.001 or more so that the grid
    // cannot collapse onto a single point.
    const float step = composed ? std::max(0.001f, ov.document_origin().value_or(std::pair{PtF{0, 0}, 1.0f}).second) : 1.0f;
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 11; ++c) {
            // The eyedropper in Edit mode samples through pixel_at even without a cached base, but
            // then with a step of 1.
            if (composed || (ov.eyedropper && ov.mode == OverlayMode::Edit)) {
                // Cell 5,5 is the sampled point and the grid reaches five steps to each side. At
                // image x 100 with a step of 2, column 0 samples 90 and column 10 samples 110.
                v.cells[r][c] = ov.pixel_at(img.x + float(c - 5) * step, img.y + float(r - 5) * step);
            } else {
                // Rounds down before the offset is added. A plain cast would pull -0.5 to 0 and
                // show the first pixel for a point that lies just outside the image; floor gives
                // -1, which frozen_at rejects.
                v.cells[r][c] = frozen_at(int64_t(std::floor(img.x)) + c - 5, int64_t(std::floor(img.y)) + r - 5);
            }
        }
    // With the eyedropper the centre is sampled on its own at the exact point. Otherwise it
    // repeats the middle cell, with black standing in when that lies outside the image.
    if (ov.eyedropper) v.centre = ov.pixel_at(img.x, img.y);
    else v.centre = v.cells[5][5].value_or(std::array<uint8_t, 3>{0, 0, 0});
    // The coordinates shown are desktop ones: the image point rounded down plus the desktop's
    // origin, so 100.7 with an origin of -1920 reads -1820. A NaN becomes 0 before the cast, and
    // the cast saturates instead of overflowing for far-off points.
    v.x = saturating_cast<int32_t>(std::isnan(img.x) ? 0.0 : std::floor(double(img.x)) + ov.desktop.x);
    v.y = saturating_cast<int32_t>(std::isnan(img.y) ? 0.0 : std::floor(double(img.y)) + ov.desktop.y);
    v.scale_percent = mon.found ? mon.scale_percent : 100;
    // The result of a copy stays up for 1400 ms after it was recorded. The flag stored beside the
    // text tells loupe_plate whether to use the accent or the error colour.
    if (ov.colour_copy && ov.ports.now() - ov.colour_copy->at < std::chrono::milliseconds(1400)) {
        const std::string text = ov.colour_copy->ok
                                     ? l10n::fill_placeholders(l10n::tr("overlay.notice.copied_hex"), {{"hex", ov.colour_copy->text}})
                                     : T("overlay.notice.clipboard_busy_c");
        v.feedback = std::pair{text, ov.colour_copy->ok};
    }
    return v;
}

// The grid is 11 cells of 12, so 132 on a side, and the white plate adds 2 all round to make 136.
// Order matters: plate, dark ground, cells, and the two white outlines last so that no cell covers
// them.
void paint_loupe(gui::Painter& p, const LoupeView& v, TC accent) {
    const float x0 = v.box.x, y0 = v.box.y;
    p.rect_filled({x0 - 2, y0 - 2, 136, 136}, 10, TC{255, 255, 255, 255});
    p.rect_filled({x0, y0, 132, 132}, 8, TC{30, 30, 30, 255});
    const TC tint = accent.scaled(0.35f);
    const auto corner = [](int r, int c) -> int {
        if (r == 0 && c == 0) return ImDrawFlags_RoundCornersTopLeft;
        if (r == 0 && c == 10) return ImDrawFlags_RoundCornersTopRight;
        if (r == 10 && c == 0) return ImDrawFlags_RoundCornersBottomLeft;
        if (r == 10 && c == 10) return ImDrawFlags_RoundCornersBottomRight;
        return 0;
    };
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 11; ++c) {
            const RectF cell{x0 + 12 * float(c), y0 + 12 * float(r), 12, 12};
            const int flags = corner(r, c);
            const auto px = v.cells[r][c];
            // A cell without a pixel is painted black, so the edge of the image shows up as a dark
            // area in the grid.
            p.rect_filled(cell, 8, px ? opaque(*px) : TC{0, 0, 0, 255}, flags);
            // Tints the whole middle row and middle column to form a crosshair. It is laid over
            // the colour just painted, so the pixels below still have to be filled first.
            if (r == 5 || c == 5) p.rect_filled(cell, 8, tint, flags);
        }
    // Frames the sampled cell: five cells of 12 put its corner at 60, 60.
    p.rect_stroke({x0 + 60, y0 + 60, 12, 12}, 0, {2, TC{255, 255, 255, 255}, gui::StrokeKind::Inside});
    p.rect_stroke({x0 - 2, y0 - 2, 136, 136}, 10, {2, TC{255, 255, 255, 255}, gui::StrokeKind::Inside});
}

// Draws two rows of 16: the position with the scale, then a colour chip of 10 by 10 with text
// beside it. It works from the values loupe_view prepared and samples nothing itself.
void loupe_plate(gui::Ui& ui, const LoupeView& v, const theme::Palette& pal, TC accent, bool dark) {
    ui.spacing().item_spacing = {0, 3};
    gui::Ui a = row_of(ui, 16);
    a.spacing().item_spacing.x = 4;
    ui::text(a, l10n::fill_placeholders(l10n::tr("overlay.loupe.xy"), {{"x", v.x}, {"y", v.y}}), gui::kProportional, 12, pal.text);
    ui::text(a, fmt::format("@ {}%", v.scale_percent), gui::kProportional, 12, pal.text_tertiary);
    ui.absorb(a);
    ui.add_space(3);
    gui::Ui b = row_of(ui, 16);
    b.spacing().item_spacing.x = 6;
    const RectF sw = b.allocate_space({10, 10});
    b.painter().rect_filled(sw, 2, opaque(v.centre));
    // While there is feedback from a copy it takes the place of the hex value and the key hint;
    // the chip stays in view either way.
    if (v.feedback) {
        ui::text(b, v.feedback->first, theme::kSemiboldFamily, 12, v.feedback->second ? theme::readable_accent(accent, dark) : pal.error);
    } else {
        ui::text(b, hex3(v.centre), gui::kProportional, 12, pal.text);
        ui::text(b, l10n::tr("overlay.loupe.c_to_copy"), gui::kProportional, 12, pal.text_tertiary);
    }
    ui.absorb(b);
}

// ---- Size chips ----

namespace {

// Draws a rounded frame around whatever body places. The frame's width is known only after body
// has run, yet it must lie beneath the content, so the draw list is split in two: content goes to
// channel 1, the frame to channel 0, and Merge puts channel 0 first. Content 60 wide gives a frame
// of 78, with 9 of padding on each side. The returned frame lets a caller make the chip clickable.
template <class F>
RectF chip(gui::Ui& ui, const theme::Palette& pal, F&& body) {
    // The width of 1000 is only generous room so that the content is not squeezed; the frame is
    // sized from what was really used.
    gui::Ui inner = ui.child({ui.cursor().x + 9, ui.max_rect().y + 4, 1000, ui.max_rect().h - 8}, gui::Layout::left_to_right());
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter split;
    split.Split(list, 2);
    split.SetCurrentChannel(list, 1);
    body(inner);
    split.SetCurrentChannel(list, 0);
    const RectF used = inner.min_rect();
    const RectF frame{used.x - 9, ui.max_rect().y, used.w + 18, ui.max_rect().h};
    gui::Painter p = ui.painter();
    p.rect_filled(frame, 6, pal.surface.scaled(0.94f));
    p.rect_stroke(frame, 6, {1, pal.divider, gui::StrokeKind::Inside});
    split.Merge(list);
    // The inner ui is not absorbed. This one allocation claims the frame, padding included, and so
    // places the next chip.
    ui.allocate_space({frame.w, frame.h});
    return frame;
}

// A piece of text that acts as a button. The click area is exactly the measured text, without
// padding, so callers set the gaps through item spacing.
gui::Response click_label(gui::Ui& ui, std::string_view s, TC colour) {
    ui.ctx().note_text(s);
    const gui::TextLayout t = ui.layout_text(s, gui::kProportional, 12);
    gui::Response r = ui.allocate_exact(t.size, gui::Sense::Click);
    a11y::widget_info(ui.ctx(), r, gui::Role::Button, s, std::nullopt);
    gui::Painter p = ui.painter();
    gui::paint_text(p, {r.rect.x, r.rect.y}, t, colour);
    theme::hand_cursor(ui.ctx(), r.hovered);
    return r;
}

}  // namespace

// Draws the row of chips: the size is shown each time, while zoom, aspect and regions depend on
// their parts of the model. The function keeps no state of its own: exact_text belongs to the
// caller and is updated while the field is edited, and the other results leave as actions.
void size_chips(gui::Ui& ui, const ChipsModel& m, const Overlay& ov, std::string& exact_text, bool editing, bool focus,
                const theme::Palette& pal, TC readable, std::vector<UiAction>& actions) {
    ui.spacing().item_spacing = {6, 0};
    chip(ui, pal, [&](gui::Ui& in) { ui::text(in, fmt::format("{} \xC3\x97 {}", m.w, m.h), gui::kProportional, 12, pal.text); });
    if (m.zoom) {
        gui::Response zr;
        const RectF f = chip(ui, pal, [&](gui::Ui& in) { ui::text(in, fmt::format("{}%", *m.zoom), gui::kProportional, 12, readable); });
        // The chip's frame exists only once chip has returned, so the click area is laid over it
        // afterwards. This makes the padding clickable as well as the text.
        zr = ui.interact(f, ui.make_id("zoom-chip"), gui::Sense::Click);
        a11y::widget_info(ui.ctx(), zr, gui::Role::Button, fmt::format("{}%", *m.zoom), std::nullopt);
        theme::hand_cursor(ui.ctx(), zr.hovered);
        gui::on_hover_text(zr, l10n::fill_placeholders(l10n::tr("overlay.chip.zoom_tip"), {{"key", "Ctrl+0"}}));
        if (zr.clicked) {
            UiAction a;
            a.kind = A::ResetView;
            actions.push_back(a);
        }
    }
    if (m.aspect) {
        chip(ui, pal, [&](gui::Ui& in) {
            in.spacing().item_spacing = {4, 0};
            // While an exact size is being typed, the field replaces the ratio choices, and the
            // early return below leaves the chip's body before they are drawn.
            if (editing) {
                in.add_imgui(92, [&] {
                    // ImGui edits a plain character buffer, so the text is copied in and back out
                    // on each frame. Up to 63 bytes fit beside the terminator; anything longer is
                    // cut.
                    char buf[64];
                    const std::size_t n = std::min(exact_text.size(), sizeof buf - 1);
                    std::copy_n(exact_text.data(), n, buf);
                    buf[n] = 0;
                    // Acts on the next widget to be submitted, so it has to stay ahead of the
                    // input field.
                    if (focus) ImGui::SetKeyboardFocusHere();
                    ImGui::PushFont(in.ctx().font(gui::kProportional, 12));
                    ImGui::InputTextWithHint("##exact", "1280 \xC3\x97 720", buf, sizeof buf);
                    ImGui::PopFont();
                    exact_text = buf;
                    // Asks about the last submitted item, so no other widget may come between the
                    // field and this test. It fires once when the field loses its active state,
                    // through Enter or otherwise, and leads to exactly one action.
                    if (ImGui::IsItemDeactivated()) {
                        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
                        UiAction a;
                        // Only Enter accepts the text. Enter with text that does not parse, and
                        // leaving the field in another way, both end the editing without setting a
                        // size.
                        const auto parsed = enter ? parse_exact_size(exact_text) : std::nullopt;
                        if (parsed) {
                            a.kind = A::ExactSize;
                            a.a = parsed->first;
                            a.b = parsed->second;
                        } else {
                            a.kind = A::EndExactSize;
                        }
                        actions.push_back(a);
                    }
                });
                return;
            }
            // Each row holds the lock flag, width and height to send, and its position must match
            // the label chosen below and the number aspect_row returns. Row 0 switches the lock
            // off. If the current lock matches no row, cur is empty, equals no index, and nothing
            // is highlighted.
            static constexpr std::array<std::array<uint32_t, 3>, 4> rows = {{{0, 0, 0}, {1, 16, 9}, {1, 4, 3}, {1, 1, 1}}};
            const std::optional<uint8_t> cur = aspect_row(ov.aspect_lock.on, ov.aspect_lock.w, ov.aspect_lock.h);
            for (uint8_t i = 0; i < 4; ++i) {
                if (i) ui::text(in, "\xC2\xB7", gui::kProportional, 12, pal.text_tertiary);
                const std::string label = i == 0 ? T("overlay.chip.free") : i == 1 ? "16:9" : i == 2 ? "4:3" : "1:1";
                if (click_label(in, label, cur == i ? readable : pal.text_secondary).clicked) {
                    UiAction a;
                    a.kind = A::AspectLock;
                    a.a = rows[i][0];
                    a.b = rows[i][1];
                    a.c = rows[i][2];
                    actions.push_back(a);
                }
            }
            ui::text(in, "\xC2\xB7", gui::kProportional, 12, pal.text_tertiary);
            if (click_label(in, T("overlay.chip.exact"), pal.text_secondary).clicked) {
                UiAction a;
                a.kind = A::BeginExactSize;
                actions.push_back(a);
            }
        });
    }
    if (m.regions)
        chip(ui, pal, [&](gui::Ui& in) {
            ui::text(in, l10n::fill_placeholders(l10n::tr("overlay.chip.regions"), {{"n", *m.regions}}), gui::kProportional, 12, readable);
        });
}

// ---- Beautify ----

namespace {

// Shows a float setting as a whole-number slider from 0 to max. The slider works on a rounded copy
// and writes back only when the user moves it, so a stored 7.6 reads as 8 but stays 7.6 until
// then.
void slider_row(gui::Ui& ui, const theme::Palette& pal, std::string_view label, std::string_view id, float& value, float max) {
    gui::Ui row = row_of(ui, 28);
    row.spacing().item_spacing = {6, 0};
    ui::text(row, label, gui::kProportional, 13, pal.text);
    // The slider takes what the label leaves of the row but at least 80, so a long translation
    // cannot shrink it to nothing.
    const float room = std::max(80.0f, row.max_rect().w - (row.cursor().x - row.max_rect().x));
    row.add_imgui(room, [&] {
        int v = int(std::lround(value));
        // The translated suffix becomes part of a printf format, so a percent sign in a
        // translation would have to be doubled.
        const std::string fmt_text = std::string("%d") + std::string(l10n::tr("overlay.px_suffix"));
        // The sliders share the label ##v; the pushed id is what keeps their states apart, so each
        // row needs its own.
        ImGui::PushID(std::string(id).c_str());
        if (ImGui::SliderInt("##v", &v, 0, int(max), fmt_text.c_str(), ImGuiSliderFlags_AlwaysClamp)) value = float(std::clamp(v, 0, int(max)));
        ImGui::PopID();
    });
    ui.absorb(row);
}

void apply_row(gui::Ui& ui, const theme::Palette& pal, std::string_view label, bool& value) {
    gui::Ui row = row_of(ui, 26);
    ui::text(row, label, gui::kProportional, 13, pal.text);
    // The toggle sits in a second ui over the same rectangle, filled from the right, which pins it
    // to the right edge whatever the label's length. Both levels are absorbed, the inner one
    // first.
    gui::Ui right = row.child({row.max_rect().x, row.max_rect().y, row.max_rect().w, 26}, gui::Layout::right_to_left());
    theme::labelled_toggle(right, value, label);
    row.absorb(right);
    ui.absorb(row);
}

}  // namespace

// Edits the settings in b directly as the controls are used, so the caller finds the new values
// there right after the call. The one action sent from here comes from the title row and carries
// no settings.
void beautify_panel(gui::Ui& ui, const theme::Palette& pal, std::vector<UiAction>& actions, config::Beautify& b,
                    const gui::Texture* preview, const std::optional<std::string>& note) {
    const bool dark = theme::current(ui.ctx()).first;
    ui.set_width(320);
    ui.spacing().item_spacing = {6, 7};
    if (ui::panel_title_row(ui, T("overlay.beautify.title"), pal)) {
        UiAction a;
        a.kind = A::SetBeautify;
        actions.push_back(a);
    }
    ui.add_space(7);
    apply_row(ui, pal, T("overlay.beautify.apply"), b.enabled);
    ui.add_space(7);
    const RectF box = ui.allocate_space({320, 170});
    gui::Painter p = ui.painter();
    p.rect_filled(box, 6, dark ? theme::white_alpha(15) : theme::black_alpha(11));
    // The preview may be missing, be an empty handle or have no size. The size test also guards
    // the divisions below.
    if (preview && *preview && preview->width() > 0 && preview->height() > 0) {
        const float w = float(preview->width()), h = float(preview->height());
        // Fits the image into 320 by 170 without enlarging it. A 1600 by 900 preview gives the
        // smaller of 0.2 and 0.189 and is drawn about 302 by 170; a 100 by 50 one is capped at
        // scale 1. The image is drawn fainter while the effect is switched off.
        float s = std::min(320 / w, 170 / h);
        if (std::isnan(s)) s = 170 / h;
        s = std::min(s, 1.0f);
        const PtF c = gui::centre(box);
        p.image(*preview, gui::centred_at(c, {w * s, h * s}), {0, 0}, {1, 1}, b.enabled ? TC{255, 255, 255, 255} : theme::white_alpha(110));
    }
    ui::muted_label(ui, T("overlay.beautify.background"), pal.text_secondary);
    {
        gui::Ui row = row_of(ui, 26);
        row.spacing().item_spacing = {6, 0};
        const std::array<std::pair<std::string_view, config::BeautifyBackground>, 3> pills = {
            {{"overlay.beautify.gradient", config::BeautifyBackground::Gradient},
             {"overlay.beautify.solid", config::BeautifyBackground::Solid},
             {"overlay.beautify.blurred", config::BeautifyBackground::Blurred}}};
        for (const auto& [key, v] : pills)
            if (ui::pill(row, T(key), b.background == v).clicked) b.background = v;
        ui.absorb(row);
    }
    ui.add_space(7);
    // Reads the value a pill may just have changed, so the choices below switch in the same frame.
    // A blurred background has no colours to pick and gets a line of explanation instead.
    if (b.background == config::BeautifyBackground::Blurred) {
        ui::muted_label(ui, T("overlay.beautify.blurred_desc"), pal.text_secondary);
    } else {
        gui::Ui row = row_of(ui, 26);
        row.spacing().item_spacing = {6, 0};
        // Turns a hex text into a paintable colour for the swatches; text that does not parse
        // comes out black.
        const auto parse = [](std::string_view s) {
            const auto c = config::parse_hex_color(s);
            return c ? TC{c->r, c->g, c->b, 255} : TC{0, 0, 0, 255};
        };
        if (b.background == config::BeautifyBackground::Gradient) {
            for (const auto& [from, to] : kGradientPresets) {
                // A preset counts as selected when both ends match, ignoring letter case, so a
                // stored #ff8800 still matches #FF8800. Colours that fit no preset leave all
                // swatches unselected.
                const bool sel = same_text_ignoring_case(b.gradient_from, from) && same_text_ignoring_case(b.gradient_to, to);
                const std::string tip = l10n::fill_placeholders(l10n::tr("overlay.beautify.gradient_tip"), {{"from", from}, {"to", to}});
                if (ui::swatch_toggle(row, parse(from), parse(to), sel, tip)) {
                    b.gradient_from = std::string(from);
                    b.gradient_to = std::string(to);
                }
            }
        } else {
            for (std::string_view c : kSolidPresets)
                if (ui::swatch_toggle(row, parse(c), parse(c), same_text_ignoring_case(b.color, c), c)) b.color = std::string(c);
        }
        ui.absorb(row);
    }
    ui.add_space(7);
    // Padding is stored as an unsigned whole number while slider_row works on a float, so it goes
    // through a local and is written back on each frame. The corner radius is a float already and
    // is passed directly.
    float pad = float(b.padding);
    slider_row(ui, pal, T("overlay.beautify.padding"), "padding", pad, 256);
    b.padding = uint32_t(pad);
    ui.add_space(7);
    slider_row(ui, pal, T("overlay.beautify.corners"), "corners", b.corner_radius, 48);
    ui.add_space(7);
    apply_row(ui, pal, T("overlay.beautify.shadow"), b.shadow);
    ui.add_space(7);
    ui::muted_label(ui, T("overlay.beautify.aspect"), pal.text_secondary);
    {
        gui::Ui row = row_of(ui, 26);
        row.spacing().item_spacing = {6, 0};
        const std::array<std::string, 4> labels = {T("overlay.beautify.aspect_free"), "16:9", "1:1", "4:5"};
        // The loop number is cast to the enum and compared with it, so the labels must stay in the
        // order of BeautifyAspect's values.
        for (int i = 0; i < 4; ++i)
            if (ui::pill(row, labels[std::size_t(i)], int(b.aspect) == i).clicked) b.aspect = config::BeautifyAspect(i);
        ui.absorb(row);
    }
    if (note) {
        ui.add_space(7);
        ui::muted_label(ui, *note, pal.text_secondary, 320);
    }
}

// ---- Smart redaction ----

void smart_redact_panel(gui::Ui& ui, const SmartRedactState& st, const theme::Palette& pal, TC accent, bool dark,
                        std::vector<RedactOp>& ops) {
    using S = SmartRedactState::Kind;
    // The panel changes nothing in st; it reports codes with a value for the receiver to carry
    // out: 2 a finding clicked, by index, 4 a style chosen, 5 apply, 6 close or cancel, 7 add a
    // language. Hover changes come from redact_hover_op.
    gui::Context& ctx = ui.ctx();
    // These two states are a single line with an icon and send nothing. They return before the
    // width is set to 300, so that width applies to the larger layouts alone.
    if (st.kind == S::Reading || st.kind == S::NoneFound) {
        gui::Ui row = row_of(ui, 18);
        row.spacing().item_spacing.x = 8;
        if (st.kind == S::Reading) {
            logo_anim::logo_button(row, 16);
            ui::text(row, l10n::tr("overlay.redact.finding"), gui::kProportional, 13, pal.text);
        } else {
            const RectF r = row.allocate_space({16, 16});
            gui::Painter p = row.painter();
            theme::paint_icon(p, r, theme::Icon::Shield, pal.text_secondary);
            ui::text(row, l10n::tr("overlay.redact.none_found"), gui::kProportional, 13, pal.text);
        }
        ui.absorb(row);
        return;
    }
    ui.set_width(300);
    ui.spacing().item_spacing = {6, 6};
    if (st.kind == S::NoOcr) {
        if (ui::panel_title_row(ui, T("overlay.redact.no_ocr"), pal)) ops.push_back({6, 0});
        ui.add_space(6);
        ui::muted_label(ui, T("overlay.scan.no_ocr"), pal.text_secondary, 300);
        ui.add_space(6);
        if (ui::link_button(ui, T("overlay.ocr.add_language"))) ops.push_back({7, 0});
        return;
    }
    // From here on the panel lists findings and needs at least one; having none is a state of its
    // own, handled above.
    const std::size_t n = st.hits.size();
    const std::string title = n == 1 ? T("overlay.redact.found_one")
                                     : l10n::fill_placeholders(l10n::tr("overlay.redact.found_many"), {{"n", n}});
    if (ui::panel_title_row(ui, title, pal)) ops.push_back({6, 0});
    ui.add_space(6);
    // The findings, in a list that scrolls past six rows.
    std::optional<std::size_t> hovered;
    // Rows are 32 high with a gap of 2, and the gap after the last one is dropped. Three findings
    // take 100 and six take 202, which still fits under the cap; seven need 236, so the list stops
    // at 204 and can scroll by 32.
    const float list_h = std::min(204.0f, float(n) * 34 - 2);
    const RectF list{ui.cursor().x, ui.cursor().y, 300, list_h};
    const gui::Id scroll_id = ui.make_id("findings-scroll");
    // The offset lives in the context's memory under this id, so it lasts between frames. The
    // reference means that the wheel step below writes straight into the store.
    float& scroll = ctx.memory().get_or_insert_with<float>(scroll_id, [] { return 0.0f; });
    const float content = float(n) * 34 - 2;
    // One wheel notch moves one row of 34. Turning the wheel up is positive, hence the minus. The
    // window test keeps the list still when another window lies over it.
    if (ImGui::IsMouseHoveringRect({list.x, list.y}, {list.x + list.w, list.y + list.h}) && ImGui::IsWindowHovered())
        scroll = std::clamp(scroll - ImGui::GetIO().MouseWheel * 34, 0.0f, std::max(0.0f, content - list_h));
    ImGui::PushClipRect({list.x, list.y}, {list.x + list.w, list.y + list.h}, true);
    for (std::size_t i = 0; i < n; ++i) {
        const RectF rr{list.x, list.y + float(i) * 34 - scroll, 300, 32};
        // Rows wholly outside the list are skipped. Scrolled by 34, row 0 ends 2 above the top and
        // is dropped. Ids are built from the index, so skipping rows does not shift the identity
        // of the others.
        if (rr.y + rr.h < list.y || rr.y > list.y + list.h) continue;
        gui::Response r = ui.interact(rr, ui.make_id("finding", fmt::format("{}", i)), gui::Sense::Click);
        const sensitive::SensitiveHit& hit = st.hits[i];
        const std::string kind = T(smart_redact::kind_key(hit.kind));
        // The chosen list may be shorter than the findings; an entry beyond its end counts as
        // unchecked.
        const bool checked = i < st.chosen.size() && st.chosen[i];
        a11y::widget_info(ctx, r, gui::Role::CheckBox,
                          l10n::fill_placeholders(l10n::tr("overlay.a11y.finding"), {{"kind", kind}, {"preview", hit.label}}), checked);
        gui::Painter p = ui.painter();
        if (r.hovered) {
            hovered = i;
            p.rect_filled(rr, 6, dark ? theme::white_alpha(15) : theme::black_alpha(11));
        }
        const float cy = gui::centre(rr).y;
        // A box of 16 centred 14 from the row's left edge, so it spans 6 to 22 and leaves a gap
        // before the text at 32.
        const RectF cb{rr.x + 14 - 8, cy - 8, 16, 16};
        if (checked) {
            p.rect_filled(cb, 4, accent);
            const std::array<PtF, 3> tick = {PtF{cb.x + 4, cb.y + 8.5f}, PtF{cb.x + 7, cb.y + 11.5f}, PtF{cb.x + 12, cb.y + 5}};
            p.polyline(tick, false, {1.8f, pal.on_accent});
        } else {
            p.rect_stroke(cb, 4, {1, pal.text_secondary, gui::StrokeKind::Inside});
        }
        // The preview is measured first because it is set against the right edge and decides how
        // much room is left for the kind. A preview 100 wide starts at 192, which leaves 150 for
        // the name; a longer name is shortened, with a floor of 20 on its room.
        const gui::TextLayout prev = ui.layout_text(hit.label, gui::kMonospace, 12);
        const float px = rr.x + rr.w - 8 - prev.size.x;
        gui::paint_text(p, {px, cy - prev.size.y / 2}, prev, pal.text_secondary);
        const float room = std::max(px - 10 - (rr.x + 32), 20.0f);
        const gui::TextLayout kt = ui.layout_text_elided(kind, gui::kProportional, 12.5f, room);
        gui::paint_text(p, {rr.x + 32, cy - kt.size.y / 2}, kt, pal.text);
        // Reports the click only. The tick changes once the receiver has updated st.chosen and the
        // panel is drawn again.
        if (r.clicked && r.enabled) ops.push_back({2, uint32_t(i)});
    }
    ImGui::PopClipRect();
    // The rows were placed at computed positions without moving the cursor, so the list's space is
    // claimed here in one piece.
    ui.allocate_space({300, list_h});
    // Compares the row under the pointer in this frame, or none, with the one recorded in st, and
    // sends an op if the comparison yields one.
    if (const auto op = redact_hover_op(hovered, st.hovered)) ops.push_back(*op);
    // Style.
    {
        gui::Ui row = row_of(ui, 26);
        row.spacing().item_spacing = {4, 0};
        ui::text(row, l10n::tr("overlay.redact.style"), gui::kProportional, 12, pal.text_secondary);
        row.add_space(4);
        const std::array<std::pair<std::string_view, RedactStyle>, 3> styles = {
            {{"overlay.redact.style_blur", RedactStyle::Blur}, {"overlay.redact.style_pixelate", RedactStyle::Pixelate},
             {"overlay.redact.style_box", RedactStyle::Box}}};
        for (const auto& [key, style] : styles) {
            const std::string label = T(key);
            // The label is measured before the button exists, because the click area is the text's
            // width plus 9 on each side.
            const gui::TextLayout t = row.layout_text(label, gui::kProportional, 12);
            const gui::Response r = theme::hit_area(row, t.size.x + 18, 26, label, st.style == style).first;
            gui::Painter p = row.painter();
            const bool sel = st.style == style;
            p.rect_filled(r.rect, 6, sel ? ui::accent_at(accent, 56) : dark ? theme::white_alpha(15) : theme::black_alpha(11));
            const PtF c = gui::centre(r.rect);
            gui::paint_text(p, {c.x - t.size.x / 2, c.y - t.size.y / 2}, t, sel ? theme::readable_accent(accent, dark) : pal.text);
            if (r.clicked && r.enabled) ops.push_back({4, uint32_t(style)});
        }
        ui.absorb(row);
    }
    ui.add_space(2);
    {
        const std::size_t checked = std::size_t(std::count(st.chosen.begin(), st.chosen.end(), true));
        gui::Ui row = row_of(ui, 32);
        row.spacing().item_spacing = {6, 0};
        // Apply gets a ui of its own so that it can be disabled while nothing is checked without
        // also disabling Cancel, which is drawn in the row itself.
        gui::Ui scope = row.child({row.cursor().x, row.max_rect().y, 200, 32}, gui::Layout::left_to_right());
        if (checked == 0) scope.disable();
        const std::string apply = checked == 1 ? T("overlay.redact.apply_one")
                                               : l10n::fill_placeholders(l10n::tr("overlay.redact.apply_many"), {{"n", checked}});
        if (theme::button(scope, apply, theme::ButtonStyle::primary(ctx)).clicked && checked > 0) ops.push_back({5, 0});
        row.absorb(scope);
        if (theme::button(row, T("overlay.redact.cancel"), theme::ButtonStyle::secondary(ctx)).clicked) ops.push_back({6, 0});
        ui.absorb(row);
    }
}

// ---- Scan ----

namespace {

// A copy button whose label turns to the copied text while shows_copied matches its kind and index
// with the last copy. The same pair is pushed on a click, so kind and index must identify the
// button uniquely within the panel.
gui::Response copy_row(gui::Ui& ui, std::string_view label, uint64_t kind, uint64_t index, uint64_t ck, uint64_t ci,
                       std::vector<ScanOp>& ops) {
    const std::string text = shows_copied(kind, index, ck, ci) ? T("overlay.scan.copied") : std::string(label);
    gui::Response r = theme::button(ui, text, theme::ButtonStyle::secondary(ui.ctx()));
    if (r.clicked && r.enabled) ops.push_back({kind, index});
    return r;
}

}  // namespace

// Draws what the report holds so far: a waiting line without a report, otherwise the codes, a
// separator and the recognised text. Requests leave as codes: 0 copies a code by index, 1 the
// text, 2 the table, 3 comes from the title row and 4 asks to add a language.
void scan_panel(gui::Ui& ui, const ScanState& st, uint64_t ck, bool ocr, const theme::Palette& pal, std::vector<ScanOp>& ops) {
    if (!st.report) {
        gui::Ui row = row_of(ui, 18);
        row.spacing().item_spacing.x = 8;
        logo_anim::logo_button(row, 16);
        ui::text(row, l10n::tr("overlay.scan.reading"), gui::kProportional, 13, pal.text);
        ui.absorb(row);
        return;
    }
    const ScanReport& rep = *st.report;
    ui.set_width(320);
    ui.spacing().item_spacing = {6, 6};
    if (ui::panel_title_row(ui, T("overlay.scan.title"), pal)) ops.push_back({3, 0});
    ui.add_space(6);
    if (rep.codes.empty()) {
        ui::muted_label(ui, T("overlay.scan.no_codes"), pal.text_secondary);
    } else {
        // At most 208 points of codes; a longer list scrolls with the wheel.
        const float row_h = 46;
        // Rows of 46 with gaps of 6, less the gap after the last. Four codes take 202 and fit;
        // five need 254, so the list stays at 208 and scrolls by up to 46.
        const float content = float(rep.codes.size()) * (row_h + 6) - 6;
        const float list_h = std::min(208.0f, content);
        const RectF list{ui.cursor().x, ui.cursor().y, 320, list_h};
        float& scroll = ui.ctx().memory().get_or_insert_with<float>(ui.make_id("scan-codes"), [] { return 0.0f; });
        if (ImGui::IsMouseHoveringRect({list.x, list.y}, {list.x + list.w, list.y + list.h}) && ImGui::IsWindowHovered())
            scroll = std::clamp(scroll - ImGui::GetIO().MouseWheel * 40, 0.0f, std::max(0.0f, content - list_h));
        ImGui::PushClipRect({list.x, list.y}, {list.x + list.w, list.y + list.h}, true);
        for (std::size_t i = 0; i < rep.codes.size(); ++i) {
            const codes::ScannedCode& code = rep.codes[i];
            const RectF rr{list.x, list.y + float(i) * (row_h + 6) - scroll, 320, row_h};
            if (rr.y + rr.h < list.y || rr.y > list.y + list.h) continue;
            // Each row is a separate ui at a fixed rectangle and is not absorbed by the panel; the
            // allocation after the loop accounts for the whole list.
            gui::Ui row(ui.ctx(), ui.make_id("code", fmt::format("{}", i)), rr, gui::Layout::left_to_right());
            gui::Ui left = row.child({rr.x, rr.y, 224, row_h}, gui::Layout::top_down());
            left.set_width(224);
            left.spacing().item_spacing = {0, 2};
            ui::text(left, code.format, gui::kProportional, 11.5f, pal.text_tertiary);
            const std::string preview = split_lines(code.text, 2);
            // Shows the first line only. A line break left in the preview means that more follows,
            // so an ellipsis is added; without one, find returns npos and substr keeps the whole
            // text. A line wider than 224 is shortened further by the layout.
            const gui::TextLayout t = left.layout_text_elided(preview.substr(0, preview.find('\n')) +
                                                                  (preview.find('\n') != std::string::npos ? "\xE2\x80\xA6" : ""),
                                                              gui::kProportional, 13, 224);
            const gui::Response tr = left.label(t, pal.text);
            // The label was cut for display, so a hover area is laid over it to show the full text
            // of the code.
            gui::on_hover_text(ui.interact(tr.rect, ui.make_id("code-text", fmt::format("{}", i)), gui::Sense::Hover), code.text);
            row.absorb(left);
            // Covers the full row but fills from the right, so the button sits at the right edge.
            // The text column ends at 224, which leaves 96 for it.
            gui::Ui right = row.child({rr.x, rr.y, 320, row_h}, gui::Layout::right_to_left());
            copy_row(right, T(codes::is_url(code.text) ? "overlay.scan.copy_link" : "overlay.scan.copy"), 0, i, ck, st.copied_index, ops);
        }
        ImGui::PopClipRect();
        ui.allocate_space({320, list_h});
    }
    {
        const RectF sep = ui.allocate_space({320, 1});
        ui.painter().line({sep.x, sep.y}, {sep.x + sep.w, sep.y}, {1, pal.divider});
    }
    // Without a text result the panel ends here. The hint and the link to add a language appear
    // only if recognition is unavailable; otherwise nothing is drawn below the separator.
    if (!rep.text) {
        if (!ocr) {
            ui::muted_label(ui, T("overlay.scan.no_ocr"), pal.text_secondary, 320);
            if (ui::link_button(ui, T("overlay.ocr.add_language"))) ops.push_back({4, 0});
        }
        return;
    }
    // A result that is present but empty has two causes, and the flag picks between the message
    // for a failed run and the one for an image without text.
    if (rep.text->empty()) {
        ui::muted_label(ui, T(rep.ocr_failed ? "overlay.scan.ocr_failed" : "overlay.scan.no_text"), pal.text_secondary, 320);
        return;
    }
    ui::text(ui, split_lines(*rep.text, 3), gui::kProportional, 12.5f, pal.text_secondary, 320);
    gui::Ui row = row_of(ui, 32);
    row.spacing().item_spacing = {6, 0};
    copy_row(row, T("overlay.scan.copy_text"), 1, 0, ck, st.copied_index, ops);
    gui::Ui scope = row.child({row.cursor().x, row.max_rect().y, 200, 32}, gui::Layout::left_to_right());
    // Disables the table button alone, through its own ui, when no table was found; copying the
    // text stays possible.
    if (!rep.table) scope.disable();
    // 2 is the kind this button pushes below, so the label changes after its own copy and not
    // after the others.
    const gui::Response tr = theme::button(scope, T(ck == 2 ? "overlay.scan.copied" : "overlay.scan.copy_table"),
                                           theme::ButtonStyle::secondary(ui.ctx()));
    const std::string tip = rep.table ? l10n::fill_placeholders(l10n::tr("overlay.scan.table_tip"),
                                                                {{"rows", rep.table->rows.size()}, {"cols", rep.table->columns}})
                                      : T("overlay.scan.no_columns");
    // The pointer is tested against the button's rectangle and not through its response, so the
    // tooltip can also explain a disabled button.
    if (ImGui::IsMouseHoveringRect({tr.rect.x, tr.rect.y}, {tr.rect.x + tr.rect.w, tr.rect.y + tr.rect.h}) && ImGui::IsWindowHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tip.c_str());
        ImGui::EndTooltip();
    }
    if (tr.clicked && tr.enabled && rep.table) ops.push_back({2, 0});
    row.absorb(scope);
    ui.absorb(row);
}

// ---- Shortcut sheet ----

std::vector<GroupMeasure> measure_groups(gui::Ui& ui, const std::vector<ShortcutGroup>& groups) {
    // Measures each group once, in the order given: the title's width, the widest keys and the
    // widest description, rounded up to whole units. The fonts and sizes must stay the same as
    // those shortcut_sheet_body draws with, or its columns will not fit their text.
    std::vector<GroupMeasure> out;
    for (const ShortcutGroup& g : groups) {
        GroupMeasure m;
        m.rows = g.rows.size();
        m.tw = std::ceil(ui.layout_text(g.title, theme::kSemiboldFamily, 13).size.x);
        for (const ShortcutRow& r : g.rows) {
            m.kw = std::max(m.kw, std::ceil(ui.layout_text(r.keys, theme::kSemiboldFamily, 12).size.x));
            m.dw = std::max(m.dw, std::ceil(ui.layout_text(r.description, gui::kProportional, 12).size.x));
        }
        out.push_back(m);
    }
    return out;
}

// Draws the sheet and returns how far its body can scroll, 0 if everything fits. The groups and
// their measures are read by the same index, and plan.counts says how many consecutive groups go
// into each column, so the counts together must not exceed either list.
float shortcut_sheet_body(gui::Ui& ui, TC accent, const theme::Palette& pal, const std::vector<ShortcutGroup>& groups,
                          const std::vector<GroupMeasure>& ms, const ColumnPlan& plan, float max_body, float scroll) {
    const bool dark = theme::current(ui.ctx()).first;
    const TC title_colour = theme::readable_accent(accent, dark);
    ui.spacing().item_spacing = {0, 6};
    // Starts with the gaps of 32 between columns. The empty case is kept apart because size minus
    // one would wrap around. Three columns of 200 come to 64 plus 600, so 664.
    float total_w = 32 * float(plan.counts.empty() ? 0 : plan.counts.size() - 1);
    {
        std::size_t s = 0;
        for (std::size_t n : plan.counts) {
            total_w += column_width(ms, s, n);
            s += n;
        }
    }
    gui::Ui header = ui.child({ui.cursor().x, ui.cursor().y, std::max(total_w, 300.0f), 24}, gui::Layout::left_to_right());
    ui::text(header, l10n::tr("overlay.help.title"), theme::kSemiboldFamily, 15, pal.text);
    header.add_space(14);
    ui::text(header, l10n::tr("overlay.help.close_hint"), gui::kProportional, 12, pal.text_tertiary);
    ui.absorb(header);
    ui.add_space(8);
    // The body: columns side by side, clipped to the visible height and moved by the scroll offset.
    // A group: 13 before it (but the first), its title, 5 + 2, then rows of 16 with 5 between.
    const float title_h = ui.layout_text("Ag", theme::kSemiboldFamily, 13).size.y;
    float content = 0;
    // Finds the height of the tallest column. In the step, s must take the count of the finished
    // column before c moves on; the other way round it would add the wrong count and read past the
    // end after the last column.
    for (std::size_t c = 0, s = 0; c < plan.counts.size(); s += plan.counts[c], ++c) {
        float h = 0;
        // These sums must match the steps of the drawing loop below: 7 is the 5 + 2 after a title
        // and 21 a row with its gap. With a title height of 16, a group of four rows adds 107, and
        // the 5 taken off afterwards is the gap after the last row.
        for (std::size_t i = s; i < s + plan.counts[c]; ++i) h += (i > s ? 13 : 0) + title_h + 7 + float(ms[i].rows) * 21;
        content = std::max(content, h - 5);
    }
    // Content that fits is shown whole and cannot scroll. Content of 500 in a limit of 400 shows
    // 400 and returns an overflow of 100, and a scroll request of 130 is then held at 100. The
    // outer max keeps the height from going negative when the limit does.
    const float visible = content > max_body ? std::max(std::min(max_body, content + 4), 0.0f) : content;
    const float overflow = std::max(0.0f, content - visible);
    const float off = std::clamp(scroll, 0.0f, overflow);
    const RectF body{ui.cursor().x, ui.cursor().y, total_w, visible};
    ImGui::PushClipRect({body.x, body.y}, {body.x + body.w, body.y + body.h}, true);
    gui::Painter p = ui.painter();
    float x = body.x;
    for (std::size_t c = 0, s = 0; c < plan.counts.size(); s += plan.counts[c], ++c) {
        const std::size_t n = plan.counts[c];
        // The widest keys in the whole column, not in one group, set where descriptions begin, so
        // they line up across all groups of that column.
        float kw = 0;
        for (std::size_t i = s; i < s + n; ++i) kw = std::max(kw, ms[i].kw);
        const float cw = column_width(ms, s, n);
        // Scrolling just starts the column higher; the clip rectangle hides what falls outside the
        // body.
        float y = body.y - off;
        for (std::size_t i = s; i < s + n; ++i) {
            if (i > s) y += 13;
            const gui::TextLayout t = ui.layout_text(groups[i].title, theme::kSemiboldFamily, 13);
            gui::paint_text(p, {x, y}, t, title_colour);
            y += title_h + 5 + 2;
            for (const ShortcutRow& r : groups[i].rows) {
                const gui::TextLayout k = ui.layout_text(r.keys, theme::kSemiboldFamily, 12);
                // Text is centred in a row of 16, so 8 marks the middle whatever the height of the
                // font.
                gui::paint_text(p, {x, y + 8 - k.size.y / 2}, k, pal.text);
                if (!r.description.empty()) {
                    const gui::TextLayout d = ui.layout_text(r.description, gui::kProportional, 12);
                    gui::paint_text(p, {x + kw + 10, y + 8 - d.size.y / 2}, d, pal.text_secondary);
                }
                y += 16 + 5;
            }
        }
        x += cw + 32;
    }
    ImGui::PopClipRect();
    // Claims the visible height and not the full content, so the window stays within the limit
    // while the rest is reached by scrolling.
    ui.allocate_space({total_w, visible});
    return overflow;
}

}  // namespace qm::overlay::panels
