// Hover snapping: the window, UI element or monitor under the pointer offered as a ready-made
// region, the wheel walking the nesting levels, the element's label, the handle under the
// pointer and the frame's cursor.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/geom/occlusion.hpp"
#include "core/naming/utf8.hpp"

namespace qm::overlay {

namespace {

// Delay before the next frame while the element answer is absent or belongs to another point.
// Hovering polls from frame to frame and never waits for the worker.
constexpr auto kPollAgain = std::chrono::milliseconds(16);
// Counted in decoded characters, not bytes. The ellipsis takes one of the 40, so a longer name
// keeps 39 of its own.
constexpr std::size_t kMaxNameChars = 40;

// Half-open test: the left and top edges belong to the rectangle, the right and bottom ones do
// not. A rectangle at x 100 with width 200 holds 299 but not 300, so adjoining rectangles never
// both claim a pixel.
bool contains(const PxRect& r, int64_t x, int64_t y) { return x >= r.x && y >= r.y && x < r.right() && y < r.bottom(); }

// Saturates where a plain cast would wrap. It takes sums of a pointer or monitor coordinate and
// the desktop origin, which callers form in 64 bits first.
int32_t sat32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Floor into 32 bits, saturating; NaN gives 0.
int32_t floor_sat(float v) {
    // Must come before the clamp: NaN compares false with both limits and would pass through, and
    // converting it to an integer is undefined behaviour.
    if (std::isnan(v)) return 0;
    // Double holds both 32-bit limits exactly, while float would round 2147483647 up to a value
    // that no longer fits. Flooring also sends -0.5 to -1, so pixels left of the origin are not
    // merged with pixel 0.
    const double f = std::floor(double(v));
    return int32_t(std::clamp(f, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// Empty or negative sizes count as 0, and both sides are widened before multiplying so that large
// rectangles do not overflow.
int64_t area(const PxRect& r) { return r.w <= 0 || r.h <= 0 ? 0 : int64_t(r.w) * int64_t(r.h); }

// A screen rectangle in overlay pixels, clipped to the desktop; none when nothing is left.
std::optional<PxRect> to_overlay(const PxRect& r, const PxRect& desktop) {
    // Edges are clipped rather than position and size, so a part cut off on the left also shortens
    // the width. On an 800 x 600 desktop at the origin, {-50, 500, 200, 200} has edges 0, 500, 150
    // and 600 and becomes {0, 500, 150, 100}.
    const int64_t left = std::max<int64_t>(int64_t(r.x) - desktop.x, 0);
    const int64_t top = std::max<int64_t>(int64_t(r.y) - desktop.y, 0);
    const int64_t right = std::min<int64_t>(r.right() - desktop.x, desktop.w);
    const int64_t bottom = std::min<int64_t>(r.bottom() - desktop.y, desktop.h);
    if (left >= right || top >= bottom) return std::nullopt;
    return PxRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

// Tests the pixel that holds p, in overlay pixels: 99.9 floors to 99 and is outside a region that
// starts at 100. Without a region the answer is false.
bool inside_region(const std::optional<PxRect>& r, PtF p) {
    return r && contains(*r, int64_t(floor_sat(p.x)), int64_t(floor_sat(p.y)));
}

// The control-type names of the element worker and their label keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kControlKeys{{
    {"Button", "overlay.control.button"},
    {"Calendar", "overlay.control.calendar"},
    {"Check Box", "overlay.control.check_box"},
    {"Combo Box", "overlay.control.combo_box"},
    {"Edit", "overlay.control.edit"},
    {"Hyperlink", "overlay.control.hyperlink"},
    {"Image", "overlay.control.image"},
    {"List Item", "overlay.control.list_item"},
    {"List", "overlay.control.list"},
    {"Menu", "overlay.control.menu"},
    {"Menu Bar", "overlay.control.menu_bar"},
    {"Menu Item", "overlay.control.menu_item"},
    {"Progress Bar", "overlay.control.progress_bar"},
    {"Radio Button", "overlay.control.radio_button"},
    {"Scroll Bar", "overlay.control.scroll_bar"},
    {"Slider", "overlay.control.slider"},
    {"Spinner", "overlay.control.spinner"},
    {"Status Bar", "overlay.control.status_bar"},
    {"Tab", "overlay.control.tab"},
    {"Tab Item", "overlay.control.tab_item"},
    {"Text", "overlay.control.text"},
    {"Tool Bar", "overlay.control.tool_bar"},
    {"Tooltip", "overlay.control.tooltip"},
    {"Tree", "overlay.control.tree"},
    {"Tree Item", "overlay.control.tree_item"},
    {"Custom", "overlay.control.custom"},
    {"Group", "overlay.control.group"},
    {"Thumb", "overlay.control.thumb"},
    {"Data Grid", "overlay.control.data_grid"},
    {"Data Item", "overlay.control.data_item"},
    {"Document", "overlay.control.document"},
    {"Split Button", "overlay.control.split_button"},
    {"Window", "overlay.control.window"},
    {"Pane", "overlay.control.pane"},
    {"Header", "overlay.control.header"},
    {"Header Item", "overlay.control.header_item"},
    {"Table", "overlay.control.table"},
    {"Title Bar", "overlay.control.title_bar"},
    {"Separator", "overlay.control.separator"},
    {"Semantic Zoom", "overlay.control.semantic_zoom"},
    {"App Bar", "overlay.control.app_bar"},
}};

}  // namespace

namespace hover {

// Needs the list ordered from the top window down: the first entry that holds the screen point is
// the one hit, and the entries before it are the windows above.
std::optional<WindowHit> window_at(const std::vector<ZOrderEntry>& zorder, int32_t x, int32_t y) {
    for (std::size_t i = 0; i < zorder.size(); ++i) {
        const ZOrderEntry& w = zorder[i];
        if (!contains(w.rect, x, y)) continue;
        WindowHit hit;
        hit.other_process = !w.own_process;
        hit.hwnd = w.handle;
        // Each earlier entry is kept, whether or not it overlaps the window or belongs to this
        // program; candidates() passes the same list on when it trims element rectangles.
        for (std::size_t k = 0; k < i; ++k) hit.above.push_back(zorder[k].rect);
        // For a window {100, 100, 400, 300} with its part left of x = 300 covered, the point (450,
        // 250) gives the visible piece {300, 100, 200, 300} first and the whole window second.
        // These become the wheel's levels when no element is offered.
        hit.highlight = occlusion::highlight_rects(w.rect, x, y, hit.above);
        hit.rect = w.rect;
        return hit;
    }
    return std::nullopt;
}

// Returns indices in the order of the input, so the caller can look up the label that belongs to
// each rectangle. Anything under 4 pixels wide or high is left out, as it is too thin to be a
// useful level.
std::vector<std::size_t> rects_containing(const std::vector<PxRect>& rects, int32_t x, int32_t y) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].w >= 4 && rects[i].h >= 4 && contains(rects[i], x, y)) out.push_back(i);
    return out;
}

// The match is exact, including case and spaces. A name outside the table, or an empty one, gets
// the general element key, so a label can still be built.
std::string_view control_key(std::string_view control) {
    for (const auto& [name, key] : kControlKeys)
        if (name == control) return key;
    return "overlay.control.element";
}

// Rebuilds the name from its words with single spaces, so tabs, line breaks and padding vanish
// before the length is measured; a name of spaces alone becomes empty.
std::string shown_name(std::string_view name) {
    std::string joined;
    for (std::string_view word : utf8::split_pieces(name, utf8::is_white_space)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(word);
    }
    std::size_t chars = 0, cut = 0;
    for (std::size_t i = 0; i < joined.size();) {
        char32_t c;
        utf8::decode(joined, i, c);
        // After the 39th character cut holds the byte offset just behind it, and a 41st character
        // triggers the shortening. A name of exactly 40 is therefore returned whole, and the cut
        // falls on a character boundary, never inside a multi-byte sequence.
        if (++chars == kMaxNameChars - 1) cut = i;
        if (chars > kMaxNameChars) return joined.substr(0, cut) + "…";
    }
    return joined;
}

// The level comes in counted from 0 and is shown from 1, so level 4 of 5 reads "Level 5 of 5".
// Without a name the translated control type stands alone in the label.
std::string element_label(const HoverLabel& label, uint64_t level, std::size_t count) {
    const std::string name = shown_name(label.name);
    const std::string_view control = l10n::tr(control_key(label.control));
    const std::string what = name.empty() ? std::string(control)
                                          : l10n::fill_placeholders(l10n::tr("overlay.element.named"),
                                                                    {{"control", control}, {"name", name}});
    return l10n::fill_placeholders(l10n::tr("overlay.element.level"), {{"what", what}, {"level", level + 1}, {"count", count}});
}

// Collects what the pointer can snap to at a screen point, outermost first. Elements are tried for
// windows of other processes; otherwise the pieces of the window itself are offered. The rects and
// labels of the result run in parallel, and both are empty when no window is hit.
Candidates candidates(Overlay& ov, bool snap_to_elements, int32_t sx, int32_t sy) {
    Candidates c;
    c.hit = window_at(ov.zorder, sx, sy);
    const std::optional<WindowHit>& hit = c.hit;
    if (hit && hit->other_process && ov.element_worker && snap_to_elements && !ov.window_only) {
        const std::pair<int32_t, int32_t> point{sx, sy};
        // Hovering runs again and again on a resting pointer, so a request goes out when the point
        // changes and not on each pass.
        if (ov.uia_requested_at != point) {
            ov.ports.request_elements(hit->hwnd, sx, sy);
            ov.uia_requested_at = point;
        }
        // The answer may still be for an earlier point. It is used all the same, which avoids
        // falling back to the window for a moment, and further frames are asked for until the
        // points agree.
        if (const std::optional<ElementSnapshot> snap = ov.ports.latest_elements()) {
            if (!snap->rects.empty()) {
                const PxRect& e = snap->rects.back();
                // The window rectangle grown by 3 pixels on each side, to tolerate elements that
                // reach slightly past the frame.
                const PxRect w{hit->rect.x - 3, hit->rect.y - 3, hit->rect.w + 6, hit->rect.h + 6};
                const std::optional<PxRect> inside = w.intersect(e);
                // The last rectangle, the innermost element, must have at least 90% of its area in
                // the grown window, or the whole chain is dropped. With a window ending at x =
                // 500, grown to 503, a 100-wide element at x = 413 keeps 90 columns and passes; at
                // 414 it keeps 89 and fails.
                if (inside && area(*inside) * 10 >= area(e) * 9)
                    for (const auto& [k, r] : occlusion::highlight_candidates(snap->rects, sx, sy, hit->above)) {
                        c.rects.push_back(r);
                        // k is the position in the snapshot, not in the filtered result. An empty
                        // label is put in where the snapshot has fewer labels than rectangles, so
                        // that both lists keep the same length.
                        c.labels.push_back(k < snap->labels.size() ? snap->labels[k] : HoverLabel{});
                    }
            }
            if (snap->x != sx || snap->y != sy) ov.ports.repaint_after(kPollAgain);
        } else {
            ov.ports.repaint_after(kPollAgain);
        }
    }
    // Also reached while the worker has not answered, or when its answer was refused above, so the
    // window can be snapped to at once.
    if (c.rects.empty() && hit)
        for (const PxRect& r : hit->highlight) {
            c.rects.push_back(r);
            c.labels.push_back(HoverLabel{"", "Window"});
        }
    return c;
}

// Takes the pointer in overlay pixels, searches in screen pixels and stores the result in overlay
// pixels again. The level, the outermost rectangle and the chosen flag live in ov between passes,
// while the rectangle, stack and label are rebuilt each time.
void element_under_cursor(Overlay& ov, bool snap_to_elements, float x, float y, float wheel) {
    const int32_t px = floor_sat(x), py = floor_sat(y);
    const int32_t sx = sat32(int64_t(px) + ov.desktop.x), sy = sat32(int64_t(py) + ov.desktop.y);

    // Used when neither a window nor a candidate applies: the monitor under the pointer, or the
    // whole desktop if no monitor holds it. Monitor rectangles are compared in overlay pixels and
    // then moved to screen pixels, since to_overlay() subtracts the origin again below.
    PxRect fallback{0, 0, ov.desktop.w, ov.desktop.h};
    for (const MonitorRect& m : ov.monitors)
        if (contains(m.rect(), px, py)) {
            fallback = m.rect();
            break;
        }
    fallback.x = sat32(int64_t(fallback.x) + ov.desktop.x);
    fallback.y = sat32(int64_t(fallback.y) + ov.desktop.y);

    const auto [hit, rects, labels] = candidates(ov, snap_to_elements, sx, sy);
    if (!rects.empty()) {
        // The outermost rectangle identifies the target. Moving about inside the same one keeps
        // the chosen level; a different one starts again at level 0.
        if (!ov.hover_outer || *ov.hover_outer != rects.front()) {
            ov.hover_outer = rects.front();
            ov.hover_level = 0;
            ov.hover_level_chosen = false;
            // In the scrolling mode a web page snaps to its document, the part that scrolls.
            if (hit && hit->other_process && ov.mode == OverlayMode::Scrolling)
                for (std::size_t i = labels.size(); i-- > 0;)
                    if (labels[i].web_document) {
                        // The search runs from the innermost label outwards. hover_level_chosen
                        // stays false, so this automatic choice shows no label.
                        ov.hover_level = i;
                        break;
                    }
        }
    } else if (ov.hover_outer) {
        ov.hover_outer.reset();
        ov.hover_level = 0;
        ov.hover_level_chosen = false;
    }

    // One pass moves one level, whatever the size of the wheel value: up goes inwards, down goes
    // outwards. The choice counts as made even at either end, which is what lets the label appear.
    if (wheel > 0) {
        ov.hover_level = rects.empty() ? 0 : std::min<uint64_t>(ov.hover_level + 1, rects.size() - 1);
        ov.hover_level_chosen = true;
    } else if (wheel < 0) {
        // The level is unsigned, so stepping below 0 would wrap to a huge value.
        if (ov.hover_level > 0) --ov.hover_level;
        ov.hover_level_chosen = true;
    }

    const std::vector<std::size_t> under = rects_containing(rects, sx, sy);
    PxRect snap_rect = fallback;
    if (!under.empty()) {
        // The level counts through the candidates that hold the pointer, which can be fewer than
        // all of them. A level of 7 with three such candidates becomes 2.
        ov.hover_level = std::min<uint64_t>(ov.hover_level, under.size() - 1);
        snap_rect = rects[under[ov.hover_level]];
    } else {
        // No candidate holds the pointer: take the window's first piece if there is one, else keep
        // the monitor.
        if (hit && !hit->highlight.empty() && !hit->highlight.front().empty()) snap_rect = hit->highlight.front();
        ov.hover_level = 0;
    }
    ov.hover_rect = to_overlay(snap_rect, ov.desktop);
    ov.hover_stack.clear();
    for (std::size_t i : under)
        if (const auto r = to_overlay(rects[i], ov.desktop)) ov.hover_stack.push_back(*r);

    ov.hover_label.reset();
    // A label needs a wheel choice, a rectangle left after clipping and a level that exists; the
    // last test also protects the index into under when that list is empty.
    if (ov.hover_level_chosen && ov.hover_rect && ov.hover_level < under.size()) {
        const HoverLabel& label = labels[under[ov.hover_level]];
        if (!label.control.empty()) ov.hover_label = element_label(label, ov.hover_level, under.size());
    }
}

}  // namespace hover

