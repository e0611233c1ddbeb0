// Item actions: the tile's context menu, the action strip of the selected-item bar, and the
// dispatch of the chosen action as a shell command, a star toggle or the delete confirmation.
#include <algorithm>

#include <imgui.h>

#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/widgets.hpp"
#include "core/naming/utf8.hpp"

namespace qm::history_ui {
namespace {

// Text made only of whitespace counts as none, so an item whose ocr_text is "  " offers nothing to
// copy.
bool has_text(const HistoryItem& item) { return item.ocr_text && !utf8::trim(*item.ocr_text).empty(); }

// The added half turns the cast's truncation into rounding: 121.7 becomes 122.2 and then 122. The
// clamp comes after it, so a full channel at 255.5 stays 255 instead of overflowing the byte.
uint8_t clamp_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// The primary button's style from the accent (premultiplied).
theme::ButtonStyle accent_style(Color a, const theme::Palette& pal) {
    theme::ButtonStyle s;
    s.fill = a;
    // 86% accent mixed with 14% opaque white, where 35.7 is 0.14 * 255. A channel of 100 gives 86
    // + 35.7, stored as 122. Because the colours are premultiplied, alpha takes the same share.
    s.hover = {clamp_byte(0.86f * a.r + 35.7f), clamp_byte(0.86f * a.g + 35.7f), clamp_byte(0.86f * a.b + 35.7f),
               clamp_byte(0.86f * a.a + 35.7f)};
    // 88% accent with 12% opaque black: black adds nothing to the colour channels but 30.6 to
    // alpha, so an opaque accent stays opaque (224.4 + 30.6 = 255). The stroke below does the same
    // with 20%, hence its 51.
    s.pressed = {clamp_byte(0.88f * a.r), clamp_byte(0.88f * a.g), clamp_byte(0.88f * a.b), clamp_byte(0.88f * a.a + 30.6f)};
    s.text_color = pal.on_accent;
    s.stroke_width = 1;
    s.stroke_color = {clamp_byte(0.8f * a.r), clamp_byte(0.8f * a.g), clamp_byte(0.8f * a.b), clamp_byte(0.8f * a.a + 51)};
    s.semibold = true;
    return s;
}

}  // namespace

// Fills a popup that the caller has already begun and will end. The choice is only recorded in
// `out`; apply_item_action carries it out later in the frame.
void item_menu(const HistoryItem& item, bool ocr, FrameOutputs& out) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    ImGui::Dummy(ImVec2(200, 0));
    // The menu shows the actions in the numeric order of ItemAction, 0 to 8, so renumbering the
    // enumerators changes the menu.
    for (int a = 0; a <= 8; ++a) {
        const auto action = ItemAction(a);
        const auto reason = disabled_reason(action, item, ocr);
        const std::string label = action_label(action, item.starred, is_recording(item));
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10);
        // A disabled Selectable never reports a click, so the reason needs no second test here.
        // The 10 point indent and the 190 point row fill the 200 set by the Dummy.
        if (ImGui::Selectable(label.c_str(), false, reason ? ImGuiSelectableFlags_Disabled : 0, ImVec2(190, 34))) {
            out.action = ChosenAction{action, item.id};
            // The frame selects this id before it applies the action, so the tile whose menu was
            // used ends up selected.
            out.clicked = item.id;
            ImGui::CloseCurrentPopup();
        }
        // ImGui reports no hover on a disabled item without this flag, and the reason would never
        // show.
        if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason->c_str());
    }
    ImGui::PopStyleVar(2);
}

void action_icon(gui::Ui& ui, const HistoryItem& item, bool ocr, FrameOutputs& out, ItemAction action, theme::Icon icon,
                 bool selected) {
    const auto reason = disabled_reason(action, item, ocr);
    std::string tip = action_label(action, item.starred, is_recording(item));
    if (reason) tip += " (" + *reason + ")";
    // Disabling acts on a child scope, so one unavailable action does not disable the icons drawn
    // after it on `ui`.
    gui::Ui scope = ui.child_at_cursor(ui.layout());
    if (reason) scope.disable();
    if (theme::tool_button(scope, icon, tip, selected).clicked && !reason) out.action = ChosenAction{action, item.id};
    ui.absorb(scope);
}

