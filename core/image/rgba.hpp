// Rgba: the program's one image type. Straight (not premultiplied) 8-bit RGBA, rows top-down
// with no gap; pixel (x, y) starts at byte (y * width + x) * 4. Every constructor keeps the byte
// count at exactly width * height * 4.
//
// Operations that produce images (crop, downscale_to_fit, preview_downscale,
// apply_window_frame) return new images and leave this one unchanged; round_corners,
// blur_region and pixelate_region change this image in place. None of them fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm {

struct FrameStyle;  // core/image/frame.hpp

class Rgba {
public:
    using Pixel = std::array<uint8_t, 4>;

    // The empty 0 x 0 image.
    Rgba() = default;

    // A transparent image: every byte 0.
    static Rgba new_(uint32_t width, uint32_t height);
    // Wraps `bytes`; a length other than width * height * 4 is a programming error and stops the
    // process with "Rgba::from_raw size mismatch".
    static Rgba from_raw(uint32_t width, uint32_t height, std::vector<uint8_t> bytes);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    const std::vector<uint8_t>& data() const { return data_; }
    // Writable bytes for in-place pixel edits. Callers change values, never the length.
    std::vector<uint8_t>& data() { return data_; }
    uint8_t* row(uint32_t y) { return data_.data() + std::size_t(y) * width_ * 4; }
    const uint8_t* row(uint32_t y) const { return data_.data() + std::size_t(y) * width_ * 4; }

    // The four bytes of pixel (x, y). An index outside the data stops the process.
    Pixel pixel(uint32_t x, uint32_t y) const;
    void set_pixel(uint32_t x, uint32_t y, Pixel rgba);

    // True when every alpha byte is 255 (also for the empty image).
    bool is_opaque() const;

    // The part of the image inside `rect`; the empty image when they do not overlap.
    Rgba crop(PxRect rect) const;
    // Quality downscale (box pre-reduction, then Lanczos3) to fit inside the bound, keeping the
    // aspect ratio. Never enlarges; a zero source or bound gives the empty image.
    Rgba downscale_to_fit(uint32_t max_width, uint32_t max_height) const;
    // Fast downscale by a nine-sample average per output pixel, for small live previews.
    Rgba preview_downscale(uint32_t max_width, uint32_t max_height) const;

    // Cuts anti-aliased rounded corners into the alpha, in place.
    void round_corners(float radius);
    // A framed copy: rounded corners, optional drop shadow and solid padding.
    Rgba apply_window_frame(const FrameStyle& style) const;

    // Blurs the pixels inside `rect` (clipped to the image), in place; pixels outside are never
    // read or written.
    void blur_region(PxRect rect, float radius);
    // Replaces the pixels inside `rect` (clipped) by square blocks of one colour, in place.
    void pixelate_region(PxRect rect, uint32_t block);

    friend bool operator==(const Rgba&, const Rgba&) = default;

private:
    std::vector<uint8_t> data_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// A rectangle clipped to an image of width x height, edges in image pixels (right and bottom
// exclusive). All edge arithmetic is done in 64 bits, so x + w cannot wrap.
struct ClippedRect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t cols() const { return right - left; }
    uint32_t rows() const { return bottom - top; }
};
// The part of `rect` inside the image, or nothing when it is empty.
std::optional<ClippedRect> clip_rect(PxRect rect, uint32_t width, uint32_t height);

}  // namespace qm