// Looks first at the handles of a single selected shape, then at those of the region, so a shape
// handle wins where both are in reach. With neither, the default hit is returned, whose kind
// on_hover() compares with 7.
HandleHit Overlay::hover_shape(float x, float y, float ppp) const {
    const PtF p = screen_to_image(PtF{x, y});
    if (uint8_t(mode) >= 5 && selection.size() == 1) {
        const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == selection[0]; });
        // The reach is 9 points, divided by the image-to-point scale because shape handles lie in
        // image coordinates. At a view scale of 2, with the other factors 1, it is 4.5, so it
        // stays the same size on the display.
        if (it != doc.shapes.end())
            if (const auto h = shapes::nearest_handle(shapes::handles(*it, *fonts), p, 9 / (image_scale * view_scale / ppp)))
                return HandleHit{uint8_t(h->group), h->index};
    }
    if (region && tool == Tool::Select) {
        const RectF r{float(region->x), float(region->y), float(region->w), float(region->h)};
        // The region is in the same pixels as x and y, so the unmapped point is used here and the
        // image scale plays no part. A result of 8 means that no handle is near.
        const uint8_t h = shapes::rect_handle_at(r, PtF{x, y}, ppp * 9 / view_scale);
        if (h != 8) return HandleHit{6, h};
    }
    return HandleHit{};
}

