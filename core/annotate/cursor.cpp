// Cursor picture rebuild from its renders on black and on white.
#include "core/annotate/cursor.hpp"

#include <algorithm>
#include <vector>

namespace qm::cursor {

namespace {
// A pixel much darker on white than on black inverts what lies under it.
constexpr int kInvertLimit = -194;
}  // namespace

Rgba rebuild_rgba(std::span<const uint8_t> on_black, std::span<const uint8_t> on_white,
                  uint32_t width, uint32_t height) {
    Rgba out = Rgba::new_(width, height);
    const uint64_t count = uint64_t(width) * height;
    if (on_black.size() / 4 < count || on_white.size() / 4 < count) return out;

    uint8_t* px = out.data().data();
    std::vector<uint8_t> marked(count, 0);
    bool any_marked = false;
    for (uint64_t j = 0; j < count; ++j) {
        const uint8_t* k = &on_black[j * 4];  // B, G, R, X
        const uint8_t* w = &on_white[j * 4];
        const int d = (w[0] + w[1] + w[2]) - (k[0] + k[1] + k[2]);
        uint8_t* o = px + j * 4;
        if (d < kInvertLimit) {
            marked[j] = 1;
            any_marked = true;
            o[0] = o[1] = o[2] = 0;
            o[3] = 255;
            continue;
        }
        const unsigned a = unsigned(std::min(255, 255 - d / 3));  // division truncates toward 0
        if (a == 0) continue;
        auto unpremultiply = [a](unsigned c) { return uint8_t(std::min(255u, (c * 255 + a / 2) / a)); };
        o[0] = unpremultiply(k[2]);
        o[1] = unpremultiply(k[1]);
        o[2] = unpremultiply(k[0]);
        o[3] = uint8_t(a);
    }
    if (!any_marked) return out;

    // Transparent pixels beside an inverting pixel (not diagonally) become opaque white. Only
    // the marks of the first pass count, so the white does not spread.
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t j = uint64_t(y) * width + x;
            uint8_t* o = px + j * 4;
            if (marked[j] || o[3] != 0) continue;
            const bool beside = (x > 0 && marked[j - 1]) || (x + 1 < width && marked[j + 1]) ||
                                (y > 0 && marked[j - width]) || (y + 1 < height && marked[j + width]);
            if (beside) o[0] = o[1] = o[2] = o[3] = 255;
        }
    }
    return out;
}

}  // namespace qm::cursor
