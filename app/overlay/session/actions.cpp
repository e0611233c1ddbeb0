// The panels' actions of a frame, applied in list order, and the colour picker's operations.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "core/base/log.hpp"
#include "core/image/picker_format.hpp"

namespace qm::overlay {

namespace {

using A = UiAction::Kind;

// The rectangle that aspect_fit and exact_size keep the region inside. Its origin is used as well
// as its size, because canvas_rect need not start at 0, 0.
PxRect size_canvas(const Overlay& ov) {
    if (ov.mode == OverlayMode::Edit && ov.window_image) return ov.canvas_rect();
    return PxRect{0, 0, int32_t(ov.frozen->width()), int32_t(ov.frozen->height())};
}

// Needs a region. The width is kept and the height follows from the ratio, unless that is too
// tall; then the height is the limit and the width follows. At 16:9, 1600 x 100 becomes 1600 x 900
// on a 1920 x 1080 canvas. At 1:1, 1920 x 1080 would need a height of 1920, so it becomes 1080 x
// 1080.
void aspect_fit(Overlay& ov) {
    const PxRect b = size_canvas(ov);
    PxRect r = *ov.region;
    // A zero side gives no usable ratio and could divide by zero, so the region keeps its size.
    if (ov.aspect_lock.w == 0 || ov.aspect_lock.h == 0) {
        ov.set_region(r);
        return;
    }
    const float ratio = float(ov.aspect_lock.w) / float(ov.aspect_lock.h);
    int32_t w = std::max(1, r.w);
    int32_t h = std::max(1, round_i(float(w) / ratio));
    if (h > b.h) {
        h = std::max(1, b.h);
        w = std::clamp(round_i(ratio * float(h)), 1, std::max(1, b.w));
    } else {
        w = std::clamp(w, 1, std::max(1, b.w));
    }
    // The corner moves only as far as needed to fit. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    r.x = int32_t(std::clamp<int64_t>(r.x, b.x, b.x + std::max(0, b.w - w)));
    r.y = int32_t(std::clamp<int64_t>(r.y, b.y, b.y + std::max(0, b.h - h)));
    ov.set_region(PxRect{r.x, r.y, w, h});
}

// Needs a region. Zero becomes 1 and larger sizes are cut to the canvas, then the corner is pulled
// back. On 800 x 600, a region at 700, 10 asked for 5000 x 100 gets width 800, so x can only be 0
// and the result is 0, 10, 800 x 100.
void exact_size(Overlay& ov, uint32_t w, uint32_t h) {
    const PxRect b = size_canvas(ov);
    // The comparison is made in 64 bits, so a request above the int32 range is cut to the canvas
    // and does not turn negative.
    const int32_t w2 = w == 0 ? 1 : int32_t(std::min<int64_t>(w, std::max(1, b.w)));
    const int32_t h2 = h == 0 ? 1 : int32_t(std::min<int64_t>(h, std::max(1, b.h)));
    const int32_t x = int32_t(std::clamp<int64_t>(ov.region->x, b.x, std::max<int64_t>(b.x, int64_t(b.x) + b.w - w2)));
    const int32_t y = int32_t(std::clamp<int64_t>(ov.region->y, b.y, std::max<int64_t>(b.y, int64_t(b.y) + b.h - h2)));
    ov.set_region(PxRect{x, y, w2, h2});
}

// Phase 0 is the press, 1 a move, 2 the release, and any other value puts the toolbar back to
// automatic placement. drag_state is 0 after a press, 1 while moving and 2 when the drag is over.
// The pointer is multiplied by ppp first, so distances are in pixels.
void toolbar_drag(Overlay& ov, uint32_t phase, float px, float py, float ppp) {
    const PtF p{px * ppp, py * ppp};
    switch (phase) {
        case 0:
            ov.drag_start_pointer = p;
            // The drag starts from where the toolbar was actually placed, so it does not jump when
            // that differs from the stored position.
            ov.drag_start_pos = ov.toolbar_placed ? *ov.toolbar_placed : ov.toolbar_pos.value_or(PtF{0, 0});
            ov.drag_state = 0;
            ov.open_panel = kNoPanel;
            break;
        case 1: {
            // After a release or a reset, moves are ignored until the next press.
            if (ov.drag_state == 2) break;
            if (ov.drag_state == 0) {
                const float dx = p.x - ov.drag_start_pointer.x, dy = p.y - ov.drag_start_pointer.y;
                // Up to 3 pixels still counts as a click: 2 pixels give 4 and stay, 4 pixels give
                // 16 and start the drag. Once drag_state is 1 the test is skipped, so the toolbar
                // can also be moved back close to its start.
                if (dx * dx + dy * dy <= 9.0f) break;
                ov.drag_state = 1;
            }
            // Computed from the start point each time, not added to the last position, so errors
            // do not pile up.
            ov.toolbar_pos = PtF{ov.drag_start_pos.x + p.x - ov.drag_start_pointer.x, ov.drag_start_pos.y + p.y - ov.drag_start_pointer.y};
            ov.toolbar_remembered = false;
            break;
        }
        case 2: {
            // Read before drag_state is overwritten, since only a real drag may move and remember
            // the toolbar.
            const bool moving = ov.drag_state == 1;
            ov.drag_state = 2;
            if (moving && ov.toolbar_pos && ov.region) {
                const PxRect screen = ov.image_to_screen(*ov.region);
                ov.toolbar_pos = ov.place_panel(*ov.toolbar_pos, ppp, screen).first;
                // The position is remembered in desktop coordinates, hence the added origin. An
                // editor window leaves the remembered value alone.
                if (!ov.in_editor_window)
                    remember_toolbar_position(std::array<int32_t, 2>{round_i(ov.toolbar_pos->x) + ov.desktop.x,
                                                                     round_i(ov.toolbar_pos->y) + ov.desktop.y});
            }
            break;
        }
        default:
            ov.drag_state = 2;
            ov.toolbar_pos.reset();
            ov.toolbar_remembered = false;
            if (!ov.in_editor_window) remember_toolbar_position(std::nullopt);
            break;
    }
    ov.ports.repaint();
}

// Entry 1 limits the pick to windows, 2 takes a monitor at once, 3 to 5 switch to scrolling or
// recording, 6 copies text, and 0 is plain capture. Nothing happens once a region exists, in edit
// mode, for entries above 6, or for 6 in the OCR mode.
void mode_bar(Overlay& ov, uint32_t entry) {
    if (ov.region || ov.mode == OverlayMode::Edit || (entry == 6 && ov.mode == OverlayMode::OcrRegion) || entry > 6) return;
    // Both flags are set from the entry every time, so choosing another entry also clears the
    // earlier choice.
    ov.window_only = entry == 1;
    ov.copy_text_mode = entry == 6;
    ov.hover_rect.reset();
    ov.hover_outer.reset();
    ov.uia_requested_at.reset();
    ov.interaction = Interaction{};
    switch (entry) {
        case 3: ov.mode = OverlayMode::Scrolling; return;
        case 4: ov.mode = OverlayMode::RecordMp4; return;
        case 5: ov.mode = OverlayMode::RecordGif; return;
        default: ov.mode = OverlayMode::Capture; break;
    }
    if (entry != 2) return;
    int64_t x = ov.capture_cursor[0], y = ov.capture_cursor[1];
    if (ov.last_pointer_pos) {
        // Converting a float outside the integer's range is undefined in C++, so the value is
        // bounded first.
        x = int64_t(std::clamp(ov.last_pointer_pos->x, -2e9f, 2e9f));
        y = int64_t(std::clamp(ov.last_pointer_pos->y, -2e9f, 2e9f));
    }
    // Right and bottom edges are excluded, so a point on the border of two adjoining monitors
    // belongs to one of them only.
    for (const MonitorRect& m : ov.monitors)
        if (x >= m.x && x < int64_t(m.x) + m.w && y >= m.y && y < int64_t(m.y) + m.h) {
            ov.commit_region(m.rect(), false);
            return;
        }
    // The pointer is on no monitor, for example at x 450 between one that ends at 400 and one that
    // starts at 500.
    ov.commit_region(PxRect{0, 0, int32_t(ov.frozen->width()), int32_t(ov.frozen->height())}, false);
}

void use_area_for(Overlay& ov, uint32_t purpose) {
    // Comes before the checks, so the panel closes even when the request is refused.
    ov.open_panel = kNoPanel;
    if (ov.mode != OverlayMode::Capture || ov.edit_source || ov.in_editor_window || ov.finish_rx) return;
    // Joined regions make a picture that lies nowhere on the desktop; a task needs one place.
    if (!ov.other_regions.empty()) return;
    ov.commit_text_edit();
    if (!ov.region) return;
    ov.store_tool_style();
    ov.store_beautify();
    SourceInfo source = ov.capture_source(*ov.region);
    // The region is relative to the picture, and the task needs desktop coordinates: x 10 on a
    // desktop that starts at -1920 becomes -1910. The same rectangle is saved as the last region.
    const PxRect d{ov.region->x + ov.desktop.x, ov.region->y + ov.desktop.y, ov.region->w, ov.region->h};
    ov.shell.config().capture.last_region = d;
    ov.shell.mark_settings_changed();
    // Purposes above 4 are treated as 4, which keeps the cast within the known values.
    ov.shell.push(cmd::RegionChosen{RegionPurpose(std::min<uint32_t>(purpose, 4)), d, std::move(source)});
    ov.close = true;
}

}  // namespace

// Each action sees the state left by the one before it: toggling panel 1 twice in one list ends
// with no panel open. The meaning of a, b and c depends on the kind, so numbers are checked or
// reduced before they become enum values or indices.
void Overlay::apply_ui_actions(const std::vector<UiAction>& actions, float ppp) {
    for (const UiAction& a : actions) {
        switch (a.kind) {
            case A::SelectTool:
                if (a.a < uint32_t(kToolCount)) {
                    select_tool(Tool(a.a));
                    // Reads tool as select_tool left it. Tools after Spotlight in the enum, such
                    // as Measure, are used but not remembered.
                    if (tool <= Tool::Spotlight) last_tool = tool;
                }
                break;
            case A::Finish:
                if (a.a <= uint32_t(FinishAction::CopyText)) finish(FinishAction(a.a));
                break;
            case A::Close:
                guarded_cancel();
                break;
            case A::PaletteColor:
                // The colour is packed with red in the top byte and alpha in the lowest:
                // 0xFF8A3DFF gives 255, 138, 61 and 255.
                set_palette_colour(Color{uint8_t(a.a >> 24), uint8_t(a.a >> 16), uint8_t(a.a >> 8), uint8_t(a.a)});
                open_panel = kNoPanel;
                break;
            case A::StrokeWidth:
                set_stroke_width(a.fx);
                open_panel = kNoPanel;
                break;
            case A::AspectLock:
                commit_text_edit();
                // Switching the lock off leaves the region as it is; only switching it on reshapes
                // it.
                aspect_lock = {a.a != 0, a.b, a.c};
                if (aspect_lock.on && region) aspect_fit(*this);
                break;
            case A::BeginExactSize:
                commit_text_edit();
                if (region) exact_size_text = fmt::format("{} x {}", region->w, region->h);
                exact_size_active = exact_size_focus = true;
                break;
            case A::ExactSize:
                commit_text_edit();
                if (region) {
                    exact_size(*this, a.a, a.b);
                    // The lock is released so that the typed size may have any ratio.
                    aspect_lock.on = false;
                }
                exact_size_active = false;
                break;
            case A::EndExactSize:
                exact_size_active = false;
                break;
            case A::TogglePanel:
                // An open panel and the eyedropper exclude each other: this turns the eyedropper
                // off, and ToggleEyedropper closes the panel.
                eyedropper = false;
                open_panel = open_panel == uint8_t(a.a) ? kNoPanel : uint8_t(a.a);
                break;
            case A::DragToolbar:
                toolbar_drag(*this, a.a, a.fx, a.fy, ppp);
                break;
            case A::ToggleEyedropper:
                commit_text_edit();
                eyedropper = !eyedropper;
                open_panel = kNoPanel;
                break;
            case A::ToggleBeautify:
                toggle_beautify();
                break;
            case A::SetBeautify:
                if (a.beautify) beautify = *a.beautify;
                else close_beautify();
                break;
            case A::PaletteSwatch:
                picker::pick_format(*this, uint8_t(a.a), uint8_t(a.b), a.wide);
                break;
            case A::TextStyle:
                set_text_style(uint8_t(a.a), uint8_t(a.b));
                break;
            case A::HighlighterBox:
                // style_dirty is set only on a real change, so repeating the current value leaves
                // nothing to store.
                if ((a.a != 0) != highlighter_box) {
                    highlighter_box = a.a != 0;
                    style_dirty = true;
                }
                break;
            case A::ResetView:
                set_view(ViewTransform{});
                break;
            case A::ToggleAddRegions:
                add_regions = !add_regions;
                if (add_regions) show_notice(std::string(l10n::tr("overlay.notice.add_regions_hint")));
                break;
            case A::OpenInEditor:
                open_in_editor();
                break;
            case A::ModeBar:
                mode_bar(*this, a.a);
                break;
            case A::UseAreaFor:
                use_area_for(*this, a.a);
                break;
            case A::StartSmartRedact:
                if (beautify_panel_open) close_beautify();
                apply_tool_action(a);
                break;
            case A::SmartRedact:
            case A::Scan:
            case A::ScanResult:
                apply_tool_action(a);
                break;
        }
    }
}

namespace picker {

// Copies the colour in the configured format and returns that text, or nothing when the clipboard
// refuses. A failure is recorded in colour_copy and leaves the recent list and settings untouched.
std::optional<std::string> format_colour(Overlay& ov, std::array<uint8_t, 3> rgb) {
    auto& ed = ov.shell.config().editor;
    const std::string text = PickerFormat::format_color(PickerFormat::parse(ed.picker_format), rgb);
    const Status st = ov.ports.copy_text(text);
    if (!st) {
        log::warn("quillmark::overlay::picker", "copy color: {}", st.error().to_string());
        ov.colour_copy = ColourCopy{text, ov.ports.now(), false};
        return std::nullopt;
    }
    // The recent list holds hex whatever the chosen format, because pick_format parses its entries
    // as hex later.
    const std::string hex = PickerFormat::format_color(PickerFormat::Hex, rgb);
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    // Removing an equal entry before inserting moves a repeated colour to the front without a
    // duplicate. Case is ignored: #ff0000, #ff8a3d plus #FF8A3D becomes #FF8A3D, #ff0000.
    std::erase_if(ed.picker_recent, [&](const std::string& e) { return lower(e) == lower(hex); });
    ed.picker_recent.insert(ed.picker_recent.begin(), hex);
    if (ed.picker_recent.size() > 8) ed.picker_recent.resize(8);
    ov.shell.mark_settings_changed();
    ov.colour_copy = ColourCopy{text, ov.ports.now(), true};
    return text;
}

// A failed copy returns early and keeps the overlay open. After a good one, beautify and the last
// tool are stored before the overlay is closed as cancelled.
void copy_colour(Overlay& ov, std::array<uint8_t, 3> rgb) {
    const auto text = format_colour(ov, rgb);
    if (!text) return;
    ov.shell.push(cmd::Notify{std::string(l10n::tr("overlay.picker.copied_title")), *text, false});
    ov.store_beautify();
    store_last_tool(ov.last_tool, ov.shell);
    ov.shell.push(cmd::Cancelled{});
    ov.close = true;
}

// Kind 1 copies the recent colour at index; other kinds select the format. An index past the end,
// an entry that does not parse or a format above 2 does nothing.
void pick_format(Overlay& ov, uint8_t kind, uint8_t format, uint64_t index) {
    auto& ed = ov.shell.config().editor;
    if (kind == 1) {
        if (index >= ed.picker_recent.size()) return;
        const auto c = config::parse_hex_color(ed.picker_recent[std::size_t(index)]);
        if (c) copy_colour(ov, {c->r, c->g, c->b});
        return;
    }
    static constexpr std::array<std::string_view, 3> kWords = {"hex", "rgb", "hsl"};
    if (format > 2) return;
    // Choosing the stored format again must not mark the settings as changed.
    if (ed.picker_format == kWords[format]) return;
    ed.picker_format = std::string(kWords[format]);
    ov.shell.mark_settings_changed();
}

void next_format(Overlay& ov) {
    const PickerFormat cur = PickerFormat::parse(ov.shell.config().editor.picker_format);
    // Wraps around, so hsl (2) goes to (2 + 1) % 3 = 0, hex. The stored word is parsed and not
    // compared, so HEX also counts as hex.
    pick_format(ov, 0, uint8_t((uint8_t(cur.kind()) + 1) % 3), 0);
}

}  // namespace picker

}  // namespace qm::overlay
