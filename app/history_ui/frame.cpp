// The window's frame: library changes, thumbnails in, focus reloads, the search debounce,
// scheduled reloads, the keyboard, the body pass and what it asked for, item actions, thumbnail
// requests, the delete confirmation and closing.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/history_ui/history_ui.hpp"
#include "app/hotkeys/labels.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "app/errors/errors.hpp"

namespace qm::history_ui {
namespace {

using gui::Key;

std::optional<std::size_t> index_of(const HistoryWindow& w, std::optional<int64_t> id) {
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < w.items.size(); ++i)
        if (w.items[i].id == *id) return i;
    return std::nullopt;
}

struct KeyResult {
    bool open_settings = false;
    bool close = false;
    bool moved = false;  // a movement key moved the selection
    std::optional<ChosenAction> action;
};

// Step 10: the window's own keys (none while the delete confirmation is open). The window is
// typing while any widget has the keyboard: the search field, or a control that Tab focused. An
// Escape on such a control only drops its focus (the GUI layer uses that press up).
KeyResult keyboard(HistoryWindow& w, const gui::InputFrame& in, Clock::time_point now) {
    KeyResult r;
    if (w.pending_delete) return r;
    const bool typing = in.focus_on_widget;
    const gui::Modifiers ctrl{.ctrl = true};
    r.open_settings = in.key_pressed(Key::Comma, ctrl);
    for (const auto& e : in.events)
        if (e.is_press(Key::F) && e.modifiers.command()) w.focus_search = true;
    if (!typing && !w.items.empty()) {
        static constexpr Key kMoves[] = {Key::ArrowLeft, Key::ArrowRight, Key::ArrowUp, Key::ArrowDown, Key::Home, Key::End};
        for (Key k : kMoves) {
            if (!in.key_pressed(k)) continue;
            const std::size_t cols = std::max<uint64_t>(w.columns, 1), n = w.items.size(), last = n - 1;
            std::size_t pos = 0;
            if (auto idx = index_of(w, w.selected)) {
                const std::size_t i = *idx;
                switch (k) {
                    case Key::ArrowLeft: pos = i == 0 ? 0 : i - 1; break;
                    case Key::ArrowRight: pos = std::min(i + 1, last); break;
                    case Key::ArrowUp: pos = i >= cols ? i - cols : i; break;
                    case Key::ArrowDown: pos = i + cols < n ? i + cols : (i / cols < last / cols ? last : i); break;
                    case Key::Home: pos = 0; break;
                    default: pos = last; break;
                }
            }
            w.selected = w.items[pos].id;
            w.scroll_to = w.items[pos].id;
            r.moved = true;
            break;
        }
    }
    if (!typing) {
        if (auto idx = index_of(w, w.selected)) {
            const HistoryItem& item = w.items[*idx];
            // A held key acts once: its repeats would open the item (or a recording's player) again
            // and again, and the Enter that answered the delete confirmation would go on to open
            // the item selected after it.
            constexpr auto once = gui::Repeats::Ignore;
            if (in.key_pressed(Key::Enter, {}, once))
                r.action = ChosenAction{is_recording(item) ? ItemAction::Open : ItemAction::Edit, item.id};
            else if (in.key_pressed(Key::Delete, {}, once))
                r.action = ChosenAction{ItemAction::Delete, item.id};
            else if (in.key_pressed(Key::C, ctrl, once))
                r.action = ChosenAction{ItemAction::CopyImage, item.id};
        }
    }
    if (in.key_pressed(Key::Escape)) {
        auto clear_search = [&] {
            w.search_input.clear();
            w.pending_search = std::make_pair(std::string(), now);
        };
        if (w.selected) {
            if (typing && !w.search_input.empty()) clear_search();
            else if (!typing) w.selected.reset();
        } else if (!w.search_input.empty()) {
            clear_search();
        } else if (!typing) {
            r.close = true;
        }
    }
    return r;
}

}  // namespace

