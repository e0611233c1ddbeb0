// Several regions of one capture joined into one image, the composed base picture, and the
// hover rectangles a region was taken from.
#include <algorithm>
#include <cmath>

#include "app/overlay/session/overlay.hpp"
#include "core/base/log.hpp"

namespace qm::overlay {

namespace multi {

std::vector<AxisOffset> compress_axis(std::vector<std::pair<int32_t, int32_t>> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int32_t, int32_t>> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second) merged.back().second = std::max(merged.back().second, s.second);
        else merged.push_back(s);
    }
    std::vector<AxisOffset> out;
    int64_t offset = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (i == 0) offset = merged[0].first;
        else if (const int64_t gap = int64_t(merged[i].first) - merged[i - 1].second; gap > 16) offset += gap - 16;
        out.push_back({merged[i].first, int32_t(offset)});
    }
    return out;
}

}  // namespace multi

namespace {

int32_t offset_for(const std::vector<multi::AxisOffset>& axis, int32_t v) {
    int32_t off = 0;
    for (const auto& a : axis)
        if (a.start <= v) off = a.offset;
    return off;
}

}  // namespace

void Overlay::combine_regions() {
    if (mode != OverlayMode::Capture || other_regions.empty()) return;
    std::vector<PxRect> all = other_regions;
    if (region) all.push_back(*region);
    const int32_t fw = int32_t(frozen->width()), fh = int32_t(frozen->height());
    std::vector<PxRect> kept;
    for (const PxRect& r : all) {
        const int64_t l = std::max<int64_t>(r.x, 0), t = std::max<int64_t>(r.y, 0);
        const int64_t rt = std::min<int64_t>(r.right(), fw), b = std::min<int64_t>(r.bottom(), fh);
        if (l < rt && t < b) kept.push_back(PxRect{int32_t(l), int32_t(t), int32_t(rt - l), int32_t(b - t)});
    }
    if (kept.empty()) {
        other_regions.clear();
        return;
    }
    std::vector<std::pair<int32_t, int32_t>> hs, vs;
    for (const PxRect& r : kept) {
        hs.emplace_back(r.x, int32_t(r.right()));
        vs.emplace_back(r.y, int32_t(r.bottom()));
    }
    const auto ho = multi::compress_axis(hs), vo = multi::compress_axis(vs);
    std::vector<std::array<int32_t, 2>> dest;
    int32_t jw = 1, jh = 1;
    for (const PxRect& r : kept) {
        dest.push_back({r.x - offset_for(ho, r.x), r.y - offset_for(vo, r.y)});
        jw = std::max(jw, dest.back()[0] + r.w);
        jh = std::max(jh, dest.back()[1] + r.h);
    }
    Rgba joined = Rgba::new_(uint32_t(jw), uint32_t(jh));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const PxRect& r = kept[i];
        for (int32_t y = 0; y < r.h; ++y)
            std::copy_n(frozen->row(uint32_t(r.y + y)) + std::size_t(r.x) * 4, std::size_t(r.w) * 4,
                        joined.row(uint32_t(dest[i][1] + y)) + std::size_t(dest[i][0]) * 4);
    }
    const SourceInfo source = capture_source(all.back());
    std::optional<PxRect> uni;
    for (const PxRect& r : all) {
        if (r.w <= 0 || r.h <= 0) continue;
        if (!uni) {
            uni = r;
            continue;
        }
        const int64_t l = std::min<int64_t>(uni->x, r.x), t = std::min<int64_t>(uni->y, r.y);
        const int64_t rt = std::max(uni->right(), r.right()), b = std::max(uni->bottom(), r.bottom());
        uni = PxRect{int32_t(l), int32_t(t), int32_t(rt - l), int32_t(b - t)};
    }
    const PxRect u = uni.value_or(PxRect{});
    log::info("quillmark::overlay::multi", "overlay: combined {} regions into {}x{} (union PxRect {{ x: {}, y: {}, w: {}, h: {} }})",
              all.size(), jw, jh, u.x + desktop.x, u.y + desktop.y, u.w, u.h);
    // Cursors to carry over: cursor shapes (moved into overlay pixels) and a pending captured cursor.
    struct Carried {
        RectF rect;
        annotate::CursorImage image;
    };
    std::vector<Carried> cursors;
    for (const Shape& s : doc.shapes)
        if (const auto* c = s.kind.get_if<ShapeKind::Cursor>()) {
            RectF r = c->rect;
            if (region) {
                r.x += float(region->x);
                r.y += float(region->y);
            }
            cursors.push_back({r, c->image});
        }
    if (cursor_pending && captured_cursor)
        cursors.push_back({RectF{float(cursor_rect.x), float(cursor_rect.y), float(cursor_rect.w), float(cursor_rect.h)}, *captured_cursor});
    other_regions.clear();
    region_stacks.clear();
    add_regions = false;
    mode = OverlayMode::Edit;
    joined_regions = true;
    edit_source = EditSource{std::nullopt, "region", source};
    doc = Doc{};
    doc.base_width = uint32_t(jw);
    doc.base_height = uint32_t(jh);
    undo = UndoStack{};
    selection.clear();
    cursor_pending = false;
    std::optional<uint64_t> first;
    for (const Carried& c : cursors) {
        const PxRect px = c.rect.to_px();
        std::optional<std::size_t> best;
        int64_t best_area = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto o = kept[i].intersect(px);
            if (!o) continue;
            const int64_t area = int64_t(o->w) * o->h;
            if (!best || area >= best_area) {
                best = i;
                best_area = area;
            }
        }
        if (!best) continue;
        const RectF r{c.rect.x - float(kept[*best].x) + float(dest[*best][0]), c.rect.y - float(kept[*best].y) + float(dest[*best][1]),
                      float(c.image.width()), float(c.image.height())};
        const uint64_t id = doc.push(ShapeKind::Cursor{r, c.image}, Style{{255, 138, 61, 255}, 0, std::nullopt, false});
        if (!first) first = id;
    }
    if (first) note_cursor_kept(*first);
    hover_rect.reset();
    view_offset = PtF{0, 0};
    view_scale = 1;
    toolbar_pos.reset();
    window_image = std::make_shared<const Rgba>(std::move(joined));
    composed_cache = window_image;
    fit_view(uint32_t(jw), uint32_t(jh));
}

