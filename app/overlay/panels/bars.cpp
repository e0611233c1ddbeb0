// The tools bar, the actions bar with its more menu, the width panel and the hint bar's row.
#include <imgui.h>

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/overlay/panels/bodies.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/widget_info.hpp"

namespace qm::overlay::ui {

namespace {

using A = UiAction::Kind;
using theme::Icon;

std::string T(std::string_view key) { return std::string(l10n::tr(key)); }
// Fills the {key} placeholder of a translated tip with a shortcut's name.
std::string keyed(std::string_view key, std::string_view k) { return l10n::fill_placeholders(l10n::tr(key), {{"key", k}}); }

// Leaves the other fields of the action at their defaults; callers that need fx or fy set them
// afterwards.
UiAction act(A kind, uint32_t a = 0) {
    UiAction x;
    x.kind = kind;
    x.a = a;
    return x;
}

// The index is the tool number, which tools_bar also passes to tool_label and tool_key, compares
// with the selected tool and sends with SelectTool. A reordered entry would show the wrong icon
// for its tool.
constexpr std::array<Icon, 17> kToolIcons = {Icon::Select,   Icon::Arrow,    Icon::Line,      Icon::Rect,    Icon::Ellipse,
                                             Icon::Pen,      Icon::Highlighter, Icon::Text,   Icon::Step,    Icon::Blur,
                                             Icon::Pixelate, Icon::Redact,   Icon::Magnifier, Icon::Callout, Icon::Spotlight,
                                             Icon::Measure,  Icon::SelectText};

// Turns a press on the grip into DragToolbar actions whose `a` is the phase: 0 start, 1 move, 2
// release, 3 double click. The interface is rebuilt every frame, so the previous frame's pressed
// state is kept in the context's memory and compared with the present one. `held` affects only the
// brightness and the cursor.
void grip(gui::Ui& ui, const Palette& pal, bool held, std::vector<UiAction>& actions) {
    gui::Context& ctx = ui.ctx();
    gui::Response r = ui.allocate_exact({14, 34}, gui::Sense::Click);
    const gui::Id was_id = gui::make_id(r.id, "held");
    const bool was = ctx.memory().get_or<bool>(was_id, false);
    // Stored after the old value was read; the other way round `was` would equal the present state
    // and neither start nor release would be seen.
    ctx.memory().insert(was_id, r.pressed);
    // True from the second pressed frame on; the first one is the start of the drag.
    const bool dragging = r.pressed && was;
    const float f = (r.hovered || dragging || held) ? 0.75f : 0.4f;
    if (r.hovered || dragging || held) ctx.set_cursor(gui::CursorIcon::Move);
    const PtF c = gui::centre(r.rect);
    gui::Painter p = ui.painter();
    for (float dx : {-2.5f, 2.5f})
        for (float dy : {-5.0f, 0.0f, 5.0f}) p.circle_filled({c.x + dx, c.y + dy}, 1.25f, pal.text.scaled(f));
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui marks an unavailable mouse with an invalid position, which must not be sent as a place
    // to move the bar to.
    const bool known = ImGui::IsMousePosValid(&io.MousePos);
    const auto drag = [&](uint32_t phase) {
        UiAction a = act(A::DragToolbar, phase);
        a.fx = io.MousePos.x;
        a.fy = io.MousePos.y;
        actions.push_back(a);
    };
    // The double click is tested first, so its frame sends phase 3 and not a new start.
    if (r.double_clicked) actions.push_back(act(A::DragToolbar, 3));
    else if (r.pressed && !was && known) drag(0);
    else if (dragging && known) drag(1);
    // The release carries no position and does not depend on `known`, so a drag also ends when the
    // mouse position is unavailable.
    if (!r.pressed && was) actions.push_back(act(A::DragToolbar, 2));
    a11y::widget_info(ctx, r, gui::Role::Button, T("overlay.tip.grip"), std::nullopt);
    if (!dragging) gui::on_hover_text(r, T("overlay.tip.grip"));
}

// One of the two highlighter styles: a wavy stroke for freehand, a bar with a line through it for
// the box. Both icons are drawn here from the button's rectangle instead of coming from the icon
// set.
void highlighter_button(gui::Ui& ui, const Palette& pal, bool box, bool selected, std::vector<UiAction>& actions) {
    gui::Context& ctx = ui.ctx();
    const std::string tip = T(box ? "overlay.tip.highlight_box" : "overlay.tip.highlight_freehand");
    auto [r, t] = theme::hit_area(ui, 30, 30, tip, selected);
    const auto [dark, accent] = theme::current(ctx);
    gui::Painter p = ui.painter();
    if (selected) {
        // Hovering strengthens the fill: alpha 56 at t = 0, 68 at 0.5 and 80 at 1.
        p.rect_filled(r.rect, 6, accent_at(accent, uint8_t(56 + int(std::floor(24 * t)))));
        p.rect_stroke(r.rect, 6, {1, accent_at(accent, 140), gui::StrokeKind::Inside});
    } else {
        p.rect_filled(r.rect, 6, hover_fill(dark, t, r.pressed && r.enabled));
    }
    const Color ic = selected ? theme::readable_accent(accent, dark) : pal.text;
    const RectF in = gui::expand(r.rect, -7);
    const float cy = gui::centre(r.rect).y;
    if (!box) {
        std::vector<PtF> pts;
        // Thirteen points 30 degrees apart cover 0 to 360, one full wave across the icon. Screen y
        // grows downwards, so the wave dips first.
        for (int k = 0; k <= 12; ++k)
            pts.push_back({in.x + in.w * float(k) / 12, cy + 0.22f * in.h * std::sin(float(k) * 30.0f * 3.14159265f / 180)});
        p.polyline(pts, false, {0.42f * in.h, ic.scaled(0.55f)});
    } else {
        p.rect_filled({in.x, cy - 0.31f * in.h, in.w, 0.62f * in.h}, 2, ic.scaled(0.55f));
        p.line({in.x + 2.5f, cy}, {in.x + in.w - 2.5f, cy}, {1.4f, ic});
    }
    gui::on_hover_text(r, tip);
    // Sends the wanted style, not a toggle, so clicking the selected button again changes nothing
    // in the request.
    if (r.clicked && r.enabled) actions.push_back(act(A::HighlighterBox, box ? 1 : 0));
}

}  // namespace

// Lays out the bar from left to right and appends an action for each click; the state `s` is only
// read. The rectangles of the colour and width buttons are written on every call, clicked or not,
// so they follow the bar when it moves.
void tools_bar(gui::Ui& ui, const Palette& pal, bool held, std::vector<UiAction>& actions, const panels::ToolbarState& s,
               RectF& colour_button, bool dark, RectF& width_button) {
    gui::Context& ctx = ui.ctx();
    ui.spacing().item_spacing = {2, 0};
    grip(ui, pal, held, actions);
    for (uint8_t t = 0; t < 17; ++t) {
        // Tool 9 is Blur: the separator sets the nine tools from Select to Step apart from the
        // rest.
        if (t == 9) toolbar_separator(ui, pal);
        const std::string tip = fmt::format("{} ({})", tool_label(t), tool_key(t));
        if (theme::tool_button(ui, kToolIcons[t], tip, s.tool == t).clicked) actions.push_back(act(A::SelectTool, t));
    }
    toolbar_separator(ui, pal);

    const std::string hex = panels::hex_rgb(s.colour);
    auto [crect, cr] = theme::small_icon_button(ui, 34, 34, l10n::fill_placeholders(l10n::tr("overlay.a11y.color"), {{"hex", hex}}),
                                                std::nullopt);
    colour_button = crect;
    {
        gui::Painter p = ui.painter();
        const PtF c = gui::centre(crect);
        // The swatch is painted with alpha 255, whatever alpha the chosen colour has.
        p.circle_filled(c, 9, Color{s.colour[0], s.colour[1], s.colour[2], 255});
        p.circle_stroke(c, 9, {1, pal.divider});
        p.circle_stroke(c, 11.75f, {1.5f, pal.text});
    }
    gui::on_hover_text(cr, T("overlay.color"));
    // The number names the panel: 0 colour, 1 stroke width, 2 the more menu of actions_bar.
    if (cr.clicked && cr.enabled) actions.push_back(act(A::TogglePanel, 0));

    if (theme::tool_button(ui, Icon::Eyedropper, keyed("overlay.tip.eyedropper", "I"), s.eyedropper).clicked)
        actions.push_back(act(A::ToggleEyedropper));

    // The same number goes into the accessible label and the visible text, so the two agree.
    const int32_t n = panels::width_number(s.width);
    auto [wr, wt] = theme::hit_area(ui, 46, 34, l10n::fill_placeholders(l10n::tr("overlay.a11y.stroke_width"), {{"n", n}}), std::nullopt);
    {
        gui::Painter p = ui.painter();
        p.rect_filled(wr.rect, 6, hover_fill(dark, wt, wr.pressed && wr.enabled));
        const std::string label = l10n::fill_placeholders(l10n::tr("overlay.px"), {{"n", n}});
        const gui::TextLayout tl = ui.layout_text(label, gui::kProportional, 12);
        const PtF c = gui::centre(wr.rect);
        gui::paint_text(p, {c.x - tl.size.x / 2, c.y - tl.size.y / 2}, tl, pal.text);
    }
    gui::on_hover_text(wr, T("overlay.stroke_width"));
    width_button = wr.rect;
    if (wr.clicked && wr.enabled) actions.push_back(act(A::TogglePanel, 1));

    // An empty optional hides both style buttons. With a value, exactly one is selected: false
    // marks freehand, true the box.
    if (s.highlighter_box) {
        toolbar_separator(ui, pal);
        highlighter_button(ui, pal, false, !*s.highlighter_box, actions);
        highlighter_button(ui, pal, true, *s.highlighter_box, actions);
    }
    (void)ctx;
}

// The number sent with Finish says how to end: 0 copy, 1 save as, 2 save, 3 save a copy, 4 pin, 5
// copy the text. Optional fields of the state decide whether a button exists, and their value how
// it looks. `more_button` is written only when the more button is shown; otherwise the caller's
// value stays.
void actions_bar(gui::Ui& ui, const panels::ActionsBarState& s, std::vector<UiAction>& actions, RectF& more_button) {
    gui::Context& ctx = ui.ctx();
    ui.spacing().item_spacing = {2, 0};
    if (s.add_regions && theme::tool_button(ui, Icon::AddRegions, T("overlay.tip.add_regions"), *s.add_regions).clicked)
        actions.push_back(act(A::ToggleAddRegions));
    // Without OCR this button remains clickable and only its tip changes, unlike the copy text
    // button below.
    const std::string redact_tip = s.ocr_available ? keyed("overlay.redact.tip", "Ctrl+R") : T("overlay.redact.no_ocr");
    if (theme::tool_button(ui, Icon::Shield, redact_tip, s.smart_redact_open).clicked) actions.push_back(act(A::StartSmartRedact));
    if (theme::tool_button(ui, Icon::Scan, keyed("overlay.tip.scan", "Q"), s.scan_open).clicked) actions.push_back(act(A::Scan));
    const std::string beautify_tip = keyed(s.beautify_on ? "overlay.tip.beautify_on" : "overlay.tip.beautify", "F");
    if (theme::tool_button(ui, Icon::Beautify, beautify_tip, s.beautify_on || s.beautify_panel_open).clicked)
        actions.push_back(act(A::ToggleBeautify));
    {
        // A child of the button's width limits disable() to this one button; absorb() then brings
        // the child's space back into the bar, so the next button follows it.
        gui::Ui scope = ui.child({ui.cursor().x, ui.max_rect().y, 34, ui.max_rect().h}, gui::Layout::left_to_right());
        if (!s.ocr_available) scope.disable();
        const std::string tip = s.ocr_available ? keyed("overlay.tip.copy_text", "Ctrl+T") : T("overlay.tip.copy_text_no_ocr");
        const gui::Response r = theme::tool_button(scope, Icon::CopyText, tip, false);
        // Shows the tip of the disabled button by testing the mouse against its rectangle.
        // IsWindowHovered keeps it away while another window covers the bar.
        if (!r.enabled && ImGui::IsMouseHoveringRect({r.rect.x, r.rect.y}, {r.rect.x + r.rect.w, r.rect.y + r.rect.h}) &&
            ImGui::IsWindowHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(tip.c_str());
            ImGui::EndTooltip();
        }
        if (r.clicked && r.enabled) actions.push_back(act(A::Finish, 5));
        ui.absorb(scope);
    }
    if (theme::tool_button(ui, Icon::Pin, keyed("overlay.tip.pin", "Ctrl+P"), false).clicked) actions.push_back(act(A::Finish, 4));
    // A history item can be saved in place (2), as a copy (3) or under a chosen name (1).
    // Otherwise the Save icon itself stands for save as, and the shortcut in its tip is Ctrl+S
    // instead of Ctrl+Shift+S.
    if (s.editing_history_item) {
        if (theme::tool_button(ui, Icon::Save, keyed("overlay.tip.save", "Ctrl+S"), false).clicked) actions.push_back(act(A::Finish, 2));
        if (theme::tool_button(ui, Icon::SaveCopy, T("overlay.tip.save_copy"), false).clicked) actions.push_back(act(A::Finish, 3));
        if (theme::tool_button(ui, Icon::SaveAs, keyed("overlay.tip.save_as", "Ctrl+Shift+S"), false).clicked)
            actions.push_back(act(A::Finish, 1));
    } else if (theme::tool_button(ui, Icon::Save, keyed("overlay.tip.save_as", "Ctrl+S"), false).clicked) {
        actions.push_back(act(A::Finish, 1));
    }
    // Absent hides the button; true or false only picks the tip.
    if (s.edit_in_window &&
        theme::tool_button(ui, Icon::EditWindow, T(*s.edit_in_window ? "overlay.tip.edit_window_enter" : "overlay.tip.edit_window"), false)
            .clicked)
        actions.push_back(act(A::OpenInEditor));
    if (s.more_available) {
        const gui::Response r = theme::tool_button(ui, Icon::More, T("overlay.tip.more"), s.more_open);
        more_button = r.rect;
        if (r.clicked) actions.push_back(act(A::TogglePanel, 2));
    }
    if (theme::tool_button(ui, Icon::Close, T("overlay.tip.cancel"), false).clicked) actions.push_back(act(A::Close));
    ui.add_space(4);
    const gui::Response copy = theme::button(ui, T("overlay.action.copy"), theme::ButtonStyle::primary(ctx));
    // The optional is tested before it is read; an absent value gets the same tip as false.
    gui::on_hover_text(copy, T(s.edit_in_window && *s.edit_in_window ? "overlay.tip.copy_ctrl_c" : "overlay.tip.copy"));
    if (copy.clicked && copy.enabled) actions.push_back(act(A::Finish, 0));
}

// The last value is the purpose that more_menu sends with UseAreaFor: 1 scrolling, 2 recording.
// The labels are translated on every call, so they should not be kept across a language change.
std::vector<MoreEntry> more_entries() {
    return {{T("overlay.action.scroll_area"), Icon::ChevronsDown, 1}, {T("overlay.action.record_area"), Icon::Record, 2}};
}

// The label starts 36 points from the left in more_menu, so 52 leaves 16 to its right. A widest
// label of 100.3 gives 152.3, rounded up to 153. Font and size must match those of more_menu, or
// the labels will not fit. Without a font, or without entries, the result is 52.
float more_menu_width(gui::Context& ctx, const std::vector<MoreEntry>& entries) {
    float w = 0;
    ImFont* font = ctx.font(gui::kProportional, 13);
    for (const MoreEntry& e : entries)
        if (font) w = std::max(w, font->CalcTextSizeA(13, FLT_MAX, 0, e.label.data(), e.label.data() + e.label.size()).x);
    return std::ceil(52 + w);
}

// `width` is meant to be the more_menu_width of the same entries: the rows take it as it is, and
// the labels are neither wrapped nor shortened to fit.
void more_menu(gui::Ui& ui, const std::vector<MoreEntry>& entries, float width, const Palette& pal, std::vector<UiAction>& actions) {
    gui::Context& ctx = ui.ctx();
    const bool dark = theme::current(ctx).first;
    ui.spacing().item_spacing = {0, 2};
    for (const MoreEntry& e : entries) {
        auto [r, t] = theme::hit_area(ui, width, 32, e.label, std::nullopt);
        gui::Painter p = ui.painter();
        p.rect_filled(r.rect, 6, hover_fill(dark, t, r.pressed && r.enabled));
        const float cy = gui::centre(r.rect).y;
        theme::paint_icon(p, {r.rect.x + 10, cy - 8, 16, 16}, e.icon, pal.text);
        ctx.note_text(e.label);
        const gui::TextLayout tl = ui.layout_text(e.label, gui::kProportional, 13);
        gui::paint_text(p, {r.rect.x + 36, cy - tl.size.y / 2}, tl, pal.text);
        if (r.clicked && r.enabled) actions.push_back(act(A::UseAreaFor, e.purpose));
    }
}

// One dot button per preset width. The action carries the width in fx, because `a` is an integer.
void width_panel(gui::Ui& ui, float current, Color accent, const Palette& pal, std::vector<UiAction>& actions) {
    const bool dark = theme::current(ui.ctx()).first;
    ui.spacing().item_spacing = {2, 0};
    for (float w : panels::kWidths) {
        // The whole number is for the labels only; a fraction is lost here but not in the action.
        const int n = int(w);
        const bool selected = panels::width_selected(w, current);
        auto [rect, r] = theme::small_icon_button(ui, 34, 34, l10n::fill_placeholders(l10n::tr("overlay.a11y.stroke_width"), {{"n", n}}),
                                                  selected);
        gui::Painter p = ui.painter();
        if (selected) p.rect_filled(rect, 6, accent_at(accent, 56));
        p.circle_filled(gui::centre(rect), panels::width_dot_radius(w), selected ? theme::readable_accent(accent, dark) : pal.text);
        gui::on_hover_text(r, l10n::fill_placeholders(l10n::tr("overlay.px"), {{"n", n}}));
        if (r.clicked && r.enabled) {
            UiAction a = act(A::StrokeWidth);
            a.fx = w;
            actions.push_back(a);
        }
    }
}

// ---- Hint bar ----

void key_hint(gui::Ui& ui, const panels::KeyHint& h, const Palette& pal, float f) {
    // The busy marker is a key value that stands for the animated logo, so it must never be
    // printed as text.
    const bool busy = h.key == panels::kBusyMarker;
    // The row's width is unknown until its texts are laid out, so the child starts with 2000
    // points of room.
    gui::Ui row = ui.child({ui.cursor().x, ui.max_rect().y, 2000, ui.max_rect().h}, gui::Layout::left_to_right());
    row.spacing().item_spacing.x = busy ? 6 : 4;
    if (busy) logo_anim::logo_button(row, 15);
    else text(row, h.key, theme::kSemiboldFamily, 12, pal.text.scaled(f));
    text(row, h.text, gui::kProportional, 12, pal.text_secondary.scaled(f));
    ui.absorb(row);
}

// The chip's index is the mode number: labels, tips, `current` and the ModeBar action all use it,
// so `tips` needs an entry for each of the first six chips, and for the seventh when it is
// enabled.
void mode_chips(gui::Ui& ui, const panels::ModeBarState& s, const Palette& pal, Color accent, std::vector<UiAction>& actions) {
    static constexpr std::array<std::string_view, 7> labels = {"overlay.mode.region",    "overlay.mode.window", "overlay.mode.fullscreen",
                                                               "overlay.mode.scrolling", "overlay.mode.record", "overlay.mode.gif",
                                                               "overlay.mode.copy_text"};
    ui.spacing().item_spacing = {2, 0};
    for (uint8_t e = 0; e < 7; ++e) {
        // Only the last chip, copy text, can be disabled; its tip then gives the reason.
        const bool enabled = e != 6 || s.copy_text_enabled;
        const bool selected = e == s.current;
        const std::string tip = enabled ? s.tips[e] : T("overlay.tip.copy_text_no_ocr");
        const gui::Response r = mode_chip(ui, T(labels[e]), tip, selected, enabled, pal, accent);
        // The disabled chip's tip is shown by hand, as for the copy text button of the actions
        // bar.
        if (!enabled && ImGui::IsMouseHoveringRect({r.rect.x, r.rect.y}, {r.rect.x + r.rect.w, r.rect.y + r.rect.h}) &&
            ImGui::IsWindowHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(tip.c_str());
            ImGui::EndTooltip();
        }
        // Clicking the mode that is already current sends nothing.
        if (r.clicked && r.enabled && !selected) actions.push_back(act(A::ModeBar, e));
    }
}

// Mode chips come first, then the status, then the key hints; the first two are left out when
// absent. `fade` is passed to the hints alone, so the chips and the status keep their full
// strength.
void hint_row(gui::Ui& ui, Color accent, const std::optional<panels::ModeBarState>& mb, const Palette& pal,
              std::vector<UiAction>& actions, const std::optional<std::string>& status, const std::vector<panels::KeyHint>& hints,
              float fade) {
    const bool dark = theme::current(ui.ctx()).first;
    const Color r = theme::readable_accent(accent, dark);
    ui.spacing().item_spacing = {14, 0};
    if (mb) {
        const RectF at{ui.cursor().x, ui.max_rect().y, 2000, ui.max_rect().h};
        gui::Ui group = ui.child(at, gui::Layout::left_to_right());
        ImDrawList* list = ImGui::GetWindowDrawList();
        // The frame behind the chips needs their size, which is known only after they are drawn.
        // Chips therefore go to channel 1 and the frame to channel 0, which Merge puts underneath.
        ImDrawListSplitter split;
        split.Split(list, 2);
        split.SetCurrentChannel(list, 1);
        // Starts 2 points in, so that the frame, 2 points larger on each side, begins at the row's
        // cursor: chips from 2 to 102 get a frame from 0 to 104.
        gui::Ui chips = group.child({at.x + 2, at.y, 2000, at.h}, gui::Layout::left_to_right());
        mode_chips(chips, *mb, pal, accent, actions);
        split.SetCurrentChannel(list, 0);
        const RectF used = chips.min_rect();
        const RectF frame{used.x - 2, used.y - 2, used.w + 4, used.h + 4};
        ui.painter().rect_filled(frame, 6, dark ? theme::white_alpha(11) : theme::black_alpha(8));
        // Must come before the status and hints, which are drawn into the ordinary list again.
        split.Merge(list);
        // The children are not absorbed, so the frame's space is claimed here; without it the
        // status and hints would be painted over the chips.
        ui.allocate_space({frame.w, frame.h});
    }
    if (status) text(ui, *status, theme::kSemiboldFamily, 12, r);
    for (const panels::KeyHint& h : hints) key_hint(ui, h, pal, fade);
}

}  // namespace qm::overlay::ui
