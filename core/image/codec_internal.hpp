// Internals shared by the codec files: one reader and writer per format. Library headers stay in
// the codec .cpp files.
#pragma once

#include <cstdint>
#include <memory>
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
