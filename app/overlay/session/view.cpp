// Coordinates and the view: overlay, image and document pixels, zooming with its limits and the
// rule that keeps the region on screen, placing a given image, shifting the document when the
// picture's origin moves, monitor look-ups and the placement of the two toolbars.
#include <algorithm>
#include <cmath>

#include "app/overlay/session/overlay.hpp"

namespace qm::overlay {

namespace {

bool contains(PxRect r, int64_t x, int64_t y) { return x >= r.x && x < r.right() && y >= r.y && y < r.bottom(); }

bool is_identity(ViewTransform v) {
    return std::fabs(v.scale - 1) < 0.0001f && std::fabs(v.ox) < 0.01f && std::fabs(v.oy) < 0.01f;
}

// The shift that keeps `d` view pixels of the span [x, x + w) on [m, m + mw).
float keep_visible(float x, float w, int32_t m, int32_t mw) {
    const float d = std::min(w, 64.0f);
    if (float(m) + d > x + w) return float(m) + d - (x + w);
    if (x > float(m + mw) - d) return float(m + mw) - d - x;
    return 0;
}

}  // namespace

std::optional<std::pair<PtF, float>> Overlay::document_origin() const {
    if (mode == OverlayMode::Edit && window_image)
        return std::pair{PtF{float(image_crop.x) * image_scale + image_pos.x, float(image_crop.y) * image_scale + image_pos.y},
                         image_scale};
    if (region) return std::pair{PtF{float(region->x), float(region->y)}, image_scale};
    return std::nullopt;
}

PtF Overlay::screen_to_image(PtF p) const {
    const auto [origin, scale] = document_origin().value_or(std::pair{PtF{0, 0}, 1.0f});
    return PtF{(p.x - origin.x) / scale, (p.y - origin.y) / scale};
}

PxRect Overlay::image_to_screen(PxRect r) const {
    const float s = view_scale;
    return PxRect{round_i(float(r.x) * s + view_offset.x), round_i(float(r.y) * s + view_offset.y), round_i(float(r.w) * s),
                  round_i(float(r.h) * s)};
}

std::optional<std::pair<PtF, float>> Overlay::canvas_transform(float ppp) const {
    const auto o = document_origin();
    if (!o) return std::nullopt;
    const PtF origin = o->first;
    return std::pair{PtF{(view_scale * origin.x + view_offset.x) / ppp, (view_scale * origin.y + view_offset.y) / ppp},
                     image_scale * view_scale / ppp};
}

void Overlay::set_view(ViewTransform v) {
    if (!region || is_identity(v)) {
        view_offset = PtF{v.ox, v.oy};
        view_scale = v.scale;
        return;
    }
    const PxRect r = *region;
    const float s = view_scale;
    const int32_t cx = round_i(float(r.x) * s + view_offset.x) + round_i(float(r.w) * s) / 2;
    const int32_t cy = round_i(float(r.y) * s + view_offset.y) + round_i(float(r.h) * s) / 2;
    PxRect m{0, 0, desktop.w, desktop.h};
    for (const MonitorRect& mr : monitors)
        if (contains(mr.rect(), cx, cy)) {
            m = mr.rect();
            break;
        }
    const float x = float(r.x) * v.scale + v.ox, w = float(r.w) * v.scale;
    const float y = float(r.y) * v.scale + v.oy, h = float(r.h) * v.scale;
    view_offset = PtF{v.ox + keep_visible(x, w, m.x, m.w), v.oy + keep_visible(y, h, m.y, m.h)};
    view_scale = v.scale;
}

ViewTransform clamp_zoom(ViewTransform view, PtF anchor, float factor, float base_scale) {
    const float s = std::max(base_scale, 0.001f);
    const float low = std::min(0.25f / s, 1.0f), high = std::max(8 / s, 1.0f);
    float z = std::clamp(view.scale * factor, low, high);
    if (std::fabs(z - 1) < 0.03f) z = 1;
    if (std::fabs(z - 1) < 0.0001f) return ViewTransform{};
    return ViewTransform{anchor.x - z * (anchor.x - view.ox) / view.scale, anchor.y - z * (anchor.y - view.oy) / view.scale, z};
}

PtF Overlay::zoom_anchor() const {
    if (pointer_pos) return *pointer_pos;
    if (region) {
        const float s = view_scale;
        return PtF{float(round_i(float(region->x) * s + view_offset.x) + round_i(float(region->w) * s) / 2),
                   float(round_i(float(region->y) * s + view_offset.y) + round_i(float(region->h) * s) / 2)};
    }
    return PtF{0, 0};
}

void Overlay::fit_view(uint32_t width, uint32_t height) {
    PxRect m{0, 0, desktop.w, desktop.h};
    for (const MonitorRect& mr : monitors)
        if (contains(mr.rect(), capture_cursor[0], capture_cursor[1])) {
            m = mr.rect();
            break;
        }
    const int32_t usable = std::max(m.h - 80, m.h / 2);
    float scale = 1;
    if (width != 0 && height != 0)
        scale = std::clamp(std::min(0.9f * float(m.w) / float(width), 0.9f * float(usable) / float(height)), 0.05f, 1.0f);
    const int32_t w2 = round_i(float(width) * scale), h2 = round_i(float(height) * scale);
    image_pos = PtF{float(round_i(float(m.x) + float(m.w - std::max(w2, 1)) * 0.5f)),
                    float(round_i(float(m.y) + float(usable - std::max(h2, 1)) * 0.5f))};
    image_scale = scale;
    image_crop = PxRect{0, 0, int32_t(width), int32_t(height)};
    const int32_t x0 = round_i(image_pos.x), y0 = round_i(image_pos.y);
    region = PxRect{x0, y0, std::max(1, round_i(float(width) * scale + image_pos.x) - x0),
                    std::max(1, round_i(float(height) * scale + image_pos.y) - y0)};
}

void Overlay::set_view_rect(PxRect c) {
    if (!(c == image_crop)) {
        if (c.x != image_crop.x || c.y != image_crop.y)
            shift_document(float(image_crop.x - c.x), float(image_crop.y - c.y));
        image_crop = c;
        composed_cache.reset();
        drop_rendered_picture();
    }
    const int32_t x0 = round_i(float(c.x) * image_scale + image_pos.x), y0 = round_i(float(c.y) * image_scale + image_pos.y);
    region = PxRect{x0, y0, std::max(1, round_i(float(c.x + c.w) * image_scale + image_pos.x) - x0),
                    std::max(1, round_i(float(c.y + c.h) * image_scale + image_pos.y) - y0)};
    doc.base_width = uint32_t(std::max(1, c.w));
    doc.base_height = uint32_t(std::max(1, c.h));
}

void Overlay::shift_document(float dx, float dy) {
    const auto move = [&](std::vector<Shape>& shapes) {
        for (Shape& s : shapes) {
            s.kind.translate(dx, dy);
            if (auto* m = s.kind.get_if<ShapeKind::Magnifier>()) {
                m->source.x += dx;
                m->source.y += dy;
            }
        }
    };
    move(doc.shapes);
    for (Doc& d : undo.undo) move(d.shapes);
    for (Doc& d : undo.redo) move(d.shapes);
    if (text_edit) {
        move(text_edit->before.shapes);
        // The edited shape moved: its picture is drawn again where it now lies.
        release_sprite(text_edit->sprite);
    }
    move(clipboard_shapes);
    measure_line.reset();
}

PxRect Overlay::monitor_under_cursor() const {
    PxRect m{0, 0, desktop.w, desktop.h};
    bool found = false;
    if (pointer_pos) {
        const PtF p{(pointer_pos->x - view_offset.x) / view_scale, (pointer_pos->y - view_offset.y) / view_scale};
        for (const MonitorRect& mr : monitors)
            if (contains(mr.rect(), int64_t(p.x), int64_t(p.y))) {
                m = mr.rect();
                found = true;
                break;
            }
    }
    if (!found && !monitors.empty()) m = monitors[0].rect();
    const int32_t hw = std::max(1, m.w / 2), hh = std::max(1, m.h / 2);
    return PxRect{m.x + (m.w - hw) / 2, m.y + (m.h - hh) / 2, hw, hh};
}

PxRect Overlay::monitor_of_rect(PxRect r) const {
    const int64_t cx = int64_t(r.x) + r.w / 2, cy = int64_t(r.y) + r.h / 2;
    for (const MonitorRect& mr : monitors)
        if (contains(mr.rect(), cx, cy)) return mr.rect();
    return PxRect{0, 0, desktop.w, desktop.h};
}

std::optional<PxRect> monitor_containing(const std::vector<PxRect>& monitors, PtF pos, PtF size) {
    if (monitors.empty()) return std::nullopt;
    const PtF c{pos.x + size.x * 0.5f, pos.y + size.y * 0.5f};
    for (const PxRect& m : monitors)
        if (c.x >= float(m.x) && c.x < float(m.right()) && c.y >= float(m.y) && c.y < float(m.bottom())) return m;
    std::optional<PxRect> best;
    float best_area = 0;
    for (const PxRect& m : monitors) {
        const float w = std::min(pos.x + size.x, float(m.right())) - std::max(pos.x, float(m.x));
        const float h = std::min(pos.y + size.y, float(m.bottom())) - std::max(pos.y, float(m.y));
        if (w <= 0 || h <= 0) continue;
        if (!best || w * h >= best_area) {
            best = m;
            best_area = w * h;
        }
    }
    if (best) return best;
    float best_d = 0;
    for (const PxRect& m : monitors) {
        const float dx = c.x < float(m.x) ? float(m.x) - c.x : c.x > float(m.right()) ? c.x - float(m.right()) : 0;
        const float dy = c.y < float(m.y) ? float(m.y) - c.y : c.y > float(m.bottom()) ? c.y - float(m.bottom()) : 0;
        const float d = dx * dx + dy * dy;
        if (!best || d < best_d) {
            best = m;
            best_d = d;
        }
    }
    return best;
}

PanelPlacement Overlay::place_panel(PtF wanted, float ppp, PxRect anchor) const {
    PxRect m = monitor_of_rect(anchor);
    const float u = 8 * ppp, b = tools_bar_size.x * ppp, c = tools_bar_size.y * ppp, d = actions_bar_size.x * ppp,
                e = actions_bar_size.y * ppp;
    const auto group = [&](PxRect mon, bool& side) {
        side = float(mon.w) - 2 * u >= u + b + d;
        return side ? PtF{u + b + d, std::max(c, e)} : PtF{std::max(b, d), u + c + e};
    };
    bool side = false;
    PtF size = group(m, side);
    std::vector<PxRect> rects;
    for (const MonitorRect& mr : monitors) rects.push_back(mr.rect());
    if (const auto m2 = monitor_containing(rects, wanted, size)) {
        m = *m2;
        size = group(m, side);
    }
    const auto clampf = [](float v, float lo, float hi) { return lo > hi ? lo : std::clamp(v, lo, hi); };
    const float x = clampf(wanted.x, float(m.x) + u, float(m.x + m.w) - u - size.x);
    const float y = clampf(wanted.y, float(m.y) + u, float(m.y + m.h) - u - size.y);
    return PanelPlacement{PtF{x, y}, side ? PtF{x + u + b, y} : PtF{x, y + u + c}, m};
}

}  // namespace qm::overlay
