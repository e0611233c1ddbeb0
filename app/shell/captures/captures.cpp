/*
 * Carries out the shell's screen captures, from the command to a save job or an open overlay. A
 * new capture passes one guard, then freezes the desktop or takes over the freeze made at
 * start-up. The frozen image is either cropped into a finished output or moved into a capture
 * overlay, whose results come back through the save and region-task functions. Slow work runs in
 * named worker jobs, and what has to last between frames is kept in the shell and its
 * `CaptureState`. The delayed capture, the scrolling start and the popup's hand-over are steps
 * repeated per frame that return early until their wait is over.
 */
#include "app/shell/captures/captures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/capture_ops/capture_ops.hpp"
#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/overlay/tools/tools.hpp"
#include "app/record_ui/countdown.hpp"
#include "app/record_ui/scroll_hud.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/workers/finish.hpp"
#include "app/workers/jobs.hpp"
#include "core/base/log.hpp"
#include "platform/input/input.hpp"

namespace qm::shell::captures {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
// Age at which a start-up freeze is too old to stand in for a fresh one. The limit is exclusive:
// 2999 ms is still used, 3000 ms is not.
constexpr auto kStartupFreezeLife = std::chrono::seconds(3);

// Converting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
// large values stop at the limits before the cast.
int32_t round_px(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // half away from zero
    if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(r);
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The error notice of a failed screen capture, after its Warn line.
void report_capture_failure(Shell& shell, std::string_view context, const Error& error) {
    std::string body = errors::log_and_describe(context, error.to_string(), l10n::tr("shell.capture.no_image.body"));
    shell.notify_owned("shell.capture.screen_failed", std::move(body), true);
}

std::vector<overlay::WindowEntry> window_entries(const std::vector<windows_enum::WindowInfo>& list) {
    std::vector<overlay::WindowEntry> out;
    out.reserve(list.size());
    for (const auto& w : list) out.push_back({w.title, w.app, w.hwnd, w.rect});
    return out;
}

// The scale of the monitor containing a point, when one does.
std::optional<float> scale_at(const std::vector<monitors::Monitor>& list, int32_t x, int32_t y) {
    if (auto m = monitors::find_monitor_at(list, x, y)) return m->scale;
    return std::nullopt;
}

// The source of a region: the topmost listed window containing its centre, the centre's scale.
SourceInfo rect_source(CaptureDesktop& desk, const std::vector<windows_enum::WindowInfo>& list, const PxRect& r) {
    const int32_t cx = int32_t(r.x + r.w / 2), cy = int32_t(r.y + r.h / 2);
    SourceInfo s;
    // The first hit ends the search, so the list has to be ordered top first. Right and bottom
    // edges are exclusive: a window at x = 0 that is 100 wide contains 99 but not 100.
    for (const auto& w : list)
        if (cx >= w.rect.x && int64_t(cx) < w.rect.right() && cy >= w.rect.y && int64_t(cy) < w.rect.bottom()) {
            s.app = w.app;
            s.window_title = w.title;
            break;
        }
    // Set even when no window contains the centre; app and title are then left empty.
    s.scale = scale_at(desk.monitors(), cx, cy);
    return s;
}

SourceInfo foreground_source(CaptureDesktop& desk, const std::vector<windows_enum::WindowInfo>& list) {
    auto fg = desk.foreground_window(list);
    // With no foreground window the source is wholly empty, its scale included.
    if (!fg) return {};
    SourceInfo s{fg->app, fg->title, std::nullopt};
    s.scale = scale_at(desk.monitors(), int32_t(fg->rect.x + fg->rect.w / 2), int32_t(fg->rect.y + fg->rect.h / 2));
    return s;
}

// An empty document sized to `image`.
annotate::Doc empty_doc(const Rgba& image) {
    annotate::Doc doc;
    doc.base_width = image.width();
    doc.base_height = image.height();
    return doc;
}

// Turns desktop coordinates into coordinates of an image whose top left corner is `origin`. With
// an origin at x = -1280, a region at x = 100 starts at column 1380. The result may lie partly or
// wholly outside the image, which is why callers check the crop for a zero size.
PxRect moved(PxRect r, const PxRect& origin) { return PxRect{r.x - origin.x, r.y - origin.y, r.w, r.h}; }

// The capture guard of the direct captures and the region capture: silent refusals, and the
// busy notice while a recording is not idle.
bool capture_allowed(Shell& shell) {
    // Tested before the recording state, so a capture asked for while an overlay is open during a
    // recording is refused without a notice.
    if (shell.quitting || shell.overlay || shell.capture_task_running || shell.scroll_control) return false;
    if (shell.recording.kind != RecordPhase::Kind::Idle) {
        shell.notify("shell.busy.recording", "shell.busy.recording.capture", false);
        return false;
    }
    return true;
}

void close_quick(const quick_overlay::QuickOverlay& q) { quick_overlay::close(q); }

}  // namespace

// ---- The real desktop ----

std::vector<windows_enum::WindowInfo> CaptureDesktop::list_windows() { return windows_enum::list_windows(); }
std::vector<windows_enum::ZOrderWindow> CaptureDesktop::list_window_rects() { return windows_enum::list_window_rects(); }
Result<capture::DesktopGrab> CaptureDesktop::capture_desktop(bool with_cursor) { return capture::capture_desktop(with_cursor); }
Result<Rgba> CaptureDesktop::capture_rect(PxRect rect, bool with_cursor) { return capture::capture_rect(rect, with_cursor); }
std::vector<monitors::Monitor> CaptureDesktop::monitors() { return monitors::list_monitors(); }
PxRect CaptureDesktop::virtual_desktop_rect() { return monitors::virtual_desktop_rect(); }
std::optional<windows_enum::WindowInfo> CaptureDesktop::foreground_window(const std::vector<windows_enum::WindowInfo>& list) {
    return capture_ops::foreground_window(list);
}
bool CaptureDesktop::escape_down() {
    static input::GlobalKey escape = input::GlobalKey::escape();  // UI thread only
    return escape.down();
}

CaptureState& capture_state(Shell& shell) { return shell.extension<CaptureState>(); }

// Takes the grab by value and moves its pixels on, so a full desktop image is not copied. The
// cursor's position may be read after its image has been moved out, since the move touches only
// the image.
overlay::Grab overlay_grab(capture::DesktopGrab grab) {
    overlay::Grab g;
    g.image = std::move(grab.image);
    if (grab.cursor) g.cursor = overlay::CursorShot{std::move(grab.cursor->image), grab.cursor->x, grab.cursor->y};
    g.rect = grab.rect;
    g.mouse[0] = grab.cursor_pos[0];
    g.mouse[1] = grab.cursor_pos[1];
    g.cursor_drawn = grab.cursor_drawn;
    return g;
}

// ---- Freezing ----

Result<workers::FrozenScreens> take_startup_freeze(Shell& shell, bool for_capture) {
    auto& cs = capture_state(shell);
    // Taken out of the state at once, so a start-up freeze serves one capture at most, whether it
    // proves fresh or stale.
    auto early = std::exchange(cs.startup_freeze, std::nullopt);
    const auto now = shell.platform->now();
    // `taken_at` comes from `Clock`, `now` from the platform. A freeze stamped later than `now`
    // counts as fresh; its age would be negative.
    if (early && (early->taken_at > now || now - early->taken_at < kStartupFreezeLife)) {
        logger::timing_mark("freeze: using the start-up freeze");
        // A popup left from before is closed before the freeze's own takes its place. The new one
        // is stamped with `now`, from which `hand_over_quick_overlay` counts its ten seconds.
        if (cs.quick_overlay) close_quick(cs.quick_overlay->first);
        cs.quick_overlay.reset();
        if (early->quick_overlay) cs.quick_overlay.emplace(std::move(*early->quick_overlay), now);
        return std::move(early->frozen);
    }
    // The popup of a stale freeze is closed here because nothing else refers to it once `early` is
    // gone. The reset then frees the old desktop image before a new one is grabbed.
    if (early && early->quick_overlay) close_quick(*early->quick_overlay);
    early.reset();
    const config::Capture& cfg = shell.state.config.capture;
    const auto t0 = Clock::now();
    auto windows = cs.desktop->list_windows();
    const auto t1 = Clock::now();
    // The pointer is painted into the pixels unless this is a capture that wants it as a separate
    // object. With both settings on, `for_capture` leaves it out of the image, and a call without
    // `for_capture` paints it in.
    auto grab = cs.desktop->capture_desktop(cfg.include_cursor && !(for_capture && cfg.cursor_object));
    logger::timing_mark(fmt::format("freeze done: windows {:.1f} ms, freeze_all {:.1f} ms",
                                    std::chrono::duration<double, std::milli>(t1 - t0).count(), ms_since(t1)));
    if (!grab) return grab.error();
    return workers::FrozenScreens{std::move(*grab), std::move(windows)};
}

// Adds the error notice to `take_startup_freeze`. Callers with another way out on failure, such as
// `editor_freeze_fallback`, use that function directly.
std::optional<workers::FrozenScreens> freeze_all_screens(Shell& shell, bool for_capture) {
    auto frozen = take_startup_freeze(shell, for_capture);
    if (frozen) return std::move(*frozen);
    report_capture_failure(shell, "freeze_all", frozen.error());
    return std::nullopt;
}

void construct_overlay(Shell& shell, decltype(overlay::OverlayStart::kind) kind, workers::FrozenScreens frozen) {
    auto& cs = capture_state(shell);
    overlay::OverlayStart start;
    const bool edit = std::holds_alternative<overlay::OverlayStart::Edit>(kind);
    // The stacking order is used for choosing a window on screen. An edit starts with its image
    // already chosen, so the list is not read for it.
    if (!edit)
        for (const auto& z : cs.desktop->list_window_rects()) start.zorder.push_back({z.hwnd, z.rect, z.own_process});
    start.kind = std::move(kind);
    start.grab = overlay_grab(std::move(frozen.grab));
    start.windows = window_entries(frozen.windows);
    // The notice and the tray flag are used up by this overlay; the next one starts without them.
    start.notice = std::exchange(cs.next_overlay_notice, std::nullopt);
    start.opened_by_tray_click = std::exchange(shell.overlay_from_tray, false);
    shell.tray_overlay_opened_at.reset();
    // The old overlay is destroyed first. Assigning alone would build the new one while the old
    // one still existed.
    shell.overlay.reset();
    shell.overlay = std::make_unique<windows::CaptureOverlay>(shell, std::move(start), windows::monitor_list(shell));
    logger::timing_mark("overlay constructed (layers + Overlay::new)");
    shell.dirty = true;
}

void begin_region_capture(Shell& shell, CaptureStart start) {
    if (!capture_allowed(shell)) return;
    // Only a plain capture can keep the pointer as an object. For a purpose such as text
    // recognition or recording it is painted in when the setting includes it.
    auto frozen = freeze_all_screens(shell, !start.purpose);
    if (!frozen) return;
    auto& cs = capture_state(shell);
    const bool ocr = start.purpose == RegionPurpose::Ocr;
    // An earlier grab is dropped before the purpose is looked at, so a later result cannot be cut
    // from an old screen. The new one is a copy, because the overlay takes `frozen` by move below.
    cs.ocr_grab.reset();
    if (ocr) cs.ocr_grab = frozen->grab;
    shell.ocr_freeze = ocr;
    decltype(overlay::OverlayStart::kind) kind = overlay::OverlayStart::Capture{};
    if (start.purpose) kind = overlay::OverlayStart::Purpose{uint8_t(*start.purpose)};
    construct_overlay(shell, std::move(kind), std::move(*frozen));
}

// ---- Results of the overlay ----

void start_capture_save(Shell& shell, CaptureOutput output) {
    auto& cs = capture_state(shell);
    // A save ends any pending text recognition: the kept desktop image and its flag go together,
    // as `start_region_task` accepts one only with the other.
    cs.ocr_grab.reset();
    shell.ocr_freeze = false;
    if (output.mode == "region" && !output.editing) {
        shell.state.config.capture.last_region = output.rect;
        shell.state.config_dirty = true;
    }
    // Built from the output before the next statement moves it into the job; afterwards there
    // would be nothing left to read.
    auto crash = workers::capture_save_crash(output);
    workers::spawn_job("capture-save", shell.worker_context(), std::move(output), workers::finish_capture,
                       std::move(crash));
}

void save_image_capture(Shell& shell, Rgba image, PxRect region, SourceInfo source, std::string_view mode) {
    CaptureOutput out;
    // The document takes its size from the image, so it has to be made before the image is moved
    // away.
    out.doc = empty_doc(image);
    out.flattened = std::move(image);
    out.rect = region;
    out.source = std::move(source);
    out.mode = mode;
    shell.handlers.start_capture_save(shell, std::move(out));
}

void start_region_task(Shell& shell, RegionPurpose purpose, PxRect region, SourceInfo source) {
    auto& cs = capture_state(shell);
    switch (purpose) {
        case RegionPurpose::Ocr: {
            // Grab and flag are both taken out whatever follows. A second result for the same
            // freeze therefore finds nothing and ends in the lost-selection notice.
            auto grab = std::exchange(cs.ocr_grab, std::nullopt);
            const bool kept = std::exchange(shell.ocr_freeze, false);
            if (!grab || !kept) {
                shell.notify("shell.selection.lost", "shell.selection.lost.body", true);
                return;
            }
            // The region is in desktop coordinates and the image starts at the grab's corner. A
            // region wholly outside the grab leaves an empty cut, which is answered with a notice
            // and no job.
            Rgba cut = grab->image.crop(moved(region, grab->rect));
            if (cut.width() == 0 || cut.height() == 0) {
                shell.notify("shell.ocr.no_text", "shell.ocr.empty", false);
                return;
            }
            workers::spawn_job("ocr-region", shell.worker_context(), std::move(cut), workers::ocr_region);
            return;
        }
        case RegionPurpose::Scrolling: {
            // Either side below 16 is enough to refuse: 15 by 400 is too small, 16 by 16 goes on.
            // The recording purposes work the same way with a limit of 34.
            if (region.w < 16 || region.h < 16) {
                shell.notify("shell.selection.too_small", "shell.selection.too_small.scroll", false);
                return;
            }
            auto control = std::make_shared<std::atomic<uint8_t>>(0);
            // From here on the capture guard refuses other captures, although the job itself may
            // start only some frames later. The same control object is passed on to the job.
            shell.scroll_control = control;
            const int32_t cx = int32_t(region.x + region.w / 2), cy = int32_t(region.y + region.h / 2);
            const auto [work, scale] = windows::monitor_at(shell, cx, cy);
            auto hud = std::make_unique<record_ui::ScrollHud>();
            hud->rect = scroll_controls_rect(region, work, scale);
            hud->scale = scale;
            hud->escape_down = cs.desktop->escape_down();
            shell.scroll_hud = std::make_unique<HostedSlot<record_ui::Host>>(std::move(hud));
            // The job turns the wheel over the page only once the overlay has gone: while it is
            // mapped the turns go to it and the page stays where it is.
            ClearingWait wait{.window = std::exchange(shell.closed_overlay_window, std::nullopt),
                              .area = region,
                              .since = shell.platform->now()};
            cs.scroll_start = CaptureState::ScrollStart{wait, region, std::move(source), std::move(control)};
            // Tried at once: if the overlay's window has already gone, the job starts within this
            // call. Otherwise the per-frame step after the windows tries again.
            scroll_start_step(shell, shell.ctx);
            shell.dirty = true;
            return;
        }
        case RegionPurpose::RecordMp4:
        case RegionPurpose::RecordGif:
            if (region.w < 34 || region.h < 34) {
                shell.notify("shell.selection.too_small", "shell.selection.too_small.record", false);
                return;
            }
            shell.handlers.start_recording_region(shell, region, std::move(source), purpose == RegionPurpose::RecordGif);
            return;
        // Picking a colour has no region to work on, so nothing is started.
        case RegionPurpose::PickColor: return;
    }
}

void scroll_start_step(Shell& shell, gui::Context* ctx) {
    auto& cs = capture_state(shell);
    if (!cs.scroll_start) return;
    if (!clearing_step(cs.scroll_start->wait, *shell.platform, shell.platform->now(), "capture overlay")) {
        // Polls every 20 ms while the wait lasts. Without a context no frame is asked for, and the
        // step relies on its next regular call.
        if (ctx) ctx->request_repaint_after(std::chrono::milliseconds(20), gui::RepaintCause::here("overlay clearing"));
        return;
    }
    // The parked start is emptied before the job is spawned, so the next frame cannot start a
    // second scroll capture.
    auto start = std::move(*std::exchange(cs.scroll_start, std::nullopt));
    workers::spawn_job("scroll-capture", shell.worker_context(),
                       workers::ScrollJob{std::move(start.source), start.region, std::move(start.control)},
                       workers::scroll_capture, workers::scroll_capture_crash);
}

// ---- Direct captures ----

namespace {

void capture_window(Shell& shell) {
    auto& cs = capture_state(shell);
    // Looked up before the freeze, so that without a window the screen is not grabbed at all.
    auto fg = cs.desktop->foreground_window(cs.desktop->list_windows());
    if (!fg) {
        shell.notify("shell.capture.no_window", "shell.capture.no_window.body", true);
        return;
    }
    auto frozen = freeze_all_screens(shell, false);
    if (!frozen) return;
    // Set only when the job is certain to be spawned. If an early return above left it set, the
    // guard would refuse every later capture.
    shell.capture_task_running = true;
    workers::spawn_job("window-capture", shell.worker_context(),
                       workers::WindowCaptureInput{std::move(*fg), std::make_shared<workers::FrozenScreens>(std::move(*frozen))},
                       workers::window_capture, workers::window_capture_crash);
}

void capture_fullscreen(Shell& shell) {
    auto& cs = capture_state(shell);
    auto& desk = *cs.desktop;
    const config::Capture& cfg = shell.state.config.capture;
    // Without the editor one monitor's pixels are enough and go straight to saving. The editor
    // path below freezes the whole desktop, because its overlay is built on that image.
    if (!cfg.open_editor_after_capture) {
        const auto t0 = Clock::now();
        // Listed before the pixels are read, so the foreground window is chosen from the windows
        // present just before the capture.
        auto list = desk.list_windows();
        const auto [px, py] = windows::cursor_position(shell);
        const auto monitors = desk.monitors();
        const auto mon = monitors::find_monitor_at(monitors, px, py);
        // A pointer on no monitor means the whole virtual desktop.
        const PxRect rect = mon ? mon->rect : desk.virtual_desktop_rect();
        auto image = desk.capture_rect(rect, cfg.include_cursor);
        logger::timing_mark(fmt::format("freeze done: monitor {}x{} in {:.1f} ms", rect.w, rect.h, ms_since(t0)));
        if (!image) {
            report_capture_failure(shell, "freeze_rect", image.error());
            return;
        }
        save_image_capture(shell, std::move(*image), rect, foreground_source(desk, list), "fullscreen");
        return;
    }
    auto frozen = freeze_all_screens(shell, true);
    if (!frozen) return;
    SourceInfo source = foreground_source(desk, frozen->windows);
    const auto& grab = frozen->grab;
    const auto monitors = desk.monitors();
    // Uses the pointer position stored with the grab. A start-up freeze may be almost three
    // seconds old, and by now the pointer could be on another monitor.
    const auto mon = monitors::find_monitor_at(monitors, grab.cursor_pos[0], grab.cursor_pos[1]);
    const PxRect rect = mon ? mon->rect : grab.rect;
    const auto centre_scale = scale_at(monitors, int32_t(rect.x + rect.w / 2), int32_t(rect.y + rect.h / 2));
    // Replaces the scale of the foreground window's monitor with that of the captured one. A
    // missing, zero or negative scale becomes 1.
    source.scale = centre_scale && *centre_scale > 0 ? *centre_scale : 1.0f;
    Rgba crop = grab.image.crop(moved(rect, grab.rect));
    // The monitors are listed now, the image may be older. A monitor that lies outside the frozen
    // image leaves an empty crop.
    if (crop.width() == 0 || crop.height() == 0) {
        shell.notify("shell.capture.screen_failed", "shell.capture.no_monitor.body", true);
        return;
    }
    annotate::Doc doc = empty_doc(crop);
    // The pointer becomes a movable shape only if it is not in the pixels already, or it would
    // appear twice. The setting alone does not tell: `early_freeze` paints it in for a full-screen
    // command even when the setting asks for an object.
    if (shell.state.config.capture.cursor_object && grab.cursor && !grab.cursor_drawn) {
        const auto& c = *grab.cursor;
        const PxRect cr{c.x, c.y, int32_t(c.image.width()), int32_t(c.image.height())};
        // A pointer on another monitor is left out. Otherwise its place is made relative to the
        // crop: at x = 2000 on a monitor that starts at 1920 it goes to 80.
        if (cr.intersect(rect)) {
            annotate::Style style;
            style.color = annotate::Color{0xff, 0x8a, 0x3d, 0xff};
            doc.push(annotate::ShapeKind::Cursor{RectF{float(c.x - rect.x), float(c.y - rect.y), float(c.image.width()),
                                                       float(c.image.height())},
                                                 annotate::shared_image(c.image)},
                     style);
        }
    }
    overlay::OverlayStart::Edit edit{std::nullopt, std::move(crop), std::move(doc), std::move(source), "fullscreen"};
    // `grab` refers into `frozen`, so it must not be used after this move. The crop is an image of
    // its own and is unaffected.
    construct_overlay(shell, std::move(edit), std::move(*frozen));
}

void repeat_last_region(Shell& shell) {
    auto& cs = capture_state(shell);
    const auto last = shell.state.config.capture.last_region;
    if (!last) {
        // `construct_overlay` takes the notice from the state, so it has to be there before the
        // capture begins. The reset afterwards matters when the capture is refused or the freeze
        // fails: the notice would otherwise show on some later overlay.
        cs.next_overlay_notice = std::string(l10n::tr("shell.notice.no_last_region"));
        begin_region_capture(shell, CaptureStart{});
        cs.next_overlay_notice.reset();
        return;
    }
    auto frozen = freeze_all_screens(shell, false);
    if (!frozen) return;
    Rgba crop = frozen->grab.image.crop(moved(*last, frozen->grab.rect));
    if (crop.width() == 0 || crop.height() == 0) {
        cs.next_overlay_notice = std::string(l10n::tr("shell.notice.last_region_off_screen"));
        // Goes straight to the overlay with the freeze at hand. Starting a region capture instead
        // would grab the desktop a second time.
        construct_overlay(shell, overlay::OverlayStart::Capture{}, std::move(*frozen));
        return;
    }
    CaptureOutput out;
    // Nothing has been drawn, so base and flattened image are the same pixels. The copy and the
    // document's size have to be taken before `crop` is moved.
    out.base = crop;
    out.doc = empty_doc(crop);
    out.flattened = std::move(crop);
    out.source = rect_source(*cs.desktop, frozen->windows, *last);
    out.mode = "region";
    out.rect = *last;
    out.action = FinishAction::Copy;
    shell.handlers.start_capture_save(shell, std::move(out));
}

void capture_selected_text(Shell& shell, bool paragraph) {
    auto& cs = capture_state(shell);
    auto fg = cs.desktop->foreground_window(cs.desktop->list_windows());
    shell.capture_task_running = true;
    workers::SelectedTextInput input;
    // The window is optional here, unlike in `capture_window`; without one the job is started with
    // an empty handle.
    if (fg) input.window = fg->hwnd;
    input.paragraph = paragraph;
    workers::spawn_job("selected-text", shell.worker_context(), std::move(input), workers::selected_text,
                       workers::selected_text_crash);
}

}  // namespace

void direct_capture(Shell& shell, const ShellCommand& command) {
    if (!capture_allowed(shell)) return;
    if (std::holds_alternative<cmd::CaptureWindow>(command)) capture_window(shell);
    else if (std::holds_alternative<cmd::CaptureFullscreen>(command)) capture_fullscreen(shell);
    else if (std::holds_alternative<cmd::RepeatLastRegion>(command)) repeat_last_region(shell);
    else if (auto* t = std::get_if<cmd::CaptureSelectedText>(&command)) capture_selected_text(shell, t->paragraph);
}

void on_selected_text(Shell& shell, PxRect rect) {
    // Checked again because the text job took time and an overlay or a recording may have started
    // meanwhile. `capture_task_running` has to be down by now, or the result is dropped without a
    // notice.
    if (!capture_allowed(shell)) return;
    auto& cs = capture_state(shell);
    if (shell.state.config.capture.open_editor_after_capture) {
        auto frozen = freeze_all_screens(shell, false);
        if (!frozen) return;
        Rgba cut = frozen->grab.image.crop(moved(rect, frozen->grab.rect));
        if (cut.width() == 0 || cut.height() == 0) {
            shell.notify("shell.selected_text.none", "shell.selected_text.none.body", false);
            return;
        }
        annotate::Doc doc = empty_doc(cut);
        // Reads the window list inside `frozen`, so it has to come before `frozen` is moved into
        // the overlay.
        SourceInfo source = rect_source(*cs.desktop, frozen->windows, rect);
        construct_overlay(shell, overlay::OverlayStart::Edit{std::nullopt, std::move(cut), std::move(doc), std::move(source), "text"},
                          std::move(*frozen));
        return;
    }
    auto list = cs.desktop->list_windows();
    auto image = cs.desktop->capture_rect(rect, shell.state.config.capture.include_cursor);
    if (!image) {
        report_capture_failure(shell, "freeze_rect", image.error());
        return;
    }
    if (image->width() == 0 || image->height() == 0) {
        shell.notify("shell.selected_text.none", "shell.selected_text.none.body", false);
        return;
    }
    save_image_capture(shell, std::move(*image), rect, rect_source(*cs.desktop, list, rect), "text");
}

// ---- The delayed capture ----

uint32_t delay_seconds(std::optional<uint32_t> secs, uint32_t configured) {
    // A number given with the command wins over the setting, and both are held to 1 to 30: 0 gives
    // 1, 100 gives 30, and no number with a setting of 5 gives 5.
    return std::clamp<uint32_t>(secs.value_or(configured), 1, 30);
}

// Places a square in the lower right corner of the work area. At scale 1 in a 1920 by 1040 area,
// the side is 220 and the margin 16: x = 1920 - 220 - 16 = 1684 and y = 804. An area too small for
// that gets the square at its origin, cut to the area's size.
PxRect delay_countdown_rect(const PxRect& work, float scale) {
    const int64_t side = round_px(220.0 * scale), margin = round_px(16.0 * scale);
    const int64_t w = std::min<int64_t>(work.w, side), h = std::min<int64_t>(work.h, side);
    auto place = [&](int64_t origin, int64_t extent, int64_t size) {
        int64_t p = origin + extent - side - margin;
        if (p < origin) p = origin;
        return std::min(p, origin + extent - size);
    };
    return PxRect{int32_t(place(work.x, work.w, w)), int32_t(place(work.y, work.h, h)), int32_t(w), int32_t(h)};
}

PxRect scroll_controls_rect(const PxRect& region, const PxRect& work, float s) {
    // 64-bit sums, so a region near the integer limits cannot overflow while the edges are added
    // up.
    const int64_t w = round_px(300.0 * s), h = round_px(98.0 * s), m = round_px(10.0 * s);
    const int64_t bottom = int64_t(region.y) + region.h, work_bottom = int64_t(work.y) + work.h;
    int64_t y;
    // Below the region if it fits, else above, else inside its lower edge. At scale 1 the height
    // is 98 and the gap 10. In a work area from 0 to 1040, a region ending at 700 gets y = 710;
    // one from 400 to 1000 has no room below (1108) and gets 400 - 108 = 292; one filling the area
    // gets 1040 - 108 = 932.
    if (bottom + m + h <= work_bottom) y = bottom + m;
    else if (int64_t(region.y) - h - m >= work.y) y = int64_t(region.y) - h - m;
    else y = std::clamp<int64_t>(bottom - h - m, work.y, std::max<int64_t>(work.y, work_bottom - h));
    // Lined up with the region's left edge and pushed left where it would stick out: 300 wide at x
    // = 1800 in a 1920 wide area becomes 1620. The inner maximum keeps the upper bound from
    // falling below the lower one, for which `std::clamp` is undefined.
    const int64_t x = std::clamp<int64_t>(region.x, work.x, std::max<int64_t>(work.x, int64_t(work.x) + work.w - w));
    return PxRect{int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
}

void start_delay_countdown(Shell& shell, std::optional<uint32_t> secs) {
    auto& cs = capture_state(shell);
    const uint32_t seconds = delay_seconds(secs, shell.state.config.capture.delay_seconds);
    // The start-up freeze must not serve this capture. After a delay of one second it could still
    // be young enough to be used, and would show the screen from before the countdown.
    if (cs.startup_freeze && cs.startup_freeze->quick_overlay) close_quick(*cs.startup_freeze->quick_overlay);
    cs.startup_freeze.reset();
    const auto [px, py] = windows::cursor_position(shell);
    const auto [work, scale] = windows::monitor_at(shell, px, py);
    auto countdown = std::make_unique<record_ui::Countdown>();
    countdown->rect = delay_countdown_rect(work, scale);
    countdown->seconds = seconds;
    countdown->scale = scale;
    countdown->started = shell.platform->now();
    countdown->escape_down = cs.desktop->escape_down();
    countdown->cancel_command = [] { return ShellCommand(cmd::DelayCancel{}); };
    shell.delay_countdown = std::make_unique<HostedSlot<record_ui::Host>>(std::move(countdown));
    // Clears what an earlier delay left behind, so a restarted countdown cannot be overtaken by
    // the older capture.
    shell.delay_clearing.reset();
    shell.delayed_capture_at.reset();
    shell.dirty = true;
}

// Moves the delayed capture through its stages: the countdown runs, its window clears, a short
// pause passes, the region capture begins. Each stage is held in its own optional or pointer of
// the shell, and a frame returns at the first one that is not over.
void delayed_capture_step(Shell& shell, gui::Context* ctx) {
    const auto now = shell.platform->now();
    if (auto* slot = dynamic_cast<HostedSlot<record_ui::Host>*>(shell.delay_countdown.get())) {
        auto* countdown = dynamic_cast<record_ui::Countdown*>(slot->window.get());
        // The count runs from the window's first pass: one not shown yet has not begun.
        if (countdown && countdown->shown && countdown->finished(now)) {
            // Handle and rectangle are read from the countdown here, because the next statement
            // destroys it.
            shell.delay_clearing = ClearingWait{.window = slot->native.hwnd, .area = countdown->window_rect(), .since = now};
            shell.delay_countdown.reset();
            shell.dirty = true;
        }
    }
    // The screen is frozen only once nothing of the countdown is left on it: its window and the
    // window manager's frame around it are unmapped and what they covered repainted (or the wait
    // gave up). The first look comes in the frame that closes the window, while it still exists.
    if (shell.delay_clearing) {
        if (!clearing_step(*shell.delay_clearing, *shell.platform, now, "delay countdown window")) {
            if (ctx) ctx->request_repaint_after(std::chrono::milliseconds(20), gui::RepaintCause::here("delay countdown clearing"));
            return;
        }
        shell.delay_clearing.reset();
        // A further 150 ms pass after the window has cleared: cleared at 5000 ms, the capture
        // begins in the first frame from 5150 ms on.
        shell.delayed_capture_at = now + std::chrono::milliseconds(150);
        shell.dirty = true;
    }
    // No capture is due. While the countdown is still up, a frame every 100 ms keeps checking it.
    if (!shell.delayed_capture_at) {
        if (shell.delay_countdown && ctx)
            ctx->request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("delay countdown"));
        return;
    }
    if (now < *shell.delayed_capture_at) {
        if (ctx)
            ctx->request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(*shell.delayed_capture_at - now),
                                       gui::RepaintCause::here("delayed capture"));
        return;
    }
    // Emptied before the capture is attempted, so one that is refused or fails is not tried again
    // in each following frame.
    shell.delayed_capture_at.reset();
    shell.handlers.begin_region_capture(shell, CaptureStart{});
}

