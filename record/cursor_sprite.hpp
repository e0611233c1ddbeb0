// The mouse cursor in recorded frames: a 320 x 320 sprite with the cursor's hotspot at its
// centre, rebuilt only when the cursor image or the monitor under it changes, blended into BGRA
// pixels inside its opaque box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/screen.hpp"

namespace qm::capture {

inline constexpr int32_t kSpriteSize = 320;
inline constexpr int32_t kSpriteHotspot = 160;

struct CursorSprite {
    Rgba image;            // straight-alpha RGBA, transparent except the cursor
    uint64_t cursor = 0;   // the cursor it was made for
    uint64_t monitor = 0;  // and the monitor
    // First column and row with a non-zero alpha, and one past the last; none when empty.
    struct Box {
        int32_t min_x, min_y, max_x, max_y;
    };
    std::optional<Box> box;
};

// Keeps `sprite` for (cursor, monitor), rebuilding it from `shot()` when either changed. False
// when there is no cursor to draw (the shot gave nothing and no sprite fits).
bool update_sprite(std::optional<CursorSprite>& sprite, uint64_t cursor, uint64_t monitor,
                   const std::function<std::optional<CursorShot>()>& shot);

// The sprite's opaque box at sprite position (sx, sy), in a w x h frame, widened to even edges
// and clipped to the frame; empty when nothing of it is inside.
PxRect cursor_box(const CursorSprite& sprite, int32_t sx, int32_t sy, uint32_t w, uint32_t h);

// Blends the sprite (top-left at frame position sx, sy) into `target`, which holds the frame
// rectangle `rect` with rows `stride` bytes apart, B, G, R, A.
void blend_cursor(const CursorSprite* sprite, int32_t sx, int32_t sy, uint8_t* target, std::size_t stride, PxRect rect);

// Copies the box out of the BGRA frame into `scratch`, blends the cursor into it and converts it
// into the same place of the w x h NV12 frame. An empty box does nothing.
void crop_to_region(const CursorSprite& sprite, PxRect box, int32_t sx, int32_t sy, const uint8_t* frame,
                    std::size_t pitch, std::vector<uint8_t>& scratch, uint8_t* nv12, std::size_t nv12_len, uint32_t w,
                    uint32_t h);

}  // namespace qm::capture
