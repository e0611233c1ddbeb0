// Pieces of the optimiser shared between its files: the compressors and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/png_opt/png_opt.hpp"

namespace qm::png_opt::detail {

// A zlib stream of `data` from the general-purpose compressor at `level` (1..12, 12 strongest).
Result<std::vector<uint8_t>> zlib_compress(std::span<const uint8_t> data, int level);
// The same stream, from parts of `data` compressed side by side on up to `threads` threads when it
// is long enough to be worth it. With `run_threads` (0: `threads`), the parts cut for `threads`
// run on that many threads instead, giving the same bytes.
Result<std::vector<uint8_t>> general_stream(std::span<const uint8_t> data, int level, unsigned threads,
                                            unsigned run_threads = 0);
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
    std::unique_ptr<uint8_t[]> out_;  // room for the output, written only as far as a trial's stream
    std::size_t room_ = 0;
};
// A zlib stream (header 0x78 0xDA, Adler-32 trailer) of `data`, expected to be about
// `expected_output` bytes, whose deflate data comes from Zopfli with `iterations` (1..15) on up
// to `threads` threads. With one iteration the blocks are chosen quickly (`zopfli_block_cuts`);
// with more, Zopfli splits equal parts (`zopfli_parts`) into blocks itself, exhaustively. With
// `run_threads` (0: `threads`), the work cut for `threads` runs on that many, giving the same bytes.
Result<std::vector<uint8_t>> zopfli_stream(std::span<const uint8_t> data, uint8_t iterations,
                                           std::size_t expected_output, unsigned threads,
                                           unsigned run_threads = 0);
// The parts between each two of `cuts` (byte offsets, ascending) compressed side by side, each
// one block (or blocks of Zopfli's own choosing with `split_parts`), with matches that still
// reach back into the bytes before the part, joined bit for bit into one zlib stream.
Result<std::vector<uint8_t>> zopfli_compress(std::span<const uint8_t> data, uint8_t iterations,
                                             std::span<const std::size_t> cuts, unsigned threads,
                                             bool split_parts);
// Where to cut `data` into Zopfli's blocks: byte offsets, ascending. At most 15 blocks are chosen
// on greedy matches by an estimate of each block's Huffman-coded size; when the stream, expected
// to be about `expected_output` bytes, is worth several threads (`zopfli_parts`), blocks longer
// than an even share of them are cut further into equal pieces. The work runs on `run_threads`
// threads (0: `threads`); the cuts depend on `threads` alone.
std::vector<std::size_t> zopfli_block_cuts(std::span<const uint8_t> data, std::size_t expected_output,
                                           unsigned threads, unsigned run_threads = 0);
// How many parts of `size` bytes expected to give a stream of about `expected_output` bytes are
// worth a thread each, given the threads there are.
std::size_t zopfli_parts(std::size_t size, std::size_t expected_output, unsigned threads);

uint32_t crc32(std::span<const uint8_t> a, std::span<const uint8_t> b);

// A PNG file's pixels as 8-bit RGBA, handed out a row at a time, with decode_rgba's checks: the
// round trip compares two files without either picture held whole. An interlaced file, whose
// passes land all over the picture, is decoded whole when opened.
class RgbaRows {
public:
    // An error for a damaged file or one with 16 bits per sample.
    static Result<std::unique_ptr<RgbaRows>> open(std::span<const uint8_t> bytes);
    ~RgbaRows();
    RgbaRows(const RgbaRows&) = delete;
    RgbaRows& operator=(const RgbaRows&) = delete;
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The next row (width * 4 bytes, valid until the next call). The last one also reads the rest
    // of the file, where a damaged final image-data chunk shows.
    Result<std::span<const uint8_t>> next_row();

private:
    RgbaRows() = default;
    void* ctx_ = nullptr;
    uint32_t width_ = 0, height_ = 0, y_ = 0;
    std::vector<uint8_t> row_;
    std::optional<DecodedRgba> whole_;  // an interlaced file's picture
};

// The candidates of a file's pixels, from two readings of its rows: the palette candidate (none
// with more than 256 colours) from the first, the smallest direct colour type (gray only where
// `may_be_gray`) from the second, once the first has shown which it is. The whole picture is never
// held, only the candidates and, during the first reading, an index per pixel.
struct Candidates {
    uint32_t width = 0, height = 0;
    std::vector<PixelCandidate> candidates;  // the palette one first when there is one
};
Result<Candidates> candidates_of(std::span<const uint8_t> png, bool may_be_gray);

// The colour space field of a compressed ICC profile (the iCCP payload): "RGB ", "GRAY" ...;
// empty when the payload cannot be read.
std::string icc_colour_space(std::span<const uint8_t> iccp_payload);

}  // namespace qm::png_opt::detail
