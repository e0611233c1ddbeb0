// The first half of the body pass: the content panel, the sidebar (fixed entries, source apps,
// retention box, settings link) and the header row (search box, date menu, open-folder button).
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/gui/text_edit.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"

namespace qm::history_ui {
namespace {

// Lays out and paints the panel behind the list, the left column and the header row at positions
// computed from the body rectangle, handling each control's input as it is drawn. Clicks and picks
// go into out.requests for the caller to act on; the navigation and date filters are only read
// here. The column is filled from both ends, fixed entries from the top and the retention box from
// the bottom, and the app list gets what remains between them. Later shapes cover earlier ones, so
// backgrounds are painted before the text and icons on them.
struct Tints {
    Color selected, hovered, retention_hover, retention_pressed;
};
// Translucent white lightens a dark background and translucent black darkens a light one, so the
// two sets differ in colour as well as strength.
Tints tints(bool dark) {
    if (dark) return {theme::white_alpha(18), theme::white_alpha(10), theme::white_alpha(15), theme::white_alpha(26)};
    return {theme::black_alpha(14), theme::black_alpha(8), theme::black_alpha(11), theme::black_alpha(22)};
}

// One row of the sidebar: a fixed entry or a source app.
bool nav_row_at(gui::Ui& ui, RectF row, gui::Id id, std::string_view label, uint64_t count, bool selected,
                float label_limit, const FrameInputs& in) {
    const theme::Palette& pal = *in.palette;
    const Tints t = tints(in.dark);
    // Input is read before anything is painted, because the background under the text depends on
    // whether the row is hovered.
    gui::Response r = ui.interact(row, id, gui::Sense::Click);
    gui::Painter p = ui.painter();
    // Selection wins over hover, so the current row looks the same under the pointer.
    if (selected) {
        p.rect_filled(row, 6, t.selected);
        // The accent bar is 16 high and centred: in a row 34 high at y = 100 it runs from 109 to
        // 125.
        p.rect_filled({row.x + 2, row.y + row.h / 2 - 8, 3, 16}, 2, in.accent);
    } else if (r.hovered) {
        p.rect_filled(row, 6, t.hovered);
    }
    // The limit keeps the label clear of the count. In a fixed row, 12 + 144 ends at 156 of 216,
    // which leaves 50 points for the number before its right margin of 10; the app rows, with 138
    // of 210, leave the same 50.
    const gui::TextLayout text = ui.layout_text_elided(label, gui::kProportional, 13, label_limit);
    gui::paint_text(p, {row.x + 12, row.y + (row.h - text.size.y) / 2}, text, pal.text);
    const gui::TextLayout num = ui.layout_text(ui_common::format_count(count), gui::kProportional, 13);
    gui::paint_text(p, {row.x + row.w - 10 - num.size.x, row.y + (row.h - num.size.y) / 2}, num, pal.text_tertiary);
    // Accessibility gets the full label, even where the painted one is shortened.
    a11y::widget_info(ui.ctx(), r, gui::Role::ListItem, label, selected);
    theme::hand_cursor(ui.ctx(), r.hovered);
    return r.clicked;
}

}  // namespace

// Measures without painting. The result fits only text later drawn with the same family and size.
float text_width(gui::Ui& ui, std::string_view text, std::string_view family, float size) {
    return ui.layout_text(text, family, size).size.x;
}

// Moves top on by 36, the row's 34 plus a gap of 2, whether or not it was clicked, so successive
// calls stack. id_source is kept apart from the label so that the id does not change with the
// translation.
bool nav_row(gui::Ui& ui, float left, float& top, std::string_view label, uint64_t count, bool selected,
             std::string_view id_source, const FrameInputs& in) {
    const RectF row{left + 12, top, 216, 34};
    top += 36;
    return nav_row_at(ui, row, ui.make_id("hist_nav", id_source), label, count, selected, 144, in);
}

// Places an ImGui input over rect and fills a Response by hand from the item's state. Fields such
// as clicked keep their defaults, so callers must go by changed, has_focus and hovered.
gui::Response search_field(gui::Ui& ui, RectF rect, std::string& input, bool focus) {
    gui::Context& ctx = ui.ctx();
    const gui::Id id = ui.make_id("hist_search");
    ImFont* font = ctx.font(gui::kProportional, 14);
    ImGui::PushFont(font);
    const float fh = ImGui::GetFontSize();
    // The frame is transparent in all three states because the caller has already painted the box;
    // a fill here would cover it.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    // Centres the text vertically: a font size of 14 in a height of 36 gives 11 above and below.
    // The lower bound of 0 avoids negative padding when the font is taller than the rectangle.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, (rect.h - fh) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::SetCursorScreenPos(ImVec2(rect.x, rect.y));
    ImGui::SetNextItemWidth(rect.w);
    // Focuses the next widget submitted, so it has to come before the input.
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::PushID(int(gui::imgui_id(id)));
    const std::string hint(l10n::tr("history.search.hint"));
    const bool changed = gui::input_text("##search", hint.c_str(), input);
    ImGui::PopID();
    gui::Response r;
    r.id = id;
    r.rect = rect;
    r.changed = changed;
    // This and the hover query refer to the last item submitted, so no other ImGui item may come
    // between them and the input.
    r.has_focus = ImGui::IsItemActive();
    r.hovered = ImGui::IsItemHovered();
    // The counts must match the pushes above, two style variables and three colours, or the styles
    // leak into what is drawn next.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    // The node can be null, and then there is nothing to fill in. The label is left empty, with
    // the hint given as the placeholder instead.
    if (gui::A11yNode* node = ctx.widget_info(id, gui::Role::TextEdit, "", rect)) {
        node->placeholder = hint;
        node->state.focused = r.has_focus;
    }
    a11y::copy_node_text(ctx, id);
    return r;
}

void sidebar_and_header(gui::Ui& ui, RectF body, HistoryWindow& w, const FrameInputs& in, FrameOutputs& out) {
    const theme::Palette& pal = *in.palette;
    const Tints t = tints(in.dark);
    const float x0 = body.x, y0 = body.y, x1 = body.x + body.w, y1 = body.y + body.h;
    gui::Painter p = ui.painter();
    NavListRequests& rq = out.requests;

    // 1. Content panel.
    const RectF panel{x0 + 240, y0 + 8, x1 - x0 - 240, y1 - y0 - 8};
    // Drawn straight on the draw list to round the top left corner alone; the right and bottom
    // edges coincide with the body's.
    p.list()->AddRectFilled(ImVec2(panel.x, panel.y), ImVec2(x1, y1), pal.panel_bg.to_imgui(), 8,
                            ImDrawFlags_RoundCornersTopLeft);
    // Falls back to 1 when the backend reports no positive scale.
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1;
    ui_common::paint_pane_border(p, panel, pal.divider, ppp);

    // 2-3. Fixed entries.
    float top = y0 + 16;
    struct Entry {
        const char* key;
        int64_t count;
        HistoryNav nav;
    } entries[] = {{"history.nav.all", w.stats.total, HistoryNav::all()},
                   {"history.nav.starred", w.stats.starred, HistoryNav::starred()},
                   {"history.nav.recordings", w.stats.recordings, HistoryNav::recordings()}};
    // A negative count is raised to 0 before the cast, since -1 as uint64_t would show as
    // 18446744073709551615.
    for (const Entry& e : entries) {
        if (nav_row(ui, x0, top, l10n::tr(e.key), uint64_t(std::max<int64_t>(e.count, 0)), w.nav == e.nav, e.key, in))
            rq.nav_to = e.nav;
    }
    // 4. Facet heading.
    top += 14;
    // Only the heading depends on there being apps; top moves on either way. After three rows and
    // both gaps it stands at y0 + 16 + 108 + 14 + 24 = y0 + 162, where the app list starts.
    if (!w.facets.empty()) {
        const gui::TextLayout h = ui.layout_text(l10n::tr("history.nav.source_app"), gui::kProportional, 12);
        gui::paint_text(p, {x0 + 22, top}, h, pal.text_tertiary);
    }
    top += 24;

    // 5. Bottom block: retention box and settings link.
    const gui::TextLayout ret = ui.layout_text(in.retention, gui::kProportional, 12, 196);
    const float h = ret.size.y;
    // Works upwards from the bottom, so taller text raises the box's top and leaves its lower edge
    // in place. With h = 15 the box runs from y1 - 84 to y1 - 53, with h = 30 from y1 - 99 to y1 -
    // 53.
    const float B = y1 - 73 - h;
    const RectF box{x0 + 12, B + 4, 216, 16 + h};
    gui::Response rr = ui.interact(box, ui.make_id("hist_retention"), gui::Sense::Click);
    // The pressed tint shows only while the pointer is still over the box.
    if (rr.hovered) p.rect_filled(box, 6, rr.pressed ? t.retention_pressed : t.retention_hover);
    gui::paint_text(p, {x0 + 22, B + 12}, ret, rr.hovered ? pal.text_secondary : pal.text_tertiary);
    gui::on_hover_text(rr, l10n::tr("history.retention.tip"));
    a11y::widget_info(ui.ctx(), rr, gui::Role::Link, in.retention, std::nullopt);
    theme::hand_cursor(ui.ctx(), rr.hovered);
    if (rr.clicked) rq.open_retention_settings = true;
    const std::string tip = l10n::fill_placeholders(l10n::tr("history.nav.settings_tip"), {{"key", "Ctrl+,"}});
    if (ui_common::sidebar_link(ui, {x0, y0 + 8, 240, y1 - y0 - 8}, theme::Icon::Settings, l10n::tr("history.nav.settings"),
                                "Ctrl+,", tip, in.dark)
            .clicked)
        rq.open_settings = true;

    // 6. Facet list.
    const float fa_bottom = std::max(top, B - 4);
    // In a low window the two ends meet and the list is left out. With a retention text 15 high it
    // appears once the body is taller than 162 + 77 + 15 = 254.
    if (fa_bottom > top && !w.facets.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(x0, top));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        // The flag is multiplied by zero, so the child gets no flags and the mouse wheel scrolls
        // it.
        if (ImGui::BeginChild("hist_apps", ImVec2(240, fa_bottom - top), false, ImGuiWindowFlags_NoScrollWithMouse * 0)) {
            gui::Ui list = gui::Ui::window_content(ui.ctx());
            // Inside the child the cursor position already includes the scroll offset, so rows
            // placed from it move as the list scrolls.
            const float origin = ImGui::GetCursorScreenPos().y;
            float y = origin;
            for (const AppFacet& f : w.facets) {
                // Ends at x0 + 222, narrower than the fixed rows, leaving 18 points on the child's
                // right side, where ImGui puts the scrollbar.
                const RectF row{x0 + 12, y, 210, 34};
                const bool sel = w.nav.kind == HistoryNav::Kind::App && w.nav.app == f.app;
                // Rows out of view are neither laid out nor given an accessibility node, which
                // keeps a long list cheap. y still advances for them, so the visible rows keep
                // their places.
                if (list.is_visible(row) &&
                    nav_row_at(list, row, list.make_id("hist_app", f.app), app_label(f.app),
                               uint64_t(std::max<int64_t>(f.count, 0)), sel, 138, in))
                    rq.nav_to = HistoryNav::for_app(f.app);
                y += 36;
            }
            // The rows sit at absolute positions that ImGui does not measure. One dummy item as
            // tall as all of them, 360 points for ten apps, gives the child its scroll range.
            ImGui::SetCursorScreenPos(ImVec2(x0, origin));
            ImGui::Dummy(ImVec2(1, y - origin));
        }
        // Must be called even when BeginChild returned false, and so must the pops that follow.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
    }

