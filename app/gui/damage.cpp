/*
 * Turns a pass's draw data into a list of hashed, boxed primitives, compares it with the list kept
 * from the pass before and yields the area where the two can differ. The two lists swap roles on
 * each update, so the pass just seen becomes the remembered one. The other functions carry that
 * area on: one converts it to framebuffer pixels, the other narrows the clip rectangles to those
 * pixels. Narrowing has to follow the comparison of the same draw data, because clip rectangles
 * are part of the hashes.
 */
#include "app/gui/damage.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::gui {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

// Compares by bit pattern, so 0.0 and -0.0 hash apart. The 64-bit result lets callers shift it by
// 32 and pack two floats into one word.
uint64_t bits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

uint64_t mix_vertex(uint64_t h, const ImDrawVert& v) {
    h = mix(h, bits(v.pos.x) << 32 | bits(v.pos.y));
    h = mix(h, bits(v.uv.x) << 32 | bits(v.uv.y));
    return mix(h, v.col);
}

}  // namespace

std::optional<RectF> DamageTracker::update(const ImDrawData& d, const TextureVersion& version) {
    next_.clear();
    for (int i = 0; i < d.CmdListsCount; ++i) {
        const ImDrawList& l = *d.CmdLists[i];
        for (const ImDrawCmd& c : l.CmdBuffer) {
            const ImVec4 clip = c.ClipRect;
            uint64_t base = mix(0, bits(clip.x) << 32 | bits(clip.y));
            base = mix(base, bits(clip.z) << 32 | bits(clip.w));
            if (c.UserCallback) {
                // Nothing tells where a callback draws, so its box is the whole clip rectangle.
                base = mix(base, reinterpret_cast<uintptr_t>(c.UserCallback));
                next_.push_back({mix(base, reinterpret_cast<uintptr_t>(c.UserCallbackData)), clip.x, clip.y, clip.z, clip.w});
                continue;
            }
            const auto tex = uint64_t(reinterpret_cast<uintptr_t>(c.TextureId));
            base = mix(mix(base, tex), version(tex));
            for (unsigned e = 0; e + 2 < c.ElemCount; e += 3) {
                uint64_t h = base;
                // The box starts inverted, from the clip's far edges, so a triangle outside the
                // clip ends up empty: with a clip of 0 to 50 and vertices at 60 to 70, x0 stays 50
                // and x1 is cut from 70 to 50.
                float x0 = clip.z, y0 = clip.w, x1 = clip.x, y1 = clip.y;
                for (unsigned k = 0; k < 3; ++k) {
                    // Vertices are hashed by value, not by index, so a triangle keeps its hash
                    // when shapes added before it shift the buffers.
                    const ImDrawVert& v = l.VtxBuffer[int(c.VtxOffset + l.IdxBuffer[int(c.IdxOffset + e + k)])];
                    h = mix_vertex(h, v);
                    x0 = std::min(x0, v.pos.x);
                    y0 = std::min(y0, v.pos.y);
                    x1 = std::max(x1, v.pos.x);
                    y1 = std::max(y1, v.pos.y);
                }
                // What a triangle can touch: its box within its clip rectangle.
                next_.push_back({h, std::max(x0, clip.x), std::max(y0, clip.y), std::min(x1, clip.z), std::min(y1, clip.w)});
            }
        }
    }
    const float display[6] = {d.DisplayPos.x, d.DisplayPos.y, d.DisplaySize.x, d.DisplaySize.y,
                              d.FramebufferScale.x, d.FramebufferScale.y};
    // Must be worked out before `display_` and `valid_` are overwritten below.
    const bool comparable = valid_ && std::equal(display, display + 6, display_);
    std::copy(display, display + 6, display_);
    last_.swap(next_);
    valid_ = true;
    if (!comparable) return std::nullopt;

    // `last_` now holds the new pass, `next_` the remembered one.
    const std::vector<Primitive>& now = last_;
    const std::vector<Primitive>& before = next_;
    std::size_t head = 0;
    const std::size_t shorter = std::min(now.size(), before.size());
    while (head < shorter && now[head].hash == before[head].hash) ++head;
    // The end may not reach into the common beginning: for A A followed by A A A, head is 2 and
    // tail stays 0, leaving just the third A.
    std::size_t tail = 0;
    while (tail < shorter - head && now[now.size() - 1 - tail].hash == before[before.size() - 1 - tail].hash) ++tail;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    const auto take = [&](const std::vector<Primitive>& list) {
        for (std::size_t i = head; i + tail < list.size(); ++i) {
            const Primitive& p = list[i];
            if (p.x1 <= p.x0 || p.y1 <= p.y0) continue;
            x0 = any ? std::min(x0, p.x0) : p.x0;
            y0 = any ? std::min(y0, p.y0) : p.y0;
            x1 = any ? std::max(x1, p.x1) : p.x1;
            y1 = any ? std::max(y1, p.y1) : p.y1;
            any = true;
        }
    };
    // Both lists count: the new boxes need drawing, the old ones need erasing.
    take(now);
    take(before);
    if (!any) return RectF{};
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

PxRect damage_pixels(const ImDrawData& d, const RectF& r, int fw, int fh) {
    const float sx = d.FramebufferScale.x, sy = d.FramebufferScale.y;
    const int x0 = std::max(0, int(std::floor((r.x - d.DisplayPos.x) * sx)) - 1);
    const int y0 = std::max(0, int(std::floor((r.y - d.DisplayPos.y) * sy)) - 1);
    const int x1 = std::min(fw, int(std::ceil((r.x + r.w - d.DisplayPos.x) * sx)) + 1);
    const int y1 = std::min(fh, int(std::ceil((r.y + r.h - d.DisplayPos.y) * sy)) + 1);
    // A rectangle wholly outside the framebuffer gets size 0 instead of a negative one.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void clip_draw_data(ImDrawData& d, const PxRect& area) {
    const float sx = d.FramebufferScale.x, sy = d.FramebufferScale.y;
    const float x0 = d.DisplayPos.x + float(area.x) / sx, y0 = d.DisplayPos.y + float(area.y) / sy;
    const float x1 = d.DisplayPos.x + float(area.x + area.w) / sx, y1 = d.DisplayPos.y + float(area.y + area.h) / sy;
    for (int i = 0; i < d.CmdListsCount; ++i)
        for (ImDrawCmd& c : d.CmdLists[i]->CmdBuffer) {
            // A command that misses the area stays in the list with a clip minimum beyond its
            // maximum.
            c.ClipRect.x = std::max(c.ClipRect.x, x0);
            c.ClipRect.y = std::max(c.ClipRect.y, y0);
            c.ClipRect.z = std::min(c.ClipRect.z, x1);
            c.ClipRect.w = std::min(c.ClipRect.w, y1);
        }
}

}  // namespace qm::gui
