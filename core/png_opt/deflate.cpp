// The compressors behind the optimiser: libdeflate for the trials and the strongest general
// level, Zopfli for the exhaustive one; zlib inflates the head of an embedded colour profile.
#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/png_opt/internal.hpp"

namespace qm::png_opt::detail {

Result<std::vector<uint8_t>> zlib_compress(std::span<const uint8_t> data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return Error("out of memory for the deflate compressor");
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) return Error("deflate output did not fit its bound");
    out.resize(n);
    return out;
}

TrialCompressor::TrialCompressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
TrialCompressor::~TrialCompressor() { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_)); }

Result<std::size_t> TrialCompressor::size(std::span<const uint8_t> data) {
    auto* c = static_cast<libdeflate_compressor*>(compressor_);
    if (!c) return Error("out of memory for the deflate compressor");
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    if (out_.size() < bound) out_.resize(bound);
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out_.data(), out_.size());
    if (n == 0) return Error("deflate output did not fit its bound");
    return n;
}

Result<std::vector<uint8_t>> zopfli_compress(std::span<const uint8_t> data, uint8_t iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = std::clamp<int>(iterations, 1, 15);
    options.blocksplitting = 1;
    options.blocksplittingmax = 15;
    unsigned char* out = nullptr;
    std::size_t out_size = 0;
    // The zlib container writes the header 0x78 0xDA, dynamic-Huffman deflate blocks and the
    // Adler-32 of the input.
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, data.data(), data.size(), &out, &out_size);
    if (!out) return Error("no output").context("zopfli failed");
    std::vector<uint8_t> v(out, out + out_size);
    std::free(out);
    return v;
}

uint32_t crc32(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // libdeflate gives back the initial value for a null buffer, whatever CRC it is handed, so
    // empty parts are left out rather than passed on.
    uint32_t crc = 0;
    if (!a.empty()) crc = libdeflate_crc32(crc, a.data(), a.size());
    if (!b.empty()) crc = libdeflate_crc32(crc, b.data(), b.size());
    return crc;
}

std::string icc_colour_space(std::span<const uint8_t> payload) {
    // Profile name (1 to 79 bytes), NUL, compression method 0, then a zlib stream.
    const auto nul = std::find(payload.begin(), payload.end(), uint8_t{0});
    const std::size_t name_len = std::size_t(nul - payload.begin());
    if (nul == payload.end() || name_len < 1 || name_len > 79 || name_len + 2 > payload.size()) return {};
    if (payload[name_len + 1] != 0) return {};
    const std::span<const uint8_t> stream = payload.subspan(name_len + 2);
    uint8_t head[20];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size(), UINT32_MAX));
    z.next_out = head;
    z.avail_out = sizeof head;
    int rc = Z_OK;
    while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
    inflateEnd(&z);
    if (z.avail_out != 0) return {};
    return std::string(reinterpret_cast<const char*>(head + 16), 4);
}

}  // namespace qm::png_opt::detail
