// The 256-bit converter of one row pair: 32 pixels per step, the scalar converter for the tail.
// Only the functions marked QM_AVX2 are built for AVX2 (a target attribute, which GCC and clang
// both honour; the file itself is built for the base processor, so no shared inline code can
// pick up AVX2 instructions); they run only when the processor has it.
#include <immintrin.h>

#include "record/convert.hpp"

#define QM_AVX2 __attribute__((target("avx2")))

namespace qm::convert::detail {
namespace {

struct Planes {
    __m256i b, g, r;  // 16 pixels as 16-bit lanes (in-lane pack order, fixed up on store)
};

QM_AVX2 inline Planes planes(__m256i p0, __m256i p1) {
    const __m256i m = _mm256_set1_epi32(0xFF);
    return Planes{
        _mm256_packs_epi32(_mm256_and_si256(p0, m), _mm256_and_si256(p1, m)),
        _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 8), m), _mm256_and_si256(_mm256_srli_epi32(p1, 8), m)),
        _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), m),
                           _mm256_and_si256(_mm256_srli_epi32(p1, 16), m))};
}

QM_AVX2 inline __m256i luma(const Planes& p) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(p.b, _mm256_set1_epi16(16)),
                                 _mm256_mullo_epi16(p.g, _mm256_set1_epi16(157)));
    s = _mm256_add_epi16(s, _mm256_mullo_epi16(p.r, _mm256_set1_epi16(47)));
    s = _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
    return _mm256_add_epi16(s, _mm256_set1_epi16(16));
}
QM_AVX2 inline __m256i cb(const Planes& p) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(p.b, _mm256_set1_epi16(112)), _mm256_set1_epi16(128));
    s = _mm256_sub_epi16(s, _mm256_mullo_epi16(p.g, _mm256_set1_epi16(87)));
    s = _mm256_sub_epi16(s, _mm256_mullo_epi16(p.r, _mm256_set1_epi16(26)));
    return _mm256_srai_epi16(s, 8);
}
QM_AVX2 inline __m256i cr(const Planes& p) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(p.r, _mm256_set1_epi16(112)), _mm256_set1_epi16(128));
    s = _mm256_sub_epi16(s, _mm256_mullo_epi16(p.g, _mm256_set1_epi16(102)));
    s = _mm256_sub_epi16(s, _mm256_mullo_epi16(p.b, _mm256_set1_epi16(10)));
    return _mm256_srai_epi16(s, 8);
}
QM_AVX2 inline __m256i block(__m256i top, __m256i bottom) {
    const __m256i sum = _mm256_madd_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(1));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(514)), 2);
}
// The in-lane packs leave groups of 4 bytes... in the order 0 2 4 6 1 3 5 7; this restores it.
QM_AVX2 inline __m256i fix_order(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }

}  // namespace

QM_AVX2 void row_pair_avx2(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv) {
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto* pa = reinterpret_cast<const __m256i*>(a + std::size_t(x) * 4);
        const auto* pb = reinterpret_cast<const __m256i*>(b + std::size_t(x) * 4);
        const Planes a0 = planes(_mm256_loadu_si256(pa), _mm256_loadu_si256(pa + 1));
        const Planes a1 = planes(_mm256_loadu_si256(pa + 2), _mm256_loadu_si256(pa + 3));
        const Planes b0 = planes(_mm256_loadu_si256(pb), _mm256_loadu_si256(pb + 1));
        const Planes b1 = planes(_mm256_loadu_si256(pb + 2), _mm256_loadu_si256(pb + 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ya + x), fix_order(_mm256_packus_epi16(luma(a0), luma(a1))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(yb + x), fix_order(_mm256_packus_epi16(luma(b0), luma(b1))));
        const __m256i u = _mm256_packs_epi32(block(cb(a0), cb(b0)), block(cb(a1), cb(b1)));
        const __m256i v = _mm256_packs_epi32(block(cr(a0), cr(b0)), block(cr(a1), cr(b1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x),
                            fix_order(_mm256_packus_epi16(_mm256_unpacklo_epi16(u, v), _mm256_unpackhi_epi16(u, v))));
    }
    if (x < width)
        row_pair_scalar(a + std::size_t(x) * 4, b + std::size_t(x) * 4, width - x, ya + x, yb + x, uv + x);
}

}  // namespace qm::convert::detail

