// The part of a window that a new pass changes. Two passes are compared primitive by primitive
// (a triangle with its vertices, texture, texture version and clip rectangle, or a draw
// callback) in drawing order: outside the boxes of the primitives between the longest common
// beginning and the longest common end of the two passes, both draw the same pixels, so only
// that area needs drawing again over the window's kept pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/geom/geom.hpp"

struct ImDrawData;

namespace qm::gui {

class DamageTracker {
public:
    // The version of a texture's pixels: it changes whenever they change.
    using TextureVersion = std::function<uint64_t(uint64_t texture)>;

    // The rectangle, in the pass's display coordinates, outside which `data` draws what the
    // remembered pass drew (empty when nothing differs); nullopt when no pass is remembered, so
    // the whole window must be drawn. Remembers `data`.
    std::optional<RectF> update(const ImDrawData& data, const TextureVersion& version);
    // The window's pixels are gone (exposed, resized, shown): the next pass is drawn whole.
    void forget() { valid_ = false; }

private:
    struct Primitive {
        uint64_t hash;
        float x0, y0, x1, y1;
    };
    std::vector<Primitive> last_, next_;
    float display_[6] = {};  // position, size and framebuffer scale of the remembered pass
    bool valid_ = false;
};

// The damaged rectangle `r` (display coordinates) in framebuffer pixels with a top-left origin,
// grown by a pixel for the edges that sampling and rounding reach, within the fw x fh framebuffer.
PxRect damage_pixels(const ImDrawData& data, const RectF& r, int fw, int fh);
// Cuts every command's clip rectangle to `area` (framebuffer pixels).
void clip_draw_data(ImDrawData& data, const PxRect& area);

}  // namespace qm::gui
