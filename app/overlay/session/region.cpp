// Region selection: the geometry of dragging, resizing and nudging a region, storing and
// committing it, where it came from, the colour under a point, and the captured mouse cursor.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay {

namespace selection {

namespace {

// An aspect that is absent or has a zero side yields none, which callers take as free resizing; 16
// by 9 gives about 1.78, width over height.
std::optional<float> ratio(Aspect aspect) {
    if (!aspect || aspect->first == 0 || aspect->second == 0) return std::nullopt;
    return float(aspect->first) / float(aspect->second);
}

// The aspect-locked corner rule: the larger dragged side wins, within the bounds.
PxRect aspect_corner(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PxRect b, float t) {
    // (x0, y0) is the fixed corner and must lie inside the bounds, or the room worked out below
    // turns negative. A pointer level with it counts as right or down.
    const bool right = x1 >= x0, down = y1 >= y0;
    const float avail = right ? float(b.right() - x0) : float(x0 - b.x);
    // The vertical room is multiplied by t so that all three limits compare as widths. With t = 2,
    // 150 x 200 of room and a pointer 100 right and 90 down, wanted is 180, avail 150 and up 400,
    // so the result is 150 x 75.
    const float up = (down ? float(b.bottom() - y0) : float(y0 - b.y)) * t;
    const float wanted = std::max(float(std::abs(int64_t(x1) - x0)), float(std::abs(int64_t(y1) - y0)) * t);
    const float w = std::min(up, std::min(avail, wanted));
    const int32_t width = round_i(w), height = round_i(w / t);
    const int32_t cx = right ? x0 + width : x0 - width, cy = down ? y0 + height : y0 - height;
    return PxRect{std::min(x0, cx), std::min(y0, cy), std::abs(cx - x0), std::abs(cy - y0)};
}

// Fits a span-defined rectangle into the bounds (size at least 1).
PxRect fit(int64_t l, int64_t t, int64_t r, int64_t bt, PxRect b) {
    // The size is settled before the position because the position limits depend on it. A span
    // that sticks out is moved rather than trimmed: -5 to 20 in bounds 0 to 100 becomes 0 to 25.
    // The inner max calls keep each clamp's upper limit from falling below its lower one.
    const int64_t w = std::clamp<int64_t>(r - l, 1, std::max(1, b.w));
    const int64_t h = std::clamp<int64_t>(bt - t, 1, std::max(1, b.h));
    const int64_t x = std::clamp<int64_t>(l, b.x, std::max<int64_t>(b.x, b.right() - w));
    const int64_t y = std::clamp<int64_t>(t, b.y, std::max<int64_t>(b.y, b.bottom() - h));
    return PxRect{int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
}

}  // namespace

// Both ends are pulled into the bounds first, with the right and bottom edges themselves allowed,
// so a drag from x 90 to 130 in bounds 0 to 100 gives width 10. Ends that coincide give a
// rectangle of size 0, so a caller that needs at least one pixel has to check.
PxRect rect_from_drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PxRect b, Aspect aspect) {
    x0 = int32_t(std::clamp<int64_t>(x0, b.x, b.right()));
    x1 = int32_t(std::clamp<int64_t>(x1, b.x, b.right()));
    y0 = int32_t(std::clamp<int64_t>(y0, b.y, b.bottom()));
    y1 = int32_t(std::clamp<int64_t>(y1, b.y, b.bottom()));
    if (const auto t = ratio(aspect)) return aspect_corner(x0, y0, x1, y1, b, *t);
    return PxRect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

PxRect resize_by_handle(PxRect rect, uint8_t h, int32_t px, int32_t py, PxRect b, Aspect aspect) {
    px = int32_t(std::clamp<int64_t>(px, b.x, b.right()));
    py = int32_t(std::clamp<int64_t>(py, b.y, b.bottom()));
    const bool left = h == 0 || h == 6 || h == 7, top = h == 0 || h == 1 || h == 2;
    // The edge opposite the handle stays put. Taking min and max against it lets the pointer cross
    // over: with x from 10 to 50, handle 7 dragged to 70 gives 50 to 70.
    const int64_t fx = left ? rect.right() : rect.x, fy = top ? rect.bottom() : rect.y;
    int64_t l = rect.x, r = rect.right(), t = rect.y, bt = rect.bottom();
    if (h != 1 && h != 5) {
        l = std::min<int64_t>(fx, px);
        r = std::max<int64_t>(fx, px);
    }
    if (h != 3 && h != 7) {
        t = std::min<int64_t>(fy, py);
        bt = std::max<int64_t>(fy, py);
    }
    if (const auto ratio_t = ratio(aspect)) {
        const float k = *ratio_t;
        // Even handles are corners, where both axes follow the pointer, so the locked corner rule
        // replaces the free result computed above.
        if (h % 2 == 0) {
            const PxRect c = aspect_corner(int32_t(fx), int32_t(fy), px, py, b, k);
            l = c.x;
            r = c.right();
            t = c.y;
            bt = c.bottom();
        } else if (h == 1 || h == 5) {
            // On the top and bottom handles the height leads and the width grows evenly around the
            // old centre. At ratio 2, a rectangle at x 100 of 80 x 40 pulled to height 60 becomes
            // 120 wide, from x 80 to 200.
            const int64_t height = bt - t;
            const int64_t width = std::max<int64_t>(1, round_i(float(std::max<int64_t>(1, height)) * k));
            // When the matching width does not fit, the full width of the bounds is used and the
            // height is derived back from it, which keeps the ratio. The side opposite the
            // handle's own is the one held.
            if (b.w < width) {
                const int64_t nh = round_i(float(std::max(1, b.w)) / k);
                l = b.x;
                r = b.right();
                if (h == 5) bt = t + nh;
                else t = bt - nh;
            } else {
                l = std::clamp<int64_t>(round_i(float(rect.x) + float(rect.w) * 0.5f - float(width) * 0.5f), b.x, b.right() - width);
                r = l + width;
            }
        } else {
            // The same rule turned sideways: the width leads, and the height is centred on the old
            // rectangle or capped by the bounds.
            const int64_t width = r - l;
            const int64_t height = std::max<int64_t>(1, round_i(float(std::max<int64_t>(1, width)) / k));
            if (b.h < height) {
                const int64_t nw = round_i(k * float(std::max(1, b.h)));
                t = b.y;
                bt = b.bottom();
                if (h == 3) r = l + nw;
                else l = r - nw;
            } else {
                t = std::clamp<int64_t>(round_i(float(rect.y) + float(rect.h) * 0.5f - float(height) * 0.5f), b.y, b.bottom() - height);
                bt = t + height;
            }
        }
    }
    // An empty span is opened to one pixel on the handle's side, so the fixed edge does not move
    // here.
    if (r <= l) {
        if (h >= 1 && h <= 5) r = l + 1;
        else l = r - 1;
    }
    if (bt <= t) {
        if (h <= 2) t = bt - 1;
        else bt = t + 1;
    }
    // Only the pointer was clamped, so the starting rectangle's own edges may still lie outside
    // the bounds.
    return fit(l, t, r, bt, b);
}

PxRect apply_drag(const RegionStack& stack, PxRect rect, uint8_t h, int32_t px, int32_t py, PxRect bounds,
                  Aspect aspect, int32_t snap) {
    // The newest rectangle of the stack, or its region when there are none, confines the drag. If
    // that does not meet the bounds at all, the bounds alone apply.
    const PxRect last = stack.rects.empty() ? stack.region : stack.rects.back();
    const PxRect work = bounds.intersect(last).value_or(bounds);
    const PxRect r = resize_by_handle(rect, h, px, py, work, aspect);
    // Snapping moves one edge by itself and would break a locked ratio, so it is skipped here.
    if (ratio(aspect)) return r;
    int64_t l = r.x, rt = r.right(), t = r.y, bt = r.bottom();
    const auto snap_edge = [&](int64_t& edge, bool horizontal) {
        std::optional<int64_t> best;
        int64_t best_d = 0;
        for (const PxRect& c : stack.rects) {
            for (int64_t e : horizontal ? std::array<int64_t, 2>{c.x, c.right()} : std::array<int64_t, 2>{c.y, c.bottom()}) {
                const int64_t d = std::abs(e - edge);
                // The nearest edge within snap wins, and on a tie the one met first. For an edge
                // at 104 with candidates 100 and 106 and a snap of 6, 106 is taken.
                if (d <= snap && (!best || d < best_d)) {
                    best = e;
                    best_d = d;
                }
            }
        }
        if (best) edge = *best;
    };
    // Only edges that belong to the handle may snap; a corner handle snaps one on each axis
    // independently.
    if (h == 2 || h == 3 || h == 4) snap_edge(rt, true);
    if (h == 0 || h == 6 || h == 7) snap_edge(l, true);
    if (h == 0 || h == 1 || h == 2) snap_edge(t, false);
    if (h == 4 || h == 5 || h == 6) snap_edge(bt, false);
    // Snapping can put an edge on or beyond its opposite, so the handle's edge is set back to
    // leave one pixel.
    if (rt < l + 1) {
        if (h == 2 || h == 3 || h == 4) rt = l + 1;
        else l = rt - 1;
    }
    if (bt < t + 1) {
        if (h == 4 || h == 5 || h == 6) bt = t + 1;
        else t = bt - 1;
    }
    // Candidates come from every rectangle in the stack, not just the last, so a snapped edge may
    // lie outside the work area and has to be brought back.
    return fit(l, t, rt, bt, work);
}

}  // namespace selection

// Bounds and size are both raised to at least 1 before the position is limited, so the result is
// never empty. In bounds 100 wide, x 90 with width 30 moves to x 70 and keeps its width.
PxRect clamp_rect(PxRect r, PxRect b) {
    b.w = std::max(b.w, 1);
    b.h = std::max(b.h, 1);
    const int32_t w = r.w < 1 ? 1 : std::min(r.w, b.w), h = r.h < 1 ? 1 : std::min(r.h, b.h);
    return PxRect{int32_t(std::clamp<int64_t>(r.x, b.x, std::max<int64_t>(b.x, b.right() - w))),
                  int32_t(std::clamp<int64_t>(r.y, b.y, std::max<int64_t>(b.y, b.bottom() - h))), w, h};
}

// While editing an image this is where the scaled picture sits in the view; otherwise it is the
// desktop with its corner at 0, 0, since regions are stored relative to that corner.
PxRect Overlay::canvas_rect() const {
    if (mode == OverlayMode::Edit && window_image)
        return PxRect{round_i(image_pos.x), round_i(image_pos.y), std::max(1, round_i(float(window_image->width()) * image_scale)),
                      std::max(1, round_i(float(window_image->height()) * image_scale))};
    return PxRect{0, 0, desktop.w, desktop.h};
}

PxRect Overlay::nudge_region(PxRect r, PxRect b, int dx, int dy, int step, bool resize) const {
    if (resize) {
        // Resizing holds the top-left corner and stops at one pixel or at the bounds' edge: width
        // 5 with step 10 and dx -1 gives 1. The sums use 64 bits so a large step cannot overflow.
        const int64_t w = std::max<int64_t>(1, std::min<int64_t>(int64_t(r.w) + int64_t(step) * dx, std::max<int64_t>(1, b.right() - r.x)));
        const int64_t h = std::max<int64_t>(1, std::min<int64_t>(int64_t(r.h) + int64_t(step) * dy, std::max<int64_t>(1, b.bottom() - r.y)));
        return PxRect{r.x, r.y, int32_t(w), int32_t(h)};
    }
    // Moving keeps the size, apart from fitting it to the bounds, and stops at the edges instead
    // of shrinking the region.
    const int32_t w = std::clamp(r.w, 1, std::max(1, b.w)), h = std::clamp(r.h, 1, std::max(1, b.h));
    const int64_t x = std::clamp<int64_t>(int64_t(r.x) + int64_t(step) * dx, b.x, std::max<int64_t>(b.x, b.right() - w));
    const int64_t y = std::clamp<int64_t>(int64_t(r.y) + int64_t(step) * dy, b.y, std::max<int64_t>(b.y, b.bottom() - h));
    return PxRect{int32_t(x), int32_t(y), w, h};
}

void Overlay::set_region(PxRect r) {
    if (mode == OverlayMode::Edit) {
        if (!window_image) {
            region = r;
            return;
        }
        const int32_t iw = int32_t(window_image->width()), ih = int32_t(window_image->height());
        // View coordinates become image pixels: with the image at x 50 and scale 2, view x 150 is
        // pixel 50. The near edges stop one pixel short of the image's end so that the far edges
        // always have at least one pixel left to cover.
        const int32_t x0 = std::clamp(round_i((float(r.x) - image_pos.x) / image_scale), 0, std::max(0, iw - 1));
        const int32_t y0 = std::clamp(round_i((float(r.y) - image_pos.y) / image_scale), 0, std::max(0, ih - 1));
        const int32_t x1 = std::clamp(round_i((float(r.right()) - image_pos.x) / image_scale), x0 + 1, std::max(x0 + 1, iw));
        const int32_t y1 = std::clamp(round_i((float(r.bottom()) - image_pos.y) / image_scale), y0 + 1, std::max(y0 + 1, ih));
        set_view_rect(PxRect{x0, y0, x1 - x0, y1 - y0});
        return;
    }
    // Shapes are stored relative to the region's corner, so they shift the opposite way to stay
    // over the same screen pixels: moving x from 100 to 120 shifts them by -20. This needs the old
    // region, so it must come before the assignment below.
    if (region && (region->x != r.x || region->y != r.y)) shift_document(float(region->x - r.x), float(region->y - r.y));
    doc.base_width = uint32_t(std::max(1, r.w));
    doc.base_height = uint32_t(std::max(1, r.h));
    // An unchanged region keeps its cached pictures. The base size is written before this test, so
    // it is refreshed even then.
    if (region && *region == r) return;
    composed_cache.reset();
    drop_rendered_picture();
    region = r;
}

void Overlay::set_region_from_screen(PxRect next, PxRect old, PxRect old_crop) {
    if (mode != OverlayMode::Edit || !window_image) {
        set_region(next);
        return;
    }
    const int32_t iw = int32_t(window_image->width()), ih = int32_t(window_image->height());
    const auto conv = [&](int64_t e, float origin) { return round_i((float(e) - origin) / image_scale); };
    // An edge that did not move takes its value from the old crop, because a round trip through
    // the view loses pixels: at scale 0.3, image edge 101 shows at 30 and would come back as 100.
    // Only moved edges are converted.
    const int32_t l = next.x == old.x ? old_crop.x : std::clamp(conv(next.x, image_pos.x), 0, std::max(0, iw - 1));
    const int32_t t = next.y == old.y ? old_crop.y : std::clamp(conv(next.y, image_pos.y), 0, std::max(0, ih - 1));
    const int32_t r = next.right() == old.right() ? old_crop.x + old_crop.w : std::clamp(conv(next.right(), image_pos.x), l + 1, std::max(l + 1, iw));
    const int32_t b = next.bottom() == old.bottom() ? old_crop.y + old_crop.h : std::clamp(conv(next.bottom(), image_pos.y), t + 1, std::max(t + 1, ih));
    // An edge reused from the old crop is not checked against a moved opposite one, so the size is
    // held to at least 1 here.
    set_view_rect(PxRect{l, t, std::max(1, r - l), std::max(1, b - t)});
}

void Overlay::commit_region(PxRect rect, bool from_arrow_keys) {
    rect.w = std::clamp(rect.w, 1, std::max(1, desktop.w));
    rect.h = std::clamp(rect.h, 1, std::max(1, desktop.h));
    rect.x = std::clamp(rect.x, 0, std::max(0, desktop.w - rect.w));
    rect.y = std::clamp(rect.y, 0, std::max(0, desktop.h - rect.h));
    // Modes numbered below 5 only pick a rectangle for the shell and then close. The number is
    // cast straight to RegionPurpose, so the two enums must keep the same order for these values.
    if (uint8_t(mode) < 5) {
        // The source is looked up with the desktop-relative rectangle because capture_source adds
        // the desktop offset itself; passing d would add it twice.
        SourceInfo source = capture_source(rect);
        const PxRect d{rect.x + desktop.x, rect.y + desktop.y, rect.w, rect.h};
        shell.config().capture.last_region = d;
        shell.mark_settings_changed();
        store_tool_style();
        store_beautify();
        shell.push(cmd::RegionChosen{RegionPurpose(uint8_t(mode)), d, std::move(source)});
        close = true;
        return;
    }
    // Read before the flag is cleared below, as the later tool and editor decisions still depend
    // on it.
    const bool pushed = region_pushed;
    std::optional<Tool> restore;
    // The last tool comes back only for a plain first region drawn with the pointer, not for
    // arrow-key changes or when further regions are involved.
    if (!from_arrow_keys && !pushed && !add_regions && other_regions.empty()) restore = last_tool;
    // In this mode the region is only a means to the text, so the tool and panel are left alone
    // and the copy is queued as the pending finish.
    if (!from_arrow_keys && mode == OverlayMode::Capture && copy_text_mode) {
        set_region(rect);
        interaction = Interaction{};
        pending_finish = FinishAction::CopyText;
        return;
    }
    set_region(rect);
    region_pushed = false;
    commit_text_edit();
    // Everything tied to the previous tool is reset first; the remembered tool is then selected on
    // top of that clean state.
    tool = Tool::Select;
    magnifier_source.reset();
    magnifier_hover.reset();
    eyedropper = false;
    open_panel = kNoPanel;
    if (!pushed && restore && *restore != Tool::Select) select_tool(*restore);
    interaction = Interaction{};
    // Opening the editor at once comes last, when region, tool and interaction are settled. Arrow
    // keys never trigger it, so a region can be nudged without leaving the overlay.
    if (!from_arrow_keys && after_region == config::AfterRegion::Instant && mode == OverlayMode::Capture &&
        !in_editor_window && !pushed && other_regions.empty())
        open_in_editor();
}

SourceInfo Overlay::capture_source(PxRect r) const {
    // The region's centre decides, in screen pixels: x 100 with width 50 on a desktop starting at
    // -1920 gives -1795.
    const int64_t cx = int64_t(r.x) + r.w / 2 + desktop.x, cy = int64_t(r.y) + r.h / 2 + desktop.y;
    const auto holds = [&](PxRect w) { return cx >= w.x && cx < w.right() && cy >= w.y && cy < w.bottom(); };
    for (const ZOrderEntry& z : zorder) {
        if (!holds(z.rect)) continue;
        // The first entry holding the centre settles the matter. If it belongs to this process the
        // source stays empty, rather than naming a window behind it.
        if (z.own_process) return {};
        for (const WindowEntry& w : windows)
            if (w.handle == z.handle) return SourceInfo{w.app, w.title, std::nullopt};
        break;
    }
    // Reached when no entry holds the centre or the one that does is not in the window list; the
    // first listed window around the point is used instead.
    for (const WindowEntry& w : windows)
        if (holds(w.rect)) return SourceInfo{w.app, w.title, std::nullopt};
    return {};
}

namespace {
std::array<uint8_t, 3> pixel_or_zero(const Rgba& img, int64_t x, int64_t y) {
    // Callers may pass any coordinates; a point outside the image reads as black.
    if (x < 0 || y < 0 || x >= int64_t(img.width()) || y >= int64_t(img.height())) return {0, 0, 0};
    const auto p = img.pixel(uint32_t(x), uint32_t(y));
    return {p[0], p[1], p[2]};
}
}  // namespace

std::array<uint8_t, 3> Overlay::pixel_at(float x, float y) const {
    if (SharedImage c = cached_base()) {
        const auto [origin, s] = document_origin().value_or(std::pair{PtF{0, 0}, 1.0f});
        // Floor is used because a plain cast rounds towards zero: -0.5 would become column 0 and
        // pass the test below, though it lies outside the picture.
        const int64_t px = int64_t(std::floor((x - origin.x) / s)), py = int64_t(std::floor((y - origin.y) / s));
        if (px >= 0 && py >= 0 && px < int64_t(c->width()) && py < int64_t(c->height())) return pixel_or_zero(*c, px, py);
    }
    if (mode == OverlayMode::Edit && window_image)
        return pixel_or_zero(*window_image, int64_t(std::floor((x - image_pos.x) / image_scale)),
                             int64_t(std::floor((y - image_pos.y) / image_scale)));
    // Points outside the cached picture also end up here when no image is being edited, so frozen
    // must be set.
    return pixel_or_zero(*frozen, int64_t(std::floor(x)), int64_t(std::floor(y)));
}

void Overlay::place_captured_cursor() {
    if (!cursor_pending || mode != OverlayMode::Capture || !interaction.idle() || text_edit) return;
    if (!captured_cursor || !region) return;
    const PxRect r = *region, c = cursor_rect;
    // The cursor has to share some area with the region; touching edges are not enough. The
    // pending flag stays up on this return, so a later region can still receive the cursor.
    if (!(std::max<int64_t>(r.x, c.x) < std::min(r.right(), c.right()) && std::max<int64_t>(r.y, c.y) < std::min(r.bottom(), c.bottom())))
        return;
    cursor_pending = false;
    // Worked out before the push, which adds a shape itself. Only an untouched document gets the
    // cursor selected and the notice shown, so work in progress keeps its selection.
    const bool untouched = doc.shapes.empty() && selection.empty() && tool == Tool::Select && undo.undo.empty();
    const RectF rect{float(c.x - r.x), float(c.y - r.y), float(captured_cursor->width()), float(captured_cursor->height())};
    const uint64_t id = doc.push(ShapeKind::Cursor{rect, *captured_cursor}, Style{{255, 138, 61, 255}, 0, std::nullopt, false});
    if (untouched) note_cursor_kept(id);
}

void Overlay::note_cursor_kept(uint64_t id) {
    selection = {id};
    cursor_shape_id = id;
    show_notice(std::string(l10n::tr("overlay.notice.cursor_kept")));
}

// Takes the cursor back only while it is the sole shape and nothing can be undone. Raising the
// pending flag again lets place_captured_cursor put it into the next region it overlaps.
void Overlay::drop_lone_cursor() {
    if (doc.shapes.size() != 1 || !doc.shapes[0].kind.is<ShapeKind::Cursor>() || !undo.undo.empty() || !captured_cursor) return;
    doc.shapes.clear();
    selection.clear();
    cursor_shape_id.reset();
    cursor_pending = true;
}

// True only when the selection is exactly the cursor shape recorded by note_cursor_kept; with no
// recorded id it is false.
bool Overlay::single_selection_matches() const {
    return cursor_shape_id && selection.size() == 1 && selection[0] == *cursor_shape_id;
}

// Shapes of other kinds are kept wherever they lie. A cursor 32 wide at x -32 ends at 0 and is
// removed, while at -31 one column still shows and it stays. The base size must already be that of
// the new region.
void drop_cursor_outside(Doc& doc) {
    std::erase_if(doc.shapes, [&](const Shape& s) {
        const auto* c = s.kind.get_if<ShapeKind::Cursor>();
        if (!c) return false;
        const RectF r = c->rect;
        return !(r.x < float(doc.base_width) && r.y < float(doc.base_height) && r.x + r.w > 0 && r.y + r.h > 0);
    });
}

}  // namespace qm::overlay