SharedImage Overlay::composed_base() {
    combine_regions();
    if (composed_cache) return composed_cache;
    SharedImage out;
    if (mode == OverlayMode::Edit && window_image) {
        if (image_crop == PxRect{0, 0, int32_t(window_image->width()), int32_t(window_image->height())}) out = window_image;
        else out = std::make_shared<const Rgba>(window_image->crop(image_crop));
    } else {
        out = std::make_shared<const Rgba>(frozen->crop(region.value_or(PxRect{0, 0, desktop.w, desktop.h})));
    }
    composed_cache = out;
    return out;
}

RegionStack* Overlay::current_region_record() {
    if (mode != OverlayMode::Capture || !region) return nullptr;
    for (auto it = region_stacks.rbegin(); it != region_stacks.rend(); ++it)
        if (it->region == *region) return &*it;
    return nullptr;
}

void Overlay::record_region_stack() {
    if (mode != OverlayMode::Capture || !region || hover_stack.empty()) return;
    const PxRect r = *region;
    if (std::find(hover_stack.begin(), hover_stack.end(), r) == hover_stack.end()) return;
    const PxRect last = hover_stack.back();
    if (!(r.x >= last.x && r.y >= last.y && r.right() <= last.right() && r.bottom() <= last.bottom())) return;
    std::erase_if(region_stacks, [&](const RegionStack& s) { return s.region == r; });
    region_stacks.push_back({hover_stack, r});
}

void Overlay::update_region_record(PxRect old, PxRect next) {
    for (auto it = region_stacks.rbegin(); it != region_stacks.rend(); ++it) {
        if (!(it->region == old)) continue;
        const PxRect last = it->rects.empty() ? old : it->rects.back();
        if (next.x >= last.x && next.y >= last.y && next.right() <= last.right() && next.bottom() <= last.bottom())
            it->region = next;
        else
            region_stacks.erase(std::next(it).base());
        return;
    }
}

bool Overlay::pop_region() {
    if (mode != OverlayMode::Capture || other_regions.empty()) return false;
    const bool lone_cursor = doc.shapes.size() == 1 && doc.shapes[0].kind.is<ShapeKind::Cursor>() && undo.undo.empty() &&
                             captured_cursor.has_value();
    if (lone_cursor) drop_lone_cursor();
    else if (!doc.shapes.empty()) return false;
    const PxRect last = other_regions.back();
    other_regions.pop_back();
    set_region(last);
    return true;
}

}  // namespace qm::overlay
