// GIF export: a time range of a recording sampled at a fixed rate, scaled to a maximum width,
// and written as a looping GIF89a whose frames carry only the box of changed pixels (unchanged
// ones transparent), each with its own dithered palette.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/result.hpp"

namespace qm::gifenc {

struct GifOptions {
    std::chrono::nanoseconds start{0};
    std::optional<std::chrono::nanoseconds> end;
    uint32_t fps = 10;        // 0 acts as 1, above 60 as 60
    uint32_t max_width = 0;   // 0: no limit
    bool loop_forever = true;
    uint8_t quality = 90;     // 0..100
};

struct GifFrame {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint16_t delay = 0;  // hundredths of a second
    std::optional<uint8_t> transparent;
    std::vector<uint8_t> palette;  // RGB triplets, at least 2 colours
    std::vector<uint8_t> indices;  // width x height
};

Status export_gif(const std::filesystem::path& source, const std::filesystem::path& output, const GifOptions& options,
                  const std::function<void(float)>& progress);

// The box (x, y, w, h) of an RGBA image of row length `row` as one GIF frame: pixels within
// `threshold` of `reference` become transparent, the others are copied into the reference.
Result<GifFrame> quantize_frame(const std::vector<uint8_t>& rgba, uint32_t row, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, std::vector<uint8_t>* reference, uint32_t threshold, uint8_t quality,
                                uint16_t delay);

// The frame's share of the running total of hundredths of a second (at least 1).
uint16_t frame_delay(uint64_t index, uint32_t fps);

}  // namespace qm::gifenc
