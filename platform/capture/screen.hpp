// Screen capture: rectangles and the whole desktop as Rgba, the plain grab that serves every
// capture the duplication session cannot, and the mouse cursor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::capture {

struct CursorShot {
    Rgba image;          // straight RGBA at the drawn size, at most 512 x 512
    int32_t x = 0;       // screen position of the image's top-left pixel
    int32_t y = 0;
    int32_t hotspot_x = 0;
    int32_t hotspot_y = 0;
};

struct DesktopGrab {
    Rgba image;
    std::optional<CursorShot> cursor;
    PxRect rect;
    int32_t cursor_pos[2] = {0, 0};
    bool cursor_drawn = false;
};

// Reads a screen rectangle with one plain grab (no duplication session). Parts of the rectangle
// outside the screen come out opaque black. Error "empty capture rect" for an empty rect.
Result<Rgba> grab_gdi(PxRect rect);

// The plain grab of a rectangle wholly on the screen, handed to `use` as it was read: rows of
// 32-bit words `stride` bytes apart, blue in the lowest byte and the highest unused. They are
// valid only during the call, which holds the grab's connection. False, without calling `use`,
// for a rectangle that is empty or reaches off the screen; an error of the read or of `use`.
Result<bool> with_screen_rows(PxRect rect, const std::function<Status(const uint8_t* bgrx, std::size_t stride)>& use);

// Reads a rectangle through the duplication session, falling back to the plain grab per output.
Result<Rgba> read_screen_rect(PxRect rect, bool live);
// A live read of a rectangle (no picture older than the session's limit) in which the windows
// left out of every capture (the scroll controls) are not seen: X cannot leave a window out of a
// read, so those over the rectangle leave the screen for its moment, as for a still.
Result<Rgba> read_live_rect_without_ours(PxRect rect);

Result<DesktopGrab> capture_desktop(bool with_cursor);
Result<Rgba> capture_rect(PxRect rect, bool with_cursor);
Result<Rgba> capture_rect_gdi(PxRect rect, bool with_cursor);

// The pointer position on the screen.
Result<std::pair<int32_t, int32_t>> pointer_position();

// The visible mouse cursor, or none.
std::optional<CursorShot> cursor_shot();

// Drops the capture session and closes the capture layer's X connections (before the X server
// goes away, and at exit).
void release_connections();

// Blends the cursor over `image`, whose top-left pixel is at screen (ox, oy).
void draw_cursor(Rgba& image, int32_t ox, int32_t oy, const CursorShot& shot);

// Drawn size and hotspot of a cursor bitmap (w x h, hotspot hx, hy) on a monitor of `scale`,
// against the nominal cursor width. Returns none for a bitmap outside 1..512 on either side.
struct CursorGeometry {
    int32_t width, height, hotspot_x, hotspot_y;
};
std::optional<CursorGeometry> cursor_draw_geometry(int32_t w, int32_t h, int32_t hx, int32_t hy, float scale,
                                                   int32_t nominal_width);

}  // namespace qm::capture
