/*
 * Connects the program's windows to the shell. The host classes answer what a window asks from the
 * shell's state, and the commands a window gives are queued in state.outbox instead of being run
 * inside the call. The openers build a window's objects and set shell.dirty; show_windows then
 * drives the open windows once per frame and drops those that report themselves closed. WindowSet,
 * kept as an extension of the Shell, holds the hosts, the history and settings windows, the toasts
 * and pins, and optional replacements for pointer, monitors and desktop. The overlay, editors,
 * tour and recording windows live in Shell itself. install_window_handlers is what makes these
 * functions callable through ShellHandlers.
 */
#include "app/shell/windows/windows.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "app/hotkeys/hotkeys.hpp"
#include "app/shell/shown_hotkeys.hpp"
#include "app/l10n/l10n.hpp"
#include "app/record_ui/host.hpp"
#include "app/logger/logger.hpp"
#include "app/theme/ui_common.hpp"
#include "app/workers/jobs.hpp"
#include "core/base/log.hpp"
#include "core/naming/local_time.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/window_extras.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/shell/shell.hpp"

namespace qm::shell::windows {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
// show_windows finds the root window by this title, so it has to equal the title that window
// really carries.
constexpr std::string_view kRootTitle = "QuillMark.Root";

theme::Color accent_of(const Shell& shell) {
    return theme::Color::opaque(shell.state.accent[0], shell.state.accent[1], shell.state.accent[2]);
}

}  // namespace

// ---- Hosts ----

void FloatingHost::push(ShellCommand command) { shell_.state.outbox.push_back(std::move(command)); }
config::Config& FloatingHost::settings() { return shell_.state.config; }
config::Hotkeys FloatingHost::shown_hotkeys() { return shell::shown_hotkeys(shell_); }
void FloatingHost::mark_settings_changed() { shell_.state.config_dirty = true; }
bool FloatingHost::dark() { return shell_.state.dark; }
theme::Color FloatingHost::accent() { return accent_of(shell_); }
// Seconds since the epoch of the platform's clock, taken through shell_.platform so that a
// replaced platform also controls the time these windows see.
double FloatingHost::now() {
    return std::chrono::duration<double>(shell_.platform->now().time_since_epoch()).count();
}
bool FloatingHost::ocr_available() { return shell_.state.ocr != nullptr; }
// Asked once and kept for the life of the process, so the first call needs a current GL context.
// Without one, v stays 0 and the fallback of 2048 is what all later calls get too.
int32_t FloatingHost::max_texture_side() {
    static const int32_t side = [] {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        return v > 0 ? int32_t(v) : 2048;
    }();
    return side;
}
// The qualified call reaches the base class's own reading; an unqualified pointer() would call
// this override again without end.
std::optional<PointerState> FloatingHost::pointer() {
    auto& ws = window_set(shell_);
    return ws.pointer ? ws.pointer() : WindowHost::pointer();
}
// The namespace is spelled out because the member's own name hides the free function.
std::pair<PxRect, float> FloatingHost::monitor_at(int32_t x, int32_t y) { return windows::monitor_at(shell_, x, y); }

std::vector<ShellCommand>& HistoryWindowShellHost::outbox() { return shell_.state.outbox; }
std::shared_ptr<history::HistoryStore> HistoryWindowShellHost::store() { return shell_.state.history; }
history_ui::HistorySettingsView HistoryWindowShellHost::history_settings() {
    return {shell_.state.config.history.keep_days, float(shell_.state.config.history.max_gb)};
}
// The region chord as the tray menu shows it: none while it does not work, so that the empty
// window tells the user to use the tray instead of a key that another program holds.
std::string HistoryWindowShellHost::region_hotkey() { return shell::shown_hotkeys(shell_).region; }
bool HistoryWindowShellHost::ocr_available() { return shell_.state.ocr != nullptr; }
theme::Color HistoryWindowShellHost::accent() { return accent_of(shell_); }
bool HistoryWindowShellHost::dark() { return shell_.state.dark; }
history_ui::Clock::time_point HistoryWindowShellHost::now() { return shell_.platform->now(); }
naming::LocalDateTime HistoryWindowShellHost::local_now() { return naming::local_now(); }
Status HistoryWindowShellHost::open_folder(const std::filesystem::path& folder) {
    return system::shell_open(folder.string());
}
void HistoryWindowShellHost::apply_dark_frame(NativeHandle window, bool dark) {
    window_util::apply_dark_mica_frame(window, dark);
}
// Goes through native_side rather than straight to the desktop, so a desktop set in
// WindowSet::side receives the call as well.
void HistoryWindowShellHost::force_foreground(NativeHandle window) { native_side(shell_).force_foreground(window); }
// The thumbnails' textures are freed on this thread at once: their heap goes back now, as an
// open window keeps the program from counting as idle for the housekeeping's trims.
void HistoryWindowShellHost::memory_freed() { system::trim_working_set(); }

