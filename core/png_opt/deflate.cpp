// The compressors behind the optimiser: libdeflate for the trials and the strongest general
// level, Zopfli for the exhaustive one; zlib inflates the head of an embedded colour profile.
#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/base/thread.hpp"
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

namespace {

// A part is worth a thread when it holds at least this much input, and when the stream it will
// give is long enough that the block headers of its own cost a small share of it.
constexpr std::size_t kZopfliMinPart = 128 * 1024;
constexpr std::size_t kZopfliMinPartOutput = 16 * 1024;

// One part's deflate blocks: `bytes`, of which the last holds `last_bits` bits (0: all 8).
struct DeflateBits {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    unsigned char last_bits = 0;
};

// Appends the bits of `part` to a stream whose last byte holds `bp` bits (0: all 8).
void append_bits(std::vector<uint8_t>& out, unsigned char& bp, const DeflateBits& part) {
    if (part.size == 0) return;
    const unsigned last = part.last_bits ? part.last_bits : 8u;
    if (bp == 0) {
        out.insert(out.end(), part.bytes, part.bytes + part.size);
        bp = (unsigned char)(last % 8);
        return;
    }
    for (std::size_t i = 0; i < part.size; ++i) {
        out.back() |= uint8_t(part.bytes[i] << bp);
        out.push_back(uint8_t(part.bytes[i] >> (8 - bp)));
    }
    // The part's last byte spilled nothing into the byte just pushed when its bits fit the gap.
    if (bp + last <= 8) out.pop_back();
    bp = (unsigned char)((bp + last) % 8);
}

}  // namespace

std::size_t zopfli_parts(std::size_t size, std::size_t expected_output, unsigned threads) {
    const std::size_t worth = std::min(size / kZopfliMinPart, expected_output / kZopfliMinPartOutput);
    return std::max<std::size_t>(1, std::min<std::size_t>(threads, worth));
}

Result<std::vector<uint8_t>> zopfli_compress(std::span<const uint8_t> data, uint8_t iterations, std::size_t parts) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = std::clamp<int>(iterations, 1, 15);
    options.blocksplitting = 1;
    options.blocksplittingmax = 15;
    // Dynamic-Huffman blocks; each part is compressed over the whole input, so its matches reach
    // back across the cut exactly as they would in one pass.
    const std::size_t n = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(data.size(), 1));
    std::vector<DeflateBits> bits(n);
    qm::run_jobs(n, qm::worker_count(), "png-opt-zopfli", [&](std::size_t i) {
        const std::size_t start = data.size() * i / n, end = data.size() * (i + 1) / n;
        ZopfliDeflatePart(&options, 2, i + 1 == n, data.data(), start, end, &bits[i].last_bits, &bits[i].bytes,
                          &bits[i].size);
    });
    // The zlib container: the header 0x78 0xDA, the deflate data and the Adler-32 of the input.
    std::vector<uint8_t> out{0x78, 0xDA};
    unsigned char bp = 0;
    bool failed = false;
    for (const DeflateBits& p : bits) {
        failed |= p.bytes == nullptr && !data.empty();
        append_bits(out, bp, p);
        std::free(p.bytes);
    }
    if (failed) return Error("no output").context("zopfli failed");
    const uint32_t adler = uint32_t(adler32_z(adler32_z(0, nullptr, 0), data.data(), data.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
    return out;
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