    // 7. Header row.
    const float L = x0 + 262, R = x1 - 22, T = y0 + 26;
    const std::string folder_label(l10n::tr("history.open_folder"));
    const float F = std::max(text_width(ui, folder_label, theme::kSemiboldFamily, 13) + 28, 108.0f);
    const std::string date_label = date_filter_label(w.date_filter);
    const float D = std::max(text_width(ui, date_label, gui::kProportional, 13) + 32, 130.0f);
    // The search box takes what the button, the menu and two gaps of 10 leave. With x0 = 0, x1 =
    // 1280, F = 108 and D = 130, S is 1000, the menu spans 1010 to 1140 and the button 1150 to
    // 1258, which is R. In a narrow window the box stops shrinking at 80 points.
    const float S = std::max(R - F - D - 20, L + 80);

    // 8-10. Search box.
    const RectF sbox{L, T, S - L, 36};
    p.rect_filled(sbox, 6, pal.window_bg);
    p.rect_stroke(sbox, 6, gui::Stroke{1, pal.divider});
    // The text starts after the icon, which ends at L + 28, and stops at S - 34, short of the
    // clear button at S - 30. That room is kept even when the button is hidden, so the field does
    // not change width with the first character.
    gui::Response field =
        search_field(ui, {L + 38, T, std::max(S - 34, L + 39) - (L + 38), 36}, w.search_input, in.focus_search);
    w.typing = field.has_focus;
    if (field.changed) rq.search_changed = true;
    p.rect_filled({L + 3, T + 34, S - 3 - (L + 3), 2}, 1,
                  field.has_focus || !w.search_input.empty() ? in.accent : pal.divider);
    theme::paint_icon(p, {L + 12, T + 10, 16, 16}, theme::Icon::Search, pal.text_secondary);
    // Tested after the field has run, so the button appears in the same frame as the first
    // character typed.
    if (!w.search_input.empty()) {
        const RectF clear{S - 30, T + 6, 24, 24};
        gui::Response cr = ui.interact(clear, ui.make_id("hist_search_clear"), gui::Sense::Click);
        if (cr.hovered) p.rect_filled(clear, 5, t.hovered);
        theme::paint_icon(p, {clear.x + 6, clear.y + 6, 12, 12}, theme::Icon::Close, pal.text_secondary);
        gui::on_hover_text(cr, l10n::tr("history.search.clear"));
        a11y::widget_info(ui.ctx(), cr, gui::Role::Button, l10n::tr("history.search.clear"), std::nullopt);
        if (cr.clicked) {
            w.search_input.clear();
            // Emptying the string here does not set field.changed, so the request has to be raised
            // separately.
            rq.search_changed = true;
        }
    }

