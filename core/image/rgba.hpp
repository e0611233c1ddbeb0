// Rgba: the program's one image type. Straight (not premultiplied) 8-bit RGBA, rows top-down
// with no gap; pixel (x, y) starts at byte (y * width + x) * 4.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm {

class Rgba {
public:
    // The empty 0 x 0 image.
    Rgba() = default;

    // A transparent image: every byte 0.
    static Rgba new_(uint32_t width, uint32_t height);
    // Wraps `bytes`; a length other than width * height * 4 is a programming error.
    static Rgba from_raw(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t>& data() { return data_; }
    uint8_t* row(uint32_t y) { return data_.data() + std::size_t(y) * width_ * 4; }
    const uint8_t* row(uint32_t y) const { return data_.data() + std::size_t(y) * width_ * 4; }

    friend bool operator==(const Rgba&, const Rgba&) = default;

private:
    std::vector<uint8_t> data_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace qm
