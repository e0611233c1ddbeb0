// Internals shared by the codec files: one reader and writer per format. Library headers stay in
// the codec .cpp files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/codec.hpp"
#include "core/image/rgba.hpp"

namespace qm::image::detail {

// Readers: the content's format is already recognised. Errors are the reader's own causes; the
// caller adds "image decode failed".
Result<Rgba> decode_png(std::span<const uint8_t> bytes);
Result<Rgba> decode_jpeg(std::span<const uint8_t> bytes);
Result<Rgba> decode_gif(std::span<const uint8_t> bytes);
Result<Rgba> decode_webp(std::span<const uint8_t> bytes);

// An image's rows, top-down, as straight RGBA8, decoded as they are asked for: the same pixels,
// limits and errors as the format's whole reader, without the whole picture in memory where the
// format gives its rows one after another.
class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Writes the next row (width x 4 bytes) to `out`. Called height times at most.
    virtual Status next(uint8_t* out) = 0;

protected:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};
// Rows served from a picture decoded whole, `pixels` pointing at its first row.
class BufferRows : public RowDecoder {
public:
    Status next(uint8_t* out) override;

protected:
    const uint8_t* pixels_ = nullptr;
    uint32_t y_ = 0;
};

// The row readers of the four formats; the bytes must outlive the reader. A large WebP file is
// decoded band by band behind its reader, the even rows of an interlaced PNG (which its first passes give) are
// held until the last pass brings the odd ones, and a progressive JPEG keeps its coefficients.
Result<std::unique_ptr<RowDecoder>> png_rows(std::span<const uint8_t> bytes);
Result<std::unique_ptr<RowDecoder>> jpeg_rows(std::span<const uint8_t> bytes);
Result<std::unique_ptr<RowDecoder>> gif_rows(std::span<const uint8_t> bytes);
Result<std::unique_ptr<RowDecoder>> webp_rows(std::span<const uint8_t> bytes);
// How the WebP row reader splits a picture: one whose RGBA bytes pass `whole_limit` is decoded in
// bands of about `band_bytes` of rows. Tests set smaller figures; returns the previous ones.
struct WebpBands {
    uint64_t whole_limit = uint64_t(256) << 20;
    uint64_t band_bytes = uint64_t(64) << 20;
};
WebpBands set_webp_bands(WebpBands bands);

// The rows of an image read as a whole (a DecodeBuffer's or an Rgba's bytes, width x 4 per row).
// With `turn`, the picture's turn (below) is held as long as the reader lives.
std::unique_ptr<RowDecoder> whole_rows(uint32_t width, uint32_t height, std::vector<uint8_t> rgba,
                                       std::unique_lock<std::mutex> turn = {});
// Every row of the reader, as one image. Memory is taken row by row as the rows come.
Result<Rgba> collect_rows(RowDecoder& rows);

// The turn of one large held picture (more than kLargeWholePicture bytes) in the process: readers
// that must hold much of a picture at once (a WebP file, the even rows of an interlaced PNG, the
// coefficients of a progressive JPEG) take it for as long as they hold it, so that background
// work on several such pictures (thumbnails, text recognition) holds one of them at a time.
inline constexpr uint64_t kLargeWholePicture = uint64_t(256) << 20;
std::unique_lock<std::mutex> large_picture_turn();

// Writers: the image is non-empty and its buffer matches its size. `out` is empty, with
// capacity reserved.
Status encode_png(const Rgba& image, std::vector<uint8_t>& out, PngSamples samples = PngSamples::Fitting);
Status encode_png_bgrx(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride,
                       std::vector<uint8_t>& out);
Status encode_jpeg(const Rgba& image, int quality, std::vector<uint8_t>& out);
Status encode_webp(const Rgba& image, std::vector<uint8_t>& out);

// The RGB bytes of a JPEG: each pixel composited over white, rounded to nearest; opaque pixels
// keep their colour exactly.
std::vector<uint8_t> flatten_over_white(const Rgba& image);

// A zero-filled byte vector of `size` bytes, or an error when the memory cannot be had.
Result<std::vector<uint8_t>> alloc_pixels(uint64_t size);

// A buffer for a decoder that writes every byte of it. A large one is left uncleared, so its
// memory is only taken as the decoder writes: data that ends early costs what it filled, not
// the size its header declared. `take` gives the bytes as the vector an image keeps.
class DecodeBuffer {
public:
    static Result<DecodeBuffer> make(uint64_t size);
    uint8_t* data() { return raw_ ? raw_.get() : vec_.data(); }
    std::size_t size() const { return size_; }
    Result<std::vector<uint8_t>> take();

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::vector<uint8_t> vec_;
    std::unique_ptr<uint8_t[], Free> raw_;
    std::size_t size_ = 0;
};

}  // namespace qm::image::detail
