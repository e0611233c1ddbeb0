// What a press on the canvas starts, the shapes a finished drag adds, and cancelling a drag.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"

namespace qm::overlay {

namespace {

// The far edges are exclusive: a region at x 10 with width 100 holds 109.9 but not 110. Flooring
// puts -0.5 in pixel -1, where a plain cast would move it into pixel 0. Having no region counts as
// outside.
bool inside_region(const std::optional<PxRect>& r, float x, float y) {
    if (!r) return false;
    const int64_t px = int64_t(std::floor(x)), py = int64_t(std::floor(y));
    return px >= r->x && px < r->right() && py >= r->y && py < r->bottom();
}

Interaction start(Interaction::Kind kind) {
    Interaction i;
    i.kind = kind;
    return i;
}

// The three points start together at the press, so the rectangle has no size until the pointer
// moves.
Interaction region_draw(float x, float y) {
    Interaction i = start(Interaction::Kind::RegionDraw);
    i.a = i.b = i.c = PtF{x, y};
    return i;
}

// Weighs the channels by perceived brightness and picks near-black text above 150, white
// otherwise. Pure red gives 0.299 * 255 = 76, and pure green gives 149.7, so both get white text.
Color text_on(Color bg) {
    return 0.299f * bg[0] + 0.587f * bg[1] + 0.114f * bg[2] > 150 ? Color{20, 20, 22, 255} : Color{255, 255, 255, 255};
}

}  // namespace

shapes::DrawSettings Overlay::draw_settings() const {
    return shapes::DrawSettings{font_size, blur_radius, pixelate_block, Style{color, stroke_width, std::nullopt, true}, arrow_head,
                                arrow_double};
}

// The checks run in order of priority and a branch that takes the press returns at once, so moving
// a block changes which gesture wins. x and y share the space of region, while P is the same point
// in image coordinates, where the shapes live.
void Overlay::on_pointer(float x, float y, const PointerSnapshot& snap, float ppp) {
    const PtF P = screen_to_image(PtF{x, y});
    // Depends on the numeric order of OverlayMode: modes valued 5 and up can hold annotations.
    // Inserting or reordering enumerators shifts this boundary.
    const bool annot = uint8_t(mode) >= 5;
    // Dividing a reach by f turns it into image units, so it feels the same at any zoom. With
    // image_scale 1, view_scale 2 and ppp 1, the 9 used for handles becomes 4.5 image pixels.
    const float f = image_scale * view_scale / ppp;
    // This return also guards the rest of the method, which dereferences region without checking
    // it again.
    if (!region) {
        interaction = region_draw(x, y);
        return;
    }
    const bool zoomed = std::fabs(view_scale - 1) >= 0.0001f || std::fabs(view_offset.x) >= 0.01f || std::fabs(view_offset.y) >= 0.01f;
    // Space pans when the view is off its identity or in Edit. Otherwise the press goes on to the
    // later space check, which moves the region instead.
    if (snap.space_down && snap.screen_pos && (zoomed || mode == OverlayMode::Edit)) {
        interaction = start(Interaction::Kind::Pan);
        interaction.screen = *snap.screen_pos;
        interaction.offset = view_offset;
        interaction.scale = view_scale;
        return;
    }
    if (eyedropper) {
        if (annot && std::any_of(doc.shapes.begin(), doc.shapes.end(), [](const Shape& s) { return s.kind.is<ShapeKind::Image>(); }))
            base_image();
        const auto c = pixel_at(x, y);
        // The eyedropper serves one press. WaitRelease then uses up the rest of that press, so
        // picking a colour does not also draw or select.
        eyedropper = false;
        set_palette_colour(Color{c[0], c[1], c[2], 255});
        interaction = start(Interaction::Kind::WaitRelease);
        return;
    }
    // Tested before the tool is looked at, so the handles of a single selected shape can be
    // grabbed even while a drawing tool is active.
    if (annot && selection.size() == 1) {
        const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == selection[0]; });
        if (it != doc.shapes.end()) {
            if (const auto best = shapes::nearest_handle(shapes::handles(*it, *fonts), P, 9 / f)) {
                hidden_ids = {it->id};
                full_render = false;
                interaction = start(Interaction::Kind::DragHandle);
                // The whole document is kept so that cancel_pending can put it back if the drag is
                // abandoned.
                interaction.snapshot = doc;
                interaction.id = it->id;
                interaction.screen = snap.screen_pos.value_or(PtF{x, y});
                interaction.group = best->group;
                interaction.handle = best->index;
                return;
            }
        }
    }
    if (tool == Tool::Select) {
        const RectF r{float(region->x), float(region->y), float(region->w), float(region->h)};
        const uint8_t h = shapes::rect_handle_at(r, PtF{x, y}, 9 * ppp / view_scale);
        if (h < 8) {
            // Handle positions clockwise from the top left corner. The order must match the index
            // that rect_handle_at returns, because h picks the point here.
            const auto pts = std::array<PtF, 8>{PtF{r.x, r.y}, PtF{r.x + r.w / 2, r.y}, PtF{r.x + r.w, r.y}, PtF{r.x + r.w, r.y + r.h / 2},
                                                PtF{r.x + r.w, r.y + r.h}, PtF{r.x + r.w / 2, r.y + r.h}, PtF{r.x, r.y + r.h},
                                                PtF{r.x, r.y + r.h / 2}};
            interaction = start(Interaction::Kind::RegionResize);
            interaction.region = *region;
            // Remembers how far the press missed the handle, so the edge need not jump to the
            // pointer. Pressing at x 203 on an edge at 200 stores -3.
            interaction.offset = PtF{pts[h].x - x, pts[h].y - y};
            interaction.crop = image_crop;
            interaction.handle = h;
            return;
        }
    }
    if (snap.space_down && mode != OverlayMode::Edit) {
        interaction = start(Interaction::Kind::RegionMove);
        interaction.region = *region;
        interaction.a = PtF{x, y};
        return;
    }
    const bool in_region = inside_region(region, x, y);
    if (mode == OverlayMode::Capture && !in_region) {
        // Goes from the newest region to the oldest, so the one pushed last wins where regions
        // overlap.
        for (std::size_t i = other_regions.size(); i-- > 0;)
            if (inside_region(other_regions[i], x, y)) {
                // Copied before the erase, which would leave a reference into the vector dangling.
                // The current region then takes a place in the list, so the two swap roles.
                const PxRect r = other_regions[i];
                other_regions.erase(other_regions.begin() + std::ptrdiff_t(i));
                other_regions.push_back(*region);
                set_region(r);
                interaction = start(Interaction::Kind::WaitRelease);
                return;
            }
        if (!text_edit && (snap.shift || add_regions)) {
            // A document holding just the captured cursor, with no undo history, does not count as
            // annotated. The cursor goes back to pending rather than blocking the new region.
            const bool lone = doc.shapes.size() == 1 && doc.shapes[0].kind.is<ShapeKind::Cursor>() && undo.undo.empty() &&
                              captured_cursor.has_value();
            if (lone) {
                doc.shapes.clear();
                selection.clear();
                cursor_shape_id.reset();
                cursor_pending = true;
            } else if (!doc.shapes.empty()) {
                show_notice(std::string(l10n::tr("overlay.notice.add_regions_first")));
                interaction = start(Interaction::Kind::WaitRelease);
                return;
            }
            // The current region is parked in the list while the next one is drawn. region_pushed
            // tells cancel_pending to take it out again if nothing comes of the drag.
            other_regions.push_back(*region);
            region_pushed = true;
            selection.clear();
            interaction = region_draw(x, y);
            return;
        }
    }
    if (!annot) {
        hover_rect.reset();
        interaction = region_draw(x, y);
        return;
    }
    const auto new_region = [&] {
        hover_rect.reset();
        selection.clear();
        interaction = region_draw(x, y);
    };
    const bool edit = mode == OverlayMode::Edit;
    const float t = 4 / f;
    // New shapes start from this clamped point, so they begin inside the base image even if the
    // press is slightly off it. Picking uses the unclamped P.
    const PtF c{std::clamp(P.x, 0.0f, float(doc.base_width)), std::clamp(P.y, 0.0f, float(doc.base_height))};
    switch (tool) {
        case Tool::Select: {
            // Shift toggles the shape under the pointer. Without Shift, pressing a shape that is
            // already selected keeps the whole selection, so a group can be dragged by one member.
            if (const auto id = shapes::pick(doc.shapes, P, t, *fonts)) {
                const bool selected = std::find(selection.begin(), selection.end(), *id) != selection.end();
                if (snap.shift) {
                    if (selected) {
                        std::erase(selection, *id);
                        interaction = start(Interaction::Kind::WaitRelease);
                        return;
                    }
                    selection.push_back(*id);
                } else if (!selected) {
                    selection = {*id};
                }
                interaction = start(Interaction::Kind::MoveShapes);
                interaction.ids = selection;
                interaction.snapshot = doc;
                interaction.a = P;
                interaction.screen = snap.screen_pos.value_or(PtF{x, y});
                interaction.bounds = shapes::union_bounds(doc.shapes, selection, *fonts);
                interaction.shift_at_press = snap.shift;
                return;
            }
            if (in_region) {
                const bool lone_cursor = doc.shapes.size() == 1 && doc.shapes[0].kind.is<ShapeKind::Cursor>() && undo.undo.empty();
                // Until something is annotated, a drag inside the region moves the region itself.
                // After that the same drag falls through to the rubber band.
                if (mode == OverlayMode::Capture && !snap.shift && (doc.shapes.empty() || lone_cursor)) {
                    drop_lone_cursor();
                    selection.clear();
                    interaction = start(Interaction::Kind::RegionMove);
                    interaction.region = *region;
                    interaction.a = PtF{x, y};
                    return;
                }
            } else if (!edit) {
                new_region();
                return;
            }
            interaction = start(Interaction::Kind::Marquee);
            // Saved before the selection is cleared below, because cancel_pending restores the
            // selection from these ids.
            interaction.ids = selection;
            interaction.a = interaction.b = P;
            interaction.screen = snap.screen_pos.value_or(PtF{x, y});
            interaction.shift_at_press = snap.shift;
            if (!snap.shift) selection.clear();
            return;
        }
        case Tool::Measure:
            if (!in_region && !edit) {
                new_region();
                return;
            }
            {
                selection.clear();
                const PtF p = measure_snap_to_edges(x, y, snap.alt);
                measure_line = std::pair{p, p};
                interaction = start(Interaction::Kind::Measure);
                interaction.a = p;
            }
            return;
        case Tool::SelectText:
            if (!in_region && !edit) {
                new_region();
                return;
            }
            selection.clear();
            // Set before the call so that an interaction started by select_text_press would not be
            // overwritten here.
            interaction = start(Interaction::Kind::WaitRelease);
            select_text_press(x, y, snap.shift);
            return;
        default:
            break;
    }
    if (!in_region) {
        if (edit) interaction = start(Interaction::Kind::WaitRelease);
        else new_region();
        return;
    }
    if (tool == Tool::Text) {
        // Pressing an existing text or callout edits it, with the caret at the pressed spot. A hit
        // on another kind of shape falls through and starts new text on top.
        if (const auto id = shapes::pick(doc.shapes, P, t, *fonts)) {
            const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == *id; });
            if (it->kind.is<ShapeKind::Text>() || it->kind.is<ShapeKind::Callout>()) {
                selection = {*id};
                begin_text_edit(*id, false, doc);
                if (const auto pos = caret_at_point(P); pos && text_edit) text_edit->caret = text_edit->anchor = *pos;
                interaction = start(Interaction::Kind::WaitRelease);
                return;
            }
        }
        selection.clear();
        interaction = start(Interaction::Kind::DrawShape);
        interaction.tool = tool;
        interaction.points = {c};
        interaction.a = interaction.b = c;
        return;
    }
    if (tool == Tool::Step) {
        // Steps are placed by the press alone, without a drag. Their last value grows with the
        // stroke: a width of 4 gives 15.
        add_shape(ShapeKind::Step{c, doc.next_step_number(), stroke_width * 1.5f + 9}, Style{color, stroke_width, std::nullopt, true});
        interaction = start(Interaction::Kind::WaitRelease);
        return;
    }
    // The second half of the magnifier: finish_drawing stored the source from an earlier drag, and
    // this press places the result. The source is copied out before it is reset.
    if (tool == Tool::Magnifier && magnifier_source) {
        const RectF s = *magnifier_source;
        magnifier_source.reset();
        magnifier_hover.reset();
        add_shape(shapes::placed_magnifier(s, c), Style{color, stroke_width, std::nullopt, false});
        interaction = start(Interaction::Kind::WaitRelease);
        return;
    }
    PtF p = c;
    // Freehand tools keep the raw point, since snapping would bend the start of the stroke. Alt
    // turns snapping off for the others.
    if (tool != Tool::Pen && tool != Tool::Highlighter && !snap.alt)
        p = guides::snap_point(c, guides::snap_candidates(doc, {}, *fonts), 6 / f, true, true).first;
    selection.clear();
    interaction = start(Interaction::Kind::DrawShape);
    interaction.tool = tool;
    interaction.points = {p};
    interaction.a = interaction.b = p;
}

