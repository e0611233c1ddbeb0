// The format-independent part of the codecs: recognising the content, the checks before
// encoding, reading files, and turning allocation failures into errors.
#include "core/image/codec.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/atomic/write_atomic.hpp"
#include "core/image/codec_internal.hpp"

namespace qm::image {

namespace {

enum class Sniffed { Png, Jpeg, Gif, Webp, Unknown };

// Goes by the leading bytes alone, so a file's name or extension plays no part. The length test in
// `starts` comes before the memcmp, so short or empty input ends as Unknown without a read past
// its end.
Sniffed sniff(std::span<const uint8_t> b) {
    auto starts = [&](std::string_view s, std::size_t at = 0) {
        return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return Sniffed::Png;
    if (starts("\xff\xd8\xff")) return Sniffed::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Sniffed::Gif;
    // RIFF is a container for other formats too. Bytes 4 to 7 hold its length and are skipped; the
    // tag at 8 is what makes it WebP.
    if (starts("RIFF") && starts("WEBP", 8)) return Sniffed::Webp;
    return Sniffed::Unknown;
}

Result<Rgba> decode_any(std::span<const uint8_t> bytes) {
    try {
        switch (sniff(bytes)) {
            case Sniffed::Png: return detail::decode_png(bytes);
            case Sniffed::Jpeg: return detail::decode_jpeg(bytes);
            case Sniffed::Gif: return detail::decode_gif(bytes);
            case Sniffed::Webp: return detail::decode_webp(bytes);
            case Sniffed::Unknown: break;
        }
        // Empty input also sniffs as Unknown, and is told apart here to get its own message.
        if (bytes.empty()) return Error("the content is empty");
        return Error("the image format could not be determined or is not supported");
    } catch (const std::bad_alloc&) {
        return Error("out of memory while decoding");
    } catch (const std::length_error&) {
        // A vector asked for more than max_size() elements throws this rather than bad_alloc, so
        // both have to be caught to turn an oversized request into an Error.
        return Error("out of memory while decoding");
    }
}

}  // namespace

Status check_decode_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    // width and height are at most 32 bits each, so the pixel count fits in 64 bits; the byte
    // count is compared by division so that it cannot wrap either.
    const uint64_t pixels = width * height;
    // The rounded-down division gives the same answer as comparing the product: with a limit of 10
    // bytes and 4 per pixel, 2 pixels pass and 3 do not. A bytes_per_pixel of 0 skips this test
    // and the division by zero.
    if (bytes_per_pixel != 0 && pixels > kMaxDecodedBytes / bytes_per_pixel)
        return Error(fmt::format("the image of {} x {} pixels needs more than {} bytes", width, height,
                                 kMaxDecodedBytes));
    if (pixels > kMaxDecodePixels)
        return Error(fmt::format("the image of {} x {} pixels exceeds the limit of {} pixels", width,
                                 height, kMaxDecodePixels));
    return ok();
}

// Compares the bytes the header's dimensions call for with the most the compressed data present
// could expand to, without inflating anything. It refuses only what cannot fit; ok does not mean
// that the PNG is valid.
Status check_png_data_fills(std::span<const uint8_t> png) {
    auto be32 = [&](std::size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk (length 4, type 4, data 13, CRC
    // 4), which makes the fixed offsets up to 25 readable. Anything else passes unjudged.
    if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return ok();
    const uint64_t width = be32(16), height = be32(20);
    const uint64_t depth = png[24];
    uint64_t channels = 4;
    switch (png[25]) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        // A palette image stores one index per pixel, whatever the colours it expands to.
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        default: break;
    }
    // The rows without their filter bytes, the least any interlacing can make of them.
    const unsigned __int128 rows = (unsigned __int128)height * ((width * channels * depth + 7) / 8);
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2. Height times
    // row bytes can pass 64 bits with header values near their maximum, hence the 128-bit sums.
    unsigned __int128 data = 0;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const uint64_t len = be32(pos);
        // Image data may be split over several IDAT chunks, so they add up. A chunk's stated
        // length is capped at the bytes left in the file, so a truncated chunk cannot claim data
        // that is not there.
        if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0) data += std::min<uint64_t>(len, png.size() - pos - 8);
        if (std::memcmp(png.data() + pos + 4, "IEND", 4) == 0) break;
        // A step is the data plus 12 bytes of length, type and CRC. Capping it at the file size
        // still ends the loop when a length runs past the end.
        pos += std::size_t(std::min<uint64_t>(len + 12, png.size()));
    }
    constexpr unsigned kMaxDeflateRatio = 1032;
    // Deflate yields at most 258 bytes from 2 bits, a ratio of 1032; the 1024 is slack for tiny
    // images. With 100 bytes of data, up to 104,224 bytes of rows pass.
    if (data * kMaxDeflateRatio + 1024 < rows)
        return Error(fmt::format("the PNG image data of {} bytes cannot hold {} x {} pixels", uint64_t(data), width,
                                 height));
    return ok();
}