// ---- Editor starts ----

void editor_freeze_fallback(Shell& shell, overlay::OverlayStart::Edit edit) {
    // A failed freeze does not lose the edit: it is moved into the overlay only on success, and
    // otherwise its image and document go to an Editor Window.
    auto frozen = take_startup_freeze(shell, false);
    if (frozen) {
        construct_overlay(shell, std::move(edit), std::move(*frozen));
        return;
    }
    log::warn(kShell, "freeze for the editor failed, using an Editor Window: {}", frozen.error().to_string());
    EditorRequest request;
    request.base = std::move(edit.base);
    request.doc = std::move(edit.doc);
    request.mode = edit.mode;
    request.editing = edit.editing;
    request.source = std::move(edit.source);
    shell.handlers.open_editor_window(shell, std::move(request));
}

void start_parked_edit(Shell& shell) {
    auto& cs = capture_state(shell);
    if (!cs.pending_edit) return;
    // While one of these holds, the edit stays parked and is looked at again after the next
    // frame's windows. There is no notice, which would otherwise repeat with every frame.
    if (shell.overlay || shell.scroll_control || shell.capture_task_running ||
        shell.recording.kind != RecordPhase::Kind::Idle)
        return;
    // Taken out before it is used, so it starts once. Only a start of the Edit kind is acted on.
    auto start = std::exchange(cs.pending_edit, std::nullopt);
    if (auto* edit = std::get_if<overlay::OverlayStart::Edit>(&start->kind)) editor_freeze_fallback(shell, std::move(*edit));
}