Color premultiplied(Color c) {
    const float a = c.a / 255.0f;
    return {uint8_t(c.r * a + 0.5f), uint8_t(c.g * a + 0.5f), uint8_t(c.b * a + 0.5f), c.a};
}

gui::ViewportDesc HistoryWindowHost::viewport(HistoryHost&) {
    gui::ViewportDesc d;
    d.title = kWindowTitle;
    d.inner_size = PtF{1280, 820};
    d.min_inner_size = PtF{900, 560};
    d.resizable = true;
    return d;
}

bool HistoryWindowHost::ui(gui::Context& ctx, HistoryHost& host) { return window_ui(state, ctx, host); }

void HistoryWindowHost::on_created(shell::NativeHandle window, HistoryHost& host) {
    state.hwnd = window;
    host.apply_dark_frame(window, host.dark());
    host.force_foreground(window);
}

bool window_ui(HistoryWindow& w, gui::Context& ctx, HistoryHost& host) {
    const Clock::time_point now = host.now();
    const std::shared_ptr<HistoryStore> store = host.store();

    // Steps 2-4: the library, the worker and its replies.
    w.thumbs.set_now(now);
    thumbs_start_and_receive(w, ctx, store);

    // Step 5: coming back to the window reloads.
    const bool focused = ctx.input().focused;
    if (focused && !w.was_focused) w.reload = true;
    w.was_focused = focused;

    // Step 6: the search debounce.
    if (w.pending_search) {
        const auto passed = std::max(Clock::duration::zero(), now - w.pending_search->second);
        if (passed >= w.search_debounce) {
            std::string text = std::move(w.pending_search->first);
            w.pending_search.reset();
            if (text != w.search_text) {
                w.search_text = std::move(text);
                w.limit = kPageSize;
                w.reload = true;
                w.scroll_top = true;
            }
        } else {
            ctx.request_repaint_after(w.search_debounce - passed, gui::RepaintCause::here("history search"));
        }
    }
    // Step 7: a scheduled reload.
    if (w.reload_at) {
        if (now >= *w.reload_at) w.reload = true;
        else ctx.request_repaint_after(*w.reload_at - now, gui::RepaintCause::here("history reload"));
    }
    // The verdicts of the folder opens that came in.
    w.opens.poll(host.outbox());
    // Step 8.
    const naming::LocalDateTime local = host.local_now();
    load_receive_and_start(w, ctx, store, local);

    // Step 9: the frame's inputs.
    FrameInputs in;
    in.dark = host.dark();
    in.palette = &theme::palette(in.dark);
    in.accent = premultiplied(host.accent());
    in.now = local;
    in.ocr = host.ocr_available();
    in.hotkey_label = l10n::hotkey_label(host.region_hotkey());
    in.hotkey_unset_label = l10n::hotkey_label("");
    in.retention = retention_summary(host.history_settings(), uint64_t(std::max<int64_t>(w.stats.bytes, 0)));
    in.loaded = w.loads > 0 || !w.loading;
    in.library_empty = in.loaded && w.stats.total == 0 && w.nav == HistoryNav::all() && utf8::trim(w.search_text).empty() &&
                       w.date_filter == DateFilter::Any;

    // Step 10.
    KeyResult keys = keyboard(w, ctx.input(), now);
    if (!w.pending_delete && ctx.input().key_pressed(Key::Escape) && ImGui::GetActiveID() != 0) {
        // Escape ends the text field's editing too, so the next click reaches the tiles.
        ImGui::ClearActiveID();
        GImGui->NavId = 0;
    }
    if (keys.moved) {
        // The keys move the selection, not the toolkit's own keyboard focus.
        ImGui::NavMoveRequestCancel();
        GImGui->NavDisableHighlight = true;
    }

    // Step 11: the body pass and what follows it.
    in.thumb_budget = thumb_budget(w);
    in.focus_search = std::exchange(w.focus_search, false);
    in.scroll_top = std::exchange(w.scroll_top, false);
    in.scroll_to = std::exchange(w.scroll_to, std::nullopt);
    FrameOutputs out;
    out.action = keys.action;
    out.columns = w.columns;
    const Color bg = in.palette->window_bg;
    gui::central_panel(ctx, "quillmark_root_ui", bg, 0, [&](gui::Ui& ui) {
        nav_and_list(ui, ui.max_rect(), w, in, out);
        NavListRequests& rq = out.requests;
        // Step 12.
        w.columns = out.columns;
        // Step 13.
        if (rq.search_changed) {
            w.pending_search = std::make_pair(w.search_input, now);
            ctx.request_repaint_after(std::chrono::milliseconds(160), gui::RepaintCause::here("history search"));
        }
        // Step 14.
        if (rq.nav_to && *rq.nav_to != w.nav) {
            w.nav = *rq.nav_to;
            w.limit = kPageSize;
            w.reload = w.scroll_top = true;
            w.selected.reset();
        }
        // Step 15.
        if (rq.date_to) {
            w.date_filter = *rq.date_to;
            w.limit = kPageSize;
            w.reload = w.scroll_top = true;
        }
        // Step 16.
        if (rq.clear_filters) {
            w.nav = HistoryNav::all();
            w.search_input.clear();
            w.search_text.clear();
            w.pending_search.reset();
            w.date_filter = DateFilter::Any;
            w.limit = kPageSize;
            w.reload = w.scroll_top = true;
        } else if (rq.next_page && !w.reload && !w.loading) {
            w.limit += kPageSize;
            w.reload = true;
        }
        // Step 17.
        std::vector<ShellCommand>& outbox = host.outbox();
        if (rq.capture_region) outbox.emplace_back(cmd::CaptureRegion{});
        if (rq.open_retention_settings) outbox.emplace_back(cmd::OpenSettingsAt{SettingsPage::History});
        else if (rq.open_settings || keys.open_settings) outbox.emplace_back(cmd::OpenSettings{});
        // Step 18.
        if (rq.open_folder && store)
            w.opens.start([&host, folder = store->root()] { return host.open_folder(folder); },
                          [](const Error& error, std::vector<ShellCommand>& commands) {
                              log::warn("quillmark::errors", "open history folder: {}", error.to_string());
                              std::string body = errors::describe(errors::classify(error),
                                                                  l10n::tr("history.folder_error.fix"), {});
                              commands.emplace_back(cmd::Notify{std::string(l10n::tr("history.folder_error.title")),
                                                                std::move(body), true});
                          },
                          [repaint = ctx.repaint_handle()] {
                              if (repaint) repaint->request_now(gui::RepaintCause::here("history folder open"));
                          });
        // Step 19.
        if (out.clicked) w.selected = out.clicked;
        // Step 20.
        apply_item_action(w, out.action, std::nullopt, in.ocr, outbox, now);
        // Step 21.
        thumbs_send(w, out.thumb_requests);
    });
    // Step 22, outside the body's window: a modal begun inside it would have its backdrop drawn
    // behind that window, out of sight.
    confirm_delete(w, ctx, *in.palette, in.accent, host.outbox(), now);
    // The textures of tiles no longer drawn go after a while; the window wakes for that alone
    // while any waits to go.
    const std::vector<ThumbKey> unseen = w.thumbs.drop_unseen(now, kThumbUnseenKeep);
    for (const ThumbKey& key : unseen) w.thumbs_requested.erase(key);
    if (!unseen.empty()) host.memory_freed();
    if (const auto next = w.thumbs.next_drop(kThumbUnseenKeep))
        ctx.request_repaint_after(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now),
                                           std::chrono::milliseconds(1)),
                                  gui::RepaintCause::here("history thumbnails unseen"));
    // Step 23.
    return keys.close || ctx.close_requested();
}

}  // namespace qm::history_ui