void Overlay::finish_drawing(Tool t, PtF start_pt, PtF end, std::vector<PtF> points, bool shift) {
    const shapes::DrawSettings ds = draw_settings();
    // Shift inverts the highlighter setting: equal values mean a freehand stroke, different values
    // mean a box.
    if (t == Tool::Pen || (t == Tool::Highlighter && shift == highlighter_box)) {
        std::vector<PtF> kept;
        // Drops points less than one unit from the last kept one, which also removes repeats from
        // a pointer at rest.
        for (const PtF& p : points)
            if (kept.empty() || std::hypot(p.x - kept.back().x, p.y - kept.back().y) >= 1.0f) kept.push_back(p);
        if (kept.size() >= 3) {
            // Cuts corners by replacing each segment with points at a quarter and three quarters
            // of its length, keeping both ends. Four points become 2 * 3 + 2 = 8.
            std::vector<PtF> smooth{kept.front()};
            for (std::size_t i = 1; i < kept.size(); ++i) {
                const PtF a = kept[i - 1], b = kept[i];
                smooth.push_back(PtF{0.75f * a.x + 0.25f * b.x, 0.75f * a.y + 0.25f * b.y});
                smooth.push_back(PtF{0.25f * a.x + 0.75f * b.x, 0.25f * a.y + 0.75f * b.y});
            }
            smooth.push_back(kept.back());
            kept = std::move(smooth);
        }
        if (kept.empty()) return;
        const Style st = shapes::new_shape_style(t, ds.style);
        if (t == Tool::Pen) add_shape(ShapeKind::Pen{std::move(kept)}, st);
        else add_shape(ShapeKind::Highlighter{std::move(kept)}, st);
        return;
    }
    const RectF r{std::min(start_pt.x, end.x), std::min(start_pt.y, end.y), std::fabs(end.x - start_pt.x), std::fabs(end.y - start_pt.y)};
    if (t == Tool::Highlighter) {
        if (r.w >= 2 && r.h >= 2) add_shape(ShapeKind::HighlightBox{r}, shapes::new_shape_style(Tool::Highlighter, ds.style));
        return;
    }
    // Adds no shape yet. It stores the source area for the next press in on_pointer, unless a side
    // is under 6.
    if (t == Tool::Magnifier) {
        RectF s = r;
        if (shift) s.w = s.h = std::max(s.w, s.h);
        if (s.w >= 6 && s.h >= 6) magnifier_source = s;
        return;
    }
    auto made = shapes::shape_from_drag(t, start_pt, end, shift, ds);
    if (!made) return;
    if (made->first.is<ShapeKind::Text>() || made->first.is<ShapeKind::Callout>()) create_shape(std::move(made->first), made->second);
    else add_shape(std::move(made->first), made->second);
}

