// Reading an image file row by row, for work that reduces a picture as it comes (thumbnails, the
// working image of text recognition) and so never needs it whole in memory: a picture of the
// decoders' largest size holds a gigabyte. The pixels, limits and errors are those of
// image::decode. Where a format does not give its rows one after another, the reader holds what
// it must (one band of a large WebP file, which the library decodes whole and is therefore made
// to decode band by band; half of an interlaced PNG; the coefficients of a progressive JPEG), and
// only one such large picture is held in the process at a time: a second reader waits for the
// first to end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"

namespace qm::image {

namespace detail {
class RowDecoder;
}

class RowReader {
public:
    // Recognises the content and reads its header. Errors: "image decode failed" with the
    // reader's cause, as image::decode gives them.
    static Result<RowReader> open(std::vector<uint8_t> bytes);
    ~RowReader();
    RowReader(RowReader&&) noexcept;
    RowReader& operator=(RowReader&&) noexcept;

    uint32_t width() const;
    uint32_t height() const;
    // The next row, top-down (width x 4 bytes of straight RGBA), valid until the next call. At
    // most height rows; a file whose data ends early fails at the row it cannot give.
    Result<std::span<const uint8_t>> next_row();

private:
    RowReader() = default;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<detail::RowDecoder> rows_;
    std::vector<uint8_t> row_;
};

// image::decode followed by Rgba::downscale_to_fit, without the whole picture in memory.
Result<Rgba> decode_fit(std::vector<uint8_t> bytes, uint32_t max_width, uint32_t max_height);

}  // namespace qm::image