// ---- The start-up freeze and its popup ----

std::optional<StartupFreeze> early_freeze(const ShellCommand& command, bool include_cursor, bool cursor_object,
                                          std::array<uint8_t, 4> accent) {
    auto windows = windows_enum::list_windows();
    const bool region = std::holds_alternative<cmd::CaptureRegion>(command);
    // The same rule as in `take_startup_freeze`, with the region command in the place of
    // `for_capture`.
    auto grab = capture::capture_desktop(include_cursor && !(region && cursor_object));
    if (!grab) {
        log::debug(kShell, "early freeze failed: {}", grab.error().to_string());
        return std::nullopt;
    }
    logger::timing_mark("early freeze done (GPU still starting)");
    StartupFreeze freeze;
    // The popup is shown only for these three commands, which begin with choosing a region; any
    // other command gets the freeze alone.
    if (region || std::holds_alternative<cmd::CaptureScrolling>(command) || std::holds_alternative<cmd::OcrRegion>(command)) {
        std::vector<PxRect> rects;
        for (const auto& w : windows) rects.push_back(w.rect);
        // Packs the first three bytes with the first one highest and drops the fourth: ff, 8a, 3d
        // becomes 0xff8a3d.
        const uint32_t colour = uint32_t(accent[0]) << 16 | uint32_t(accent[1]) << 8 | accent[2];
        auto shown = quick_overlay::show(grab->image, grab->rect, std::move(rects), colour);
        if (shown) {
            logger::timing_mark("quick overlay shown");
            freeze.quick_overlay = std::move(*shown);
        } else {
            // A popup that cannot be shown costs only the popup; the freeze is still returned.
            log::warn(kShell, "quick overlay: {}", shown.error().to_string());
        }
    }
    // Moved only now, because the popup is made from the same image and window list above.
    freeze.frozen = workers::FrozenScreens{std::move(*grab), std::move(windows)};
    freeze.taken_at = Clock::now();
    return freeze;
}

