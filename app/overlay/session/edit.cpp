// The undo history and the document operations reached by key, panel or pointer: adding,
// deleting, copying, pasting, duplicating, arranging and nudging shapes.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"

namespace qm::overlay {

// Keeps the undo history as snapshots of the whole document and holds the operations that feed it.
// An operation copies the document, changes it and pushes the copy, while undo and redo pass
// states between the two stacks through one shared swap. Paste and duplicate end in the same
// placing code. A shape made for typing is not recorded at once: its earlier document goes to the
// text editor and is pushed when the edit is committed.
void UndoStack::push(const Doc& snapshot) {
    if (!undo.empty() && undo.back() == snapshot) return;
    undo.push_back(snapshot);
    if (undo.size() > kLimit) undo.erase(undo.begin());
    redo.clear();
    // Also raised by undo and redo; nudge_shapes compares it to notice that the history moved
    // since the last nudge.
    ++generation;
}

namespace {

// Callers make sure that from is not empty. push is not used here because it would clear the redo
// stack; the total stays the same, since one state leaves as another enters.
void swap_in(Overlay& ov, std::vector<Doc>& from, std::vector<Doc>& to) {
    Doc taken = std::move(from.back());
    from.pop_back();
    to.push_back(ov.doc);
    ++ov.undo.generation;
    ov.doc = std::move(taken);
    // The snapshot may date from another crop or region, so its base size is replaced by the
    // current one. The floor of 1 keeps a negative size from wrapping to a huge unsigned number.
    if (ov.mode == OverlayMode::Edit) {
        ov.doc.base_width = uint32_t(std::max(1, ov.image_crop.w));
        ov.doc.base_height = uint32_t(std::max(1, ov.image_crop.h));
    } else if (ov.region) {
        ov.doc.base_width = uint32_t(std::max(1, ov.region->w));
        ov.doc.base_height = uint32_t(std::max(1, ov.region->h));
    }
    std::erase_if(ov.selection, [&](uint64_t id) {
        return std::none_of(ov.doc.shapes.begin(), ov.doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
    });
    ov.hidden_ids.clear();
    ov.full_render = false;
}

Shape* find(Doc& doc, uint64_t id) {
    for (Shape& s : doc.shapes)
        if (s.id == id) return &s;
    return nullptr;
}

void renumber_steps(Doc& doc) {
    uint32_t n = 1;
    for (Shape& s : doc.shapes)
        if (auto* st = s.kind.get_if<ShapeKind::Step>()) st->n = n++;
}

}  // namespace

void Overlay::undo_step() {
    if (text_edit || undo.undo.empty()) return;
    swap_in(*this, undo.undo, undo.redo);
}

void Overlay::redo_step() {
    if (text_edit || undo.redo.empty()) return;
    swap_in(*this, undo.redo, undo.undo);
}

void Overlay::commit_text_edit() {
    if (!text_edit) return;
    TextEdit edit = std::move(*text_edit);
    text_edit.reset();
    // The editor's picture stays up until the document is rendered with the text in it.
    release_sprite(text_sprite);
    if (edit.preedit.empty()) text_sprite = std::move(edit.sprite);
    else release_sprite(edit.sprite);
    const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == edit.shape_id; });
    if (it != doc.shapes.end()) {
        const bool blank = edit.text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
        if (blank) {
            doc.shapes.erase(it);
            std::erase(selection, edit.shape_id);
            // A new shape left blank vanishes without a history entry. Blanking an existing one is
            // a deletion that can be undone.
            if (edit.is_new) doc = std::move(edit.before);
            else undo.push(edit.before);
        } else {
            if (it->kind.is<ShapeKind::Text>() || it->kind.is<ShapeKind::Callout>()) shapes::set_text(it->kind, edit.text);
            // For a new shape, before predates its creation, so creating and typing undo as one
            // step.
            if (!(doc == edit.before)) undo.push(edit.before);
        }
    }
    if (!hidden_ids.empty()) full_render = true;
}

