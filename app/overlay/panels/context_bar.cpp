// The context bar of the selected text, arrow or highlighter shape, and the select-text tool's
// Copy Text button.
#include "app/overlay/panels/context_bar.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/panels/model.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools.hpp"
#include "app/theme/widget_info.hpp"

namespace qm::overlay {

namespace {
// Both searches below rely on the ascending order: smaller_size scans from the back and
// larger_size from the front, and each stops at the first match.
constexpr std::array<float, 16> kLadder = {10, 12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 56, 64, 72, 96, 128};
}  // namespace

namespace panels {

// Text being edited wins over the selection; otherwise exactly one shape must be selected. An id
// that is no longer in the document, or a shape of another kind, gives no target and so no bar.
std::optional<ContextTarget> context_target(const Overlay& ov) {
    const uint64_t* id = nullptr;
    if (ov.text_edit) id = &ov.text_edit->shape_id;
    else if (ov.selection.size() == 1) id = &ov.selection[0];
    if (!id) return std::nullopt;
    const auto it = std::find_if(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& s) { return s.id == *id; });
    if (it == ov.doc.shapes.end()) return std::nullopt;
    ContextTarget t;
    t.id = *id;
    if (const auto* x = it->kind.get_if<ShapeKind::Text>()) {
        t.kind = 0;
        t.f1 = x->bold;
        // A cover also has a background, so it is excluded here; otherwise the pill and cover
        // buttons would both light up for one text.
        t.f2 = x->background && !x->cover;
        t.f3 = x->cover;
        t.size = x->size;
    } else if (const auto* a = it->kind.get_if<ShapeKind::Arrow>()) {
        t.kind = 1;
        // The head number is kept as it is, because context_bar compares it with 0 to 2 and passes
        // it on to paint_arrow_head.
        t.f1 = uint8_t(a->head);
        t.f2 = a->double_;
        t.f3 = a->ctrl.has_value();
    } else if (it->kind.is<ShapeKind::Highlighter>()) {
        t.kind = 2;
    } else {
        return std::nullopt;
    }
    return t;
}

// These widths must follow the row that context_bar draws. Text has six 30-point cells and five
// 2-point gaps, 190 in all, plus the 4-point margins. A curved arrow adds the straighten button
// and its gap, hence 214 against 182.
float context_bar_width(const ContextTarget& t) {
    if (t.kind == 0) return 200;
    if (t.kind == 2) return 88;
    return t.f3 ? 214 : 182;
}

// The half-point tolerance makes a size close to a step count as that step: 14.3 goes to 12, not
// to 14.
float smaller_size(float size) {
    for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
        if (*it < size - 0.5f) return *it;
    // At or below the lowest step the size stays where it is apart from rounding, so 8 gives 8 and
    // is not raised to 10.
    return std::min(std::round(size), 10.0f);
}

// Mirrors smaller_size: 13.6 counts as 14 and goes to 16.
float larger_size(float size) {
    for (float v : kLadder)
        if (v > size + 0.5f) return v;
    // Past the top of the ladder the rounded size is kept, so 200 stays 200 instead of dropping to
    // 128.
    return std::max(std::round(size), 128.0f);
}

}  // namespace panels

