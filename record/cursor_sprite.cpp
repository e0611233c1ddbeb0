// The cursor sprite and its blend.
#include "record/cursor_sprite.hpp"

#include <algorithm>
#include <cstring>

#include "record/convert.hpp"

namespace qm::capture {

bool update_sprite(std::optional<CursorSprite>& sprite, uint64_t cursor, uint64_t monitor,
                   const std::function<std::optional<CursorShot>()>& shot) {
    // `shot` runs only past this line, so an unchanged cursor on the same monitor costs two
    // comparisons.
    if (sprite && sprite->cursor == cursor && sprite->monitor == monitor) return true;
    auto s = shot();
    // The old sprite stays in place with its old ids, so it is reused if that cursor comes back.
    if (!s) return false;
    CursorSprite fresh;
    fresh.image = Rgba::new_(kSpriteSize, kSpriteSize);
    fresh.cursor = cursor;
    fresh.monitor = monitor;
    // Drawn so that the hotspot lands on (160, 160).
    draw_cursor(fresh.image, s->x - (kSpriteHotspot - s->hotspot_x), s->y - (kSpriteHotspot - s->hotspot_y), *s);
    // The minimums start at the far edge and the maximums at 0, so a sprite with no visible pixel
    // ends with max_x below min_x and gets no box.
    int32_t min_x = kSpriteSize, min_y = kSpriteSize, max_x = 0, max_y = 0;
    for (int32_t y = 0; y < kSpriteSize; ++y) {
        const uint8_t* row = fresh.image.row(uint32_t(y));
        for (int32_t x = 0; x < kSpriteSize; ++x) {
            if (row[x * 4 + 3] == 0) continue;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x + 1);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y + 1);
        }
    }
    if (max_x > min_x) fresh.box = CursorSprite::Box{min_x, min_y, max_x, max_y};
    sprite = std::move(fresh);
    return true;
}

PxRect cursor_box(const CursorSprite& sprite, int32_t sx, int32_t sy, uint32_t w, uint32_t h) {
    if (!sprite.box) return {};
    // NV12 keeps one chroma pair per 2 x 2 pixels, so the box must cover whole pairs. Columns
    // 3..13 become 2..14, the end excluded. The 64-bit sums can't overflow near the int32 limits.
    auto down = [](int64_t v) { return v & ~int64_t(1); };
    auto up = [](int64_t v) { return (v + 1) & ~int64_t(1); };
    const int64_t x0 = down(std::max<int64_t>(0, int64_t(sx) + sprite.box->min_x));
    const int64_t y0 = down(std::max<int64_t>(0, int64_t(sy) + sprite.box->min_y));
    const int64_t x1 = up(std::min<int64_t>(w, int64_t(sx) + sprite.box->max_x));
    const int64_t y1 = up(std::min<int64_t>(h, int64_t(sy) + sprite.box->max_y));
    // A box wholly outside the frame comes out with zero or negative extent.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return {};
    return PxRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

void blend_cursor(const CursorSprite* sprite, int32_t sx, int32_t sy, uint8_t* target, std::size_t stride, PxRect rect) {
    if (!sprite || rect.empty()) return;
    for (int32_t y = 0; y < rect.h; ++y) {
        // Row y of the target is frame row rect.y + y; subtracting sy gives the sprite row. Rows
        // and columns off the sprite are skipped.
        const int64_t iy = int64_t(rect.y) + y - sy;
        if (iy < 0 || iy >= kSpriteSize) continue;
        const uint8_t* srow = sprite->image.row(uint32_t(iy));
        uint8_t* trow = target + std::size_t(y) * stride;
        for (int32_t x = 0; x < rect.w; ++x) {
            const int64_t ix = int64_t(rect.x) + x - sx;
            if (ix < 0 || ix >= kSpriteSize) continue;
            const uint8_t* s = srow + ix * 4;  // R, G, B, A
            const uint32_t a = s[3];
            // Skipped pixels keep their bytes, so the margin added by widening to even edges
            // doesn't change.
            if (a == 0) continue;
            uint8_t* t = trow + std::size_t(x) * 4;  // B, G, R, A
            // The sprite is R, G, B and the target B, G, R, hence the crossed indices. With alpha
            // 128, 200 over 100 gives 38300 / 255 = 150, rounded down; alpha 255 gives the
            // sprite's value exactly.
            t[0] = uint8_t((s[2] * a + t[0] * (255 - a)) / 255);
            t[1] = uint8_t((s[1] * a + t[1] * (255 - a)) / 255);
            t[2] = uint8_t((s[0] * a + t[2] * (255 - a)) / 255);
            t[3] = 255;
        }
    }
}

void crop_to_region(const CursorSprite& sprite, PxRect box, int32_t sx, int32_t sy, const uint8_t* frame,
                    std::size_t pitch, std::vector<uint8_t>& scratch, uint8_t* nv12, std::size_t nv12_len, uint32_t w,
                    uint32_t h) {
    if (box.empty()) return;
    const std::size_t row = std::size_t(box.w) * 4;
    // Clearing keeps the capacity for the next frame and spares a growing resize from copying old
    // pixels.
    scratch.clear();
    scratch.resize(row * std::size_t(box.h));
    for (int32_t y = 0; y < box.h; ++y)
        std::memcpy(scratch.data() + std::size_t(y) * row, frame + std::size_t(box.y + y) * pitch + std::size_t(box.x) * 4,
                    row);
    // The cursor goes into the copy, so `frame` itself stays without it. Passing the same box as
    // the rectangle lines the scratch rows up with the sprite.
    blend_cursor(&sprite, sx, sy, scratch.data(), row, box);
    convert::convert_rect(scratch.data(), scratch.size(), row, uint32_t(box.x), uint32_t(box.y), uint32_t(box.w),
                          uint32_t(box.h), nv12, nv12_len, w, h);
}

}  // namespace qm::capture