config::Config& SettingsWindowShellHost::config() { return shell_.state.config; }
void SettingsWindowShellHost::apply_dark_frame(NativeHandle window) {
    window_util::apply_dark_mica_frame(window, shell_.state.dark);
}
void SettingsWindowShellHost::push_command(ShellCommand command) { shell_.state.outbox.push_back(std::move(command)); }
void SettingsWindowShellHost::settings_changed() { shell_.state.config_dirty = true; }
std::shared_ptr<history::HistoryStore> SettingsWindowShellHost::history_store() { return shell_.state.history; }
bool SettingsWindowShellHost::ocr_available() { return shell_.state.ocr != nullptr; }
settings_ui::UpdateStatus SettingsWindowShellHost::update_status() { return shell_.state.update_status; }
bool SettingsWindowShellHost::update_check_failed() { return shell_.state.update_check_failed; }
bool SettingsWindowShellHost::packaged() { return shell_.platform->packaged(); }
std::vector<std::string> SettingsWindowShellHost::hotkey_problems() { return shell_.hotkey_problems; }
// Without a hotkeys object a default SnipStatus stands in, so the Settings window needs no case of
// its own for that.
hotkeys::SnipStatus SettingsWindowShellHost::snip_status() {
    return shell_.hotkeys ? shell_.hotkeys->snip_status : hotkeys::SnipStatus{};
}
// Acts on the start of a recording alone, so the hotkeys rest at once and not a frame later. The
// end needs nothing here: the last step of show_windows sets the suspension anew each frame from
// chord_being_recorded.
void SettingsWindowShellHost::chord_recording(bool on) {
    if (on && shell_.hotkeys) hotkeys::set_suspended(*shell_.hotkeys, true, shell_.platform->now());
}

config::Config& OverlayShellPort::config() { return shell_.state.config; }
void OverlayShellPort::push(ShellCommand command) { shell_.state.outbox.push_back(std::move(command)); }
void OverlayShellPort::mark_settings_changed() { shell_.state.config_dirty = true; }
std::shared_ptr<const fonts::Fonts> OverlayShellPort::fonts() { return shell_.state.fonts; }
std::shared_ptr<overlay::OcrBackend> OverlayShellPort::ocr() { return shell_.state.ocr; }
bool OverlayShellPort::dark_theme() const { return shell_.state.dark; }

// ---- Slots ----

CaptureOverlay::CaptureOverlay(Shell& shell, overlay::OverlayStart start, std::vector<overlay::MonitorInfo> monitors)
    : port_(shell) {
    // The monitor list goes in before the session and the window are built, since both
    // constructors are given ports_ and may read it.
    ports_.monitor_list = std::move(monitors);
    session_ = std::make_unique<overlay::Overlay>(std::move(start), port_, ports_);
    window_ = std::make_unique<overlay::host::OverlayWindow>(*session_, ports_);
}

// Does nothing when the context has no viewports. The id is made from the overlay's window class
// and the viewport description from the same desktop rectangle and pixel scale the overlay would
// be given.
void keep_overlay_warm(gui::Context& ctx, const PxRect& desktop) {
    if (auto* viewports = ctx.viewports())
        viewports->keep_warm(gui::make_id(overlay::Overlay::kWindowClass),
                             overlay::host::overlay_viewport(desktop, ctx.pixels_per_point()));
}

// True while the user has done nothing in the capture yet: no region chosen, no further regions,
// no drag or other interaction under way and no shape drawn. One of these is enough to make it
// false.
bool CaptureOverlay::untouched() const {
    const auto& ov = *session_;
    return ov.mode == overlay::OverlayMode::Capture && !ov.region && ov.other_regions.empty() &&
           ov.interaction.kind == overlay::Interaction::Kind::Idle && ov.doc.shapes.empty();
}

