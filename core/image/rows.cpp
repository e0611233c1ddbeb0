// Row-by-row reading of image files and the downscale made from it.
#include "core/image/rows.hpp"

#include <cstring>
#include <new>

#include "core/image/codec_internal.hpp"
#include "core/image/fit.hpp"

namespace qm::image {

namespace {

// Picks a decoder by the file's leading bytes and reads the image through it one RGBA row at a
// time. decode_fit opens a RowReader, pushes its rows top to bottom into a FitScaler and returns
// the finished image. Decoder errors and allocation failures caught here come back as error
// results.
Result<std::unique_ptr<detail::RowDecoder>> open_rows(std::span<const uint8_t> b) {
    auto starts = [&](std::string_view s, std::size_t at = 0) {
        // The length is compared first, so content shorter than a signature is no match instead of
        // a read past its end.
        return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
    };
    try {
        if (starts("\x89PNG\r\n\x1a\n")) return detail::png_rows(b);
        if (starts("\xff\xd8\xff")) return detail::jpeg_rows(b);
        if (starts("GIF87a") || starts("GIF89a")) return detail::gif_rows(b);
        // RIFF also wraps other kinds of file, so the form type at byte 8 must match as well.
        if (starts("RIFF") && starts("WEBP", 8)) return detail::webp_rows(b);
    } catch (const std::bad_alloc&) {
        return Error("out of memory while decoding");
    }
    if (b.empty()) return Error("the content is empty");
    return Error("the image format could not be determined or is not supported");
}

}  // namespace

Result<RowReader> RowReader::open(std::vector<uint8_t> bytes) {
    RowReader r;
    // The bytes move into the reader before the decoder is opened on them, so a view it keeps
    // points at storage the reader owns.
    r.bytes_ = std::move(bytes);
    r.rows_ = QM_TRY_CTX(open_rows(r.bytes_), "image decode failed");
    try {
        r.row_.resize(std::size_t(r.rows_->width()) * 4);
    } catch (const std::bad_alloc&) {
        return Error("out of memory while decoding").context("image decode failed");
    }
    return r;
}

RowReader::~RowReader() = default;
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;

uint32_t RowReader::width() const { return rows_->width(); }
uint32_t RowReader::height() const { return rows_->height(); }

Result<std::span<const uint8_t>> RowReader::next_row() {
    // Each call passes the same buffer, so a returned span is good only until the next call.
    QM_TRY_CTX(rows_->next(row_.data()), "image decode failed");
    return std::span<const uint8_t>(row_);
}

Result<Rgba> decode_fit(std::vector<uint8_t> bytes, uint32_t max_width, uint32_t max_height) {
    RowReader reader = QM_TRY(RowReader::open(std::move(bytes)));
    try {
        FitScaler scaler(reader.width(), reader.height(), max_width, max_height);
        // push finishes with a row before the next is read; a failed row returns its error and
        // drops the partial result.
        for (uint32_t y = 0; y < reader.height(); ++y) scaler.push(QM_TRY(reader.next_row()).data());
        return scaler.finish();
    } catch (const std::bad_alloc&) {
        return Error("out of memory while decoding").context("image decode failed");
    }
}

}  // namespace qm::image
