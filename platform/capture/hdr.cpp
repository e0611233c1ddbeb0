// HDR to SDR tables and conversion.
#include "platform/capture/hdr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture/workers.hpp"

namespace qm::hdr {
namespace {

// Converts linear half-float pixels to 8-bit sRGB through precomputed tables, and builds the
// reverse table. build_lut makes one HdrLut per white level, with a direct answer for each half
// pattern and the largest pattern that does not exceed white. convert_rows uses that table for a
// pixel whose channels are all within the limit and sends the others to compress_highlight, which
// treats the three channels together. fp16_to_bgra8 splits an image into row bands and calls
// convert_rows a row at a time. The shared tables are built on first use and not changed
// afterwards.
uint8_t srgb_code(float v) {
    float e = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    // Adding 0.5 before the cast rounds to nearest. Linear 1.0 gives 255.5, which the clamp brings
    // back to 255.
    float c = std::min(std::max(e * 255.0f + 0.5f, 0.0f), 255.0f);
    return static_cast<uint8_t>(c);
}

float half_to_float(uint16_t h) {
    const uint32_t sign = h >> 15;
    const uint32_t exp = (h >> 10) & 0x1F;
    const uint32_t mant = h & 0x3FF;
    float v;
    // Zero and subnormals have no implicit leading 1, so pattern 0x0001 is 2^-24. In the normal
    // case below, 0x3C00 has exponent 15 and mantissa 0, giving 1.0.
    if (exp == 0)
        v = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        v = mant == 0 ? INFINITY : NAN;
    else
        v = std::ldexp(1.0f + static_cast<float>(mant) / 1024.0f, static_cast<int>(exp) - 15);
    return sign ? -v : v;
}

}  // namespace

const std::array<float, 65536>& half_table() {
    static const auto table = [] {
        // Built on the heap, since the table takes 256 KiB and would be large for a thread's
        // stack.
        auto t = std::make_unique<std::array<float, 65536>>();
        for (uint32_t i = 0; i < 65536; ++i) (*t)[i] = half_to_float(static_cast<uint16_t>(i));
        return t;
    }();
    return *table;
}

const std::array<uint8_t, 16385>& srgb_encode_table() {
    static const auto table = [] {
        std::array<uint8_t, 16385> t{};
        for (uint32_t i = 0; i < 16384; ++i) t[i] = srgb_code(std::min(static_cast<float>(i) * 0x1p-14f, 1.0f));
        t[16384] = 255;
        return t;
    }();
    return table;
}

std::unique_ptr<HdrLut> build_lut(float white) {
    auto lut = std::make_unique<HdrLut>();
    // Maps SDR white to 1.0: 80 nits gives scale 1, 200 nits gives 0.4. The floor avoids dividing
    // by zero and holds the scale to about 100.
    lut->scale = 1.0f / std::max(white / 80.0f, 0.01f);
    const auto& half = half_table();
    for (uint32_t i = 0; i < 65536; ++i) {
        float v = half[i] * lut->scale;
        // The comparison is false for negative values and NaN, so both become 0; infinity is
        // clamped to 255.
        lut->table[i] = v > 0.0f ? srgb_code(std::min(v, 1.0f)) : 0;
    }
    uint16_t limit = 0;
    // Patterns below 0x7C00 are the non-negative finite values in rising order, so the first one
    // above white ends the search. At 80 nits the limit is 0x3C00.
    for (uint32_t i = 0; i < 0x7C00; ++i) {
        if (!(half[i] * lut->scale <= 1.0f)) break;
        limit = static_cast<uint16_t>(i);
    }
    lut->limit = limit;
    return lut;
}

std::shared_ptr<const HdrLut> lut_for_white(float white) {
    static std::mutex mu;
    static std::vector<std::pair<uint32_t, std::shared_ptr<const HdrLut>>> cache;
    // Comparing bits gives an exact match, and a NaN key can find itself again.
    const uint32_t key = std::bit_cast<uint32_t>(white);
    std::lock_guard lock(mu);
    for (const auto& [k, lut] : cache)
        if (k == key) return lut;
    // Built with the lock held, so callers asking for the same new level wait for one table
    // instead of each building it.
    std::shared_ptr<const HdrLut> lut = build_lut(white);
    // A hit does not move an entry, so the front is the oldest built. Callers that hold an evicted
    // table keep it alive through their shared_ptr.
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.emplace_back(key, lut);
    return lut;
}

uint32_t compress_highlight(const HdrLut& lut, uint16_t rh, uint16_t gh, uint16_t bh) {
    const auto& half = half_table();
    auto lin = [&](uint16_t h) {
        float v = std::max(half[h] * lut.scale, 0.0f);
        // std::max returns its first argument when that is NaN, so NaN needs its own test.
        return std::isnan(v) ? 0.0f : v;
    };
    float c[3] = {lin(rh), lin(gh), lin(bh)};
    const float m = std::max({c[0], c[1], c[2]});
    if (m > 1.0f) {
        // Dividing infinity by infinity would give NaN, so such a pixel becomes plain white.
        if (std::isinf(m)) {
            c[0] = c[1] = c[2] = 1.0f;
        } else {
            // Blends toward white by u while keeping the channel ratios. For (4, 2, 0) the peak is
            // 4 and u is 3 / 6 = 0.5, giving (1, 0.75, 0.5).
            const float u = (m - 1.0f) / ((m - 1.0f) + 3.0f);
            for (float& ch : c) ch = u + (1.0f - u) * (ch / m);
        }
    }
    const auto& enc = srgb_encode_table();
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        // The clamp keeps the rounded index within 0 to 16384, the last entry of the table.
        const auto index = static_cast<uint32_t>(std::min(std::max(c[k], 0.0f), 1.0f) * 16384.0f + 0.5f);
        out |= uint32_t(enc[index]) << (8 * k);
    }
    return out;
}