// Returns true when the slot is to be dropped. ports_ gets this frame's context before anything is
// drawn with it.
bool CaptureOverlay::show(gui::Context& ctx, bool bring_to_front, NativeSide& side) {
    ports_.attach(ctx);
    const bool closed = show_hosted_window<overlay::ShellPort>(ctx, port_, *window_, native_, bring_to_front, side);
    // A session can ask to close during the frame just shown, without the native window being
    // closed, so its flag is read after the call and counts the same.
    return closed || session_->close;
}

// The order of the steps matters: the session has to exist before its bar sizes can be read, the
// window size follows from those, and the window is built last from both.
EditorSlot::EditorSlot(Shell& shell, overlay::OverlayStart start, std::string title, std::optional<ItemId> item,
                       PxRect work, float scale, bool unsaved_at_start)
    : port_(shell), editor_shell_(port_), title_(std::move(title)), item_(item) {
    // The image size is read here because edit points into start, which is moved into the session
    // below. A start of another kind counts as a 1 by 1 image, which leaves the size to the
    // minimums in editor_size.
    const auto* edit = std::get_if<overlay::OverlayStart::Edit>(&start.kind);
    const uint32_t iw = edit ? edit->base.width() : 1, ih = edit ? edit->base.height() : 1;
    ports_.monitor_list = monitor_list(shell);
    session_ = std::make_unique<overlay::Overlay>(std::move(start), editor_shell_, ports_);
    // Marks content that exists nowhere in the history yet, so that has_unsaved_changes can report
    // it before the user's first edit.
    if (unsaved_at_start) session_->doc_dirty = true;
    size_ = editor_size(session_->tools_bar_size, session_->actions_bar_size, iw, ih, work.w, work.h, scale);
    window_ = std::make_unique<overlay::host::EditorWindow>(*session_, ports_, work, size_, title_, scale);
}

bool EditorSlot::unsaved() const { return session_->has_unsaved_changes(); }

// The id is held twice, in the slot and in the session's edit source, and both must go. If the
// slot kept it, open_editor_window would still match this window to an item it no longer belongs
// to.
void EditorSlot::forget_item() {
    item_.reset();
    if (session_->edit_source) session_->edit_source->editing.reset();
}

// Passes false for bring_to_front, unlike the capture overlay, so showing an editor does not ask
// for the front by itself.
bool EditorSlot::show(gui::Context& ctx, NativeSide& side) {
    ports_.attach(ctx);
    const bool closed = show_hosted_window<overlay::ShellPort>(ctx, editor_shell_, *window_, native_, false, side);
    return closed || session_->close;
}

// ---- The set ----

WindowSet& window_set(Shell& shell) {
    // The hosts are made on first use because they need the Shell they belong to. floating_host
    // stands for all three in the test, so the three must be created together.
    auto& ws = shell.extension<WindowSet>();
    if (!ws.floating_host) {
        ws.floating_host = std::make_unique<FloatingHost>(shell);
        ws.history_host = std::make_unique<HistoryWindowShellHost>(shell);
        ws.settings_host = std::make_unique<SettingsWindowShellHost>(shell);
    }
    return ws;
}

NativeSide& native_side(Shell& shell) {
    auto& ws = window_set(shell);
    return ws.side ? *ws.side : desktop();
}

// An unknown pointer position becomes 0,0, and callers that look up a monitor with it get
// whichever one monitor_at gives for that point.
std::pair<int32_t, int32_t> cursor_position(Shell& shell) {
    auto& ws = window_set(shell);
    const auto p = ws.pointer ? ws.pointer() : ws.floating_host->WindowHost::pointer();
    return p ? std::pair{p->x, p->y} : std::pair{0, 0};
}

std::pair<PxRect, float> monitor_at(Shell& shell, int32_t x, int32_t y) {
    auto& ws = window_set(shell);
    return ws.monitor_at ? ws.monitor_at(x, y) : ui_common::monitor_at(x, y);
}

