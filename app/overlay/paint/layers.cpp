/*
 * Turns the session's state into canvas calls for one frame, painted back to front. live sets up
 * two transforms, ScreenView from overlay pixels to points and DocView from document pixels to
 * points, and hands the DocView to the pieces that draw shapes, tool marks, the text editor and
 * handles. Call order is the stacking order, so moving a call changes what covers what. live also
 * pushes and pops the clips around those pieces, which draw under whichever clip is current. Sizes
 * that must not change with zoom, such as handle radii and outline margins, are added after
 * mapping, in points.
 */
#include "app/overlay/paint/layers.hpp"

#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/paint/live.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools.hpp"
#include "app/theme/theme.hpp"
#include "core/annotate/draw.hpp"
#include "core/annotate/draw_text.hpp"

namespace qm::overlay::paint {

namespace {

using K = Interaction::Kind;

constexpr Color32 kWhite{255, 255, 255, 255};

// Moves each side outward by d, so the size grows by 2 × d: {50, 50, 20, 20} grown by 3 is {47,
// 47, 26, 26}. Callers apply it after mapping, which keeps the margin the same at each zoom.
RectF grown(RectF r, float d) { return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }
RectF span(PtF a, PtF b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)}; }
// Rectangles that do not meet give a zero size, not a negative one: x 120 to 130 against bounds 0
// to 100 gives x0 = 120, x1 = 100 and a width of 0. The corner may then lie outside the bounds.
RectF clip_to(RectF r, RectF bounds) {
    const float x0 = std::max(r.x, bounds.x), y0 = std::max(r.y, bounds.y);
    const float x1 = std::min(r.x + r.w, bounds.x + bounds.w), y1 = std::min(r.y + r.h, bounds.y + bounds.h);
    return {x0, y0, std::max(x1 - x0, 0.f), std::max(y1 - y0, 0.f)};
}

// Saturates where a plain cast would be undefined. NaN passes through clamp unchanged, so it is
// caught first. The upper limit is the largest float below 2^31; 2147483647 itself would round up
// to 2^31 as a float and no longer fit.
int32_t to_int(float v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::round(v), -2147483648.f, 2147483520.f));
}

// Overlay pixels to points.
struct ScreenView {
    // A pixel q lands at q × S + V in screen pixels, and dividing by P gives points. With S = 2,
    // V.x = 10 and P = 2, x = 20 maps to 25. P must not be 0; live substitutes 1 before building
    // the view.
    float S = 1, P = 1;
    PtF V;
    PtF map(PtF q) const { return {(q.x * S + V.x) / P, (q.y * S + V.y) / P}; }
    // The offset V moves the corner only; width and height are just scaled.
    RectF map(PxRect r) const {
        return {(float(r.x) * S + V.x) / P, (float(r.y) * S + V.y) / P, float(r.w) * S / P, float(r.h) * S / P};
    }
};

// The id takes part, so two shapes that look alike are still told apart. A change of kind, which
// carries the geometry and text, or of style makes the shape differ from its rendered copy.
bool equal_shapes(const Shape& a, const Shape& b) { return a.id == b.id && a.kind == b.kind && a.style == b.style; }

// The pointer refers into doc.shapes and lasts only as long as that vector is left alone. A null
// result means that the id is not in the document, which callers must handle, because a selection
// or an editor can name such an id.
const Shape* find_shape(const Doc& doc, uint64_t id) {
    for (const Shape& s : doc.shapes)
        if (s.id == id) return &s;
    return nullptr;
}

// The tile rectangles are in the picture's own pixels: at is where its (0, 0) goes and k is the
// points per picture pixel.
void tiles(Canvas& c, const std::vector<TileTexture>& list, PtF at, float k) {
    for (const TileTexture& t : list)
        c.image(t.texture, {at.x + float(t.rect.x) * k, at.y + float(t.rect.y) * k, float(t.rect.w) * k, float(t.rect.h) * k});
}

// ---- document layer ----

void sprite(Canvas& c, const DocView& dv, const TextSprite& s) { c.image(s.texture, dv.map(s.rect)); }