Result<Rgba> decode(std::span<const uint8_t> bytes) {
    return decode_any(bytes).context("image decode failed");
}

namespace {
Result<std::vector<uint8_t>> encode_as(const Rgba& image, ImageFormat format, uint8_t quality, PngSamples samples) {
    if (image.width() == 0 || image.height() == 0) return Error("cannot encode an empty image");
    if (image.data().size() != uint64_t(image.width()) * image.height() * 4)
        return Error("image buffer size does not match its dimensions");
    std::vector<uint8_t> out;
    try {
        // Only a starting guess; the vector can still grow. It sits inside the try because the
        // reservation itself may throw.
        out.reserve(image.data().size() / 3);
        Status st;
        switch (format) {
            case ImageFormat::Png: st = detail::encode_png(image, out, samples); break;
            // Quality matters to JPEG alone and is brought into 1 to 100: 0 becomes 1, 255 becomes
            // 100.
            case ImageFormat::Jpeg: st = detail::encode_jpeg(image, quality == 0 ? 1 : std::min<int>(quality, 100), out); break;
            case ImageFormat::Webp: st = detail::encode_webp(image, out); break;
        }
        if (!st) return std::move(st).error();
    } catch (const std::bad_alloc&) {
        const char* what = format == ImageFormat::Png    ? "PNG encode failed"
                           : format == ImageFormat::Jpeg ? "JPEG encode failed"
                                                         : "WebP encode failed";
        return Error("out of memory while encoding").context(what);
    }
    return out;
}
}  // namespace

Result<std::vector<uint8_t>> encode(const Rgba& image, ImageFormat format, uint8_t quality) {
    return encode_as(image, format, quality, PngSamples::Fitting);
}

Result<std::vector<uint8_t>> encode_png(const Rgba& image, PngSamples samples) {
    return encode_as(image, ImageFormat::Png, 0, samples);
}

Result<std::vector<uint8_t>> encode_png_bgrx(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride) {
    if (width == 0 || height == 0) return Error("cannot encode an empty image");
    // The stride may exceed the row's pixels, as with padded rows. The pointer comes without a
    // length, so the caller must vouch for `height` rows of this stride.
    if (stride < std::size_t(width) * 4) return Error("image buffer size does not match its dimensions");
    std::vector<uint8_t> out;
    try {
        out.reserve(std::size_t(width) * height);
        QM_TRY(detail::encode_png_bgrx(width, height, bgrx, stride, out));
    } catch (const std::bad_alloc&) {
        return Error("out of memory while encoding").context("PNG encode failed");
    }
    return out;
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    auto read_error = [&](int err) { return Error::from_errno(err).context(fmt::format("reading {}", path.string())); };
    if (!f) return read_error(errno);
    try {
        // Read straight into the vector, sized from the file's length when it is known.
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        std::size_t have = 0;
        // The spare byte lets a file of known size finish without growing: 100 bytes go into a
        // buffer of 101, and the next fread returns 0. A reported size of 0 is not trusted, since
        // some special files report it yet have content.
        bytes.resize(!ec && size > 0 ? std::size_t(size) + 1 : std::size_t(1) << 16);
        std::size_t n;
        while ((n = std::fread(bytes.data() + have, 1, bytes.size() - have, f)) > 0) {
            have += n;
            // The buffer must never be full at the next fread: a request for 0 bytes returns 0 and
            // would pass for the end of the file.
            if (have == bytes.size()) bytes.resize(bytes.size() * 2);
        }
        bytes.resize(have);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return read_error(ENOMEM);
    }
    const bool failed = std::ferror(f);
    // Saved before fclose, which may overwrite errno.
    const int err = errno;
    std::fclose(f);
    if (failed) return read_error(err ? err : EIO);
    return bytes;
}

Result<Rgba> load_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = QM_TRY(read_file(path));
    return decode(bytes).context(fmt::format("decoding {}", path.string()));
}