// Uses kEditorNoMonitorWorkArea as the fallback area passed to the lookup. The scale is held at
// 0.1 or more because the editor's size is computed by dividing by it: a scale of 0 would
// otherwise divide by zero.
std::pair<PxRect, float> editor_monitor(std::span<const monitors::Monitor> list, int32_t x, int32_t y) {
    auto [work, scale] = ui_common::monitor_at_in(list, x, y, kEditorNoMonitorWorkArea);
    return {work, std::max(scale, 0.1f)};
}

std::vector<overlay::MonitorInfo> monitor_list(Shell& shell) {
    auto& ws = window_set(shell);
    if (ws.monitors) return ws.monitors();
    std::vector<overlay::MonitorInfo> out;
    for (const auto& m : monitors::list_monitors()) out.push_back({m.rect, m.scale, m.primary});
    return out;
}

// Windows are found by title alone, which is why editor_title keeps the editors' titles distinct.
// When no window is found, nothing happens.
void raise_window(Shell& shell, std::string_view title) {
    auto& side = native_side(shell);
    if (auto w = side.find_own_window(title)) side.force_foreground(*w);
}

// ---- Openers ----

void show_toast(Shell& shell, ToastContent content) {
    auto& ws = window_set(shell);
    // toast_counter is shared with open_pin, so toasts and pins draw from one sequence of numbers.
    ws.toasts.show(std::move(content), ws.toast_counter, *ws.floating_host);
    shell.dirty = true;
}

void notify_toast(Shell& shell, const cmd::Notify& notice) {
    show_toast(shell, ToastContent{ToastContent::Notice{notice.title, notice.body, notice.error}});
}

void open_pin(Shell& shell, PinRequest request) {
    auto& ws = window_set(shell);
    ws.pins.open(std::move(request.image), std::move(request.title), request.item, request.placement, ws.toast_counter,
                 *ws.floating_host);
    shell.dirty = true;
}

// There is at most one history window: a second request raises the open one and leaves its list as
// it is.
void open_history(Shell& shell) {
    auto& ws = window_set(shell);
    if (ws.history) {
        raise_window(shell, history_ui::kWindowTitle);
        return;
    }
    ws.history = std::make_unique<history_ui::HistoryWindowHost>();
    // The native state of an earlier window must not carry over, or the new window would be taken
    // for one whose handle and first-frame work are already settled.
    ws.history_native = {};
    // The first frame already shows the list, its totals and its source apps; later reloads run
    // on a worker and keep this list drawn until theirs replaces it.
    history_ui::load(ws.history->state, shell.state.history, naming::local_now());
    shell.dirty = true;
}

// Sets a flag and returns; the window picks it up when it is next shown. With no history window
// open there is nothing to refresh, since open_history loads the list itself.
void reload_history(Shell& shell) {
    auto& ws = window_set(shell);
    if (!ws.history) return;
    // The thumbnails stay: their keys hold each file's size, so a changed file asks anew.
    ws.history->state.reload = true;
    // Failed thumbnails are remembered by key, so without this they would stay failed even when
    // the reload follows a change that makes them readable.
    ws.history->state.thumbs_failed.clear();
}

// Editors, pins and toasts can each hold an item's id, so all three are cleared together; a holder
// left out would go on pointing at a history item.
void forget_history_links(Shell& shell) {
    auto& ws = window_set(shell);
    for (auto& w : shell.editor_windows) w->forget_item();
    ws.pins.forget_item_links();
    ws.toasts.forget_item_links();
}

// Searches from the newest editor back. With editors opened in the order canvas A, image B, canvas
// C, the image goes to C, or to A if C is closing. Returns false when no canvas can take it, so
// the caller can do something else with the image.
bool add_to_open_canvas(Shell& shell, const Rgba& image) {
    for (auto it = shell.editor_windows.rbegin(); it != shell.editor_windows.rend(); ++it) {
        auto* ed = dynamic_cast<EditorSlot*>(it->get());
        if (!ed) continue;
        overlay::Overlay& ov = ed->session();
        // A session that has asked to close is dropped by the next show_windows, and an image put
        // into it would be lost with it.
        if (ov.close || !ov.edit_source || ov.edit_source->mode != "canvas") continue;
        // The session adds it as a shape on its next frame.
        ov.pending_images.push_back(image);
        raise_window(shell, ed->title());
        shell.dirty = true;
        return true;
    }
    return false;
}

