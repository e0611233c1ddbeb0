// The 128-bit converter of one row pair: 16 pixels per step, the scalar converter for the tail.
#include <emmintrin.h>

#include "record/convert.hpp"

namespace qm::convert::detail {
namespace {

struct Planes {
    __m128i b, g, r;  // 8 pixels as 16-bit lanes
};

// Each pixel is B, G, R, A from the low byte up, so shifts by 0, 8 and 16 plus the mask isolate
// one channel, and alpha drops out. Values stay within 0..255, so the signed pack never saturates.
inline Planes planes(__m128i p0, __m128i p1) {
    const __m128i m = _mm_set1_epi32(0xFF);
    return Planes{_mm_packs_epi32(_mm_and_si128(p0, m), _mm_and_si128(p1, m)),
                  _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), m), _mm_and_si128(_mm_srli_epi32(p1, 8), m)),
                  _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), m), _mm_and_si128(_mm_srli_epi32(p1, 16), m))};
}

inline __m128i luma(const Planes& p) {
    // The sum peaks at 220 * 255 + 128 = 56228, which fits 16 bits only as unsigned, so the shift
    // below has to be the logical one. White: 56228 >> 8 = 219, plus 16 is 235.
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(p.b, _mm_set1_epi16(16)), _mm_mullo_epi16(p.g, _mm_set1_epi16(157)));
    s = _mm_add_epi16(s, _mm_mullo_epi16(p.r, _mm_set1_epi16(47)));
    s = _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(128)), 8);
    return _mm_add_epi16(s, _mm_set1_epi16(16));
}

// Per-pixel cb and cr, each floor-shifted, as signed 16-bit lanes.
inline __m128i cb(const Planes& p) {
    // The sum stays within -28687..28688, so signed lanes hold it. White gives 128 - 255 = -127,
    // which the arithmetic shift floors to -1.
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(p.b, _mm_set1_epi16(112)), _mm_set1_epi16(128));
    s = _mm_sub_epi16(s, _mm_mullo_epi16(p.g, _mm_set1_epi16(87)));
    s = _mm_sub_epi16(s, _mm_mullo_epi16(p.r, _mm_set1_epi16(26)));
    return _mm_srai_epi16(s, 8);
}
inline __m128i cr(const Planes& p) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(p.r, _mm_set1_epi16(112)), _mm_set1_epi16(128));
    s = _mm_sub_epi16(s, _mm_mullo_epi16(p.g, _mm_set1_epi16(102)));
    s = _mm_sub_epi16(s, _mm_mullo_epi16(p.b, _mm_set1_epi16(10)));
    return _mm_srai_epi16(s, 8);
}

// Block averages of 8 pixels of two rows: 4 values as 32-bit lanes.
inline __m128i block(__m128i top, __m128i bottom) {
    // Multiplying by 1 adds neighbouring lanes, which turns the column sums into 2 x 2 block sums.
    const __m128i sum = _mm_madd_epi16(_mm_add_epi16(top, bottom), _mm_set1_epi16(1));
    // 514 is 4 * 128 + 2, the chroma offset and the half-up rounding in one. Four white pixels:
    // (-4 + 514) >> 2 = 127.
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(514)), 2);
}

}  // namespace

void row_pair_sse2(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv) {
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* pa = reinterpret_cast<const __m128i*>(a + std::size_t(x) * 4);
        const auto* pb = reinterpret_cast<const __m128i*>(b + std::size_t(x) * 4);
        const Planes a0 = planes(_mm_loadu_si128(pa), _mm_loadu_si128(pa + 1));
        const Planes a1 = planes(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pa + 3));
        const Planes b0 = planes(_mm_loadu_si128(pb), _mm_loadu_si128(pb + 1));
        const Planes b1 = planes(_mm_loadu_si128(pb + 2), _mm_loadu_si128(pb + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ya + x), _mm_packus_epi16(luma(a0), luma(a1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yb + x), _mm_packus_epi16(luma(b0), luma(b1)));
        const __m128i u = _mm_packs_epi32(block(cb(a0), cb(b0)), block(cb(a1), cb(b1)));
        const __m128i v = _mm_packs_epi32(block(cr(a0), cr(b0)), block(cr(a1), cr(b1)));
        // Eight U, V pairs take 16 bytes for 16 pixels, so the chroma row advances by x just as
        // the luma rows do.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                         _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v)));
    }
    // x is a multiple of 16 here, so no chroma block is split. A width of 50 leaves 2 pixels after
    // three steps.
    if (x < width)
        row_pair_scalar(a + std::size_t(x) * 4, b + std::size_t(x) * 4, width - x, ya + x, yb + x, uv + x);
}

}  // namespace qm::convert::detail
