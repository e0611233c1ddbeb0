// The box passes of the Gaussian blur as a pipeline over rows: `source` is asked for rows 0, 1,
// 2 ... in order (width * channels floats each) and `sink` receives the finished rows in the
// same order; source row y is always asked for before finished row y is handed out, so both can
// work on one buffer.
#pragma once

#include <cstdint>
#include <functional>

namespace qm::redact {

using RowSource = std::function<void(uint32_t y, float* row)>;
using RowSink = std::function<void(uint32_t y, const float* row)>;
void box_blur_stream(uint32_t width, uint32_t height, uint32_t channels, float sigma, const RowSource& source,
                     const RowSink& sink);

}  // namespace qm::redact