void open_settings(Shell& shell, std::optional<SettingsPage> page) {
    auto& ws = window_set(shell);
    if (ws.settings) {
        if (page) {
            // The page is carried over by its number, so the shell's SettingsPage and the one in
            // settings_ui must list the same pages in the same order.
            ws.settings->show_page(settings_ui::SettingsPage(std::uint8_t(*page)));
            shell.dirty = true;
        }
        raise_window(shell, "Quillmark Settings");
        return;
    }
    // When a retry of failed hotkeys is pending, opening Settings makes it due now and starts the
    // count of attempts again, so the window soon shows a current result. With no retry pending,
    // none is started.
    if (shell.hotkeys && shell.hotkeys->retry_at) {
        shell.hotkeys->retry_at = shell.platform->now();
        shell.hotkeys->retry_attempts = 0;
    }
    shell.report_hotkey_problems(false);
    ws.settings = std::make_unique<settings_ui::SettingsWindow>(
        settings_ui::SettingsPage(std::uint8_t(page.value_or(SettingsPage::General))));
    // Cleared for the same reason as the history window's native state.
    ws.settings_native = {};
    shell.dirty = true;
}

bool settings_window_open(Shell& shell) { return window_set(shell).settings != nullptr; }

// With answer_retry the list goes through set_hotkey_problems together with the current time, for
// the window to treat as the answer to a retry; otherwise the list is just replaced. Without a
// context the time is 0.
void refresh_settings_hotkeys(Shell& shell, bool answer_retry) {
    auto& ws = window_set(shell);
    if (!ws.settings) return;
    if (answer_retry)
        ws.settings->set_hotkey_problems(shell.hotkey_problems, shell.ctx ? shell.ctx->time() : 0.0);
    else
        ws.settings->state().hotkey_problems = shell.hotkey_problems;
    if (shell.hotkeys) ws.settings->set_snip_status(shell.hotkeys->snip_status);
}

bool chord_being_recorded(Shell& shell) {
    auto& ws = window_set(shell);
    return ws.settings && ws.settings->state().recording_hotkey.has_value();
}

// Replaces a tour that is already open, so asking again starts it over instead of raising it.
void open_tour(Shell& shell) {
    shell.tour = std::make_unique<TourSlot>(native_side(shell));
    shell.dirty = true;
}

// A missing name and one made of blanks both give the plain editor title. If "a\tb" is open
// already, a second editor of that name gets "a b - ", the editor title and " (2)".
std::string editor_title(const std::optional<std::string>& name, const std::vector<std::string>& open_titles) {
    // A title is shown on one line (and found again by what was shown): a name's line breaks
    // and tabs become spaces there.
    const std::string trimmed = name ? std::string(utf8::trim(utf8::one_line(*name))) : std::string();
    const std::string plain = trimmed.empty() ? std::string(overlay::host::EditorWindow::kTitle)
                                              : trimmed + " - " + std::string(overlay::host::EditorWindow::kTitle);
    auto taken = [&](const std::string& t) { return std::find(open_titles.begin(), open_titles.end(), t) != open_titles.end(); };
    if (!taken(plain)) return plain;
    // Takes the lowest free number from 2 up, so the number of a closed window is used again. The
    // loop ends because finitely many titles are open.
    for (uint64_t n = 2;; ++n) {
        std::string t = plain + " (" + std::to_string(n) + ")";
        if (!taken(t)) return t;
    }
}

// Sizes are in points, the image and work area in pixels, hence the divisions by s. For a 1000 by
// 600 image on a 1920 by 1040 work area at scale 2, with bars 700 wide and 40 high, the minimum
// width is 804. The wanted width 500 + 32 is raised to 804, the wanted height is 300 + 126 + 40 =
// 466, and the limits 864 and 468 leave both alone: 804 by 466.
PtF editor_size(PtF tools_bar, PtF actions_bar, uint32_t iw, uint32_t ih, int32_t ww, int32_t wh, float s) {
    s = std::max(s, 0.1f);
    const double min_w = std::max(640.0, double(std::max(tools_bar.x, actions_bar.x)) + 104);
    const double min_h = 420;
    // The limit is nine tenths of the work area but not less than the minimum, so on a small
    // monitor the bars still fit and the window may be larger than the area. A width of 600 at
    // scale 1 gives 540, which becomes at least 640.
    const double max_w = std::max(min_w, 0.9 * ww / s), max_h = std::max(min_h, 0.9 * wh / s);
    const double want_w = std::max(min_w, iw / double(s) + 32);
    const double want_h = std::max(min_h, ih / double(s) + 126 + std::max(tools_bar.y, actions_bar.y));
    return PtF{float(std::round(std::min(want_w, max_w))), float(std::round(std::min(want_h, max_h)))};
}

