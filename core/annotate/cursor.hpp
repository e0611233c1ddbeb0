// Rebuilds a straight-alpha picture of the mouse cursor from two renders of it, one on an
// all-black and one on an all-white surface. Pixels that invert what lies under them have no
// colour of their own: they become opaque black, and the transparent pixels beside them opaque
// white, so the cursor stays visible on any background.
#pragma once

#include <cstdint>
#include <span>

#include "core/image/rgba.hpp"

namespace qm::cursor {

// Both renders hold 32-bit pixels in the byte order B, G, R, X (the fourth byte is ignored),
// width * height of them, rows in order. Renders shorter than that give a fully transparent
// picture of the requested size. Never fails.
Rgba rebuild_rgba(std::span<const uint8_t> on_black, std::span<const uint8_t> on_white,
                  uint32_t width, uint32_t height);

}  // namespace qm::cursor