// With a box, its first two values replace x and y and the third fixes the text width.
void Overlay::place_shape(float x, float y, std::optional<std::array<float, 3>> box) {
    const PtF pos = box ? PtF{(*box)[0], (*box)[1]} : PtF{x, y};
    Style st{color, stroke_width, std::nullopt, true};
    std::optional<Color> bg;
    // The chosen colour moves to the background, made opaque, and the text takes whichever of dark
    // or white text_on finds readable.
    if (text_background) {
        bg = Color{color[0], color[1], color[2], 255};
        st.color = text_on(*bg);
    }
    std::optional<float> width;
    if (box) width = (*box)[2];
    create_shape(ShapeKind::Text{pos, "", font_size, bg, text_bold, width, false}, st);
}

// Returns false when no drag is running, so the caller can tell that nothing was undone. The
// interaction is reset before the old state is restored.
bool Overlay::cancel_pending() {
    using K = Interaction::Kind;
    if (interaction.kind == K::Idle || interaction.kind == K::WaitRelease) return false;
    Interaction i = std::move(interaction);
    interaction = Interaction{};
    switch (i.kind) {
        case K::RegionMove: set_region(i.region); break;
        case K::RegionResize: set_region_from_screen(i.region, *region, i.crop); break;
        case K::MoveShapes:
        case K::DragHandle:
            if (i.snapshot) doc = std::move(*i.snapshot);
            if (!hidden_ids.empty()) full_render = true;
            break;
        case K::Marquee: selection = i.ids; break;
        default: break;
    }
    // Relies on the parked region still being the last entry, as on_pointer left it.
    if (region_pushed && !other_regions.empty()) other_regions.pop_back();
    region_pushed = false;
    guides.clear();
    return true;
}