    // 11. Date menu.
    ImGui::SetCursorScreenPos(ImVec2(S + 10, T));
    ImGui::PushFont(ui.ctx().font(gui::kProportional, 13));
    // Padding sets the combo's height: a font size of 13 plus 11.5 above and below gives 36, level
    // with the search box and the button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (36 - ImGui::GetFontSize()) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
    ImGui::SetNextItemWidth(D);
    const gui::Id date_id = ui.make_id("hist_date");
    ImGui::PushID(int(gui::imgui_id(date_id)));
    if (ImGui::BeginCombo("##date", date_label.c_str())) {
        // Pushed once the popup is open, so these apply to its entries and not to the closed
        // combo; they are popped before EndCombo.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 7));
        // Relies on DateFilter having its values numbered 0 to 4 without gaps; a further value
        // would not be listed until this bound grows.
        for (int i = 0; i < 5; ++i) {
            const auto f = DateFilter(i);
            const std::string label = date_filter_label(f);
            // Choosing the filter already in force closes the menu without raising a request.
            if (ImGui::Selectable(label.c_str(), f == w.date_filter, 0, ImVec2(0, 34)) && f != w.date_filter)
                rq.date_to = f;
        }
        ImGui::PopStyleVar(2);
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (gui::A11yNode* node = ui.ctx().widget_info(date_id, gui::Role::ComboBox, l10n::tr("history.date.filter"),
                                                   {S + 10, T, D, 36}))
        node->state.value.reset();

    // 12. Open-folder button.
    if (ui_common::action_button(ui, "open_folder", {S + 20 + D, T, F, 36}, folder_label, ui_common::ActionLook::plain,
                                 true, pal, in.accent)
            .clicked)
        rq.open_folder = true;
}

// The order matters: by the time results() runs, w.typing and w.search_input hold this frame's
// values, and the list is painted over the content panel.
void nav_and_list(gui::Ui& ui, RectF body, HistoryWindow& w, FrameInputs& in, FrameOutputs& out) {
    sidebar_and_header(ui, body, w, in, out);
    results(ui, body, w, in, out);
}

}  // namespace qm::history_ui
