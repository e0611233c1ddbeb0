// Reading and writing image files: PNG, JPEG, GIF and WebP are read (the format recognised from
// the content), PNG, JPEG and WebP are written. Decoded images are straight RGBA8 `Rgba`
// values; encoded images are plain byte vectors owned by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/image_format.hpp"
#include "core/image/rgba.hpp"

namespace qm::image {

// Decodes one image. Any failure is "image decode failed" with the reader's error as its cause.
Result<Rgba> decode(std::span<const uint8_t> bytes);

// Encodes `image` as a whole file. `quality` (0 acts as 1, above 100 as 100) is used by JPEG
// only.
Result<std::vector<uint8_t>> encode(const Rgba& image, ImageFormat format, uint8_t quality);

// Encodes `image` as PNG with the samples given: `Fitting` writes opaque images as 8-bit RGB
// (colour type 2) and others as RGBA, `Rgba` always as 8-bit RGBA (colour type 6), for files
// whose layout readers expect fixed.
enum class PngSamples : uint8_t { Fitting, Rgba };
Result<std::vector<uint8_t>> encode_png(const Rgba& image, PngSamples samples);

// Encodes `width` x `height` opaque pixels given as rows of 32-bit words `stride` bytes apart,
// blue in the lowest byte and the highest unused (a screen as an X server gives it): the same
// file `encode` writes as PNG for an image of those pixels, without the image in between.
Result<std::vector<uint8_t>> encode_png_bgrx(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride);

// Reads a whole file ("reading {}" with the path).
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// Reads and decodes a file ("reading {}" / "decoding {}" with the path).
Result<Rgba> load_file(const std::filesystem::path& path);

// Encodes and writes the file atomically: the target is either left as it was or replaced whole.
Status save_file(const Rgba& image, const std::filesystem::path& path, ImageFormat format,
                 uint8_t quality);

// Decoding limits. A decoded pixel buffer, counted in the decoder's own sample layout, may hold
// at most 2^32 bytes; in addition no image of more than kMaxDecodePixels pixels is decoded, so a
// small crafted header cannot make the decoder allocate gigabytes. Both are checked from the
// header, before any pixel buffer exists.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(1) << 32;
inline constexpr uint64_t kMaxDecodePixels = uint64_t(1) << 28;
// One GIF frame, as RGBA, may hold at most this many bytes.
inline constexpr uint64_t kMaxGifFrameBytes = 50'000'000;

// Fails when an image of width x height with `bytes_per_pixel` bytes per pixel in the decoder's
// layout passes either limit above.
Status check_decode_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// Fails when a PNG's image data is too short to fill the size its header declares: deflate
// expands at most 1032 times, so a few hundred bytes can never hold a gigabyte of rows. Checked
// before any pixel memory is taken; a file that is no PNG or has no header passes (the reader
// reports those).
Status check_png_data_fills(std::span<const uint8_t> png);

}  // namespace qm::image