// Each shape takes the first route that applies: left to the editor, already in the rendered
// picture, its finished sprite, a pending sprite, or drawn live. Shapes are visited in document
// order, so among those drawn here later ones cover earlier ones.
void document_shapes(Canvas& c, const Overlay& ov, const DocView& dv, RectF region, TextureCache& cache) {
    const std::optional<uint64_t> edited = ov.text_edit ? std::optional(ov.text_edit->shape_id) : std::nullopt;
    for (const Shape& s : ov.doc.shapes) {
        // text_editor_visuals paints the edited shape's sprite after this loop, so drawing it here
        // would show the text twice. With no editor open the optional is empty and equals no id.
        if (edited == s.id) continue;
        // Being in hidden_ids does not suppress the shape here. It skips the test against the
        // rendered picture, so a shape being moved is drawn on the routes below even when the
        // picture holds an equal copy.
        const bool hidden = std::find(ov.hidden_ids.begin(), ov.hidden_ids.end(), s.id) != ov.hidden_ids.end();
        if (!hidden && ov.rendered_current && ov.rendered_doc &&
            std::any_of(ov.rendered_doc->shapes.begin(), ov.rendered_doc->shapes.end(),
                        [&](const Shape& r) { return equal_shapes(r, s); }))
            continue;
        // The id alone is not enough: after an edit of text or colour a sprite with the old
        // content no longer matches, and the shape is drawn live until a fitting sprite arrives.
        auto matches = [&](const TextSprite& sp) { return sp.id == s.id && sp.kind == s.kind && sp.style == s.style; };
        if (ov.text_sprite && ov.text_sprite->texture && matches(*ov.text_sprite)) {
            sprite(c, dv, *ov.text_sprite);
            continue;
        }
        if (auto it = std::find_if(ov.pending_sprites.begin(), ov.pending_sprites.end(), matches); it != ov.pending_sprites.end()) {
            sprite(c, dv, *it);
            continue;
        }
        // The dimming goes down before the shape itself, so whatever shape draws for the spotlight
        // stays on top of it.
        if (const auto* sp = s.kind.get_if<ShapeKind::Spotlight>()) spotlight_dim(c, region, dv.map(sp->rect.normalized()), sp->dim);
        shape(c, dv.view(), s, &cache);
    }
}

// Placement has two stages: the chosen source is outlined as soon as it exists, and the lens is
// added once there is a pointer position.
void magnifier_placement(Canvas& c, const Overlay& ov, const DocView& dv) {
    const std::optional<PtF>& hover = ov.magnifier_hover;
    if (ov.tool != Tool::Magnifier || !ov.magnifier_source) return;
    dashed_outline(c, dv.map(ov.magnifier_source->normalized()), kWhite);
    if (!hover) return;
    // The preview is the lens that the click will place, as it will be drawn: a round lens
    // fills the circle of its dest's shorter side.
    const RectF lens = annotate::magnifier_lens_rect(shapes::placed_magnifier(ov.magnifier_source->normalized(), *hover));
    // The lens rectangle supplies only the size; the centre is the pointer. Its half sides are in
    // document pixels, so dv.f turns them into points.
    const PtF centre = dv.map(*hover);
    const PtF radii{lens.w / 2 * dv.f, lens.h / 2 * dv.f};
    c.fill_ellipse(centre, radii, {0, 0, 0, 80});
    c.stroke_ellipse(centre, radii, {2.5f, kWhite, gui::StrokeKind::Middle});
}

// The boxes come from results held in tool_states, so they appear whichever tool is current. Hits
// and codes are in whole document pixels and are converted to float before mapping.
void tool_boxes(Canvas& c, const Overlay& ov, const DocView& dv, Color32 accent) {
    if (!ov.tool_states) return;
    const SmartRedactState& sr = ov.tool_states->smart_redact;
    if (sr.kind == SmartRedactState::Kind::Found)
        for (std::size_t i = 0; i < sr.hits.size(); ++i) {
            const PxRect& h = sr.hits[i].rect;
            const RectF b = dv.map(RectF{float(h.x), float(h.y), float(h.w), float(h.h)});
            // chosen may be shorter than hits; a hit without an entry counts as not chosen and is
            // drawn grey.
            const Color32 col = i < sr.chosen.size() && sr.chosen[i] ? accent : Color32{140, 140, 140, 140};
            const bool pointed = sr.hovered == i;
            if (pointed) c.fill_rect(b, 2, col.scaled(0.35f));
            c.stroke_rect(grown(b, 1), 2, {pointed ? 2.5f : 1.5f, col, gui::StrokeKind::Outside});
        }
    if (ov.tool_states->scan && ov.tool_states->scan->report)
        for (const codes::ScannedCode& code : ov.tool_states->scan->report->codes) {
            // A code with no area has nothing to frame, and growing it by 3 would still draw a
            // visible 6 point box.
            if (code.rect.w <= 0 || code.rect.h <= 0) continue;
            const RectF b = dv.map(RectF{float(code.rect.x), float(code.rect.y), float(code.rect.w), float(code.rect.h)});
            c.stroke_rect(grown(b, 3), 3, {2.0f, accent, gui::StrokeKind::Outside});
        }
}

// ---- selection ----

void dashed_segment(Canvas& c, PtF a, PtF b, Stroke s, float dash, float gap) {
    const PtF pts[2] = {a, b};
    dashed_polyline(c, pts, s, dash, gap);
}

