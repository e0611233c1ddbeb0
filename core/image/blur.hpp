// The fast approximate Gaussian blur over a floating-point image: three box blurs of running
// sums, so the cost per value does not depend on sigma. The region fills of Rgba, the window
// frame's shadow and beautify's background and shadow use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm::redact {

// Blurs every channel of `buffer` in place. The buffer holds `channels` interleaved 32-bit
// floats per pixel, rows top-down; value c of pixel (x, y) is at c + channels * (x + y * width).
// Does nothing when width or height is 0, sigma is not above 0, or the buffer is shorter than
// width * height * channels floats.
void gaussian_blur(float* buffer, std::size_t length, uint32_t width, uint32_t height, uint32_t channels,
                   float sigma);

// The sizes of the three boxes that approximate a Gaussian of `sigma` (1, 1, 3 for sigma 1).
std::array<int64_t, 3> box_sizes(float sigma);

}  // namespace qm::redact
