// A plain X window titled "scroll-page" that shows a tall page through a fixed viewport and
// moves it by a fixed number of rows per wheel notch, the way a document viewer scrolls.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"

namespace qm::scroll_page {

struct PageWindow {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t last_position = 0;  // the first visible row when the page's end shows
    uint32_t rows_per_notch = 53;
    std::function<Rgba(uint64_t position)> frame;  // the viewport at a scroll position
    // Called once the window shows its first frame: its id and where its content lies on screen.
    std::function<void(uint64_t window, int32_t x, int32_t y)> on_ready;
};

// Shows the window and serves it until the window is closed or the X server goes away.
Status run(const PageWindow& window);

}  // namespace qm::scroll_page