// p is already in points, so marks keep their size at each zoom. The curve handle is a diamond and
// returns early; the others are a disc with a ring. Being hot adds 1.5 to the radius, so a main
// handle goes from 4.5 to 6.
void handle_mark(Canvas& c, PtF p, HandleGroup g, bool hot, Color32 accent) {
    if (g == HandleGroup::Curve) {
        const float r = 5.5f + (hot ? 1.5f : 0);
        const PtF d[4] = {{p.x, p.y - r}, {p.x + r, p.y}, {p.x, p.y + r}, {p.x - r, p.y}};
        c.fill_convex(d, hot ? accent : kWhite);
        c.polyline(d, true, {1.5f, hot ? kWhite : accent, gui::StrokeKind::Middle});
        return;
    }
    // Box handles invert when hot; point handles (start, end, tail) only grow.
    const bool box = g == HandleGroup::Main || g == HandleGroup::Source;
    float r = g == HandleGroup::Main ? 4.5f : g == HandleGroup::Source ? 4.0f : 5.5f;
    Color32 fill = g == HandleGroup::Main ? kWhite : g == HandleGroup::Source ? Color32{255, 209, 102, 255} : accent;
    Color32 ring = box ? accent : kWhite;
    if (hot) {
        r += 1.5f;
        if (box) fill = accent, ring = kWhite;
    }
    // The shadow sits one point lower and is one point larger than the disc, so it must be painted
    // first to show only as a rim.
    c.fill_circle({p.x, p.y + 1}, r + 1, {0, 0, 0, 60});
    c.fill_circle(p, r, fill);
    c.stroke_circle(p, r, {1.5f, ring, gui::StrokeKind::Middle});
}

void select_text_words(Canvas& c, const Overlay& ov, const DocView& dv, Color32 accent) {
    // The comparison relies on the order of the OverlayMode values: Capture and those after it
    // show the words.
    if (ov.tool != Tool::SelectText || int(ov.mode) < int(OverlayMode::Capture) || !ov.region || !ov.tool_states ||
        !ov.tool_states->select_text)
        return;
    const SelectTextSession& st = *ov.tool_states->select_text;
    if (st.words.kind != WordsState::Kind::Ready) return;
    const std::vector<TextWord>& words = st.words.words;
    for (const TextWord& w : words) c.stroke_rect(grown(dv.map(w.rect), 1), 2, {1.0f, {70, 70, 70, 70}, gui::StrokeKind::Outside});
    if (st.selection) {
        // The pair keeps the direction of the drag, so it may run backwards. Both ends are
        // included: {5, 2} highlights words 2, 3, 4 and 5.
        const uint64_t lo = std::min(st.selection->first, st.selection->second);
        const uint64_t hi = std::max(st.selection->first, st.selection->second);
        // The bound on words.size() matters when the selection's indices reach past the present
        // word list. The accent's channels get an alpha of 90 and are premultiplied for the
        // canvas.
        for (uint64_t i = lo; i <= hi && i < words.size(); ++i)
            c.fill_rect(grown(dv.map(words[i].rect), 1), 2, premultiplied({accent.r, accent.g, accent.b, 90}));
    }
    if (st.hovered && *st.hovered < words.size())
        c.stroke_rect(grown(dv.map(words[*st.hovered].rect), 1.5f), 2, {1.5f, accent, gui::StrokeKind::Outside});
}

// ---- measure ----

std::optional<float> display_scale(const Overlay& ov) {
    // The scale is that of the display the pixels came from. An edited image takes it from its
    // recorded source, and if that has none the result is empty; a capture looks up the monitor
    // under the region's centre.
    if (ov.mode == OverlayMode::Edit) {
        if (ov.edit_source && ov.edit_source->source.scale) return ov.edit_source->source.scale;
        return std::nullopt;
    }
    if (!ov.region) return std::nullopt;
    const PxRect& r = *ov.region;
    const float S = ov.view_scale;
    // The sums are made in 64 bits because to_int can return values near the 32-bit limits. A
    // region at x = 100, 51 wide, at scale 1 with no offset has its centre at 100 + 25 = 125.
    const int64_t cx = int64_t(to_int(float(r.x) * S + ov.view_offset.x)) + int64_t(to_int(float(r.w) * S)) / 2;
    const int64_t cy = int64_t(to_int(float(r.y) * S + ov.view_offset.y)) + int64_t(to_int(float(r.h) * S)) / 2;
    // Left and top edges belong to a monitor, right and bottom edges do not, so a centre on the
    // border of two neighbours falls to one of them.
    for (const MonitorRect& m : ov.monitors)
        if (m.x <= cx && cx < int64_t(m.x) + m.w && m.y <= cy && cy < int64_t(m.y) + m.h) return m.scale;
    // A centre over no monitor gives 1, for which measure_label prints no second line, just as for
    // an empty result.
    return 1.0f;
}

// ---- text editor ----

Color32 caret_colour(const Shape& s) {
    // A callout's text stands on its fill, or on the style colour when no fill is set, and text_on
    // picks the colour for that ground. Other text uses the style colour with full alpha, so the
    // caret stays solid when the text is translucent.
    if (s.kind.is<ShapeKind::Callout>()) return text_on(s.style.fill ? *s.style.fill : s.style.color);
    return {s.style.color[0], s.style.color[1], s.style.color[2], 255};
}