// Runs as a chain of early returns, from the most specific state to the plain tool, and the first
// that applies settles the cursor. Reordering the checks changes which cursor wins.
void Overlay::on_hover(const PointerSnapshot& snap, float ppp) {
    // Cleared before the first return, so that a handle from an earlier pass does not stay marked
    // when this one stops early.
    hovered_handle = HandleHit{};
    if (!snap.image_pos || snap.over_area) return;
    const PtF p = *snap.image_pos;
    const float wheel = snap.wheel.y;
    auto snap_here = [&] {
        hover::element_under_cursor(*this, snap_to_elements, p.x, p.y, wheel);
        ports.set_cursor_icon(CursorIcon::Crosshair);
    };
    if (!region) {
        snap_here();
        return;
    }
    const bool inside = inside_region(region, p);
    // Points per image unit; a distance in points divided by it gives the same distance in image
    // coordinates.
    const float f = image_scale * view_scale / ppp;
    const PtF image_point = screen_to_image(p);
    if (mode == OverlayMode::Capture && !text_edit) {
        // With a region present, snapping returns for adding another one. The pointer must be
        // outside this region and the others, and away from the region's handles, which reach past
        // its edge and must stay usable.
        if ((snap.shift || add_regions) && !inside) {
            const bool in_other = std::any_of(other_regions.begin(), other_regions.end(), [&](const PxRect& r) {
                return contains(r, int64_t(floor_sat(p.x)), int64_t(floor_sat(p.y)));
            });
            if (!in_other && tool == Tool::Select && hover_shape(p.x, p.y, ppp).kind == 7) {
                snap_here();
                return;
            }
        }
        hover_rect.reset();
    } else {
        hover_rect.reset();
        if (text_edit) {
            const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == text_edit->shape_id; });
            if (it != doc.shapes.end()) {
                const RectF b = shapes::shape_bounds(*it, *fonts).normalized();
                // A margin of 4 points around the edited text. Outside it the cursor is not
                // touched, and the return below skips handles and tools for as long as text is
                // being edited.
                const float g = 4 / f;
                if (image_point.x >= b.x - g && image_point.x <= b.x + b.w + g && image_point.y >= b.y - g &&
                    image_point.y <= b.y + b.h + g)
                    ports.set_cursor_icon(CursorIcon::Text);
            }
            return;
        }
    }
    if (eyedropper) {
        ports.set_cursor_icon(CursorIcon::Crosshair);
        return;
    }
    // The small tolerances keep float rounding left over from zooming or panning from counting as
    // a zoomed view.
    const bool zoomed = std::fabs(view_scale - 1) >= 0.0001f || std::fabs(view_offset.x) >= 0.01f || std::fabs(view_offset.y) >= 0.01f;
    if (snap.space_down && (zoomed || mode == OverlayMode::Edit)) {
        ports.set_cursor_icon(CursorIcon::Grab);
        return;
    }
    if (tool == Tool::Magnifier && magnifier_source) magnifier_hover = image_point;
    hovered_handle = hover_shape(p.x, p.y, ppp);
    if (tool == Tool::SelectText && uint8_t(mode) >= 5) {
        ports.set_cursor_icon(select_text::hover_at(*this, p) ? CursorIcon::Text : CursorIcon::Default);
        return;
    }
    const bool edit = mode == OverlayMode::Edit;
    const CursorIcon outside = edit ? CursorIcon::Default : CursorIcon::Crosshair;
    CursorIcon icon = CursorIcon::Crosshair;
    // Kinds 0, 1 and 6 are resized, with the arrow chosen by the handle's index; 2 to 5 are
    // dragged as points; anything else leaves the cursor to the tool.
    if (hovered_handle.kind <= 1 || hovered_handle.kind == 6) {
        icon = resize_icon(hovered_handle.index);
    } else if (hovered_handle.kind <= 5) {
        icon = CursorIcon::Grab;
    } else if (tool == Tool::Select) {
        // Shapes are tried before the inside test, so one that extends beyond the region still
        // offers to be moved.
        if (uint8_t(mode) >= 5 && shapes::pick(doc.shapes, image_point, 4 / f, *fonts)) icon = CursorIcon::Move;
        else if (!inside) icon = edit ? CursorIcon::Crosshair : CursorIcon::Default;
        else if (mode == OverlayMode::Capture) {
            // A single cursor shape with nothing to undo is treated like an empty drawing, so the
            // region can still be grabbed from inside.
            const bool lone_cursor = doc.shapes.size() == 1 && doc.shapes[0].kind.is<ShapeKind::Cursor>() && undo.undo.empty();
            icon = doc.shapes.empty() || lone_cursor ? CursorIcon::Grab : CursorIcon::Crosshair;
        }
    } else if (tool == Tool::Text || tool == Tool::SelectText) {
        icon = inside ? CursorIcon::Text : outside;
    } else {
        icon = inside ? CursorIcon::Crosshair : outside;
    }
    ports.set_cursor_icon(icon);
}

}  // namespace qm::overlay
