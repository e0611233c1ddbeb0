// HDR to SDR conversion: FP16 scRGB pixels (linear, 1.0 = 80 nits) to 8-bit sRGB at one SDR white
// level, compressing highlights toward white instead of clipping per channel; and the reverse
// table that lifts 8-bit sRGB into FP16 at a white level. Portable code: X11 never reports HDR
// outputs, but recordings and tests use the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qm::hdr {

struct HdrLut {
    std::array<uint8_t, 65536> table{};
    float scale = 1.0f;
    uint16_t limit = 0;

    // Converts as many whole rows as `dst_len` holds (width * 4 bytes each).
    void convert_rows(const uint8_t* src, std::size_t src_len, std::size_t pitch, uint32_t width,
                      uint8_t* dst, std::size_t dst_len, bool bgra_out) const;
};

// The binary16 value of every bit pattern.
const std::array<float, 65536>& half_table();
// Entry i: the sRGB8 code of linear i / 16384; entry 16384 is 255.
const std::array<uint8_t, 16385>& srgb_encode_table();

std::unique_ptr<HdrLut> build_lut(float white_nits);
// The shared table for a white level; up to 8 levels are cached, evicted oldest first.
std::shared_ptr<const HdrLut> lut_for_white(float white_nits);

// R | G << 8 | B << 16 of three FP16 patterns above SDR white, compressed toward white.
uint32_t compress_highlight(const HdrLut& lut, uint16_t r, uint16_t g, uint16_t b);

// Fills `height` rows of `width` pixels (4 bytes, alpha 255) from FP16 RGBA source rows.
void fp16_to_bgra8(const HdrLut& lut, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                   uint32_t width, uint32_t height, uint8_t* dst, std::size_t dst_len,
                   std::size_t stride, bool bgra_out);

// The FP16 pattern of each sRGB8 code at a white level.
std::array<uint16_t, 256> srgb8_to_fp16_table(float white_nits);

// IEEE 754 binary16 of a float, round to nearest even.
uint16_t float_to_half(float v);

}  // namespace qm::hdr