// UTF-8 continuation bytes have the form 10xxxxxx, so an index on one lies inside a character. For
// the bytes C3 A9 index 1 is refused, while 0 and 2 are accepted. Indices beyond the end also
// pass, so callers compare with the size themselves.
bool on_boundary(std::string_view text, std::size_t i) {
    return i == 0 || i >= text.size() || (uint8_t(text[i]) & 0xC0) != 0x80;
}

}  // namespace

void dashed_polyline(Canvas& c, std::span<const PtF> pts, Stroke s, float dash, float gap) {
    const float period = dash + gap;
    // Written as a negation so that a NaN period returns as well as a zero or negative one.
    if (!(period > 0)) return;
    float pos = 0;  // distance along the pattern at the current side's start
    // Comparing i + 1 also holds for an empty span, where size() - 1 would wrap around. The line
    // is left open: no side runs from the last point to the first.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const PtF a = pts[i], b = pts[i + 1];
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        float t = 0;
        while (t < len) {
            // pos carries the pattern around corners. With dash 4 and gap 3, a first side of 10
            // gets dashes 0 to 4 and 7 to 10; the next side starts at phase 10 mod 7 = 3, so it
            // draws the 1 left of that dash and then the gap.
            const float phase = std::fmod(pos + t, period);
            if (phase < dash) {
                const float end = std::min(len, t + (dash - phase));
                // len is above 0 here, since the loop is not entered for a side without length.
                auto at = [&](float d) { return PtF{a.x + (b.x - a.x) * d / len, a.y + (b.y - a.y) * d / len}; };
                c.line(at(t), at(end), s);
                t = end;
            } else {
                t += period - phase;
            }
        }
        pos += len;
    }
}

void spotlight_dim(Canvas& c, RectF R, RectF T, float dim) {
    // The product is truncated, so 0.5 gives 127. NaN is replaced by 0 before the clamp, because
    // converting it to uint8_t would be undefined.
    const Color32 black{0, 0, 0, uint8_t(std::clamp(std::isnan(dim) ? 0.f : dim, 0.f, 1.f) * 255)};
    const float tx0 = std::max(R.x, T.x), ty0 = std::max(R.y, T.y);
    const float tx1 = std::min(R.x + R.w, T.x + T.w), ty1 = std::min(R.y + R.h, T.y + T.h);
    auto fill = [&](float x0, float y0, float x1, float y1) {
        if (x1 > x0 && y1 > y0) c.fill_rect({x0, y0, x1 - x0, y1 - y0}, 0, black);
    };
    // The strips above and below take the full width, those at the sides only the height between
    // them. They must not overlap, because translucent black painted twice would be darker there.
    fill(R.x, R.y, R.x + R.w, ty0);
    fill(R.x, ty1, R.x + R.w, R.y + R.h);
    fill(R.x, ty0, tx0, ty1);
    fill(tx1, ty0, R.x + R.w, ty1);
}

// Builds a temporary shape with id 0 from the drag and paints it through the same shape call as
// the document. Nothing is added to the document.
void drawing_preview(Canvas& c, const Overlay& ov, const DocView& dv, RectF region, bool shift, TextureCache* cache) {
    const Interaction& in = ov.interaction;
    if (in.kind != K::DrawShape) return;
    const PtF s = in.a, e = in.b;
    const Style pen_style{ov.color, ov.stroke_width, std::nullopt, true};
    annotate::Color faded = ov.color;
    faded[3] = 153;
    // The marker is four times the stroke width but at least 14: a stroke of 2 gives 14, one of 5
    // gives 20. Its alpha of 153 is 60 percent.
    const Style marker{faded, std::max(4 * ov.stroke_width, 14.f), std::nullopt, false};
    switch (in.tool) {
        case Tool::Pen:
            shape(c, dv.view(), Shape{0, ShapeKind::Pen{in.points}, pen_style}, cache);
            return;
        case Tool::Highlighter:
            // Shift reverses the setting: equal values mean a freehand stroke, different ones a
            // box. So with the box setting on, holding Shift draws freehand.
            if (ov.highlighter_box == shift) {
                shape(c, dv.view(), Shape{0, ShapeKind::Highlighter{in.points}, marker}, cache);
            } else {
                const RectF box = span(s, e);
                // A box under 2 document pixels in either direction shows nothing, which keeps a
                // slight jitter from flashing a mark.
                if (box.w >= 2 && box.h >= 2) shape(c, dv.view(), Shape{0, ShapeKind::HighlightBox{box}, marker}, cache);
            }
            return;
        case Tool::Text: {
            RectF box = span(s, e);
            // A flat drag still shows room for one line of text: at font size 20 the frame is at
            // least 25 high.
            box.h = std::max(box.h, 1.25f * ov.font_size);
            dashed_outline(c, dv.map(box), kWhite);
            return;
        }
        case Tool::Magnifier:
            dashed_outline(c, dv.map(span(s, e)), kWhite);
            return;
        default: {
            // The remaining tools share the rules of shape_from_drag, Shift included; an empty
            // result means that there is nothing to preview.
            auto made = shapes::shape_from_drag(in.tool, s, e, shift, ov.draw_settings());
            if (!made) return;
            if (const auto* sp = made->first.get_if<ShapeKind::Spotlight>())
                spotlight_dim(c, region, dv.map(sp->rect.normalized()), sp->dim);
            // sp points into made->first, so the move has to come after the dimming has used it.
            shape(c, dv.view(), Shape{0, std::move(made->first), made->second}, cache);
        }
    }
}