void adopt_startup_freeze(Shell& shell, StartupFreeze freeze) { capture_state(shell).startup_freeze = std::move(freeze); }

void hand_over_input(const quick_overlay::QuickState& early, overlay::Overlay& s) {
    // Input the overlay has already received itself wins over what the popup recorded.
    if (s.region || s.interaction.kind != overlay::Interaction::Kind::Idle) return;
    const PxRect bounds{0, 0, s.desktop.w, s.desktop.h};
    if (!early.button_down && early.click) {
        // The window the click would have chosen in the overlay itself: the topmost one under it.
        if (const auto hit = overlay::hover::window_at(s.zorder, early.click->x, early.click->y))
            if (const auto clipped = moved(hit->rect, s.desktop).intersect(bounds); clipped && clipped->w > 0 && clipped->h > 0)
                s.commit_region(*clipped, false);
        return;
    }
    if (!early.drag_start) return;
    // While the button is down the pointer's current place ends the drag; after the release it is
    // the recorded end. Without an end there is nothing to take over.
    const auto end = early.button_down ? early.pointer : early.drag_end;
    if (!end) return;
    const int32_t x0 = early.drag_start->x - s.desktop.x, y0 = early.drag_start->y - s.desktop.y;
    const int32_t x1 = end->x - s.desktop.x, y1 = end->y - s.desktop.y;
    // The longer axis decides, not the diagonal: a move of 3 by 3 measures 3 and stays below the
    // limit of 4.
    const int32_t distance = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    if (early.button_down) {
        // The press is re-created as a region drag in progress, so the overlay can continue it
        // with the button still held. A press that has moved less than 4 pixels is passed on as
        // not yet moved.
        s.interaction = overlay::Interaction{};
        s.interaction.kind = overlay::Interaction::Kind::RegionDraw;
        s.interaction.a = s.interaction.b = PtF{float(x0), float(y0)};
        s.interaction.c = PtF{float(x1), float(y1)};
        s.interaction.moved = distance >= 4;
    } else if (distance >= 4) {
        const overlay::selection::Aspect aspect =
            s.aspect_lock.on ? overlay::selection::Aspect(std::pair{s.aspect_lock.w, s.aspect_lock.h}) : std::nullopt;
        // A finished drag follows the overlay's aspect lock and stays within its bounds. A result
        // without width or height is not committed.
        const PxRect r = overlay::selection::rect_from_drag(x0, y0, x1, y1, bounds, aspect);
        if (r.w > 0 && r.h > 0) s.commit_region(r, false);
    }
}