namespace ui {

namespace {

// The value stays 0 for the properties that are plain commands: the two size steps, straighten and
// the change to a box.
UiAction style(uint8_t prop, uint8_t value = 0) {
    UiAction a;
    a.kind = UiAction::Kind::TextStyle;
    a.a = prop;
    a.b = value;
    return a;
}

// One 30 x 30 button of the bar; `paint` draws its icon in the colour given.
template <class Paint>
bool ctx_button(gui::Ui& ui, std::string_view tip, bool selected, float width, Paint&& paint) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = theme::current(ctx);
    auto [r, t] = theme::hit_area(ui, width, 30, tip, selected);
    gui::Painter p = ui.painter();
    if (selected) {
        // As t goes from 0 to 1 the alpha goes from 56 to 80, so a selected button still answers
        // to the pointer.
        p.rect_filled(r.rect, 6, accent_at(accent, uint8_t(std::lround(56 + 24 * t))));
        p.rect_stroke(r.rect, 6, {1, accent_at(accent, 140), gui::StrokeKind::Inside});
    } else {
        p.rect_filled(r.rect, 6, hover_fill(dark, t, r.pressed && r.enabled));
    }
    paint(p, r.rect, selected ? theme::readable_accent(accent, dark) : theme::palette(dark).text);
    gui::on_hover_text(r, tip);
    return r.clicked && r.enabled;
}

// Centres by the measured size of the laid-out text, so translated labels and numbers of any
// length stay in the middle of r.
void glyph(gui::Ui& ui, gui::Painter& p, RectF r, std::string_view s, std::string_view family, float size, Color c) {
    const gui::TextLayout t = ui.layout_text(s, family, size);
    const PtF m = gui::centre(r);
    gui::paint_text(p, {m.x - t.size.x / 2, m.y - t.size.y / 2}, t, c);
}

// "A−" at 13 points, its minus sign painted as the bar of a "+" of the same font: the interface
// face has no U+2212, and a fallback face joining the atlas for one sign makes every later
// atlas build slow (the first frame showing this bar waited seconds for one).
void smaller_glyph(gui::Ui& ui, gui::Painter& p, RectF r, Color c) {
    const gui::TextLayout a = ui.layout_text("A", gui::kProportional, 13);
    const gui::TextLayout whole = ui.layout_text("A+", gui::kProportional, 13);
    const PtF m = gui::centre(r);
    // The start is centred for the whole "A+", so the painted bar lands where the plus sign would
    // have been.
    const PtF at{m.x - whole.size.x / 2, m.y - whole.size.y / 2};
    gui::paint_text(p, at, a, c);
    const ImFontGlyph* plus = whole.font ? whole.font->FindGlyph('+') : nullptr;
    // Without a font or a glyph to measure, the button shows the bare "A".
    if (!plus) return;
    // The glyph's box holds half a pixel of blur on each side; the bar lies on one pixel row.
    const float k = whole.font_size / whole.font->FontSize;
    // Glyph boxes are in the font's own size, so k scales them to the laid-out size. Rounding down
    // and adding a half puts the 1-point line on one row: 20.7 becomes 20.5, which covers 20 to
    // 21.
    const float y = std::floor(at.y + (plus->Y0 + plus->Y1) / 2 * k) + 0.5f;
    const float x = at.x + a.size.x;
    p.line({x + plus->X0 * k + 0.5f, y}, {x + plus->X1 * k - 0.5f, y}, {1, c});
}

// The shaft ends 4 points short of each tip, exactly at the inner point of a notched head. In a
// 30-point button the right tip is at 23 and the shaft stops at 19; a longer shaft would show
// through the notch.
void shaft(gui::Painter& p, RectF r, uint8_t head, bool both, Color c) {
    const float y = gui::centre(r).y;
    p.line({r.x + (both ? 11 : 7), y}, {r.x + r.w - 11, y}, {1.6f, c});
    paint_arrow_head(p, head, r.x + r.w - 7, y, 1, c);
    if (both) paint_arrow_head(p, head, r.x + 7, y, -1, c);
}

}  // namespace

// The base lies 6 points behind the tip, and d mirrors the head without separate coordinates. Any
// style other than 0 and 2 is drawn as the plain triangle.
void paint_arrow_head(gui::Painter& p, uint8_t style, float x, float y, float d, Color c) {
    const float b = x - 6 * d;
    const PtF tip{x, y};
    if (style == 2) {
        p.line({b, y - 4.5f}, tip, {1.6f, c});
        p.line({b, y + 4.5f}, tip, {1.6f, c});
        return;
    }
    std::vector<PtF> v;
    std::vector<uint32_t> idx;
    if (style == 0) {
        // The notch, 4 points behind the tip, makes this outline concave. Both triangles share the
        // edge from tip to notch; a split between the two back corners would fill the notch.
        v = {tip, {b, y - 4.5f}, {x - 4 * d, y}, {b, y + 4.5f}};
        idx = {0, 1, 2, 0, 2, 3};
    } else {
        v = {tip, {b, y - 4.5f}, {b, y + 4.5f}};
        idx = {0, 1, 2};
    }
    p.mesh(v, idx, c);
}

