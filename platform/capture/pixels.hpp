// Pixel helpers of screen and window capture: the row converter from the surface formats the
// capture layers deliver into straight RGBA8, the black-frame test and alpha straightening.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::capture {

// Surface format codes (numbered as the duplication formats they stand for).
enum FormatCode : uint32_t {
    kFormatRgba16Float = 10,
    kFormatRgb10A2 = 24,
    kFormatRgba8 = 28,
    kFormatRgba8Srgb = 29,
    kFormatBgra8 = 87,
    kFormatBgrx8 = 88,
    kFormatBgra8Srgb = 91,
};

// Source bytes per pixel of a format, 0 for a format the converter does not take.
uint32_t bytes_per_pixel(uint32_t format);

// Converts `height` rows of `width` pixels into RGBA8. False only for an unknown format.
// Reads stay inside src_len and writes inside dst_len: a short source leaves the rest of its
// destination row untouched, a destination too small for a row ends the conversion there.
bool bgra_to_rgba_parallel(uint32_t format, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                           uint32_t width, uint32_t height, bool keep_alpha, float sdr_white_nits,
                           uint8_t* dst, std::size_t dst_len, std::size_t dst_stride);

// The serial converter of the 4-byte formats.
void convert_rows(uint32_t format, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                  uint32_t width, uint32_t height, bool keep_alpha, uint8_t* dst, std::size_t dst_len,
                  std::size_t dst_stride);

// True when the first `width` pixels of each of `height` rows have R = G = B = 0.
bool is_all_black(const uint8_t* bytes, std::size_t len, std::size_t stride, uint32_t width, uint32_t height);

// Undoes premultiplied alpha; a frame with alpha 0 everywhere becomes opaque.
void straighten_alpha(uint8_t* bytes, std::size_t len);

}  // namespace qm::capture
