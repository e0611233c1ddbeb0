// NV12 conversion: every recorded frame reaches the H.264 encoder as NV12 in BT.709 limited
// range. `bgra_to_nv12` converts a whole BGRA picture (large ones in row bands on a small
// process-wide pool of "nv12-convert-{}" threads), `convert_rect` re-converts one rectangle of
// an existing frame (the boxes under the old and the new cursor), and `scale_region` crops and
// scales 4-byte pixels for the webcam bubble, frame grabs and the GIF export.
//
// Frame layout (`Nv12Frame`, W and H even): W x H luma bytes, row stride W, then H / 2 rows of
// W / 2 (U, V) pairs, row stride W. Total W x H x 3 / 2 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/result.hpp"

namespace qm::convert {

// Bytes of one W x H NV12 frame.
inline std::size_t nv12_size(uint32_t width, uint32_t height) {
    const std::size_t luma = std::size_t(width) * height;
    return luma + luma / 2;
}

// Converts the whole picture into `dst` laid out as an NV12 frame. Fails when the source or
// the destination is too short, and with "NV12 conversion worker panicked" when a band failed
// on a worker (every band has ended by then).
Status bgra_to_nv12(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t width, uint32_t height,
                    uint8_t* dst, std::size_t dst_len);

// Converts the w x h pixels starting at `src` (the rectangle's top-left pixel) into the place
// (x, y) of an existing W x H NV12 frame. Nothing for an empty rectangle. Edges are even.
void convert_rect(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t x, uint32_t y, uint32_t w,
                  uint32_t h, uint8_t* dst, std::size_t dst_len, uint32_t frame_w, uint32_t frame_h);

// The common converter: rows in pairs, luma into `luma` and chroma into `chroma`, both with
// destination stride `dst_stride`. With fewer than 2 rows nothing is written.
void convert_rows(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t width, uint32_t rows,
                  uint8_t* luma, std::size_t luma_len, uint8_t* chroma, std::size_t chroma_len, std::size_t dst_stride);

// The rectangle (x, y, w, h) of a src_w x src_h picture of 4-byte pixels scaled to out_w x out_h
// (area average when shrinking in either direction, else bilinear). Unusable arguments give a
// zero-filled picture of the output size.
std::vector<uint8_t> scale_region(const uint8_t* src, std::size_t src_len, uint32_t src_w, uint32_t src_h, uint32_t x,
                                  uint32_t y, uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h);

namespace detail {
// One row pair of `width` pixels (rows a and b) into two luma rows and one chroma row; the
// variants give identical bytes.
using RowPairFn = void (*)(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv);
void row_pair_scalar(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv);
void row_pair_sse2(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv);
void row_pair_avx2(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv);
bool cpu_has_avx2();
// Forces a variant for the process (tests); nullptr restores the automatic choice.
void force_row_pair(RowPairFn fn);

// How a frame of `height` rows is split for `parts` converters: the rows per band (even for
// every band but the last) and the number of bands.
struct BandPlan {
    uint32_t band_rows;
    uint32_t bands;
};
BandPlan plan_bands(uint32_t height, uint32_t parts);
// min(4, processors, workers + 1) converters for a frame; 1 when the frame stays inline.
uint32_t plan_parts(uint64_t luma_pixels, uint32_t processors, uint32_t workers);
// Forces the inline path (tests compare it with the pool).
void force_inline(bool on);
// Workers of the conversion pool (starting it on first call).
uint32_t pool_workers();
}  // namespace detail

}  // namespace qm::convert