void selection_decorations(Canvas& c, const Overlay& ov, const DocView& dv, Color32 accent) {
    const HandleHit hovered = ov.hovered_handle;
    const fonts::Fonts& fonts = *ov.fonts;
    // An open text editor takes away bounds and handles but not the marquee or the guides below.
    if (!ov.text_edit) {
        if (ov.selection.size() == 1) {
            if (const Shape* s = find_shape(ov.doc, ov.selection[0])) {
                std::optional<std::pair<HandleGroup, uint8_t>> hot;
                // A drag in progress decides before the hover does, so the grabbed handle stays
                // hot when the pointer leaves it. Kinds 0 to 5 convert directly to HandleGroup;
                // live uses 6 for the region's own handles.
                if (ov.interaction.kind == K::DragHandle) hot = std::pair{ov.interaction.group, ov.interaction.handle};
                else if (hovered.kind <= 5) hot = std::pair{HandleGroup(hovered.kind), hovered.index};
                dashed_rect(c, grown(dv.map(shapes::shape_bounds(*s, fonts)), 2));
                if (const auto* a = s->kind.get_if<ShapeKind::Arrow>(); a && a->ctrl) {
                    const PtF chord{(a->from.x + a->to.x) / 2, (a->from.y + a->to.y) / 2};
                    // This is the middle of a quadratic curve, (from + 2 × ctrl + to) / 4. From
                    // (20, 100) to (180, 100) with the control point at (100, 20) it is (100, 60),
                    // and the dashes join it to the chord's middle (100, 100).
                    const PtF curve{(a->from.x + 2 * a->ctrl->x + a->to.x) / 4, (a->from.y + 2 * a->ctrl->y + a->to.y) / 4};
                    dashed_segment(c, dv.map(chord), dv.map(curve), {1.0f, {150, 150, 150, 150}, gui::StrokeKind::Middle}, 3, 3);
                }
                for (const shapes::ShapeHandle& h : shapes::handles(*s, fonts)) {
                    // The index matters only in the groups Main and Source; handles of the other
                    // groups are matched by group alone.
                    const bool by_index = h.group == HandleGroup::Main || h.group == HandleGroup::Source;
                    const bool is_hot = hot && hot->first == h.group && (!by_index || hot->second == h.index);
                    handle_mark(c, dv.map(h.pos), h.group, is_hot, accent);
                }
            }
        } else if (ov.selection.size() > 1) {
            // Walking the document instead of the selection passes over ids that no longer exist.
            for (const Shape& s : ov.doc.shapes)
                if (std::find(ov.selection.begin(), ov.selection.end(), s.id) != ov.selection.end())
                    dashed_rect(c, grown(dv.map(shapes::shape_bounds(s, fonts)), 2));
            if (const auto u = shapes::union_bounds(ov.doc.shapes, ov.selection, fonts))
                c.stroke_rect(grown(dv.map(*u), 4), 3, {1.0f, accent, gui::StrokeKind::Outside});
        }
    }
    if (ov.interaction.kind == K::Marquee) {
        const RectF m = dv.map(span(ov.interaction.a, ov.interaction.b));
        c.fill_rect(m, 0, accent.scaled(0.12f));
        c.stroke_rect(m, 0, {1.0f, accent, gui::StrokeKind::Inside});
    }
    for (const Guide& g : ov.guides) {
        // A vertical guide has its x in pos and runs from from to to in y; a horizontal one swaps
        // the two.
        const PtF a = dv.map(g.vertical ? PtF{g.pos, g.from} : PtF{g.from, g.pos});
        const PtF b = dv.map(g.vertical ? PtF{g.pos, g.to} : PtF{g.to, g.pos});
        // The overhang is 6 points past each end at every zoom, and it keeps a guide visible whose
        // two ends coincide.
        const PtF ext = g.vertical ? PtF{0, 6} : PtF{6, 0};
        c.line({a.x - ext.x, a.y - ext.y}, {b.x + ext.x, b.y + ext.y}, {1.0f, accent, gui::StrokeKind::Middle});
        c.fill_circle(a, 2, accent);
        c.fill_circle(b, 2, accent);
    }
}