void selection_actions(gui::Ui& ui, const HistoryItem& item, bool ocr, FrameOutputs& out) {
    ui.spacing().item_spacing.x = 4;
    action_icon(ui, item, ocr, out, ItemAction::Delete, theme::Icon::Delete, false);
    action_icon(ui, item, ocr, out, ItemAction::Star, item.starred ? theme::Icon::StarFilled : theme::Icon::Star, item.starred);
    action_icon(ui, item, ocr, out, ItemAction::Reveal, theme::Icon::Folder, false);
    action_icon(ui, item, ocr, out, ItemAction::CopyText, theme::Icon::CopyText, false);
    action_icon(ui, item, ocr, out, ItemAction::CopyImage, theme::Icon::Copy, false);
    action_icon(ui, item, ocr, out, ItemAction::Pin, theme::Icon::Pin, false);
    const bool rec = is_recording(item);
    const auto [dark, accent_straight] = theme::current(ui.ctx());
    // accent_style mixes premultiplied channels, so the theme's straight colour is converted
    // first.
    const Color accent = premultiplied(accent_straight);
    const std::string label(l10n::tr(rec ? "history.act.play" : "history.act.edit"));
    if (theme::button(ui, label, accent_style(accent, theme::palette(dark))).clicked)
        out.action = ChosenAction{rec ? ItemAction::Open : ItemAction::Edit, item.id};
}

// A given `selection` is applied even when no action was chosen. State that the window shows is
// changed here at once, and the lasting work goes to the shell through `outbox`.
void apply_item_action(HistoryWindow& w, std::optional<ChosenAction> chosen, std::optional<int64_t> selection, bool ocr,
                       std::vector<ShellCommand>& outbox, Clock::time_point now) {
    if (selection) w.selected = selection;
    if (!chosen || chosen->action == ItemAction::None) return;
    // The action carries an id, not a position, so it is looked up in the current list; an id no
    // longer there does nothing.
    auto it = std::find_if(w.items.begin(), w.items.end(), [&](const HistoryItem& i) { return i.id == chosen->id; });
    if (it == w.items.end()) return;
    HistoryItem& item = *it;
    const bool image = item.kind == ItemKind::Image;
    const int64_t id = item.id;
    switch (chosen->action) {
        // The kind is tested again because not every action comes from a control that checked
        // disabled_reason: Ctrl+C in keyboard() asks for CopyImage on a recording too.
        case ItemAction::Edit: if (image) outbox.emplace_back(cmd::EditItem{id}); break;
        case ItemAction::Pin: if (image) outbox.emplace_back(cmd::PinItem{id}); break;
        case ItemAction::AddToCanvas: if (image) outbox.emplace_back(cmd::AddToCanvas{id}); break;
        case ItemAction::CopyImage: if (image) outbox.emplace_back(cmd::CopyItemImage{id}); break;
        case ItemAction::CopyText:
            if (image && ocr && has_text(item)) outbox.emplace_back(cmd::CopyItemText{id});
            break;
        case ItemAction::Open: outbox.emplace_back(cmd::OpenItem{id}); break;
        case ItemAction::Reveal: outbox.emplace_back(cmd::RevealItem{id}); break;
        case ItemAction::Star:
            item.starred = !item.starred;
            if (item.starred) ++w.stats.starred;
            else w.stats.starred = std::max<int64_t>(w.stats.starred - 1, 0);
            // The command carries the new state rather than "toggle", so it matches what the
            // window already shows.
            outbox.emplace_back(cmd::StarItem{id, item.starred});
            ++w.edits;
            // Another star before the reload moves the time back: stars at 0 and 500 ms reload
            // once, at 1200 ms.
            w.reload_at = now + std::chrono::milliseconds(700);
            break;
        case ItemAction::Delete:
            w.pending_delete = id;
            // Deletes nothing yet. confirm_delete runs later in the same frame and uses this flag
            // to ignore an Enter pressed in that frame.
            w.delete_opened_now = true;
            break;
        case ItemAction::None: break;
    }
}

}  // namespace qm::history_ui