void hand_over_quick_overlay(Shell& shell) {
    auto& cs = capture_state(shell);
    const auto now = shell.platform->now();
    // Drops a start-up freeze that no capture has asked for in time, popup first, so that its
    // desktop image does not stay in memory. The first comparison keeps a freeze stamped later
    // than `now`.
    if (cs.startup_freeze && now >= cs.startup_freeze->taken_at && now - cs.startup_freeze->taken_at >= kStartupFreezeLife) {
        if (cs.startup_freeze->quick_overlay) close_quick(*cs.startup_freeze->quick_overlay);
        cs.startup_freeze.reset();
    }
    if (!cs.quick_overlay) return;
    quick_overlay::QuickState early;
    {
        // The popup's state is shared, so it is copied under its lock, and the overlay's functions
        // below run without holding it.
        std::lock_guard lock(cs.quick_overlay->first.state->mu);
        early = cs.quick_overlay->first.state->state;
    }
    // Null when there is no overlay or it is of another kind; the popup is then closed without
    // passing on its input.
    auto* ov = dynamic_cast<windows::CaptureOverlay*>(shell.overlay.get());
    if (ov) {
        auto& s = ov->session();
        if (early.escape) {
            s.cancel();
        } else {
            if (!ov->native().hwnd || s.cloaked) {
                // An overlay that has no window yet or is still cloaked is given up to ten
                // seconds, with a frame requested each time. After that the popup closes and its
                // input is lost.
                if (now - cs.quick_overlay->second < std::chrono::seconds(10)) {
                    shell.dirty = true;
                    return;
                }
            } else {
                hand_over_input(early, s);
            }
        }
    }
    logger::timing_mark("quick overlay handed over");
    // Closed only after the input has been handed over, so the popup stays up until the overlay
    // can take its place.
    close_quick(cs.quick_overlay->first);
    cs.quick_overlay.reset();
}