// Lengths drop their sign but the angle is taken from the signed offset, so it tells left from
// right.
std::string measure_label(PtF d, std::optional<float> scale) {
    const double dx = std::fabs(d.x), dy = std::fabs(d.y), len = std::hypot(double(d.x), double(d.y));
    std::string label = l10n::fill_placeholders(l10n::tr("overlay.measure.main"),
                                                {{"dx", number_text(dx)},
                                                 {"dy", number_text(dy)},
                                                 {"len", number_text(len)},
                                                 {"deg", number_text(measure_angle(d.x, d.y))}});
    // Scales within 0.01 of 1 count as unscaled and get no second line. At 1.5 a distance of 300
    // adds a logical 200 at 150%.
    if (scale && std::fabs(*scale - 1) > 0.01f) {
        const double s = *scale;
        label += "\n";
        label += l10n::fill_placeholders(l10n::tr("overlay.measure.logical"),
                                         {{"dx", number_text(dx / s)},
                                          {"dy", number_text(dy / s)},
                                          {"len", number_text(len / s)},
                                          {"pct", std::to_string(int64_t(std::round(100 * s)))}});
    }
    return label;
}

void measure_readout(Canvas& c, const Overlay& ov, const DocView& dv, Color32 accent, PtF screen_max) {
    if (ov.tool != Tool::Measure || !ov.measure_line) return;
    const auto [start, end] = *ov.measure_line;
    const PtF a = dv.map(start), b = dv.map(end);
    // d stays in document pixels for the label while a and b are in points for drawing, so zooming
    // does not change the numbers.
    const PtF d{end.x - start.x, end.y - start.y};
    // A line that is nearly level or upright would have its legs lying on top of it, so they need
    // at least one document pixel both ways.
    if (std::fabs(d.x) >= 1 && std::fabs(d.y) >= 1) {
        const PtF legs[3] = {a, {b.x, a.y}, b};
        dashed_polyline(c, legs, {1.0f, {170, 170, 170, 170}, gui::StrokeKind::Middle}, 4, 3);
    }
    const Stroke under{4.0f, {0, 0, 0, 150}, gui::StrokeKind::Middle}, over{2.0f, accent, gui::StrokeKind::Middle};
    c.line(a, b, under);
    c.line(a, b, over);
    const float dist = std::hypot(b.x - a.x, b.y - a.y);
    // n is the line's direction turned by a right angle and made 6 points long; a level line
    // running right gives (0, 6). Below half a point there is no usable direction, and a zero
    // length would divide by zero, so the tick is set upright.
    const PtF n = dist > 0.5f ? PtF{-(b.y - a.y) / dist * 6, (b.x - a.x) / dist * 6} : PtF{0, 6};
    for (PtF p : {a, b}) {
        c.line({p.x - n.x, p.y - n.y}, {p.x + n.x, p.y + n.y}, under);
        c.line({p.x - n.x, p.y - n.y}, {p.x + n.x, p.y + n.y}, over);
    }
    const std::string label = measure_label(d, display_scale(ov));
    const PtF t = c.text_size(label, 12.5f, Family::Proportional, 0);
    const PtF box{t.x + 16, t.y + 8};
    PtF p{b.x + 12, b.y + 12};
    // Each axis flips by itself to the other side of the line's end when the box would come within
    // 4 points of the edge.
    if (p.x + box.x > screen_max.x - 4) p.x = b.x - 12 - box.x;
    if (p.y + box.y > screen_max.y - 4) p.y = b.y - 12 - box.y;
    c.fill_rect({p.x, p.y, box.x, box.y}, 6, {0, 0, 0, 205});
    c.text({p.x + 8, p.y + 4}, 12.5f, Family::Proportional, 0, kWhite, label);
}

