// The Settings window's frame: sidebar, search box, page view and search view, shortcuts and
// change tracking.
#include "app/settings_ui/window.hpp"

#include <imgui.h>

#include <cstdio>

#include "app/l10n/l10n.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/widgets.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using l10n::tr;

namespace {

constexpr float kSidebar = 220;

// One row with an on/off switch, hidden when the search filters it out.
void toggle_row(gui::Ui& ui, std::string_view label_key, std::string_view desc_key, bool& value) {
    th::card(ui, tr(label_key), tr(desc_key), std::nullopt, [&](gui::Ui& cell, gui::Id label) {
        gui::Context& ctx = cell.ctx();
        const std::size_t mark = ctx.a11y_mark();
        th::toggle_switch(cell, value);
        ctx.add_labelled_by_since(mark, label);
    });
}

void group_heading(gui::Ui& ui, std::string_view text) {
    if (settings_search::search_active()) return;
    ui.add_vertical_space(14);
    const bool dark = th::current(ui.ctx()).first;
    ui.label(ui.layout_text(text, "QuillMark.Semibold", 14), th::palette(dark).text);
    ui.add_vertical_space(2);
}

}  // namespace

void page_body(gui::Ui& ui, SettingsPage page, config::Config& c) {
    switch (page) {
        case SettingsPage::General:
            toggle_row(ui, "settings.general.start_with_windows", "settings.general.start_with_windows.desc",
                       c.general.start_with_windows);
            group_heading(ui, tr("settings.general.after_capture"));
            toggle_row(ui, "settings.general.copy", "settings.general.copy.desc", c.general.copy_to_clipboard);
            toggle_row(ui, "settings.general.toast", "settings.general.toast.desc", c.general.show_toast);
            toggle_row(ui, "settings.general.sound", "settings.general.sound.desc", c.general.play_sound);
            toggle_row(ui, "settings.general.hide_capture", "settings.general.hide_capture.desc",
                       c.general.hide_from_captures);
            group_heading(ui, tr("settings.general.pins"));
            toggle_row(ui, "settings.general.pin_task_view", "settings.general.pin_task_view.desc",
                       c.pins.show_in_task_view);
            toggle_row(ui, "settings.general.pin_toolbar", "settings.general.pin_toolbar.desc",
                       c.pins.always_show_toolbar);
            break;
        case SettingsPage::Capture:
            toggle_row(ui, "settings.capture.cursor", "settings.capture.cursor.desc", c.capture.include_cursor);
            toggle_row(ui, "settings.capture.cursor_object", "settings.capture.cursor_object.desc",
                       c.capture.cursor_object);
            toggle_row(ui, "settings.capture.loupe", "settings.capture.loupe.desc", c.capture.show_loupe);
            break;
        case SettingsPage::Recording:
            toggle_row(ui, "settings.recording.system_audio", "settings.recording.system_audio.desc",
                       c.recording.system_audio);
            toggle_row(ui, "settings.recording.mic", "settings.recording.mic.desc", c.recording.microphone);
            toggle_row(ui, "settings.recording.webcam", "settings.recording.webcam.desc", c.recording.webcam);
            toggle_row(ui, "settings.recording.clicks", "settings.recording.clicks.desc", c.recording.show_clicks);
            toggle_row(ui, "settings.recording.keys", "settings.recording.keys.desc", c.recording.show_keys);
            break;
        case SettingsPage::History:
            toggle_row(ui, "settings.history.ocr", "settings.history.ocr.desc", c.history.ocr_index);
            toggle_row(ui, "settings.history.originals", "settings.history.originals.desc", c.history.keep_editable);
            break;
        case SettingsPage::Privacy:
            toggle_row(ui, "settings.privacy.updates", "settings.privacy.updates.desc", c.privacy.check_for_updates);
            toggle_row(ui, "settings.privacy.clipboard_history", "settings.privacy.clipboard_history.desc",
                       c.privacy.clipboard_history);
            break;
        case SettingsPage::Hotkeys:
        case SettingsPage::Editor:
        case SettingsPage::Help:
        case SettingsPage::About:
            break;
    }
}

std::string SettingsWindow::window_class() const { return "Quillmark Settings"; }

gui::ViewportDesc SettingsWindow::viewport(SettingsHost&) {
    gui::ViewportDesc d;
    d.title = "Quillmark Settings";
    d.inner_size = PtF{1040, 760};
    d.min_inner_size = PtF{760, 520};
    d.resizable = true;
    return d;
}

void SettingsWindow::on_created(shell::NativeHandle window, SettingsHost&) { hwnd_ = window; }

bool SettingsWindow::ui(gui::Context& ctx, SettingsHost& host) {
    const config::Config before = host.config();
    const gui::InputFrame& in = ctx.input();
    escape_on_empty_ = false;
    bool focus_search = false, open_history = false;
    if (in.key_pressed(gui::Key::Escape) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        escape_on_empty_ = search_text_.empty();
        search_text_.clear();
    }
    if (in.key_pressed(gui::Key::F, {.ctrl = true})) focus_search = true;
    if (in.key_pressed(gui::Key::H, {.ctrl = true})) open_history = true;
    chosen_.reset();
    draw(ctx, host, focus_search);
    if (chosen_ && *chosen_ != page_) page_ = *chosen_;
    if (open_history) host.push_command(cmd::OpenHistory{});
    if (settings_differ(before, host.config())) host.settings_changed();
    return escape_on_empty_ || ctx.close_requested();
}