void install_capture_handlers(ShellHandlers& h) {
    h.begin_region_capture = [](Shell& s, CaptureStart start) { begin_region_capture(s, start); };
    h.direct_capture = [](Shell& s, const ShellCommand& c) { direct_capture(s, c); };
    h.start_delay_countdown = [](Shell& s, std::optional<uint32_t> secs) { start_delay_countdown(s, secs); };
    h.start_capture_save = [](Shell& s, CaptureOutput out) { start_capture_save(s, std::move(out)); };
    h.start_region_task = [](Shell& s, RegionPurpose p, PxRect r, SourceInfo src) {
        start_region_task(s, p, r, std::move(src));
    };
    // The delayed capture's end is part of the per-frame recording step: it follows the
    // recording's own (install the recording handlers first).
    auto recorder = h.on_recorder_events;
    // The handler installed before is kept as a copy and called first. It may be empty, and
    // calling an empty `std::function` throws, hence the check. Installing twice would chain the
    // step twice.
    h.on_recorder_events = [recorder](Shell& s) {
        if (recorder) recorder(s);
        delayed_capture_step(s, s.ctx);
    };
    // The frame's steps 4 and 7 follow the windows.
    auto windows = h.show_windows;
    // The windows run first, so an overlay can get its native window before the hand-over looks
    // for it in the same frame. The parked edit and the scrolling start then see whether an
    // overlay has closed in this frame.
    h.show_windows = [windows](Shell& s, gui::Context& ctx) {
        if (windows) windows(s, ctx);
        hand_over_quick_overlay(s);
        start_parked_edit(s);
        scroll_start_step(s, &ctx);
    };
}

}  // namespace qm::shell::captures
