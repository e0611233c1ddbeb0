// The Settings window's frame: sidebar, search box, page view and search view, chord recording,
// the workers' answers, shortcuts and change tracking.
#include "app/settings_ui/window.hpp"

#include <imgui.h>

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "app/a11y/a11y.hpp"
#include "app/gui/rect.hpp"
#include "app/gui/text_edit.hpp"
#include "app/help/help.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/settings_ui/pages.hpp"
#include "app/settings_ui/workers.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"
#include "core/config/folders.hpp"
#include "platform/input/input.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using l10n::tr;

namespace {

// In GUI points. The content panel starts at this x, and the page area's 248 in `draw` is this
// width plus a margin of 28, so the two change together.
constexpr float kSidebar = 220;
// Seconds on the GUI clock, compared with `ctx.time()` in `poll_workers`.
constexpr double kStatsEvery = 5.0;

}  // namespace

// ---- keyboard poll ----

class KeyPoller {
public:
    input::GlobalKey print = input::GlobalKey::print_screen();
    input::GlobalKey super_l = input::GlobalKey::super_left();
    input::GlobalKey super_r = input::GlobalKey::super_right();
};

// The poller is made at the first poll of a recording and kept in the state until
// `stop_polling_keys`. The previous Print Screen state is passed through into the result, so that
// `record_chord` gets the old and the new state together.
KeyPoll poll_keys(PageState& state, bool printscreen_was_down) {
    if (!state.keys) state.keys = std::make_shared<KeyPoller>();
    KeyPoll poll;
    poll.printscreen_was_down = printscreen_was_down;
    poll.printscreen_down = state.keys->print.down();
    // Read into a local first, so that both Super keys are queried in every poll; with both calls
    // inside the `||`, one being down would skip the other.
    const bool left = state.keys->super_l.down();
    poll.super_down = state.keys->super_r.down() || left;
    return poll;
}

// Drops the three key objects. The next `poll_keys` makes new ones, so calling this with no poller
// present does no harm.
void stop_polling_keys(PageState& state) { state.keys.reset(); }

// ---- page dispatch ----

void page_body(gui::Ui& ui, SettingsPage page, PageArgs& args) {
    switch (page) {
        case SettingsPage::General: general_page(ui, args); break;
        case SettingsPage::Hotkeys: hotkeys_page(ui, args); break;
        case SettingsPage::Capture: capture_page(ui, args); break;
        case SettingsPage::Editor: editor_page(ui, args); break;
        case SettingsPage::Recording: recording_page(ui, args); break;
        case SettingsPage::History: history_page(ui, args); break;
        case SettingsPage::Privacy: privacy_page(ui, args); break;
        case SettingsPage::Help:
            // The Help page gets no `PageArgs`: its commands go to the host through this callback,
            // and what it opens is tracked in `state.opens`, which `poll_workers` polls in each
            // frame.
            help::help_page(ui, args.host.config(), [&](ShellCommand c) { args.host.push_command(std::move(c)); },
                            args.state.opens);
            break;
        case SettingsPage::About: about_page(ui, args); break;
    }
}

// ---- the window ----

std::string SettingsWindow::window_class() const { return "Quillmark Settings"; }

gui::ViewportDesc SettingsWindow::viewport(SettingsHost&) {
    gui::ViewportDesc d;
    d.title = "Quillmark Settings";
    d.inner_size = PtF{1040, 760};
    d.min_inner_size = PtF{760, 520};
    d.resizable = true;
    return d;
}

void SettingsWindow::on_created(shell::NativeHandle window, SettingsHost& host) {
    hwnd_ = window;
    // A second copy, since the pages see the `PageState` but not the window's own members.
    state_.hwnd = static_cast<unsigned long>(window);
    host.apply_dark_frame(window);
}

// The texts are replaced in any case, but the answer time is stamped only when a retry was
// pending. A registration that happened for another reason therefore doesn't look like the answer
// to a retry.
void SettingsWindow::set_hotkey_problems(std::vector<std::string> problems, double now) {
    state_.hotkey_problems = std::move(problems);
    if (state_.retry_pending) {
        state_.retry_pending = false;
        state_.retry_answered_at = now;
    }
}

