// What a pass would put on a window, as bytes: two passes with equal signatures, over textures
// that did not change in between, draw the same pixels. The backend presents a pass only when
// its signature differs from the last one presented (or the window lost its pixels).
#pragma once

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace qm::gui {

// Writes into `out` (cleared first) the display rectangle and scale, every vertex and index,
// and every command's clip rectangle, texture, offsets, count and callback.
void draw_signature(const ImDrawData& data, std::vector<uint8_t>& out);

// The last presented pass of a window: whether a new one would show the same pixels.
class PresentMemo {
public:
    // True when `data` at framebuffer size (w, h) over texture generation `textures` draws
    // what the last remembered pass drew and the window kept it; otherwise remembers this pass
    // and returns false.
    bool unchanged(const ImDrawData& data, int w, int h, uint64_t textures);
    // The window's pixels are gone (exposed, resized, shown): the next pass is presented.
    void forget() { valid_ = false; }

private:
    std::vector<uint8_t> last_, next_;
    int w_ = 0, h_ = 0;
    uint64_t textures_ = 0;
    bool valid_ = false;
};

}  // namespace qm::gui