// An item is edited in one window at a time: a request for one that is open raises its editor and
// discards the rest of the request. Requests without an item skip this check and get a new window.
void open_editor_window(Shell& shell, EditorRequest request) {
    if (request.editing) {
        for (const auto& w : shell.editor_windows)
            if (w->item() == request.editing) {
                raise_window(shell, w->title());
                return;
            }
    }
    std::vector<std::string> titles;
    for (const auto& w : shell.editor_windows) titles.push_back(w->title());
    std::string title = editor_title(request.name, titles);

    const auto [cx, cy] = cursor_position(shell);
    auto& ws = window_set(shell);
    auto [work, scale] = ws.monitor_at ? ws.monitor_at(cx, cy) : editor_monitor(monitors::list_monitors(), cx, cy);
    // editor_monitor has applied this floor already, but a scale from ws.monitor_at has not passed
    // through it.
    scale = std::max(scale, 0.1f);

    bool unsaved = false;
    // A new picture counts as unsaved as soon as it holds a shape other than the captured cursor:
    // a cursor alone gives false, a cursor and one drawn shape give true. This has to be worked
    // out before request.doc is moved into the start below.
    if (!request.editing)
        for (const auto& shape : request.doc.shapes) unsaved = unsaved || !shape.kind.is<annotate::ShapeKind::Cursor>();

    overlay::OverlayStart start;
    start.kind = overlay::OverlayStart::Edit{request.editing, std::move(request.base), std::move(request.doc),
                                             std::move(request.source), request.mode};
    // The picture being edited travels in base, so the grab is a single-pixel placeholder. Its
    // rectangle lies at the work area's corner and thus on the monitor chosen above.
    start.grab.rect = PxRect{work.x, work.y, 1, 1};
    start.grab.image = Rgba::new_(1, 1);
    shell.editor_windows.push_back(std::make_unique<EditorSlot>(shell, std::move(start), std::move(title),
                                                                request.editing, work, scale, unsaved));
    shell.dirty = true;
}

// ---- The frame step ----

