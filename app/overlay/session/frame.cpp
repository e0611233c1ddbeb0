// One frame of a session: the pointer snapshot, the keys, the pointer phase with the update of
// the interaction in progress, and the pending finish.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"
#include "fmt/format.h"

namespace qm::overlay {

namespace {

using K = Interaction::Kind;

// The tolerances absorb float rounding left by zoom steps. pointer_phase uses this to ignore a
// plain wheel at the unzoomed view, where there is nothing to pan.
bool is_identity_view(const Overlay& ov) {
    return std::fabs(ov.view_scale - 1) < 0.0001f && std::fabs(ov.view_offset.x) < 0.01f && std::fabs(ov.view_offset.y) < 0.01f;
}

// pointer_phase fills this by position with six bools, so reordering the fields would still
// compile and silently swap their meaning. down and released are separate because one frame can
// carry both.
struct Flags {
    bool down = false;
    bool released = false;
    bool shift = false;
    bool alt = false;
    bool space = false;
    bool double_click = false;
};

}  // namespace

// Folds the frame's events into one state, so a press and a release that arrive together both stay
// visible. Points become pixels through ppp, then the view is undone: at ppp 1.5, offset 30 and
// scale 2, a pointer at 100 gives screen 150 and image 60. Without a pointer both positions stay
// empty.
PointerSnapshot Overlay::pointer_snapshot(const FrameInput& in) const {
    PointerSnapshot s;
    s.over_area = in.over_panel;
    if (in.pointer) {
        s.screen_pos = PtF{in.pointer->x * in.ppp, in.pointer->y * in.ppp};
        s.image_pos = PtF{(s.screen_pos->x - view_offset.x) / view_scale, (s.screen_pos->y - view_offset.y) / view_scale};
    }
    float zoom_lines = 0;
    for (const FrameEvent& e : in.events) {
        if (e.kind == FrameEvent::Kind::Wheel) {
            // The modifier stored with the event decides between zoom and scroll, so a wheel turn
            // is sorted by the keys held when it happened. Scrolling counts 40 points per line;
            // pointer_phase multiplies by ppp later.
            if (e.mods.ctrl) zoom_lines += e.delta.y;
            else s.wheel = PtF{s.wheel.x + 40 * e.delta.x, s.wheel.y + 40 * e.delta.y};
        } else if (e.kind == FrameEvent::Kind::Button) {
            if (e.button == Button::Primary) {
                if (e.pressed) s.primary_pressed = true;
                else {
                    s.primary_released = true;
                    // The double click is reported on the second release, not on the second press,
                    // so it reaches an interaction together with the released flag.
                    if (e.clicks == 2) s.double_click = true;
                }
            } else if (e.button == Button::Middle && e.pressed) {
                s.middle_pressed = true;
            }
        }
    }
    // Ctrl+wheel zooms by 1.1 per line.
    s.zoom = in.mods.ctrl ? std::pow(1.1f, zoom_lines) : 1.0f;
    s.primary_down = in.primary_down;
    s.middle_down = in.middle_down;
    s.shift = in.mods.shift;
    s.alt = in.mods.alt;
    s.space_down = in.space_down;
    return s;
}

// Returns true once the session is to close. While finish_rx is set, keys and pointer are not
// routed and the frame just polls the result; otherwise keys run before the pointer, and a key
// that closes the session stops the pointer phase.
bool Overlay::update(FrameInput& input, const UiPass& ui_pass) {
    started = true;
    if (close) return true;
    // after_frame lifts the cloak after two presented frames, so frames have to keep coming even
    // when there is no input.
    if (cloaked) ports.repaint();
    take_worker_results();
    if (finish_rx) {
        poll_finish();
        if (close) return true;
    } else {
        const PointerSnapshot snap = pointer_snapshot(input);
        if (snap.primary_pressed) cursor_shape_id.reset();
        place_captured_cursor();
        // The list is emptied before the loop, so an image queued while another is being added
        // waits for the next frame instead of disturbing the iteration.
        for (Rgba& img : std::exchange(pending_images, {})) add_image_shape(std::move(img));
        const KeyActions keys = KeyActions::build(input);
        route_keys(input, keys);
        if (!close) pointer_phase(snap, input.ppp);
        if (!close) {
            // The eyedropper reads the composed picture: make it ready while it is armed.
            if (eyedropper && std::any_of(doc.shapes.begin(), doc.shapes.end(),
                                          [](const Shape& s) { return s.kind.is<ShapeKind::Image>(); }))
                base_image();
            // Comes after keys and pointer, so the job is sent with this frame's edits already in
            // the document.
            send_render_job();
            run_pending_finish();
        }
        if (close) return true;
    }
    refresh_edit_sprite();
    refresh_beautify_preview();
    // The input method composes at the caret of the text being edited.
    if (const auto area = frame::input_method_area(*this, input.ppp)) ports.text_input_area(area->caret, area->area);
    if (ui_pass) {
        // Built again rather than reusing snap: the pointer phase can change the view, and
        // image_pos depends on its offset and scale.
        PointerSnapshot second;
        if (finish_rx) second.zoom = 0;  // finishing: the panels see no input
        else second = pointer_snapshot(input);
        apply_ui_actions(ui_pass(*this, second), input.ppp);
    }
    return close;
}

// The desktop rectangle in points of the primary scale: a width of 1920 at scale 1.5 gives 1280.
// primary_scale must not be zero.
RectF Overlay::viewport() const {
    return RectF{float(desktop.x) / primary_scale, float(desktop.y) / primary_scale, float(desktop.w) / primary_scale,
                 float(desktop.h) / primary_scale};
}

// Cloaks the window at most once. presented_frames keeps its count after the uncloaking, so a
// later call returns at the guard and cannot hide a window already on show.
void Overlay::on_created() {
    if (cloaked || presented_frames > 0) return;
    ports.cloak(true);
    ports.focus();
    cloaked = true;
    presented_frames = 0;
    ports.timing_mark("overlay: window styled and shown (cloaked)");
}

// Counts frames while the window is cloaked and reveals it after the second one. Focus is
// requested again at that point, in addition to the request in on_created.
void Overlay::after_frame() {
    if (!cloaked) return;
    ++presented_frames;
    ports.timing_mark(fmt::format("overlay: presented {} (cloaked)", presented_frames));
    if (presented_frames >= 2) {
        cloaked = false;
        ports.cloak(false);
        ports.focus();
        ports.timing_mark("overlay: uncloaked");
    }
}

namespace {

// Declared ahead because pointer_phase calls it before its body appears. Reopening the unnamed
// namespace in one source file names the same namespace, so both declarations mean one function.
void update_interaction(Overlay& ov, Interaction i, PtF p, const PointerSnapshot& snap, Flags fl, float ppp);

}  // namespace

// Works in a fixed order: remember the pointer, zoom or pan by wheel, advance a running
// interaction, then route a new press. Apart from Idle, the interaction kinds return from the
// switch, so a press cannot start something new while another interaction is running.
void Overlay::pointer_phase(const PointerSnapshot& snap, float ppp) {
    snap_to_elements = shell.config().capture.snap_to_elements;
    if (snap.image_pos) last_pointer_pos = snap.image_pos;
    if (snap.screen_pos) pointer_pos = snap.screen_pos;
    if (exact_size_active && !text_edit && snap.primary_pressed && !snap.over_area) exact_size_active = false;
    // std::clamp needs its lower bound not above the upper one, hence the max with 0 for a
    // negative help_scroll_max.
    if (help_shown && snap.wheel.y != 0) help_scroll = std::clamp(help_scroll - snap.wheel.y, 0.0f, std::max(help_scroll_max, 0.0f));
    if (region && !help_shown && !snap.over_area) {
        if (std::fabs(snap.zoom - 1) > 0.0001f && snap.screen_pos) {
            const PtF p = *snap.screen_pos;
            const float s = std::max(image_scale, 0.001f);
            // The limits apply to image_scale times view_scale, from 0.25 to 8, and are widened so
            // that a view scale of 1 stays allowed. With image_scale 0.5 the view may go from 0.5
            // to 16; with 0.1 the lower limit is 1, not 2.5.
            const float lo = std::min(0.25f / s, 1.0f), hi = std::max(8 / s, 1.0f);
            float v = std::clamp(snap.zoom * view_scale, lo, hi);
            // Repeated steps of 1.1 do not return to exactly 1, so values within 3% are pulled
            // there. A whole wheel line from 1 leads to 1.1 or about 0.91, which is outside that
            // band.
            if (std::fabs(v - 1) < 0.03f) v = 1;
            // At scale 1 the default transform replaces the computed one, dropping any leftover
            // offset. Otherwise the offset is chosen to hold the image point under the pointer:
            // with p 100, offset 0 and scale 1 going to 1.1, the offset becomes -10, and point 100
            // still lands on 110 - 10 = 100.
            if (std::fabs(v - 1) < 0.0001f) set_view(ViewTransform{});
            else set_view(ViewTransform{p.x - (p.x - view_offset.x) / view_scale * v, p.y - (p.y - view_offset.y) / view_scale * v, v});
        } else if ((snap.wheel.x != 0 || snap.wheel.y != 0) && !is_identity_view(*this)) {
            // Shift turns a vertical wheel into a sideways pan, unless the device already reports
            // horizontal movement.
            const PtF d = snap.shift && snap.wheel.x == 0 ? PtF{snap.wheel.y * ppp, 0} : PtF{snap.wheel.x * ppp, snap.wheel.y * ppp};
            set_view(ViewTransform{view_offset.x + d.x, view_offset.y + d.y, view_scale});
        }
    }
    switch (interaction.kind) {
        case K::Idle:
            if (snap.screen_pos && snap.middle_pressed && !snap.over_area && region) {
                interaction = Interaction{};
                interaction.kind = K::Pan;
                // Stores the pointer and view at the start. The Pan case adds the whole travel to
                // this offset in each frame, so rounding does not build up.
                interaction.screen = *snap.screen_pos;
                interaction.offset = view_offset;
                interaction.scale = view_scale;
                set_view(view());
                return;
            }
            break;
        case K::WaitRelease:
            // Swallows the rest of a press that was used up elsewhere. primary_released is checked
            // too, since the button may be released and pressed again within one frame and still
            // read as down.
            if (!snap.primary_down || snap.primary_released) {
                interaction = Interaction{};
                if (tray_double_click_pending) {
                    tray_double_click_pending = false;
                    // Settings are stored before the session closes, and Cancelled is pushed ahead
                    // of TrayDoubleClick, so the order of the two commands must be kept.
                    store_beautify();
                    store_last_tool(last_tool, shell);
                    shell.push(cmd::Cancelled{});
                    close = true;
                    shell.push(cmd::TrayDoubleClick{});
                }
            }
            return;
        case K::Pan:
            if (snap.screen_pos)
                set_view(ViewTransform{interaction.offset.x + snap.screen_pos->x - interaction.screen.x,
                                       interaction.offset.y + snap.screen_pos->y - interaction.screen.y, interaction.scale});
            ports.set_cursor_icon(CursorIcon::Grabbing);
            // Panning continues while either button is held, so letting go of one of two pressed
            // buttons does not end it.
            if (!snap.middle_down && !snap.primary_down) interaction = Interaction{};
            return;
        default: {
            Flags fl{snap.primary_down, snap.primary_released, snap.shift, snap.alt, snap.space_down, snap.double_click};
            // With no press, hold or release in the snapshot, the release went unseen. It is
            // treated as a release now, or the drag would stay attached to the pointer with no
            // button down.
            if (!(snap.primary_pressed || snap.primary_down || snap.primary_released)) {
                fl.down = false;
                fl.released = true;
            }
            // A drag that leaves the pointer area goes on from the last known position, so its
            // release can still finish it. With no position at all the interaction is left
            // untouched.
            const std::optional<PtF> p = snap.image_pos ? snap.image_pos : last_pointer_pos;
            if (!p) return;
            // The overlay is set to Idle before the call. update_interaction puts the interaction
            // back to continue it, and a plain return ends it.
            Interaction i = std::move(interaction);
            interaction = Interaction{};
            update_interaction(*this, std::move(i), *p, snap, fl, ppp);
            return;
        }
    }
    // Press routing.
    if (snap.primary_pressed && help_shown) {
        // The press that closes the help does nothing else: WaitRelease keeps it from also
        // starting a region or a shape.
        help_shown = false;
        interaction.kind = K::WaitRelease;
        return;
    }
    if (snap.primary_pressed && snap.over_area) {
        interaction.kind = K::WaitRelease;
        return;
    }
    // Recognises the second click of a tray double click: no region yet, under 500 ms since the
    // start, and at most 8 whole pixels from the capture position on both axes. With the cursor at
    // 100, x from 92 up to just below 109 counts. The commands are sent on release, in the
    // WaitRelease case.
    if (snap.primary_pressed && snap.image_pos && !region && opened_by_tray_click &&
        ports.now() - started_at < std::chrono::milliseconds(500) &&
        std::abs(int64_t(std::floor(snap.image_pos->x)) - capture_cursor[0]) <= 8 &&
        std::abs(int64_t(std::floor(snap.image_pos->y)) - capture_cursor[1]) <= 8) {
        tray_double_click_pending = true;
        interaction.kind = K::WaitRelease;
        return;
    }
    // Colour picking returns here whether or not there was a press, so the drawing and region code
    // below is not reached in this mode.
    if (mode == OverlayMode::PickColor) {
        ports.set_cursor_icon(CursorIcon::Crosshair);
        if (snap.primary_pressed && snap.image_pos) {
            picker::copy_colour(*this, pixel_at(snap.image_pos->x, snap.image_pos->y));
            interaction.kind = K::WaitRelease;
        }
        return;
    }
    if (!snap.primary_pressed) {
        on_hover(snap, ppp);
        return;
    }
    // A press takes what lies under it: on a busy machine the move onto a window and the press
    // can reach one pass, and the last hover pass saw the pointer somewhere else.
    if (!region) on_hover(snap, ppp);
    if (!snap.image_pos) return;
    open_panel = kNoPanel;
    // When the word selection takes the press, the function returns before commit_text_edit and
    // on_pointer.
    if (select_word_at(snap.image_pos->x, snap.image_pos->y, snap.shift, snap.double_click, ppp)) return;
    commit_text_edit();
    on_pointer(snap.image_pos->x, snap.image_pos->y, snap, ppp);
    // Advances the interaction in the frame that started it. If the press and release arrived
    // together, this snapshot is the one holding the release and double-click flags, and the next
    // frame would no longer have them.
    if (interaction.kind != K::Idle && interaction.kind != K::WaitRelease && interaction.kind != K::Pan) {
        Flags fl{snap.primary_down, snap.primary_released, snap.shift, snap.alt, snap.space_down, snap.double_click};
        Interaction i = std::move(interaction);
        interaction = Interaction{};
        update_interaction(*this, std::move(i), *snap.image_pos, snap, fl, ppp);
    }
}

namespace {

// Gives the ratio as width and height. Shift asks for a square and wins over the lock, except
// while region_pushed is set; then just the lock counts.
std::optional<std::pair<uint32_t, uint32_t>> region_aspect(const Overlay& ov, bool shift) {
    if (shift && !ov.region_pushed) return std::pair<uint32_t, uint32_t>{1, 1};
    if (ov.aspect_lock.on) return std::pair{ov.aspect_lock.w, ov.aspect_lock.h};
    return std::nullopt;
}

// A missing pointer counts as distance 0, so leaving the area cannot by itself turn a click into a
// drag.
float screen_distance(PtF a, std::optional<PtF> b) { return b ? std::hypot(b->x - a.x, b->y - a.y) : 0.0f; }

// Receives the interaction by value after pointer_phase has cleared the overlay's own. A branch
// that continues must move i back into ov.interaction; a branch that returns without doing so ends
// the interaction. p is in image pixels, d and dc are in document pixels.
void update_interaction(Overlay& ov, Interaction i, PtF p, const PointerSnapshot& snap, Flags fl, float ppp) {
    const fonts::Fonts& fonts = *ov.fonts;
    // Keeps distances equal on screen at any zoom. At ppp 1.5, image_scale 1 and view_scale 2 one
    // point is 0.75 document pixels, so the snap distance is 4.5.
    const float doc_px = ppp / (ov.image_scale * ov.view_scale);  // one point in document pixels
    const float snap_d = 6 * doc_px;
    const PtF d = ov.screen_to_image(p);
    // Drawing uses the clamped dc and stays inside the document, while moves and handle drags use
    // d and may go past its edge.
    const PtF dc{std::clamp(d.x, 0.0f, float(ov.doc.base_width)), std::clamp(d.y, 0.0f, float(ov.doc.base_height))};
    // Tells how far the pointer is from the press right now, so it turns false again when the
    // pointer comes back. Moves and handle drags latch it in i.moved; the marquee does not.
    const bool threshold = screen_distance(i.screen, snap.screen_pos) >= 4 * ppp;
    switch (i.kind) {
        case K::RegionDraw: {
            // With Space held the start point travels with the pointer, so the rectangle moves
            // without changing size: from 50 to 55 the pointer takes a start at 10 to 15. i.c
            // holds the previous frame's position.
            if (fl.space) i.a = PtF{i.a.x + p.x - i.c.x, i.a.y + p.y - i.c.y};
            i.moved = i.moved || std::hypot(i.b.x - p.x, i.b.y - p.y) >= 4 * ppp / ov.view_scale;
            if (fl.released) {
                // A click without a drag takes the hovered rectangle, if there is one, instead of
                // an empty region.
                if (!i.moved) {
                    if (ov.hover_rect) {
                        ov.commit_region(*ov.hover_rect, false);
                        ov.record_region_stack();
                    }
                } else {
                    const PxRect r = selection::rect_from_drag(round_i(i.a.x), round_i(i.a.y), round_i(p.x), round_i(p.y),
                                                               PxRect{0, 0, ov.desktop.w, ov.desktop.h}, region_aspect(ov, fl.shift));
                    if (r.w >= 1 && r.h >= 1) ov.commit_region(r, false);
                }
                // Must stay after the commit: region_aspect reads region_pushed, and clearing it
                // earlier would make Shift force a square.
                if (ov.region_pushed && !ov.other_regions.empty()) ov.other_regions.pop_back();
                ov.region_pushed = false;
                return;
            }
            i.c = p;
            ov.interaction = std::move(i);
            return;
        }
        case K::RegionMove: {
            const PxRect b = ov.canvas_rect();
            const int32_t dx = round_i(p.x - i.a.x), dy = round_i(p.y - i.a.y);
            const int32_t w = std::clamp(i.region.w, 1, std::max(b.w, 1)), h = std::clamp(i.region.h, 1, std::max(b.h, 1));
            // Adds in 64 bits so that a far drag cannot overflow, then keeps the region inside the
            // canvas. On a canvas from 0 to 1920, a region 400 wide dragged to 1700 stops at 1520.
            const int32_t x = int32_t(std::clamp<int64_t>(int64_t(i.region.x) + dx, b.x, b.x + std::max(b.w - w, 0)));
            const int32_t y = int32_t(std::clamp<int64_t>(int64_t(i.region.y) + dy, b.y, b.y + std::max(b.h - h, 0)));
            ov.set_region(PxRect{x, y, w, h});
            ov.ports.set_cursor_icon(CursorIcon::Grabbing);
            if (fl.released) {
                ov.update_region_record(i.region, *ov.region);
                return;
            }
            ov.interaction = std::move(i);
            return;
        }
        case K::RegionResize: {
            // The offset stored with the interaction is added to the pointer to get the target of
            // the drag.
            const int32_t tx = round_i(p.x + i.offset.x), ty = round_i(p.y + i.offset.y);
            const auto aspect = region_aspect(ov, fl.shift);
            const int32_t snap_px = round_i(6 * ppp / ov.view_scale);
            const RegionStack* stack = nullptr;
            if (!fl.alt && ov.mode == OverlayMode::Capture)
                for (auto it = ov.region_stacks.rbegin(); it != ov.region_stacks.rend(); ++it)
                    if (it->region == i.region) {
                        stack = &*it;
                        break;
                    }
            // The stack is handed over as a copy and i.region stays the starting one, so
            // successive frames resize from the same state. The record is updated on release,
            // which keeps the lookup by i.region matching during the drag.
            const PxRect r = stack ? selection::apply_drag(RegionStack(*stack), i.region, i.handle, tx, ty, ov.canvas_rect(), aspect, snap_px)
                                   : selection::resize_by_handle(i.region, i.handle, tx, ty, ov.canvas_rect(), aspect);
            ov.set_region_from_screen(r, i.region, i.crop);
            ov.ports.set_cursor_icon(resize_icon(i.handle));
            if (fl.released) {
                ov.update_region_record(i.region, *ov.region);
                return;
            }
            ov.interaction = std::move(i);
            return;
        }
        case K::DrawShape: {
            PtF q = dc;
            ov.guides.clear();
            const bool angle = fl.shift && (i.tool == Tool::Arrow || i.tool == Tool::Line);
            // Freehand strokes must follow the pointer, and a snapped end would bend an angle held
            // by Shift, so neither is snapped. Alt turns snapping off for the other tools.
            if (i.tool != Tool::Pen && i.tool != Tool::Highlighter && !fl.alt && !angle) {
                auto [sp, g] = guides::snap_point(q, guides::snap_candidates(ov.doc, {}, fonts), snap_d, true, true);
                q = sp;
                ov.guides = std::move(g);
            }
            // Points closer than half a document pixel to the last one are dropped, which keeps a
            // slow stroke from piling up points.
            if ((i.tool == Tool::Pen || i.tool == Tool::Highlighter) &&
                (i.points.empty() || std::hypot(q.x - i.points.back().x, q.y - i.points.back().y) >= 0.5f))
                i.points.push_back(q);
            ov.ports.set_cursor_icon(CursorIcon::Crosshair);
            if (fl.released) {
                ov.guides.clear();
                if (i.tool != Tool::Text) {
                    ov.finish_drawing(i.tool, i.a, q, std::move(i.points), fl.shift);
                } else {
                    // A drag makes a text box from 12 points or 16 document pixels of width,
                    // whichever is more. The raw and the snapped pointer must both reach it, so
                    // snapping cannot turn a short drag into a box. The height is not passed on.
                    const float t = std::max(12 * doc_px, 16.0f);
                    std::optional<std::array<float, 3>> box;
                    if (std::fabs(dc.x - i.a.x) >= t && std::fabs(q.x - i.a.x) >= t)
                        box = std::array<float, 3>{std::min(i.a.x, q.x), std::min(i.a.y, q.y), std::fabs(q.x - i.a.x)};
                    ov.place_shape(i.a.x, i.a.y, box);
                }
                return;
            }
            i.b = q;
            ov.interaction = std::move(i);
            return;
        }
        case K::MoveShapes: {
            // Shared ending for a click and a real move. Undo gets the snapshot only if the
            // document changed, so a click adds no step. A double click on a single text or
            // callout opens it for editing and selects the word under the pointer.
            const auto end = [&](bool moved) {
                if (i.snapshot && !(ov.doc == *i.snapshot)) ov.undo.push(*i.snapshot);
                if (!ov.hidden_ids.empty()) ov.full_render = true;
                if (!moved && fl.double_click && !i.shift_at_press && i.ids.size() == 1) {
                    const auto it = std::find_if(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& s) { return s.id == i.ids[0]; });
                    if (it != ov.doc.shapes.end() && (it->kind.is<ShapeKind::Text>() || it->kind.is<ShapeKind::Callout>())) {
                        ov.begin_text_edit(it->id, false, ov.doc);
                        if (const auto c = ov.caret_at_point(d); c && ov.text_edit) {
                            const auto [a, b] = textedit::word_at(ov.text_edit->text, *c);
                            ov.text_edit->anchor = a;
                            ov.text_edit->caret = b;
                        }
                    }
                }
            };
            if (!i.moved && !threshold) {
                if (fl.released) end(false);
                else ov.interaction = std::move(i);
                return;
            }
            // Runs once, when the drag passes the threshold: the moved shapes are hidden from the
            // render and shown through previews. end sets full_render again.
            if (!i.moved) {
                ov.hidden_ids = i.ids;
                ov.full_render = false;
                ov.text_move_preview(i.ids);
            }
            PtF delta{d.x - i.a.x, d.y - i.a.y};
            // The axis with the larger travel wins, and a tie goes to horizontal: (30, 12) becomes
            // (30, 0).
            if (i.shift_at_press) delta = std::fabs(delta.y) <= std::fabs(delta.x) ? PtF{delta.x, 0} : PtF{0, delta.y};
            ov.guides.clear();
            if (i.bounds && !fl.alt) {
                const RectF moved{i.bounds->x + delta.x, i.bounds->y + delta.y, i.bounds->w, i.bounds->h};
                auto rs = guides::snap_rect(moved, guides::snap_candidates(ov.doc, i.ids, fonts), snap_d);
                // Snapping may correct along the locked axis but not across it, or the shape would
                // leave its line.
                if (i.shift_at_press) {
                    if (delta.y == 0) rs.dy = 0;
                    else rs.dx = 0;
                }
                delta = PtF{delta.x + rs.dx, delta.y + rs.dy};
                const RectF fin{i.bounds->x + delta.x, i.bounds->y + delta.y, i.bounds->w, i.bounds->h};
                ov.guides = guides::near_filter(rs.guides, rs.dx, rs.dy, fin);
            }
            // The shapes already carry the previous travel, so just the difference is applied:
            // with 10 applied and 13 wanted, they move by 3. This also lets a shape come back out
            // of a snap.
            const PtF step{delta.x - i.applied.x, delta.y - i.applied.y};
            for (Shape& s : ov.doc.shapes) {
                if (std::find(i.ids.begin(), i.ids.end(), s.id) == i.ids.end()) continue;
                s.kind.translate(step.x, step.y);
                // Its sprite follows, so it keeps standing in for the shape.
                for (TextSprite& sp : ov.pending_sprites)
                    if (sp.id == s.id) {
                        sp.kind = s.kind;
                        sp.style = s.style;
                        sp.rect.x += step.x;
                        sp.rect.y += step.y;
                    }
            }
            ov.ports.set_cursor_icon(CursorIcon::Grabbing);
            if (fl.released) {
                ov.guides.clear();
                // Colours are refreshed before end compares the document with the snapshot, so a
                // colour change falls under the same undo step.
                ov.refresh_auto_colours(i.ids);
                end(true);
                return;
            }
            i.applied = delta;
            i.moved = true;
            ov.interaction = std::move(i);
            return;
        }
        case K::DragHandle: {
            ov.guides.clear();
            if (threshold || i.moved) {
                i.moved = true;
                PtF q = d;
                const bool ends = i.group == HandleGroup::Start || i.group == HandleGroup::End;
                if (!fl.alt && !(fl.shift && ends)) {
                    bool sx = true, sy = true;
                    if (i.group == HandleGroup::Main || i.group == HandleGroup::Source) {
                        // Handles 1 and 5 move an edge vertically and 3 and 7 horizontally, so the
                        // coordinate they ignore is not snapped and shows no guide.
                        sx = i.handle != 1 && i.handle != 5;
                        sy = i.handle != 3 && i.handle != 7;
                    } else if (i.group == HandleGroup::Curve) {
                        sx = sy = false;
                    }
                    const auto it = std::find_if(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& s) { return s.id == i.id; });
                    const bool text = it != ov.doc.shapes.end() && it->kind.is<ShapeKind::Text>();
                    if ((sx || sy) && !text) {
                        auto [sp, g] = guides::snap_point(q, guides::snap_candidates(ov.doc, {i.id}, fonts), snap_d, sx, sy);
                        q = sp;
                        ov.guides = std::move(g);
                    }
                }
                // The shape is rebuilt from the snapshot each time, not from the last frame, so
                // flips and minimum sizes passed on the way leave no trace.
                if (i.snapshot)
                    if (auto s = shapes::drag_handle(*i.snapshot, i.id, i.group, i.handle, q, fl.shift, fonts))
                        for (Shape& t : ov.doc.shapes)
                            if (t.id == i.id) t = std::move(*s);
            }
            ov.ports.set_cursor_icon(i.group == HandleGroup::Main || i.group == HandleGroup::Source ? resize_icon(i.handle)
                                                                                                   : CursorIcon::Grabbing);
            if (fl.released) {
                ov.guides.clear();
                // A double click on the curve handle straightens the arrow. It happens before the
                // undo check, so it can be undone.
                if (fl.double_click && i.group == HandleGroup::Curve)
                    for (Shape& t : ov.doc.shapes)
                        if (t.id == i.id)
                            if (auto* a = t.kind.get_if<ShapeKind::Arrow>()) a->ctrl.reset();
                if (i.moved) ov.refresh_auto_colours({i.id});
                if (i.snapshot && !(ov.doc == *i.snapshot)) ov.undo.push(*i.snapshot);
                if (!ov.hidden_ids.empty()) ov.full_render = true;
                return;
            }
            ov.interaction = std::move(i);
            return;
        }
        case K::Marquee: {
            i.b = d;
            std::vector<uint64_t> found;
            if (threshold) {
                const RectF r{std::min(i.a.x, i.b.x), std::min(i.a.y, i.b.y), std::fabs(i.b.x - i.a.x), std::fabs(i.b.y - i.a.y)};
                found = shapes::ids_in_rect(ov.doc.shapes, r, fonts);
            }
            // The selection is rebuilt in each frame from the ids held at the press, so shapes
            // drop out again when the marquee shrinks. Shift adds to those ids without duplicates.
            if (i.shift_at_press) {
                ov.selection = i.ids;
                for (uint64_t id : found)
                    if (std::find(ov.selection.begin(), ov.selection.end(), id) == ov.selection.end()) ov.selection.push_back(id);
            } else {
                ov.selection = found;
            }
            ov.ports.set_cursor_icon(CursorIcon::Crosshair);
            if (!fl.released) ov.interaction = std::move(i);
            return;
        }
        case K::Measure: {
            PtF q = ov.measure_snap_to_edges(p.x, p.y, fl.alt);
            if (fl.shift) {
                // Turning the line to a fixed angle can push its end outside the document, so the
                // result is clamped again.
                q = measure::snap_angle(i.a, q);
                q = PtF{std::clamp(q.x, 0.0f, float(ov.doc.base_width)), std::clamp(q.y, 0.0f, float(ov.doc.base_height))};
            }
            ov.measure_line = std::pair{i.a, q};
            ov.ports.set_cursor_icon(CursorIcon::Crosshair);
            if (!fl.released && fl.down) ov.interaction = std::move(i);
            return;
        }
        case K::CaretDrag: {
            // caret_at_point may leave no text edit behind, hence the second check before the
            // caret is written. Setting blink to now restarts the caret's blinking while it moves.
            if (ov.text_edit && ov.text_edit->drag_select)
                if (const auto c = ov.caret_at_point(d); c && ov.text_edit) {
                    ov.text_edit->caret = *c;
                    ov.text_edit->blink = ov.ports.now();
                }
            ov.ports.set_cursor_icon(CursorIcon::Text);
            if (fl.released || !fl.down) {
                if (ov.text_edit) {
                    ov.text_edit->drag_select = false;
                    if (fl.double_click) {
                        const auto [a, b] = textedit::word_at(ov.text_edit->text, ov.text_edit->caret);
                        ov.text_edit->anchor = a;
                        ov.text_edit->caret = b;
                    }
                }
                return;
            }
            ov.interaction = std::move(i);
            return;
        }
        case K::SelectTextDrag:
            ov.ports.set_cursor_icon(CursorIcon::Text);
            ov.select_text_drag(p);
            if (!fl.released && fl.down) ov.interaction = std::move(i);
            return;
        default:
            return;
    }
}

}  // namespace

}  // namespace qm::overlay