void SettingsWindow::draw(gui::Context& ctx, SettingsHost& host, bool focus_search) {
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const std::vector<std::string> words = settings_search::parse_query(search_text_);
    gui::central_panel(ctx, "quillmark_root_ui", pal.window_bg, 0, [&](gui::Ui& root) {
        const RectF all = root.max_rect();
        gui::Painter p = root.painter();
        const RectF panel{all.x + kSidebar, all.y + 8, all.w - kSidebar, all.h - 8};
        p.rect_filled(panel, 8, pal.panel_bg);
        gui::Ui side = root.child({all.x, all.y, kSidebar, all.h}, gui::Layout::top_down());
        sidebar(side, !words.empty(), focus_search);
        gui::Ui body = root.child({panel.x + 24, panel.y + 20, panel.w - 48, panel.h - 20}, gui::Layout::top_down());
        content(body, host, words);
        (void)accent;
    });
}

void SettingsWindow::sidebar(gui::Ui& ui, bool search_active, bool focus_search) {
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const RectF box{ui.max_rect().x + 12, ui.max_rect().y + 16, 196, 34};
    gui::Painter p = ui.painter();
    p.rect_filled(box, 6, pal.panel_bg);
    p.rect_stroke(box, 6, {1, pal.divider});
    th::paint_icon(p, {box.x + 17 - 7.5f, box.y + box.h / 2 - 7.5f, 15, 15}, th::Icon::Search, pal.text_secondary);
    gui::Ui field = ui.child({box.x + 32, box.y + 7, box.w - 62, 20}, gui::Layout::left_to_right());
    bool lost = false;
    field.add_imgui(box.w - 62, [&] {
        if (focus_search) ImGui::SetKeyboardFocusHere();
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", search_text_.c_str());
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        if (ImGui::InputTextWithHint("##settings_search", std::string(tr("settings.search.hint")).c_str(), buf, sizeof buf))
            search_text_ = buf;
        ImGui::PopStyleColor();
        lost = ImGui::IsItemDeactivated();
    });
    const bool editing = ImGui::IsItemActive();
    p.rect_filled({box.x + 3, box.y + box.h - 2, box.w - 6, 2}, 1,
                  editing || !search_text_.empty() ? gui::Color32(accent) : gui::Color32(pal.divider));
    if (lost && ctx.input().key_pressed(gui::Key::Escape)) search_text_.clear();
    float y = box.y + box.h + 16;
    for (const PageEntry& e : page_table()) {
        const RectF r{ui.max_rect().x + 8, y, kSidebar - 16, 36};
        const gui::Response resp = ui.interact(r, ui.make_id("nav", e.name), gui::Sense::Click);
        const bool selected = !search_active && e.page == page_;
        if (selected || resp.hovered) p.rect_filled(r, 6, dark ? th::white_alpha(selected ? 15 : 9) : th::black_alpha(selected ? 11 : 6));
        if (selected) p.rect_filled({r.x, r.y + 10, 3, 16}, 1.5f, accent);
        const gui::TextLayout t = ui.layout_text(tr(e.title_key), gui::kProportional, 14);
        gui::paint_text(p, {r.x + 16, r.y + (r.h - t.size.y) / 2}, t, pal.text);
        if (resp.clicked) {
            chosen_ = e.page;
            search_text_.clear();
        }
        y += 40;
    }
}

void SettingsWindow::content(gui::Ui& ui, SettingsHost& host, const std::vector<std::string>& words) {
    const auto [dark, accent] = th::current(ui.ctx());
    const th::Palette& pal = th::palette(dark);
    if (words.empty()) {
        ui.label(ui.layout_text(tr(page_entry(page_).title_key), "QuillMark.Semibold", 24), pal.text);
        ui.add_vertical_space(12);
        page_body(ui, page_, host.config());
        return;
    }
    std::vector<std::pair<SettingsPage, std::uint32_t>> scores;
    for (SettingsPage page : settings_search::page_order(searched_pages(), page_scores_)) {
        const PageEntry& e = page_entry(page);
        gui::Ui block = ui.child_at_cursor(gui::Layout::top_down());
        block.add_vertical_space(30);
        settings_search::ContextScope scope({words, std::string(tr(e.title_key)), std::string(tr(e.keyword_key))});
        const RectF heading{block.max_rect().x, block.max_rect().y, block.max_rect().w, 30};
        page_body(block, page, host.config());
        if (scope.context().matched == 0) continue;
        scores.emplace_back(page, scope.context().best);
        const gui::TextLayout t = ui.layout_text(tr(e.title_key), "QuillMark.Semibold", 18);
        gui::Painter p = ui.painter();
        gui::paint_text(p, {heading.x, heading.y}, t, pal.text);
        ui.absorb(block);
        ui.add_vertical_space(10);
    }
    if (scores.empty()) {
        const RectF area = ui.allocate_space({ui.available_width(), 200});
        gui::Painter p = ui.painter();
        const PtF centre{area.x + area.w / 2, area.y + 70};
        p.circle_filled(centre, 30, dark ? th::white_alpha(15) : th::black_alpha(11));
        th::paint_icon(p, {centre.x - 15, centre.y - 15, 30, 30}, th::Icon::Search, pal.text_secondary);
        const gui::TextLayout t = ui.layout_text(tr("settings.search.none"), "QuillMark.Semibold", 18);
        gui::paint_text(p, {centre.x - t.size.x / 2, centre.y + 48}, t, pal.text);
    }
    if (settings_search::page_order(searched_pages(), scores) != settings_search::page_order(searched_pages(), page_scores_))
        ui.ctx().request_repaint();
    page_scores_ = std::move(scores);
    (void)accent;
}

}  // namespace qm::settings_ui