// Draws from the state in t and only queues actions. Toggles send the state they want, not a flip,
// so applying one twice gives the same result.
void context_bar(gui::Ui& ui, const panels::ContextTarget& t, const Palette& pal, std::vector<UiAction>& actions) {
    // The 2-point gap is part of the sums behind context_bar_width; change both together.
    ui.spacing().item_spacing = {2, 0};
    if (t.kind == 0) {
        // These sizes only fill the tooltips. The queued action carries just the direction, so
        // whoever applies it works out the new size.
        const int smaller = int(panels::smaller_size(t.size)), larger = int(panels::larger_size(t.size));
        if (ctx_button(ui, l10n::fill_placeholders(l10n::tr("overlay.ctx.text_smaller"), {{"px", smaller}}), false, 30,
                       [&](gui::Painter& p, RectF r, Color c) { smaller_glyph(ui, p, r, c); }))
            actions.push_back(style(0));
        // The size readout takes up a full button cell but has no hit area, so it cannot be
        // clicked.
        const RectF field = ui.allocate_space({30, 30});
        {
            gui::Painter p = ui.painter();
            glyph(ui, p, field, fmt::format("{}", int(std::lround(t.size))), gui::kProportional, 12, pal.text_secondary);
        }
        if (ctx_button(ui, l10n::fill_placeholders(l10n::tr("overlay.ctx.text_larger"), {{"px", larger}}), false, 30,
                       [&](gui::Painter& p, RectF r, Color c) { glyph(ui, p, r, "A+", gui::kProportional, 15, c); }))
            actions.push_back(style(1));
        if (ctx_button(ui, l10n::fill_placeholders(l10n::tr("overlay.ctx.bold"), {{"key", "Ctrl+B"}}), t.f1, 30,
                       [&](gui::Painter& p, RectF r, Color c) { glyph(ui, p, r, "B", theme::kSemiboldFamily, 15, c); }))
            actions.push_back(style(2, t.f1 ? 0 : 1));
        if (ctx_button(ui, l10n::tr("overlay.ctx.pill"), t.f2, 30, [&](gui::Painter& p, RectF r, Color c) {
                const PtF m = gui::centre(r);
                p.rect_filled({m.x - 9, m.y - 6, 18, 12}, 6, c);
                // The letter is painted in the panel's surface colour, so it looks cut out of the
                // pill.
                glyph(ui, p, r, "T", theme::kSemiboldFamily, 10, pal.surface);
            }))
            actions.push_back(style(3, t.f2 ? 0 : 1));
        if (ctx_button(ui, l10n::tr("overlay.ctx.cover"), t.f3, 30, [&](gui::Painter& p, RectF r, Color c) {
                const PtF m = gui::centre(r);
                // The half-strength lines stand for covered text. They must be painted first, so
                // that the block hides their middle.
                for (float dy : {-5.0f, 0.0f, 5.0f}) p.line({m.x - 9, m.y + dy}, {m.x + 9, m.y + dy}, {1, c.scaled(0.5f)});
                p.rect_filled({m.x - 6, m.y - 6, 12, 12}, 3, c);
                glyph(ui, p, {m.x - 6, m.y - 6, 12, 12}, "T", theme::kSemiboldFamily, 10, pal.surface);
            }))
            actions.push_back(style(4, t.f3 ? 0 : 1));
    } else if (t.kind == 1) {
        // Both shaft icons use the current head style, so they change along with the choice made
        // in the head buttons further on.
        if (ctx_button(ui, l10n::tr("overlay.ctx.one_head"), !t.f2, 30, [&](gui::Painter& p, RectF r, Color c) { shaft(p, r, t.f1, false, c); }))
            actions.push_back(style(5, 0));
        if (ctx_button(ui, l10n::tr("overlay.ctx.both_heads"), t.f2, 30, [&](gui::Painter& p, RectF r, Color c) { shaft(p, r, t.f1, true, c); }))
            actions.push_back(style(5, 1));
        toolbar_separator(ui, pal);
        static constexpr std::array<std::string_view, 3> tips = {"overlay.ctx.head_notched", "overlay.ctx.head_triangle", "overlay.ctx.head_open"};
        // The index picks the tooltip, the icon and the value sent, so the order of tips must
        // match the styles of paint_arrow_head.
        for (uint8_t h = 0; h < 3; ++h)
            if (ctx_button(ui, l10n::tr(tips[h]), t.f1 == h, 30, [&](gui::Painter& p, RectF r, Color c) {
                    const PtF m = gui::centre(r);
                    paint_arrow_head(p, h, m.x + 4, m.y, 1, c);
                }))
                actions.push_back(style(6, h));
        // The test on t.f3 comes first, so for a straight arrow the button is neither laid out nor
        // drawn, as context_bar_width assumes.
        if (t.f3 && ctx_button(ui, l10n::tr("overlay.ctx.straighten"), false, 30, [&](gui::Painter& p, RectF r, Color c) {
                const PtF m = gui::centre(r);
                p.line({m.x - 8, m.y + 5}, {m.x + 8, m.y - 5}, {1.6f, c});
            }))
            actions.push_back(style(7));
    } else {
        const std::string label(l10n::tr("overlay.ctx.to_box"));
        if (ctx_button(ui, l10n::tr("overlay.ctx.to_box_tip"), false, 78,
                       [&](gui::Painter& p, RectF r, Color c) { glyph(ui, p, r, label, gui::kProportional, 13, c); }))
            actions.push_back(style(8));
    }
}