void Overlay::add_shape(ShapeKind kind, Style style) {
    const Doc before = doc;
    const uint64_t id = doc.push(std::move(kind), style);
    undo.push(before);
    selection = {id};
}

void Overlay::create_shape(ShapeKind kind, Style style) {
    Doc before = doc;
    const bool is_text = kind.is<ShapeKind::Text>();
    const uint64_t id = doc.push(std::move(kind), style);
    if (text_cover && is_text) auto_text_colours(id, true);
    selection = {id};
    begin_text_edit(id, true, std::move(before));
}

void Overlay::delete_selected() {
    std::vector<uint64_t> ids = std::move(selection);
    selection.clear();
    if (ids.empty()) return;
    const Doc before = doc;
    bool step_removed = false;
    std::erase_if(doc.shapes, [&](const Shape& s) {
        const bool hit = std::find(ids.begin(), ids.end(), s.id) != ids.end();
        if (hit && s.kind.is<ShapeKind::Step>()) step_removed = true;
        return hit;
    });
    // Steps 1, 2, 3 without the 2 become 1, 2; deleting only other shapes leaves gaps and start
    // numbers alone.
    if (step_removed && !doc.shapes.empty()) renumber_steps(doc);
    if (!(doc == before)) undo.push(before);
}

void Overlay::copy_shapes() {
    clipboard_shapes = shapes::selected_shapes(doc.shapes, selection);
    paste_count = 0;
    clipboard_seq = ports.clipboard_sequence();
    if (clipboard_shapes.size() == 1)
        show_notice(l10n::fill_placeholders(l10n::tr("overlay.notice.copied_shape"), {{"key", "Ctrl+V"}}));
    else
        show_notice(l10n::fill_placeholders(l10n::tr("overlay.notice.copied_shapes"),
                                            {{"n", std::to_string(clipboard_shapes.size())}, {"key", "Ctrl+V"}}));
}

void Overlay::paste(float ppp) {
    // A changed sequence number means the clipboard was written after copy_shapes. An image then
    // wins; without one, the copied shapes are still pasted.
    if (clipboard_shapes.empty() || ports.clipboard_sequence() != clipboard_seq) {
        if (auto img = ports.read_image()) {
            add_image_shape(std::move(*img));
            return;
        }
    }
    if (clipboard_shapes.empty()) return;
    combine_regions();
    ++paste_count;
    paste_shapes(clipboard_shapes, paste_count, ppp);
}

void Overlay::duplicate_selected(float ppp) { paste_shapes(shapes::selected_shapes(doc.shapes, selection), 1, ppp); }

void Overlay::paste_shapes(std::vector<Shape> list, uint32_t count, float ppp) {
    if (list.empty()) return;
    std::optional<RectF> bounds;
    for (const Shape& s : list) {
        const RectF b = shapes::shape_bounds(s, *fonts);
        bounds = bounds ? shapes::unite(*bounds, b) : b;
    }
    const RectF b = *bounds;
    // 16 points per paste, turned into image pixels: the second paste at ppp 1.5, image_scale 1
    // and view_scale 2 moves by 2 * 16 * 1.5 / 2 = 24.
    const float o = float(count) * 16 * ppp / (image_scale * view_scale);
    float dx = o, dy = o;
    const float W = float(doc.base_width), H = float(doc.base_height);
    // With W = 200, x = 180, w = 50 and dx = 16 the copy would start at 196, past 192; dx becomes
    // 12 - 50 = -38 and it spans 142 to 192. The NaN test is needed because std::min would hand a
    // NaN width on.
    if (b.x + dx > W - 8) dx = (W - 8 - b.x) - (std::isnan(b.w) ? W / 2 : std::min(b.w, W / 2));
    if (b.y + dy > H - 8) dy = (H - 8 - b.y) - (std::isnan(b.h) ? H / 2 : std::min(b.h, H / 2));
    if (b.x + b.w + dx < 8) dx = 8 - b.x;
    if (b.y + b.h + dy < 8) dy = 8 - b.y;
    const Doc before = doc;
    std::vector<uint64_t> ids;
    for (Shape s : list) {
        s.kind.translate(dx, dy);
        // Asked once per step, after the copies before it are in the document, so the number can
        // take them into account.
        if (auto* st = s.kind.get_if<ShapeKind::Step>()) st->n = doc.next_step_number();
        ids.push_back(doc.push(std::move(s.kind), s.style));
    }
    // The copies have moved, so covering text has its colours chosen again at the new place.
    // Shapes are looked up by id because a push may move them in memory.
    for (uint64_t id : ids)
        if (const Shape* s = find(doc, id); s && s->kind.is<ShapeKind::Text>() && s->kind.get_if<ShapeKind::Text>()->cover)
            auto_text_colours(id, true);
    undo.push(before);
    selection = ids;
    if (tool != Tool::Select) tool = Tool::Select;
}

