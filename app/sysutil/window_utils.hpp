// Window utilities for the program's own top-level windows: hiding one from view without
// destroying it, finding one by its title, and giving one the program's icon at the size its
// display asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::sysutil {

// Cloaked, the window keeps its state and position but draws nothing and takes no input.
// Failures are logged at Debug and otherwise ignored.
void cloak_window(uint64_t window, bool cloak);

// The first window titled `title` that belongs to this process; none when there is none among
// the first 64 windows of that title.
std::optional<uint64_t> find_own_window(std::string_view title);

// Sets the window's icons: the orb at 16 and 32 pixels scaled by the display's DPI / 96 (a DPI
// below 96 counts as 96). Each size is made once per process. Failures are silent.
void set_window_icons(uint64_t window);

// The orb icon of `size` x `size` pixels, straight RGBA; each size is made once per process.
std::shared_ptr<const std::vector<uint8_t>> icon_pixels(uint32_t size);

// The two icon sizes for a DPI.
struct IconSizes {
    uint32_t small = 16;
    uint32_t big = 32;
};
IconSizes icon_sizes(double dpi);

}  // namespace qm::sysutil
