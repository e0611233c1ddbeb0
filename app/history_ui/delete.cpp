// The delete confirmation: a modal over the window that asks before a capture goes to the Trash.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"

namespace qm::history_ui {

// Runs in every frame. pending_delete is the state: while it holds an id the modal is kept open
// and keyboard() ignores the window's own keys. Cancelling only clears it; confirming also queues
// the command and removes the item from the window's list without waiting for a reload.
void confirm_delete(HistoryWindow& w, gui::Context& ctx, const theme::Palette& pal, Color accent,
                    std::vector<ShellCommand>& outbox, Clock::time_point now) {
    // Taken before the early returns, so the flag lasts one frame whatever happens below.
    const bool opened_now = std::exchange(w.delete_opened_now, false);
    constexpr const char* kModal = "hist_delete_modal";
    if (!w.pending_delete) return;
    auto it = std::find_if(w.items.begin(), w.items.end(), [&](const HistoryItem& i) { return i.id == *w.pending_delete; });
    // The item can leave the list while the question is open, for example through a reload. The
    // modal then closes without a command; ImGui closes the current popup only from inside it,
    // hence the begin and end.
    if (it == w.items.end()) {
        w.pending_delete.reset();
        if (ImGui::IsPopupOpen(kModal)) {
            if (ImGui::BeginPopupModal(kModal, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        return;
    }
    // A copy, because the fields are read again after the erase below. A reference would then name
    // the item that moved into the gap, and the wrong counts would drop.
    const HistoryItem item = *it;
    const gui::InputFrame& in = ctx.input();
    // Opening depends on pending_delete alone, so the popup comes back if ImGui closed it while
    // the question is still unanswered.
    if (!ImGui::IsPopupOpen(kModal)) ImGui::OpenPopup(kModal);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, pal.surface.to_imgui());
    ImGui::PushStyleColor(ImGuiCol_Border, pal.divider.to_imgui());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 20));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's own centre on the viewport's: (640, 410) for 1280 by 820. It
    // is set in each frame, so the modal stays centred when either size changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    bool cancel = false, confirm = false;
    if (ImGui::BeginPopupModal(kModal, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove)) {
        gui::modal_backdrop_whole();
        // A new popup measures itself in its first frame and shows from the second.
        if (ImGui::IsWindowAppearing()) ctx.request_repaint(gui::RepaintCause::here("delete confirmation"));
        gui::Ui col = gui::Ui::window_content(ctx, gui::Layout::top_down());
        col.set_width(360);
        col.spacing().item_spacing.y = 0;
        col.label(col.layout_text(l10n::tr("history.delete.title"), theme::kSemiboldFamily, 15), pal.text);
        col.add_space(4);
        col.label(col.layout_text_elided(item_title(item), gui::kProportional, 12, 360), pal.text_secondary);
        col.add_space(2);
        col.label(col.layout_text(l10n::tr(item.starred ? "history.delete.body_starred" : "history.delete.body"),
                                  gui::kProportional, 12, 360),
                  pal.text_tertiary);
        col.add_space(14);
        const float gap = ctx.style().spacing.item_spacing.x;
        const RectF row = col.allocate_space({360, 34});
        // Two buttons of 170 leave 20 of the row's 360 points, so a wider gap would push the
        // second one past its end.
        const RectF cancel_rect{row.x, row.y, 170, 34}, ok_rect{row.x + 170 + gap, row.y, 170, 34};
        const gui::Response c = ui_common::action_button(col, "del_cancel", cancel_rect, l10n::tr("history.delete.cancel"),
                                                         ui_common::ActionLook::plain, true, pal, accent);
        const gui::Response o = ui_common::action_button(col, "del_ok", ok_rect, l10n::tr("history.delete.confirm"),
                                                         ui_common::ActionLook::danger, true, pal, accent);
        ImGui::Dummy(ImVec2(0, 0));
        if (opened_now) {
            // No button takes the keyboard focus on its own: Enter confirms until one is chosen.
            ImGuiContext& g = *GImGui;
            g.NavInitRequest = false;
            g.NavInitResultId = 0;
            g.NavId = 0;
        }
        // Read between begin and end, where the current window is the modal. A press exactly on
        // its edge counts as inside.
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        bool outside_click = false;
        for (const auto& e : in.events) {
            if (e.kind == gui::InputEvent::Kind::PointerButton && e.pressed && e.button == gui::PointerButton::Primary &&
                (e.pos.x < wp.x || e.pos.y < wp.y || e.pos.x > wp.x + ws.x || e.pos.y > wp.y + ws.y))
                outside_click = true;
        }
        // Enter belongs to a focused button, which answers through its own click. Without this
        // test, Enter on Cancel could confirm in a frame where that click is not reported.
        const bool focus_on_button = c.has_focus || o.has_focus;
        // Cancel is tested first, so it wins over a confirmation in the same frame and the capture
        // is kept. Escape counts only while this modal is the topmost one.
        if (c.clicked) cancel = true;
        // Only a new press of Enter confirms: the repeats of the Enter held on a Delete button
        // that opened this confirmation would answer it before the question was seen.
        else if (o.clicked || (in.key_pressed(gui::Key::Enter, {}, gui::Repeats::Ignore) && !opened_now && !focus_on_button))
            confirm = true;
        else if (outside_click || (in.key_pressed(gui::Key::Escape) && ImGui::GetTopMostPopupModal() == ImGui::GetCurrentWindow()))
            cancel = true;
        if (cancel || confirm) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    if (cancel) w.pending_delete.reset();
    if (!confirm) return;
    w.pending_delete.reset();
    outbox.emplace_back(cmd::DeleteItem{item.id});
    // The position is taken before the erase because the next selection is derived from it.
    const std::size_t p = std::size_t(std::find_if(w.items.begin(), w.items.end(),
                                                   [&](const HistoryItem& i) { return i.id == item.id; }) -
                                      w.items.begin());
    w.items.erase(w.items.begin() + std::ptrdiff_t(p));
    // The counts follow the deletion at once and stop at 0, since they may already be out of step
    // with the list until the reload.
    w.stats.total = std::max<int64_t>(w.stats.total - 1, 0);
    if (item.starred) w.stats.starred = std::max<int64_t>(w.stats.starred - 1, 0);
    if (is_recording(item)) w.stats.recordings = std::max<int64_t>(w.stats.recordings - 1, 0);
    // Selects the item that moved into the gap, or the new last one. Of 7 items, deleting index 4
    // selects index 4 again; deleting index 6 gives min(6, 5) = 5. The empty list is handled first
    // because size() - 1 would wrap around.
    if (w.items.empty()) w.selected.reset();
    else w.selected = w.items[std::min(p, w.items.size() - 1)].id;
    ++w.edits;
    // Replaces a reload that a star had scheduled, so the two changes share one.
    w.reload_at = now + std::chrono::milliseconds(500);
}

}  // namespace qm::history_ui