void Overlay::add_image_shape(Rgba image) {
    if (image.width() < 1 || image.height() < 1 || image.width() > 16384 || image.height() > 16384) return;
    cancel_pending();
    commit_text_edit();
    combine_regions();
    std::size_t k = 0;
    for (const Shape& s : doc.shapes)
        if (s.kind.is<ShapeKind::Image>()) ++k;
    const float W = float(doc.base_width), H = float(doc.base_height);
    const float w = float(image.width()), h = float(image.height());
    // Fits the image into 80% of each side without enlarging it: 400 by 100 on a 200 by 100 base
    // gives min(0.4, 0.8), so 160 by 40.
    const float a = 0.8f * W / w, b = 0.8f * H / h;
    float s = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
    s = std::min(s, 1.0f);
    const float sw = std::max(1.0f, w * s), sh = std::max(1.0f, h * s);
    // Each image already there shifts the next by 32, starting over after eight. The clamp wins at
    // the edge: with H = 100 and sh = 40, k = 1 gives 30 + 32 = 62, held to 60.
    const float c = 32.0f * float(k % 8);
    const float y = std::round(std::max(0.0f, std::min((H - sh) * 0.5f + c, H - sh)));
    const float x = std::round(std::max(0.0f, std::min((W - sw) * 0.5f + c, W - sw)));
    add_shape(ShapeKind::Image{RectF{x, y, sw, sh}, annotate::shared_image(std::move(image))},
              Style{{255, 138, 61, 255}, 0, std::nullopt, false});
    commit_text_edit();
    tool = Tool::Select;
    magnifier_source.reset();
    eyedropper = false;
    open_panel = kNoPanel;
}

void Overlay::arrange(int32_t step) {
    if (selection.empty() || step == 0) return;
    const Doc before = doc;
    const auto sel = [&](const Shape& s) { return std::find(selection.begin(), selection.end(), s.id) != selection.end(); };
    auto& v = doc.shapes;
    if (step >= 2) std::stable_partition(v.begin(), v.end(), [&](const Shape& s) { return !sel(s); });
    else if (step <= -2) std::stable_partition(v.begin(), v.end(), sel);
    else if (step == 1) {
        // Runs from the end so a shape moves one place at most and selected neighbours keep
        // together: with A and B selected, A B c becomes A c B, then c A B.
        for (std::size_t i = v.size(); i-- > 1;)
            if (sel(v[i - 1]) && !sel(v[i])) std::swap(v[i - 1], v[i]);
    } else {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (sel(v[i]) && !sel(v[i - 1])) std::swap(v[i - 1], v[i]);
    }
    if (!(doc == before)) undo.push(before);
}

void Overlay::nudge_shapes(float dx, float dy) {
    const Doc before = doc;
    for (Shape& s : doc.shapes)
        if (std::find(selection.begin(), selection.end(), s.id) != selection.end()) s.kind.translate(dx, dy);
    if (doc == before) return;
    // Repeated nudges share one undo entry as long as selection, document and generation are as
    // the last nudge left them.
    const bool merge = nudge_memo && nudge_memo->selection == selection && nudge_memo->doc == before &&
                       nudge_memo->generation == undo.generation;
    if (!merge) undo.push(before);
    nudge_memo = NudgeMemo{selection, doc, undo.generation};
}

}  // namespace qm::overlay