void text_editor_visuals(Canvas& c, const Overlay& ov, const DocView& dv, Color32 accent) {
    if (!ov.text_edit) return;
    const TextEdit& te = *ov.text_edit;
    const Shape* s = find_shape(ov.doc, te.shape_id);
    if (!s) return;
    // The text's picture goes first so that highlight and caret lie over it.
    if (te.sprite && te.sprite->texture) sprite(c, dv, *te.sprite);
    const auto layout = annotate::layout_text(s->kind, *ov.fonts);
    if (!layout) return;
    std::string_view text;
    if (const auto* t = s->kind.get_if<ShapeKind::Text>()) text = t->text;
    else if (const auto* cl = s->kind.get_if<ShapeKind::Callout>()) text = cl->text;
    const float size = layout->size;
    const bool composing = !te.preedit.empty();
    const std::size_t lo = std::min(te.caret, te.anchor);
    // During composition the range is the preedit's bytes from lo onward; otherwise it is the
    // selection in either direction. An empty range skips the loop.
    const std::size_t hi = composing ? lo + te.preedit.size() : std::max(te.caret, te.anchor);
    if (hi > lo)
        for (const annotate::TextLine& line : layout->lines) {
            const std::size_t a = std::max(line.start, lo), b = std::min(line.end, hi);
            // True when the range goes on past this line's end. It keeps an empty line inside a
            // selection, where a == b, from being dropped by the next test.
            const bool continues = hi > line.end && lo <= line.end;
            if (a > b || (a == b && !continues)) continue;
            // Offsets inside a character would cut a UTF-8 sequence in two. The size test is
            // separate because on_boundary accepts offsets past the end, and it also keeps
            // line.start in range for substr.
            if (!on_boundary(text, a) || !on_boundary(text, b) || b > text.size()) continue;
            const float x0 = line.x + ov.fonts->text_width(text.substr(line.start, a - line.start), size, layout->bold);
            float x1 = line.x + ov.fonts->text_width(text.substr(line.start, b - line.start), size, layout->bold);
            if (composing) {
                const float y = line.y + 1.1875f * size;
                c.line(dv.map(PtF{x0, y}), dv.map(PtF{x1, y}), {2.0f, accent, gui::StrokeKind::Middle});
            } else {
                // The extra 0.3 × size stands for the selected line break, 6 document pixels at
                // size 20.
                if (hi > line.end) x1 += 0.3f * size;
                c.fill_rect(dv.map(RectF{x0, line.y, std::max(x1 - x0, 1.f), annotate::line_height(size)}), 0, accent.scaled(0.35f));
            }
        }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(ov.ports.now() - te.blink);
    const Blink blink = caret_blink(since);
    // Asked for before the visibility test; otherwise the caret could go dark and no repaint would
    // be requested to bring it back.
    ov.ports.repaint_after(blink.repaint_after);
    if (!blink.visible) return;
    // While composing, the caret stands after the preedit, not at the stored position.
    const auto caret = frame::caret_geometry(ov, composing ? lo + te.preedit.size() : te.caret);
    if (!caret) return;
    const PtF top = dv.map(PtF{caret->x, caret->y + 0.08f * caret->h});
    const PtF bottom = dv.map(PtF{caret->x, caret->y + 0.92f * caret->h});
    // The width follows the text's size on screen within limits: size 20 at f = 1 gives 1.43,
    // raised to 1.5, and at f = 8 it gives 11.4, cut to 3.
    const float w = std::clamp(size * dv.f / 14, 1.5f, 3.0f);
    const Color32 col = caret_colour(*s);
    // The halo contrasts with the caret, so the caret shows on a ground of its own colour.
    const Color32 halo = theme::luminance(col) > 0.5f ? Color32{0, 0, 0, 140} : Color32{170, 170, 170, 170};
    c.line(top, bottom, {w + 2, halo, gui::StrokeKind::Middle});
    c.line(top, bottom, {w, col, gui::StrokeKind::Middle});
}

