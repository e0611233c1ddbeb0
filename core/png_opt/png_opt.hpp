// The lossless PNG optimiser: rewrites the bytes of a PNG file into a smaller PNG file that
// decodes to exactly the same 8-bit RGBA pixels. One pure operation, `optimize`: bytes in, a
// report or an error out; it never touches the file system.
//
// Order of work: a walk over the chunks that sets aside animated files, unknown critical chunks
// and 16-bit files; a decode to 8-bit RGBA, read a row at a time (twice: the picture is never
// held whole); up to two pixel representations (a palette when the image has at most 256
// colours, and the smallest direct colour type); per representation a fixed list of
// row-filter strategies, each tried with a fast deflate; the best trial compressed again with the
// chosen `Deflater`; a new file with the surviving ancillary chunks; and a check, a row at a time,
// that the new file decodes to the same pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"

namespace qm::png_opt {

// The final compressor: the general-purpose one at its strongest level, or Zopfli with an
// iteration count (used clamped to 1..15).
struct Miniz {
    friend bool operator==(Miniz, Miniz) = default;
};
struct Zopfli {
    uint8_t iterations = 1;
    friend bool operator==(Zopfli, Zopfli) = default;
};
using Deflater = std::variant<Miniz, Zopfli>;

// "Miniz", or "Zopfli(N)".
std::string debug_text(const Deflater& deflater);

struct Smaller {
    std::vector<uint8_t> bytes;
};
struct NotSmaller {};
struct Skipped {
    std::string_view reason;  // "animated PNG", "unknown critical chunk" or "16-bit PNG"
};
using OptimizeOutcome = std::variant<Smaller, NotSmaller, Skipped>;

struct OptimizeReport {
    OptimizeOutcome outcome;
    std::string_view colour;    // "palette", "rgba", "rgb", "gray+alpha", "gray"; empty when skipped
    std::string_view strategy;  // "none" ... "entropy"; empty when skipped
    std::size_t trial_size = 0;
    // From the start of the input's decode to the end of the trials: the decode and the pixel
    // candidates are one pass over the file's rows, so that the whole picture is never held
    // beside them, and the decode's share cannot be told apart.
    double analyse_ms = 0.0;
    double compress_ms = 0.0;
};

struct DecodedRgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4, straight RGBA, rows top-down
};

using ChunkType = std::array<uint8_t, 4>;

struct PixelCandidate {
    std::vector<uint8_t> rows;  // unfiltered scanlines back to back
    std::vector<std::array<uint8_t, 4>> palette;
    std::string_view name;
    std::size_t row_bytes = 0;
    std::size_t filter_step = 0;
    uint8_t colour_type = 0;
    uint8_t bit_depth = 8;
};

struct FilterStrategy {
    uint8_t mode = 0;         // 0 fixed filter type, 1 per-row minsum, 2 per-row entropy
    uint8_t filter_type = 0;  // for mode 0
};

Result<OptimizeReport> optimize(std::span<const uint8_t> input, const Deflater& deflater);
// The same work on at most `threads` threads (0 is taken as 1). The bytes that come out are the
// ones the call above gives on this machine: the trials pick the same one, and the final stream
// is cut into the same parts, which fewer threads compress one after another. One thread holds
// one filtered image and one compressor at a time, for work in the background.
Result<OptimizeReport> optimize(std::span<const uint8_t> input, const Deflater& deflater, unsigned threads);

// The file's pixels as 8-bit RGBA; no image when it has 16 bits per sample.
Result<std::optional<DecodedRgba>> decode_rgba(std::span<const uint8_t> bytes);

// Filters one scanline with PNG filter type 0..4 (any other value is Paeth). `prior` is the
// unfiltered previous row (all zeros for the first), at least as long as `current`.
void filter_row(uint8_t filter_type, std::size_t filter_step, std::span<const uint8_t> prior,
                std::span<const uint8_t> current, std::span<uint8_t> out);
// Appends length, type, data and the CRC-32 over type and data.
void write_chunk(std::vector<uint8_t>& out, const ChunkType& type, std::span<const uint8_t> data);
// IHDR, PLTE, IDAT, IEND, bKGD, hIST, sBIT, tRNS: never copied from the input.
bool is_rebuilt_chunk(const ChunkType& type);
// The PLTE payload: R, G, B of every entry.
std::vector<uint8_t> palette_rgb(std::span<const std::array<uint8_t, 4>> palette);
// The tRNS payload: the alphas up to, not including, the first opaque entry.
std::vector<uint8_t> palette_alphas(std::span<const std::array<uint8_t, 4>> palette);

// The palette candidate of the pixels, or none with more than 256 colours.
std::optional<PixelCandidate> palette_candidate(const DecodedRgba& image);
// The smallest direct colour type: gray only where `may_be_gray` (no embedded profile).
PixelCandidate direct_candidate(const DecodedRgba& image, bool may_be_gray);

// The filter strategies and their names.
std::span<const FilterStrategy> strategies_for(const PixelCandidate& candidate);
std::string_view strategy_name(FilterStrategy s);

}  // namespace qm::png_opt
