// The box passes of the Gaussian blur with a hook that receives each row as soon as its last
// pass is done, so a caller can convert it back while it is still in cache.
#pragma once

#include <cstdint>
#include <functional>

namespace qm::redact {

using RowDone = std::function<void(uint32_t y, const float* row)>;
void box_blur_passes(float* buf, uint32_t width, uint32_t height, uint32_t channels, float sigma,
                     const RowDone& row_done);

}  // namespace qm::redact