void live(Canvas& c, const Overlay& ov, const LiveFrame& fr, TextureCache& cache) {
    cache.purge();
    const ScreenView sv{ov.view_scale, fr.ppp > 0 ? fr.ppp : 1, ov.view_offset};
    const float W = float(ov.desktop.w) / sv.P, H = float(ov.desktop.h) / sv.P;
    // The screen is the desktop in points and does not depend on zoom or pan. Outside the editor
    // window a dark backdrop is needed only when the view is zoomed or panned by more than the
    // small tolerances, since the frozen tiles then no longer line up with the screen.
    const RectF screen{0, 0, W, H};

    // Backdrop, frozen screens, edited image.
    if (ov.in_editor_window) c.fill_rect(screen, 0, fr.window_bg);
    else if (std::fabs(sv.S - 1) >= 1e-4f || std::fabs(sv.V.x) >= 0.01f || std::fabs(sv.V.y) >= 0.01f)
        c.fill_rect(screen, 0, {16, 16, 18, 255});
    if (!ov.in_editor_window) tiles(c, fr.frozen_tiles, sv.map(PtF{0, 0}), sv.S / sv.P);
    if (ov.mode == OverlayMode::Edit && !fr.base_tiles.empty()) {
        const PtF A = sv.map(ov.image_pos);
        // Points per image pixel: the image's scale, then the view's zoom, then screen pixels to
        // points.
        const float k = ov.image_scale * sv.S / sv.P;
        if (ov.joined_regions && ov.window_image)
            c.fill_rect({A.x, A.y, float(ov.window_image->width()) * k, float(ov.window_image->height()) * k}, 0, fr.surface);
        tiles(c, fr.base_tiles, A, k);
    }

    // The region being drawn stands for the region until the button goes up.
    std::optional<PxRect> live_rect;
    const Interaction& in = ov.interaction;
    // A press that has not moved yet leaves live_rect empty, so the existing region stays on show
    // until a real drag begins.
    if (in.kind == K::RegionDraw && in.moved) {
        selection::Aspect aspect;
        // Shift asks for a square and wins over the aspect lock, except when region_pushed is set;
        // then only the lock applies.
        if (fr.shift && !ov.region_pushed) aspect = std::pair<uint32_t, uint32_t>{1, 1};
        else if (ov.aspect_lock.on) aspect = std::pair{ov.aspect_lock.w, ov.aspect_lock.h};
        live_rect = selection::rect_from_drag(to_int(in.a.x), to_int(in.a.y), to_int(in.c.x), to_int(in.c.y),
                                              PxRect{0, 0, ov.desktop.w, ov.desktop.h}, aspect);
    }
    const std::optional<PxRect> current = live_rect ? live_rect : ov.region;
    // The condition covers the whole && chain. In capture mode with a region and no text editor
    // the setting or Shift decides; in all other cases region_pushed does.
    const bool adding = ov.mode == OverlayMode::Capture && ov.region && !ov.text_edit ? (ov.add_regions || fr.shift)
                                                                                          : ov.region_pushed;

    Dimming dim;
    dim.width = W;
    dim.height = H;
    for (const PxRect& r : ov.other_regions) dim.other_regions.push_back(sv.map(r));
    if (current) dim.current = sv.map(*current);
    if (ov.hover_rect) dim.hover = sv.map(*ov.hover_rect);
    dim.adding_regions = adding;
    dim.pick_colour = ov.mode == OverlayMode::PickColor;
    if (ov.in_editor_window) {
        if (ov.mode == OverlayMode::Edit && ov.window_image) {
            // At least one pixel each way, so a strongly reduced image still leaves a canvas
            // rectangle with an area.
            const int32_t iw = std::max(to_int(float(ov.window_image->width()) * ov.image_scale), 1);
            const int32_t ih = std::max(to_int(float(ov.window_image->height()) * ov.image_scale), 1);
            dim.canvas = sv.map(PxRect{to_int(ov.image_pos.x), to_int(ov.image_pos.y), iw, ih});
        } else {
            dim.canvas = sv.map(PxRect{0, 0, ov.desktop.w, ov.desktop.h});
        }
    }
    dim_and_badges(c, dim, fr.scrim, fr.accent);

    // The document.
    if (int(ov.mode) >= int(OverlayMode::Capture) && ov.region) {
        const auto origin = ov.document_origin();
        // Without a document origin the document starts at the region's corner and uses the image
        // scale.
        const PtF o = origin ? origin->first : PtF{float(ov.region->x), float(ov.region->y)};
        const DocView dv{sv.map(o), (origin ? origin->second : ov.image_scale) * sv.S / sv.P};
        // The picture is painted even when rendered_current is false; document_shapes then draws
        // the shapes over it.
        if (ov.rendered_tiles && ov.rendered_doc) tiles(c, *ov.rendered_tiles, dv.origin, dv.f);
        const RectF region = clip_to(sv.map(*ov.region), screen);
        c.push_clip(region);
        document_shapes(c, ov, dv, region, cache);
        text_editor_visuals(c, ov, dv, fr.accent);
        drawing_preview(c, ov, dv, region, fr.shift, &cache);
        magnifier_placement(c, ov, dv);
        tool_boxes(c, ov, dv, fr.accent);
        c.pop_clip();
        // The readout gets the whole screen as its clip because its label hangs 12 points off the
        // line's end and may leave the region.
        c.push_clip(screen);
        measure_readout(c, ov, dv, fr.accent, {W, H});
        c.pop_clip();
        c.push_clip(region);
        select_text_words(c, ov, dv, fr.accent);
        c.pop_clip();
        // Drawn without a clip, so the handles of a shape at the region's edge stay whole.
        selection_decorations(c, ov, dv, fr.accent);
    }

    // The region's outline and handles.
    const Stroke outline{1.5f, fr.accent, gui::StrokeKind::Outside};
    // While a region is being drawn only its outline appears; returning here leaves out the old
    // region's outline, its handles and the hover marks.
    if (live_rect) {
        c.stroke_rect(sv.map(*live_rect), 0, outline);
        return;
    }
    if (ov.region) {
        const RectF r = sv.map(*ov.region);
        c.stroke_rect(r, 0, outline);
        if (ov.tool == Tool::Select && !ov.text_edit) {
            // Clockwise from the top left corner. The index is compared with the session's handle
            // numbers, so this order must stay the same as theirs.
            const PtF pts[8] = {{r.x, r.y},           {r.x + r.w / 2, r.y},       {r.x + r.w, r.y},
                                {r.x + r.w, r.y + r.h / 2}, {r.x + r.w, r.y + r.h}, {r.x + r.w / 2, r.y + r.h},
                                {r.x, r.y + r.h},     {r.x, r.y + r.h / 2}};
            std::optional<uint8_t> active;
            // A resize in progress keeps its handle active even when the pointer is over another
            // one.
            if (in.kind == K::RegionResize) active = in.handle;
            else if (ov.hovered_handle.kind == 6) active = ov.hovered_handle.index;
            for (uint8_t i = 0; i < 8; ++i) {
                const bool on = active == i;
                const float h = on ? 5.5f : 4.5f;
                const RectF box{pts[i].x - h, pts[i].y - h, 2 * h, 2 * h};
                c.fill_rect(box, 2, on ? fr.accent : kWhite);
                c.stroke_rect(box, 2, {1.5f, on ? kWhite : fr.accent, gui::StrokeKind::Inside});
            }
        }
    } else if (ov.hover_rect) {
        c.stroke_rect(sv.map(*ov.hover_rect), 0, outline);
    }
    if (adding && ov.region && ov.hover_rect) dashed_outline(c, sv.map(*ov.hover_rect), fr.accent);
}

}  // namespace qm::overlay::paint