void context_window(gui::Context& ctx, RectF anchor, RectF bounds, const panels::ContextTarget& t, const Palette& pal,
                    std::vector<UiAction>& actions) {
    // The width is worked out before anything is laid out, because the position is centred and
    // clamped with it.
    const float w = panels::context_bar_width(t);
    AreaStyle st = panel_style(pal, 0.97f, 8, {4, 4});
    st.shadow = Shadow{{0, 4}, 14, 0, Color{0, 0, 0, 90}};
    area(ctx, "context", panels::context_bar_position(anchor, bounds, w), {0, 0}, st,
         [&](gui::Ui& ui) { context_bar(ui, t, pal, actions); }, 32);
}

void select_text_button(gui::Context& ctx, Overlay& ov, float ppp, const Palette& pal) {
    if (ov.tool != Tool::SelectText || !ov.region || !(ov.mode == OverlayMode::Capture || ov.mode == OverlayMode::Edit)) return;
    if (ov.interaction.kind == Interaction::Kind::SelectTextDrag || !ov.tool_states) return;
    const auto& session = ov.tool_states->select_text;
    if (!session || session->words.kind != WordsState::Kind::Ready || !session->selection) return;
    // A selection dragged backwards has its ends reversed; from word 9 back to word 4, the button
    // still hangs at word 9.
    const auto [a, b] = *session->selection;
    const uint64_t last = std::max(a, b);
    // A selection index beyond the current word list shows no button instead of reading outside
    // the list.
    if (last >= session->words.words.size()) return;
    const auto origin = ov.canvas_transform(ppp);
    if (!origin) return;
    const RectF w = session->words.words[last].rect;
    // Word boxes are in image coordinates: scale first, then shift. With origin 10 and scale 0.5,
    // a word at x 100 and 40 wide lands at 60 and is 20 wide.
    const RectF pt{origin->first.x + w.x * origin->second, origin->first.y + w.y * origin->second, w.w * origin->second,
                   w.h * origin->second};
    const float screen_h = float(ov.desktop.h) / ppp;
    // With less than 44 points left under the word the button goes above it, and the pivot changes
    // from its top edge to its bottom edge.
    const bool below = pt.y + pt.h + 44 < screen_h;
    const Instant now = ov.ports.now();
    const bool copied = session->copied_at && now - *session->copied_at < std::chrono::milliseconds(1500);
    // Asks for a frame at the moment the label expires, so it changes back without any input. A
    // copy made 400 ms ago asks for one in 1100 ms.
    if (copied) ctx.request_repaint_after(std::chrono::milliseconds(1500) - (now - *session->copied_at), gui::RepaintCause::here("copied"));
    const AreaStyle st = panel_style(pal, 0.97f, 10, {12, 10});
    // The click is only noted inside the callback and acted on after the area is finished, so the
    // copy does not run in the middle of drawing.
    bool clicked = false;
    area(ctx, "select-text", {pt.x + pt.w, below ? pt.y + pt.h + 6 : pt.y - 6}, {1, below ? 0.0f : 1.0f}, st, [&](gui::Ui& ui) {
        const std::string label(l10n::tr(copied ? "overlay.select_text.copied" : "overlay.select_text.copy"));
        // The width follows the label, so the button resizes when the text changes to the copied
        // message.
        auto [r, t] = theme::hit_area(ui, ui.layout_text(label, gui::kProportional, 13).size.x + 8, 22, label, std::nullopt);
        gui::Painter p = ui.painter();
        p.rect_filled(r.rect, 6, hover_fill(theme::current(ui.ctx()).first, t, r.pressed));
        glyph(ui, p, r.rect, label, gui::kProportional, 13, pal.text);
        gui::on_hover_text(r, "Ctrl+C");
        clicked = r.clicked && r.enabled;
    }, 22);
    // The one direct call of the pass: the copy happens now, not through the action list.
    if (clicked) select_text::copy_selected_text(ov);
}

}  // namespace ui

}  // namespace qm::overlay