void show_windows(Shell& shell, gui::Context& ctx) {
    auto& ws = window_set(shell);
    auto& side = native_side(shell);
    bool closed_any = false;

    // 1. Single windows.
    if (shell.overlay) {
        auto* ov = dynamic_cast<CaptureOverlay*>(shell.overlay.get());
        // A slot that is not a CaptureOverlay fails the cast and stays untouched.
        if (ov && ov->show(ctx, true, side)) {
            // The handle is copied out first, because the slot that owns it is destroyed on the
            // next line.
            shell.closed_overlay_window = ov->native().hwnd;
            shell.overlay.reset();
            closed_any = true;
        }
    }
    if (ws.history && show_hosted_window<history_ui::HistoryHost>(ctx, *ws.history_host, *ws.history,
                                                                  ws.history_native, true, side)) {
        ws.history.reset();
        ws.history_native = {};
        closed_any = true;
    }
    if (ws.settings && show_hosted_window<settings_ui::SettingsHost>(ctx, *ws.settings_host, *ws.settings,
                                                                    ws.settings_native, true, side)) {
        ws.settings.reset();
        ws.settings_native = {};
        closed_any = true;
    }
    if (auto* tour = dynamic_cast<TourSlot*>(shell.tour.get())) {
        if (show_hosted_window<WindowHost>(ctx, *ws.floating_host, tour->tour, tour->native, true, side)) {
            shell.tour.reset();
            closed_any = true;
        }
    }
    // Without a record host none of the countdowns, frames and HUDs below are shown, and their
    // slots stay as they are.
    if (record_ui::Host* host = shell.handlers.record_host(shell)) {
        // Shows one slot and empties it once its window has closed; the result is true just in
        // that frame. An empty slot or one of another type gives false.
        auto drive = [&](std::unique_ptr<ShellWindow>& slot, bool front) {
            auto* hosted = dynamic_cast<HostedSlot<record_ui::Host>*>(slot.get());
            if (!hosted) return false;
            if (!show_hosted_window<record_ui::Host>(ctx, *host, *hosted->window, hosted->native, front, side))
                return false;
            slot.reset();
            closed_any = true;
            return true;
        };
        drive(shell.record_countdown, false);
        drive(shell.delay_countdown, false);
        drive(shell.record_frame, false);
        drive(shell.record_hud, false);
        drive(shell.scroll_hud, false);
        // The one window here that is brought to the front, and the one whose closing is recorded
        // for other code to act on.
        if (drive(shell.trim_window, true)) shell.trim_closed = true;
    }

    // 2. Lists.
    if (!ws.toasts.frame(ctx, *ws.floating_host, side).empty()) closed_any = true;
    if (!ws.pins.frame(ctx, *ws.floating_host, side).empty()) closed_any = true;
    // The index moves on only when nothing was erased, since erasing shifts the next editor into
    // place i. With editors A, B, C and B closed, C lands at 1 and is shown in this same frame.
    for (std::size_t i = 0; i < shell.editor_windows.size();) {
        auto* ed = dynamic_cast<EditorSlot*>(shell.editor_windows[i].get());
        if (ed && ed->show(ctx, side)) {
            shell.editor_windows.erase(shell.editor_windows.begin() + std::ptrdiff_t(i));
            closed_any = true;
        } else {
            ++i;
        }
    }

    // 3.
    if (closed_any) {
        logger::timing_mark("surface closed");
        // Asks for another frame, since the surfaces left on screen may depend on the one that is
        // gone.
        shell.dirty = true;
    }

    // 4 and 7, the quick-overlay hand-over and the parked edit request, are the capture
    // orchestration's; it runs them after this step.

    // 5. The root window: no taskbar entry, out of captures.
    if (ws.root_window_tries < 200) {
        // The root window may not be there in the first frames, so the search is repeated for up
        // to 200 of them and then given up. A hit sets the counter to 200, which ends the search
        // and keeps the two styles from being set again.
        ++ws.root_window_tries;
        if (auto root = side.find_own_window(kRootTitle)) {
            window_util::set_tool_window(*root, true);
            window_util::set_hide_from_captures(*root, true);
            ws.root_window_tries = 200;
        }
    }

    // 6. The hotkeys rest while the Settings window records a chord; they come back when the
    // recording ends or the window closes.
    if (shell.hotkeys) hotkeys::set_suspended(*shell.hotkeys, chord_being_recorded(shell), shell.platform->now());
}

// Fills in the handlers this module answers for and leaves the others in h, such as record_host,
// as they were. The lambdas capture nothing and work on the Shell they are passed, so one set can
// serve any shell.
void install_window_handlers(ShellHandlers& h) {
    h.show_toast = [](Shell& s, const cmd::Notify& n) { notify_toast(s, n); };
    h.open_pin = [](Shell& s, PinRequest r) { open_pin(s, std::move(r)); };
    h.open_history = [](Shell& s) { open_history(s); };
    h.open_settings = [](Shell& s, std::optional<SettingsPage> p) { open_settings(s, p); };
    h.open_tour = [](Shell& s) { open_tour(s); };
    h.open_editor_window = [](Shell& s, EditorRequest r) { open_editor_window(s, std::move(r)); };
    h.add_to_open_canvas = [](Shell& s, const Rgba& image) { return add_to_open_canvas(s, image); };
    h.show_windows = [](Shell& s, gui::Context& ctx) { show_windows(s, ctx); };
    h.refresh_settings_hotkeys = [](Shell& s, bool answer_retry) { refresh_settings_hotkeys(s, answer_retry); };
    h.ask_discard_question = [](Shell& s, workers::DiscardPurpose purpose) {
        // Any purpose other than Update gets the quit question, so a new purpose needs its own
        // text chosen here.
        const auto key = purpose == workers::DiscardPurpose::Update ? "shell.discard.update" : "shell.discard.quit";
        workers::spawn_discard_question(s.worker_tx, std::string(l10n::tr(key)), purpose);
    };
}

}  // namespace qm::shell::windows