PtF Overlay::measure_snap_to_edges(float x, float y, bool alt) {
    PtF p = screen_to_image(PtF{x, y});
    p = PtF{std::clamp(p.x, 0.0f, float(doc.base_width)), std::clamp(p.y, 0.0f, float(doc.base_height))};
    // Alt inverts snap_to_elements, so equal values mean no edge search and the point is just
    // rounded to whole pixels.
    if (alt == snap_to_elements) return PtF{std::round(p.x), std::round(p.y)};
    const SharedImage pic = base_image();
    if (pic->width() < 2 || pic->height() < 2) return p;
    const int32_t cx = round_i(p.x), cy = round_i(p.y);
    auto X = measure::edge_in_row(*pic, int32_t(std::floor(p.y)), cx);
    auto Y = measure::edge_in_column(*pic, int32_t(std::floor(p.x)), cy);
    const auto pick_of = [](std::optional<measure::Edge> a, std::optional<measure::Edge> b) {
        // The stronger edge wins, and a tie goes to the first argument.
        if (a) return (b && b->strength > a->strength) ? b : a;
        return b;
    };
    // When one axis finds an edge and the other does not, the search is repeated just on either
    // side of that edge. An edge at x 40 tries columns 39 and 40, which helps near a corner the
    // pointer's own column misses.
    if (X && !Y) Y = pick_of(measure::edge_in_column(*pic, X->pos - 1, cy), measure::edge_in_column(*pic, X->pos, cy));
    else if (Y && !X) X = pick_of(measure::edge_in_row(*pic, Y->pos - 1, cx), measure::edge_in_row(*pic, Y->pos, cx));
    return PtF{float(X ? X->pos : cx), float(Y ? Y->pos : cy)};
}

}  // namespace qm::overlay