// Changes the page outside a frame, so it does by hand what `ui` does for a chosen page. Clearing
// the read time makes the History totals due at once; a device scan for the Recording page is
// started by the check after drawing in the next frame.
void SettingsWindow::show_page(SettingsPage page) {
    page_ = page;
    search_text_.clear();
    state_.stats_read_at.reset();
}

// Collects the workers' answers without blocking. Each receiver is dropped once it has given its
// value or its sender is gone; while one is still open, `waiting` keeps frames coming so that the
// answer is noticed without user input.
void SettingsWindow::poll_workers(gui::Context& ctx, SettingsHost& host) {
    PageState& s = state_;
    bool waiting = false;
    if (s.device_rx) {
        DeviceLists lists;
        switch (s.device_rx->try_recv(lists)) {
            // A value also ends the scan, hence the fallthrough. A worker that ended without an
            // answer counts as scanned too, with the name lists left as they were; otherwise `ui`
            // would start a new scan again and again.
            case RecvStatus::Value:
                s.mic_names = std::move(lists.microphones);
                s.webcam_names = std::move(lists.webcams);
                [[fallthrough]];
            case RecvStatus::Disconnected:
                s.devices_scanned = true;
                s.device_rx.reset();
                break;
            default: waiting = true;
        }
    }
    if (s.opens.poll([&](ShellCommand c) { host.push_command(std::move(c)); })) waiting = true;
    if (s.folder_rx) {
        std::optional<std::filesystem::path> chosen;
        switch (s.folder_rx->try_recv(chosen)) {
            case RecvStatus::Value:
                // An answer without a path leaves the folder unchanged. The write goes straight
                // into the settings and is found by the comparison at the end of `ui`.
                if (chosen) host.config().history.folder = chosen->u8string().empty() ? std::string() : chosen->string();
                [[fallthrough]];
            case RecvStatus::Disconnected: s.folder_rx.reset(); break;
            default: waiting = true;
        }
    }
    // Another library (the folder changed): the totals of the old one are dropped with any read
    // still running, and the new one is read at once.
    const std::shared_ptr<history::HistoryStore> store = host.history_store();
    // The state keeps only a weak pointer, so an open Settings window doesn't hold a library alive
    // that the host has let go of.
    if (store != s.stats_store.lock()) {
        s.history_stats.reset();
        s.stats_rx.reset();
        s.stats_read_at.reset();
        s.stats_store = store;
    }
    if (s.stats_rx) {
        std::optional<history::HistoryStats> stats;
        switch (s.stats_rx->try_recv(stats)) {
            // An answer without totals clears the ones shown, whereas a worker that ended without
            // any answer leaves them standing.
            case RecvStatus::Value: s.history_stats = stats; [[fallthrough]];
            case RecvStatus::Disconnected: s.stats_rx.reset(); break;
            default: waiting = true;
        }
    }
    // The library totals: read when the History page becomes current and every 5 s while it is.
    const double now = ctx.time();
    // One read at a time: a read that takes longer than the interval delays the next one. With a
    // read begun at 10.0, the next is due in the first frame after 15.0. During a search nothing
    // is read, even with History as the current page.
    if (page_ == SettingsPage::History && search_text_.empty() && !s.stats_rx &&
        (!s.stats_read_at || now - *s.stats_read_at > kStatsEvery)) {
        // Stamped at the start of the read and also when there is no library, so that case is
        // looked at again after the interval and not in each frame.
        s.stats_read_at = now;
        if (store) {
            spawn_stats_read(s, store, ctx.repaint_handle());
            waiting = waiting || s.stats_rx.has_value();
        } else {
            s.history_stats.reset();
        }
    }
    // One request serves all the workers: an answer is picked up about 100 ms after it arrives at
    // the latest, or sooner if something else causes a frame.
    if (waiting) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

// Step 5: the recording step; true when a recording ended in this frame.
bool SettingsWindow::record_step(gui::Context& ctx, SettingsHost& host) {
    if (!state_.recording_hotkey) return false;
    const gui::InputFrame& in = ctx.input();
    const KeyPoll poll = poll_keys(state_, state_.printscreen_was_down);
    // Stored before the outcome is looked at, so the next poll compares with this frame even when
    // the recording goes on.
    state_.printscreen_was_down = poll.printscreen_down;
    const ChordOutcome outcome = record_chord(in.events, in.modifiers, poll);
    // The outcome is applied to the host's hotkeys directly. True ends the recording; false leaves
    // it running for the next frame.
    if (apply_chord_outcome(outcome, host.config().hotkeys, *state_.recording_hotkey)) {
        state_.recording_hotkey.reset();
        return true;
    }
    // The polled keys need not arrive as input events, so the window wakes itself to read them,
    // about 20 times a second.
    ctx.request_repaint_after(std::chrono::milliseconds(50));
    return false;
}

// Runs one frame in a fixed order: workers' answers, chord recording, shortcuts, drawing, then the
// page choice, recording changes and settings changes that came out of it. Returns true when the
// window is to close.
bool SettingsWindow::ui(gui::Context& ctx, SettingsHost& host) {
    // The host is asked once. Later values come in through the setters and would be overwritten if
    // this ran in each frame.
    if (!started_) {
        started_ = true;
        state_.hotkey_problems = host.hotkey_problems();
        state_.snip = host.snip_status();
    }
    // The About orb's frames are made ahead of need.
    logo_anim::tick(ctx, true);
    // Copied before the workers are polled and the chord is recorded, because both can write to
    // the settings; a later copy would miss their changes.
    const config::Config before = host.config();
    const gui::InputFrame& in = ctx.input();
    poll_workers(ctx, host);

    // Taken before `record_step`, which may end the recording. The keys of a chord must not act as
    // shortcuts in the same frame: Escape pressed during a recording would otherwise also close
    // the window.
    const bool recording_at_start = state_.recording_hotkey.has_value();
    const bool just_ended = record_step(ctx, host);
    escape_on_empty_ = false;
    bool focus_search = false, open_history = false;
    if (!recording_at_start && !just_ended && !state_.recording_hotkey) {
        // The first Escape empties the search and the next one closes the window, which is why
        // emptiness is noted before the text is cleared. A focused widget or an open popup keeps
        // the key for itself; the focused search box handles it in `sidebar`.
        if (in.key_pressed(gui::Key::Escape) && !in.focus_on_widget &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
            escape_on_empty_ = search_text_.empty();
            search_text_.clear();
        }
        if (in.key_pressed(gui::Key::F, {.ctrl = true})) focus_search = true;
        if (in.key_pressed(gui::Key::H, {.ctrl = true})) open_history = true;
    }
    // Taken after Escape has done its clearing, so the comparison below sees just the edits made
    // while drawing.
    const std::string search_before = search_text_;
    chosen_.reset();
    draw(ctx, host, focus_search, just_ended, open_history);

    // Parsed again because drawing may have changed the text. Text that yields no word isn't a
    // search, and the current page stays in view.
    const bool searching = !settings_search::parse_query(search_text_).empty();
    // A choice made while drawing is applied afterwards, so the sidebar and the content of one
    // frame agree on the page.
    if (chosen_ && *chosen_ != page_) {
        page_ = *chosen_;
        state_.stats_read_at.reset();
        if (page_ == SettingsPage::Recording && !state_.devices_scanned)
            spawn_device_scan(state_, ctx.repaint_handle());
    }
    // A search needs the devices as well, since it draws the Recording page's rows. The receiver
    // check prevents a second scan while one runs.
    if ((searching || page_ == SettingsPage::Recording) && !state_.devices_scanned && !state_.device_rx)
        spawn_device_scan(state_, ctx.repaint_handle());
    // A recording is dropped when its row may have left the view: on a page other than Hotkeys, or
    // after the search text changed. In search results it goes on as long as the text stays the
    // same.
    if (state_.recording_hotkey && ((!searching && page_ != SettingsPage::Hotkeys) || search_text_ != search_before))
        state_.recording_hotkey.reset();
    if (open_history) host.push_command(cmd::OpenHistory{});

    const bool recording = state_.recording_hotkey.has_value();
    // The host hears of changes only, not of each frame. Comparing at this point covers every way
    // a recording starts or ends, including a start or a cancel during this frame's drawing.
    if (recording != was_recording_) {
        host.chord_recording(recording);
        if (!recording) stop_polling_keys(state_);
        was_recording_ = recording;
    }

    // Change tracking: a change made while a pointer button is held (a slider drag) waits for
    // its release; closing commits it.
    if (settings_differ(before, host.config())) changes_pending_ = true;
    const bool close = escape_on_empty_ || ctx.close_requested();
    // `before` is renewed in each frame, so the flag carries a change across frames. A slider
    // dragged over 30 frames sets it repeatedly, and the host is told once, in the frame where no
    // button is down.
    if (changes_pending_ && (close || in.buttons_down.none())) {
        changes_pending_ = false;
        host.settings_changed();
    }
    // Closing in the middle of a recording leaves no later frame to report its end, so the host is
    // told here and can take its key grabs back.
    if (close && was_recording_) host.chord_recording(false);
    return close;
}

void SettingsWindow::draw(gui::Context& ctx, SettingsHost& host, bool focus_search, bool just_ended,
                          bool& open_history) {
    const bool dark = th::current(ctx).first;
    const th::Palette& pal = th::palette(dark);
    // Parsed before the sidebar is drawn: text typed in this frame switches between page and
    // results in the next one.
    const std::vector<std::string> words = settings_search::parse_query(search_text_);
    gui::central_panel(ctx, "quillmark_root_ui", pal.window_bg, 0, [&](gui::Ui& root) {
        const RectF all = root.max_rect();
        gui::Painter p = root.painter();
        const RectF panel{all.x + kSidebar, all.y + 8, all.w - kSidebar, all.h - 8};
        // Only the top-left corner is rounded.
        p.rect_filled(panel, 8, pal.panel_bg);
        // These two square fills cover the other three corners: the first takes everything right
        // of the leftmost 8, the second the left strip from 8 downwards. What remains rounded is
        // the 8 by 8 square at the top left.
        p.rect_filled({panel.x + 8, panel.y, panel.w - 8, panel.h}, 0, pal.panel_bg);
        p.rect_filled({panel.x, panel.y + 8, 8, panel.h - 8}, 0, pal.panel_bg);
        ui_common::paint_pane_border(p, panel, pal.divider, ctx.input().pixels_per_point);
        gui::Ui side = root.child({all.x, all.y, kSidebar, all.h}, gui::Layout::top_down());
        sidebar(side, !words.empty(), focus_search, open_history);
        if (ui_common::sidebar_link(side, {all.x, all.y + 8, kSidebar, all.h - 8}, th::Icon::History,
                                    tr("settings.open_history"), "Ctrl+H", tr("settings.open_history_tip"), dark)
                .clicked)
            open_history = true;

        // The page area: 28 right of and 18 below the panel's corner, at most 760 wide.
        const float x = all.x + 248, y = all.y + 26;
        // With a root 1040 wide at x 0 this is 1040 - 28 - 248 = 764, capped to 760; at the
        // minimum width of 760 it is 484.
        const float w = std::min(gui::right(all) - 28 - x, 760.0f);
        // Part of the child's name, so ImGui keeps a separate scroll position for each page and
        // one for the search results, whose 255 must stay clear of the page values.
        const int salt = words.empty() ? int(page_) : 255;
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        if (ImGui::BeginChild(fmt::format("settings_page_{}", salt).c_str(), ImVec2(w, gui::bottom(all) - y), false)) {
            gui::Ui page = gui::Ui::window_content(ctx, gui::Layout::top_down());
            page.set_width(w - 12);
            page.spacing().item_spacing.y = 6;
            const PtF origin = page.cursor();
            content(page, host, words, just_ended);
            // The content is placed by `gui::Ui`, so ImGui is given its size through one dummy
            // item from the origin. Without it the child wouldn't know how far to scroll; the
            // extra 24 is free space below the last row.
            ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y));
            ImGui::Dummy(ImVec2(w - 12, page.min_rect().h + 24));
        }
        // ImGui wants `EndChild` even when `BeginChild` returned false, so it stands outside the
        // `if`.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    });
}

// Draws the search box and the page entries. A click is only recorded in `chosen_`, for `ui` to
// act on after drawing.
void SettingsWindow::sidebar(gui::Ui& ui, bool search_active, bool focus_search, bool& open_history) {
    (void)open_history;
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const RectF all = ui.max_rect();
    const RectF box{all.x + 12, all.y + 16, 196, 34};
    gui::Painter p = ui.painter();
    p.rect_filled(box, 6, pal.panel_bg);
    p.rect_stroke(box, 6, {1, pal.divider});
    th::paint_icon(p, {box.x + 17 - 7.5f, box.y + box.h / 2 - 7.5f, 15, 15}, th::Icon::Search, pal.text_secondary);
    gui::Ui field = ui.child({box.x + 32, box.y + 7, box.w - 62, 20}, gui::Layout::left_to_right());
    bool lost = false, editing = false;
    field.add_imgui(box.w - 62, [&] {
        // ImGui gives the focus to the next widget, so this comes before the edit. The exchange
        // uses the request up, so the box doesn't grab the focus in each later frame.
        if (focus_search || std::exchange(refocus_search_, false)) ImGui::SetKeyboardFocusHere();
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        // Centres the text in the 20 high field: a font size of 14 gives a padding of 3. A font
        // larger than 20 gets none instead of a negative one.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, (20 - ImGui::GetFontSize()) / 2)));
        gui::input_text("##settings_search", std::string(tr("settings.search.hint")).c_str(), search_text_);
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        // Both queries refer to the last item, so no other widget may come between them and the
        // edit.
        lost = ImGui::IsItemDeactivated();
        editing = ImGui::IsItemActive();
    });
    // The edit is named for assistive technology by its hint.
    const gui::Id field_id = ui.make_id("settings_search");
    if (gui::A11yNode* node = ctx.widget_info(field_id, gui::Role::TextEdit, "", {box.x + 32, box.y, box.w - 62, box.h})) {
        node->placeholder = std::string(tr("settings.search.hint"));
        node->state.focused = editing;
    }
    a11y::copy_node_text(ctx, field_id);
    p.rect_filled({box.x + 3, box.y + box.h - 2, box.w - 6, 2}, 1,
                  editing || !search_text_.empty() ? gui::Color32(accent) : gui::Color32(pal.divider));
    // Escape in the focused edit ends the editing and empties the text, but doesn't close the
    // window: `ui` ignored the key because a widget had the focus.
    if (lost && ctx.input().key_pressed(gui::Key::Escape)) search_text_.clear();

    // The clear button, while there is a search text.
    if (!search_text_.empty()) {
        // The edit ends 166 from the box's left edge and this button spans 169 to 191, so their
        // click areas don't overlap.
        const RectF r = gui::centred_at({gui::right(box) - 16, gui::centre(box).y}, {22, 22});
        const gui::Response cr = ui.interact(r, ui.make_id("search_clear"), gui::Sense::Click);
        if (cr.hovered) p.rect_filled(r, 5, dark ? th::white_alpha(15) : th::black_alpha(11));
        th::paint_icon(p, gui::centred_at(gui::centre(r), {11, 11}), th::Icon::Close, pal.text_secondary);
        a11y::widget_info(ctx, cr, gui::Role::Button, tr("settings.search.clear"), std::nullopt);
        gui::on_hover_text(cr, tr("settings.search.clear"));
        th::hand_cursor(ctx, cr.hovered);
        // The edit is drawn above: it takes the focus back in the next frame (a focus asked for
        // here would go to the clear button itself, the last widget drawn).
        if (cr.clicked) {
            search_text_.clear();
            refocus_search_ = true;
            // The focus request is honoured only when the edit is drawn again, which could
            // otherwise wait for the next input.
            ctx.request_repaint(gui::RepaintCause::here("search cleared"));
        }
    }

    float y = box.y + box.h + 10;
    for (const PageEntry& e : page_table()) {
        const RectF r{all.x + 12, y, 196, 36};
        const std::string title(tr(e.title_key));
        // The id comes from the key and not from the translated title, so it stays the same when
        // the language changes.
        const gui::Response resp = ui.interact(r, ui.make_id("nav", e.title_key), gui::Sense::Click);
        // During a search no entry is marked, as the results come from several pages.
        const bool selected = !search_active && e.page == page_;
        a11y::widget_info(ctx, resp, gui::Role::Tab, title, selected);
        if (selected)
            p.rect_filled(r, 6, dark ? th::white_alpha(18) : th::black_alpha(14));
        else if (resp.hovered)
            p.rect_filled(r, 6, dark ? th::white_alpha(10) : th::black_alpha(8));
        if (selected) p.rect_filled({r.x + 10, r.y + 10, 3, 16}, 2, accent);
        const gui::TextLayout t = ui.layout_text(title, gui::kProportional, 13);
        gui::paint_text(p, {r.x + 26, r.y + (r.h - t.size.y) / 2}, t, pal.text);
        th::hand_cursor(ctx, resp.hovered);
        if (resp.clicked) {
            // A click on the current page during a search just leaves the search: the page is the
            // same, and emptying the text brings it back.
            chosen_ = e.page;
            search_text_.clear();
        }
        // The row height of 36 plus a gap of 2.
        y += 38;
    }
}

// Draws the current page when there are no words, otherwise the matching parts of all searched
// pages under a heading each, ordered by score.
void SettingsWindow::content(gui::Ui& ui, SettingsHost& host, const std::vector<std::string>& words,
                             bool just_ended) {
    const bool dark = th::current(ui.ctx()).first;
    const th::Palette& pal = th::palette(dark);
    PageArgs args{state_, host, just_ended};
    if (words.empty()) {
        ui.label(ui.layout_text(tr(page_entry(page_).title_key), th::kSemiboldFamily, 28), pal.text);
        ui.add_vertical_space(6);
        page_body(ui, page_, args);
        // Read after the body, which may have set it. It goes through `chosen_` like a sidebar
        // click, and replaces one made in the same frame.
        if (state_.requested_page) {
            chosen_ = *state_.requested_page;
            state_.requested_page.reset();
        }
        return;
    }
    std::vector<std::pair<SettingsPage, std::uint32_t>> scores;
    // A page's score is known only after its body has run, so the order comes from the previous
    // frame's scores.
    for (SettingsPage page : settings_search::page_order(searched_pages(), page_scores_)) {
        const PageEntry& e = page_entry(page);
        gui::Ui block = ui.child_at_cursor(gui::Layout::top_down());
        // Room for the heading, which is painted later, once it is known that the page has a
        // match.
        block.add_vertical_space(30);
        // Has to live while the body runs: the rows are filtered against it, and it gathers the
        // match count and the best score read below.
        settings_search::ContextScope scope({words, std::string(tr(e.title_key)), std::string(tr(e.keyword_key))});
        const RectF heading{block.max_rect().x, block.max_rect().y, block.max_rect().w, 30};
        page_body(block, page, args);
        // The block isn't absorbed, so it takes no space and the next page starts at the same
        // place.
        if (scope.context().matched == 0) continue;
        scores.emplace_back(page, scope.context().best);
        // The heading, with the query's words in the title marked as in the rows.
        const std::string title(tr(e.title_key));
        const gui::LayoutJob job = settings_search::highlight_job(
            title, settings_search::highlight_ranges(words, settings_search::fold_text(title)), pal.text, pal.on_accent,
            th::current(ui.ctx()).second);
        gui::Ui head = ui.child(heading, gui::Layout::top_down());
        head.label_job(job, th::kSemiboldFamily, 18, 0);
        ui.absorb(block);
        ui.add_vertical_space(10);
    }
    // A page asked for from within the results is dropped, so it can't take effect later when the
    // search is emptied.
    state_.requested_page.reset();
    if (scores.empty()) {
        const RectF area = ui.allocate_space({ui.available_width(), 200});
        gui::Painter p = ui.painter();
        const PtF centre{area.x + area.w / 2, area.y + 70};
        p.circle_filled(centre, 30, dark ? th::white_alpha(15) : th::black_alpha(11));
        th::paint_icon(p, {centre.x - 15, centre.y - 15, 30, 30}, th::Icon::Search, pal.text_secondary);
        const gui::TextLayout t = ui.layout_text(tr("settings.search.none"), th::kSemiboldFamily, 18);
        gui::paint_text(p, {centre.x - t.size.x / 2, centre.y + 48}, t, pal.text);
    }
    // Compares the resulting orders and not the scores: a score that changes without moving a page
    // needs no new frame. When the order differs, the next frame draws with the new one.
    if (settings_search::page_order(searched_pages(), scores) != settings_search::page_order(searched_pages(), page_scores_))
        ui.ctx().request_repaint();
    // Moved last, since the comparison above still needs both lists.
    page_scores_ = std::move(scores);
}

}  // namespace qm::settings_ui
