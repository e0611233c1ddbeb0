// Pixel conversion for capture.
#include "platform/capture/pixels.hpp"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/capture/hdr.hpp"
#include "platform/capture/workers.hpp"

namespace qm::capture {

// Turns captured surfaces into RGBA8 and offers two checks on 4-byte pixels. bgra_to_rgba_parallel
// is the entry point: it refuses formats for which the size lookup gives 0, hands half-float
// surfaces to the HDR converter, and cuts the rest into bands of rows. Each band runs convert_rows
// on pointers moved to its first row, with the lengths reduced to match, so the serial code needs
// no knowledge of bands. The black test and the alpha pass work on a finished buffer and keep no
// state.
uint32_t bytes_per_pixel(uint32_t format) {
    switch (format) {
        case kFormatRgba16Float: return 8;
        case kFormatRgb10A2:
        case kFormatRgba8:
        case kFormatRgba8Srgb:
        case kFormatBgra8:
        case kFormatBgrx8:
        case kFormatBgra8Srgb: return 4;
        default: return 0;
    }
}

// Rows are found by pitch in the source and dst_stride in the destination, so either side may have
// padding. A format without a case here returns before anything is written.
void convert_rows(uint32_t format, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                  uint32_t width, uint32_t height, bool keep_alpha, uint8_t* dst, std::size_t dst_len,
                  std::size_t dst_stride) {
    const std::size_t row_bytes = std::size_t(width) * 4;
    for (uint32_t i = 0; i < height; ++i) {
        const std::size_t so = std::size_t(i) * pitch;
        const std::size_t d0 = std::size_t(i) * dst_stride;
        // Also keeps the unsigned src_len - so below from wrapping.
        if (so >= src_len) break;
        // The first test must come before the subtraction, which would wrap if d0 were past the
        // end.
        if (d0 > dst_len || dst_len - d0 < row_bytes) break;
        // Only whole pixels present in the source are converted: with 10 bytes left and a width of
        // 4, n is 2.
        const std::size_t n = std::min<std::size_t>((src_len - so) / 4, width);
        const uint8_t* s = src + so;
        uint8_t* d = dst + d0;
        switch (format) {
            case kFormatBgra8:
            case kFormatBgra8Srgb:
            case kFormatBgrx8: {
                // Whole pixels as 32-bit words (little-endian: blue in the low byte), red and
                // blue swapped: four at a time, then the rest.
                const uint32_t alpha_or = keep_alpha && format != kFormatBgrx8 ? 0u : 0xFF000000u;
                const uint8_t* sp = s;
                uint8_t* dp = d;
                std::size_t x = 0;
#if defined(__SSE2__)
                // Green and alpha already sit where RGBA wants them, so one mask keeps both while
                // red and blue trade places.
                const __m128i green_alpha = _mm_set1_epi32(int32_t(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
                const __m128i alpha = _mm_set1_epi32(int32_t(alpha_or));
                // Stops when fewer than four pixels remain; x carries over, so the scalar loop
                // below finishes the row. Unaligned loads and stores are used because a row may
                // start at any address.
                for (; x + 4 <= n; x += 4) {
                    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + x * 4));
                    const __m128i red = _mm_and_si128(_mm_srli_epi32(w, 16), low);
                    const __m128i blue = _mm_slli_epi32(_mm_and_si128(w, low), 16);
                    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(w, green_alpha), red), _mm_or_si128(blue, alpha));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + x * 4), out);
                }
#endif
                for (; x < n; ++x) {
                    uint32_t w;
                    std::memcpy(&w, sp + x * 4, 4);
                    // For example 0x80112233 keeps 0x80002200, red 0x11 moves to the low byte and
                    // blue 0x33 to bits 16 to 23, giving 0x80332211. alpha_or then forces alpha to
                    // 255 unless it is to be kept.
                    w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16) | alpha_or;
                    std::memcpy(dp + x * 4, &w, 4);
                }
                break;
            }
            case kFormatRgba8:
            case kFormatRgba8Srgb:
                for (std::size_t x = 0; x < n; ++x, s += 4, d += 4) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = keep_alpha ? s[3] : 255;
                }
                break;
            case kFormatRgb10A2:
                for (std::size_t x = 0; x < n; ++x, s += 4, d += 4) {
                    uint32_t w;
                    std::memcpy(&w, s, 4);
                    // Each 10-bit channel loses its two low bits, so 1023 becomes 255 and 512
                    // becomes 128. The 2-bit alpha is ignored whatever keep_alpha says.
                    d[0] = static_cast<uint8_t>((w >> 2) & 0xFF);
                    d[1] = static_cast<uint8_t>((w >> 12) & 0xFF);
                    d[2] = static_cast<uint8_t>((w >> 22) & 0xFF);
                    d[3] = 255;
                }
                break;
            default: return;
        }
    }
}

bool bgra_to_rgba_parallel(uint32_t format, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                           uint32_t width, uint32_t height, bool keep_alpha, float sdr_white_nits,
                           uint8_t* dst, std::size_t dst_len, std::size_t dst_stride) {
    // Tested before the empty size, so an unknown format fails even for a frame of no pixels.
    if (bytes_per_pixel(format) == 0) return false;
    if (width == 0 || height == 0) return true;
    if (format == kFormatRgba16Float) {
        auto lut = hdr::lut_for_white(sdr_white_nits);
        hdr::fp16_to_bgra8(*lut, src, src_len, pitch, width, height, dst, dst_len, dst_stride, false);
        return true;
    }
    // Bands need no lock between them as long as dst_stride covers width * 4 bytes, since each
    // then writes only its own rows.
    for_row_bands(width, height, [&](uint32_t first, uint32_t count) {
        const std::size_t so = std::size_t(first) * pitch, d0 = std::size_t(first) * dst_stride;
        // A band that starts past either buffer has nothing to do, and the length subtractions
        // below would wrap.
        if (so >= src_len || d0 >= dst_len) return;
        convert_rows(format, src + so, src_len - so, pitch, width, count, keep_alpha, dst + d0,
                     dst_len - d0, dst_stride);
    });
    return true;
}

// Alpha and the padding after each row are not looked at. Rows beyond len add nothing, so an empty
// buffer counts as black.
bool is_all_black(const uint8_t* bytes, std::size_t len, std::size_t stride, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        const std::size_t start = std::size_t(y) * stride;
        const std::size_t end = std::min(len, start + std::size_t(width) * 4);
        for (std::size_t i = start; i + 2 < end; i += 4)
            if (bytes[i] | bytes[i + 1] | bytes[i + 2]) return false;
    }
    return true;
}

void straighten_alpha(uint8_t* bytes, std::size_t len) {
    const std::size_t n = len / 4;
    bool any = false;
    // Stops at the first pixel with any alpha, which settles the choice between the two passes
    // below.
    for (std::size_t i = 0; i < n && !any; ++i) any = bytes[i * 4 + 3] > 0;
    if (!any) {
        for (std::size_t i = 0; i < n; ++i) bytes[i * 4 + 3] = 255;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t* p = bytes + i * 4;
        const uint32_t a = p[3];
        // Alpha 0 would divide by zero, and alpha 255 leaves the colour as it is.
        if (a == 0 || a == 255) continue;
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap
        // handles colours larger than their alpha, such as 200 at alpha 100, which would give 510.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint32_t>((p[c] * 255u + a / 2) / a, 255));
    }
}

}  // namespace qm::capture