void HdrLut::convert_rows(const uint8_t* src, std::size_t src_len, std::size_t pitch, uint32_t width,
                          uint8_t* dst, std::size_t dst_len, bool bgra_out) const {
    const std::size_t row_bytes = std::size_t(width) * 4;
    // Also keeps the division below from dividing by zero.
    if (row_bytes == 0) return;
    const std::size_t rows = dst_len / row_bytes;
    for (std::size_t m = 0; m < rows; ++m) {
        const std::size_t start = m * pitch;
        // A source row that does not hold a whole row of pixels ends the conversion.
        if (start > src_len || src_len - start < std::size_t(width) * 8) return;
        const uint8_t* s = src + start;
        uint8_t* d = dst + m * row_bytes;
        for (uint32_t x = 0; x < width; ++x, s += 8, d += 4) {
            uint16_t ch[3];
            std::memcpy(ch, s, 6);  // little-endian FP16 R, G, B
            uint8_t r, g, b;
            // Compared as signed numbers, patterns with the sign bit set fall below the limit and
            // take the table path, where they become 0. One channel above the limit sends the
            // whole pixel to the highlight path, so its colour is scaled as a unit.
            if (static_cast<int16_t>(ch[0]) > static_cast<int16_t>(limit) ||
                static_cast<int16_t>(ch[1]) > static_cast<int16_t>(limit) ||
                static_cast<int16_t>(ch[2]) > static_cast<int16_t>(limit)) {
                const uint32_t packed = compress_highlight(*this, ch[0], ch[1], ch[2]);
                r = packed & 0xFF;
                g = (packed >> 8) & 0xFF;
                b = (packed >> 16) & 0xFF;
            } else {
                r = table[ch[0]];
                g = table[ch[1]];
                b = table[ch[2]];
            }
            d[0] = bgra_out ? b : r;
            d[1] = g;
            d[2] = bgra_out ? r : b;
            d[3] = 255;
        }
    }
}

void fp16_to_bgra8(const HdrLut& lut, const uint8_t* src, std::size_t src_len, std::size_t pitch,
                   uint32_t width, uint32_t height, uint8_t* dst, std::size_t dst_len,
                   std::size_t stride, bool bgra_out) {
    if (width == 0 || height == 0) return;
    const std::size_t row = std::size_t(width) * 4;
    capture::for_row_bands(width, height, [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i) {
            const std::size_t so = std::size_t(i) * pitch, d0 = std::size_t(i) * stride;
            // A row that does not fit ends its band. Testing d0 first keeps the subtraction from
            // wrapping.
            if (so > src_len || d0 > dst_len || dst_len - d0 < row) return;
            // Passing row as the output length makes this convert exactly one row, so stride
            // padding is left untouched.
            lut.convert_rows(src + so, src_len - so, pitch, width, dst + d0, row, bgra_out);
        }
    });
}

uint16_t float_to_half(float v) {
    const uint32_t f = std::bit_cast<uint32_t>(v);
    const uint32_t sign = (f >> 16) & 0x8000;
    const uint32_t exp = (f >> 23) & 0xFF;
    uint32_t mant = f & 0x7FFFFF;
    // The 0x200 bit keeps a NaN from turning into infinity when its top mantissa bits are all
    // zero.
    if (exp == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mant ? 0x200 | (mant >> 13) : 0));
    int e = static_cast<int>(exp) - 127 + 15;
    // 65536 is 2^16, so e is 31, beyond the largest finite half.
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    if (e <= 0) {
        // Below 2^-25 the value is under half the smallest subnormal and rounds to a signed zero.
        if (e < -10) return static_cast<uint16_t>(sign);
        // A subnormal result has no implicit 1, so it is made explicit before shifting. For 2^-24,
        // e is -9 and the shift 23, which leaves 1.
        mant |= 0x800000;
        const int shift = 14 - e;
        uint32_t h = mant >> shift;
        const uint32_t rem = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
        if (rem > half || (rem == half && (h & 1))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    uint32_t h = (uint32_t(e) << 10) | (mant >> 13);
    // The 13 dropped bits decide the rounding; exactly 0x1000 is a tie and goes to the even
    // pattern.
    const uint32_t rem = mant & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (h & 1))) ++h;  // may carry into the exponent: correct
    return static_cast<uint16_t>(sign | h);
}

std::array<uint16_t, 256> srgb8_to_fp16_table(float white) {
    std::array<uint16_t, 256> t{};
    // The inverse of the scale in build_lut, with the same floor.
    const float gain = std::max(white / 80.0f, 0.01f);
    for (int i = 0; i < 256; ++i) {
        const float v = std::min(static_cast<float>(i) / 255.0f, 1.0f);
        const float lin = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        // At 200 nits the gain is 2.5, so code 255 becomes 2.5, pattern 0x4100.
        t[i] = float_to_half(lin * gain);
    }
    return t;
}

}  // namespace qm::hdr