Status save_file(const Rgba& image, const std::filesystem::path& path, ImageFormat format, uint8_t quality) {
    // Encoding finishes before the path is touched, so a failed encode leaves an existing file as
    // it was.
    const auto bytes = QM_TRY(encode(image, format, quality));
    return write_atomic(path, bytes);
}

namespace detail {

// Above this size a decode buffer is left uncleared: clearing it would take the memory (and the
// time) of the whole image before a byte of its data is read.
constexpr uint64_t kClearedBufferLimit = uint64_t(16) << 20;

// The raw block comes from malloc, so it has to go back through free, not delete[].
void DecodeBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

// Fills either `vec_` (zeroed, up to and including the limit) or `raw_` (uninitialised, above it);
// `take` tells them apart by whether `raw_` is set. Bytes of a raw block must be written before
// they are read.
Result<DecodeBuffer> DecodeBuffer::make(uint64_t size) {
    DecodeBuffer b;
    if (size > SIZE_MAX) return Error("out of memory for the pixel buffer");
    b.size_ = std::size_t(size);
    if (size <= kClearedBufferLimit) {
        b.vec_ = QM_TRY(alloc_pixels(size));
        return b;
    }
    b.raw_.reset(static_cast<uint8_t*>(std::malloc(b.size_)));
    if (!b.raw_) return Error(fmt::format("out of memory for a pixel buffer of {} bytes", size));
    return b;
}

// The small case moves the vector out; the large one copies, so both blocks exist for a moment. If
// that copy fails, the raw block stays owned here. Call it once: the pixels are gone afterwards.
Result<std::vector<uint8_t>> DecodeBuffer::take() {
    if (!raw_) return std::move(vec_);
    std::vector<uint8_t> out;
    try {
        out.assign(raw_.get(), raw_.get() + size_);
    } catch (const std::bad_alloc&) {
        return Error(fmt::format("out of memory for a pixel buffer of {} bytes", size_));
    }
    raw_.reset();
    return out;
}

namespace {

std::mutex g_large_picture;

// Serves rows from a finished picture and keeps the turn it was given until it is destroyed. A
// std::mutex must be unlocked by the thread that locked it, so destroy the object on that thread.
class WholeRows final : public BufferRows {
public:
    WholeRows(uint32_t w, uint32_t h, std::vector<uint8_t> rgba, std::unique_lock<std::mutex> turn)
        : rgba_(std::move(rgba)), turn_(std::move(turn)) {
        width_ = w;
        height_ = h;
        // Taken from the member, since the parameter has been moved from by now. `rgba_` must not
        // be resized later, or this pointer would dangle.
        pixels_ = rgba_.data();
    }

private:
    std::vector<uint8_t> rgba_;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace

// There is no check against the height, so callers may ask for at most `height_` rows; `out` needs
// width * 4 bytes.
Status BufferRows::next(uint8_t* out) {
    const std::size_t n = std::size_t(width_) * 4;
    std::memcpy(out, pixels_ + std::size_t(y_++) * n, n);
    return ok();
}

// Blocks until the current holder lets go. The mutex is not recursive, so a thread that already
// holds the turn must not ask again.
std::unique_lock<std::mutex> large_picture_turn() { return std::unique_lock<std::mutex>(g_large_picture); }

std::unique_ptr<RowDecoder> whole_rows(uint32_t width, uint32_t height, std::vector<uint8_t> rgba,
                                       std::unique_lock<std::mutex> turn) {
    return std::make_unique<WholeRows>(width, height, std::move(rgba), std::move(turn));
}

Result<Rgba> collect_rows(RowDecoder& rows) {
    const std::size_t row = std::size_t(rows.width()) * 4;
    std::vector<uint8_t> out;
    // Reserving once keeps the rows from being moved as `out` grows, while each resize clears just
    // the row about to be filled. An error in any row drops those already collected.
    out.reserve(row * rows.height());
    for (uint32_t y = 0; y < rows.height(); ++y) {
        const std::size_t at = out.size();
        out.resize(at + row);
        QM_TRY(rows.next(out.data() + at));
    }
    return Rgba::from_raw(rows.width(), rows.height(), std::move(out));
}

Result<std::vector<uint8_t>> alloc_pixels(uint64_t size) {
    if (size > SIZE_MAX) return Error("out of memory for the pixel buffer");
    try {
        return std::vector<uint8_t>(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return Error(fmt::format("out of memory for a pixel buffer of {} bytes", size));
    }
}

}  // namespace detail

}  // namespace qm::image
