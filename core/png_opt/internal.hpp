// Pieces of the optimiser shared between its files: the compressors and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/png_opt/png_opt.hpp"

namespace qm::png_opt::detail {

// A zlib stream of `data` from the general-purpose compressor at `level` (1..12, 12 strongest).
Result<std::vector<uint8_t>> zlib_compress(std::span<const uint8_t> data, int level);
// The size of that stream, reusing one compressor across trials.
class TrialCompressor {
public:
    explicit TrialCompressor(int level);
    ~TrialCompressor();
    TrialCompressor(const TrialCompressor&) = delete;
    TrialCompressor& operator=(const TrialCompressor&) = delete;
    Result<std::size_t> size(std::span<const uint8_t> data);

private:
    void* compressor_;
    std::vector<uint8_t> out_;
};
// A zlib stream (header 0x78 0xDA, Adler-32 trailer) whose deflate data comes from Zopfli. The
// input is cut into `parts` equal parts compressed side by side (each part's matches still reach
// back into the bytes before it) and joined bit for bit into one stream.
Result<std::vector<uint8_t>> zopfli_compress(std::span<const uint8_t> data, uint8_t iterations, std::size_t parts);
// How many parts are worth a thread for `size` bytes expected to give a stream of about
// `expected_output` bytes, given the threads there are.
std::size_t zopfli_parts(std::size_t size, std::size_t expected_output, unsigned threads);

uint32_t crc32(std::span<const uint8_t> a, std::span<const uint8_t> b);

// The colour space field of a compressed ICC profile (the iCCP payload): "RGB ", "GRAY" ...;
// empty when the payload cannot be read.
std::string icc_colour_space(std::span<const uint8_t> iccp_payload);

}  // namespace qm::png_opt::detail
