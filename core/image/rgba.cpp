// Rgba construction, pixel access and cropping.
#include "core/image/rgba.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qm {

namespace {
// Builds, indexes and crops images, holding the byte count at width * height * 4. A wrong length
// or pixel index prints to stderr and aborts, while a crop that misses the image is an ordinary
// empty result. crop takes its bounds from clip_rect and passes the gathered rows through
// from_raw, which checks their length.
[[noreturn]] void pixel_index_fault(uint64_t index, std::size_t size) {
    std::fprintf(stderr, "Rgba pixel index out of range: byte %llu of %zu\n",
                 static_cast<unsigned long long>(index), size);
    std::abort();
}
}  // namespace

Rgba Rgba::new_(uint32_t width, uint32_t height) {
    Rgba img;
    img.width_ = width;
    img.height_ = height;
    img.data_.assign(uint64_t(width) * height * 4, 0);
    return img;
}

Rgba Rgba::from_raw(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
    // Widened before multiplying: in 32 bits, 65536 x 65536 would come to 0.
    const uint64_t want = uint64_t(width) * height * 4;
    if (bytes.size() != want) {
        const std::size_t got = bytes.size();
        // Swapping with a temporary releases the buffer before the message is printed; the size is
        // read first because it is 0 afterwards.
        std::vector<uint8_t>().swap(bytes);
        std::fprintf(stderr, "Rgba::from_raw size mismatch: %zu bytes for %llu\n", got,
                     static_cast<unsigned long long>(want));
        std::abort();
    }
    Rgba img;
    img.width_ = width;
    img.height_ = height;
    img.data_ = std::move(bytes);
    return img;
}

Rgba::Pixel Rgba::pixel(uint32_t x, uint32_t y) const {
    const uint64_t i = (uint64_t(y) * width_ + x) * 4;
    // The bound is the end of the whole buffer: in a 2 x 2 image (0, 2) starts at byte 16 and
    // stops the process.
    if (i + 4 > data_.size()) pixel_index_fault(i, data_.size());
    return {data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
}

void Rgba::set_pixel(uint32_t x, uint32_t y, Pixel rgba) {
    const uint64_t i = (uint64_t(y) * width_ + x) * 4;
    if (i + 4 > data_.size()) pixel_index_fault(i, data_.size());
    std::memcpy(&data_[i], rgba.data(), 4);
}

bool Rgba::is_opaque() const {
    const uint8_t* p = data_.data();
    const std::size_t n = data_.size();
    for (std::size_t i = 3; i < n; i += 4)
        if (p[i] != 255) return false;
    return true;
}

std::optional<ClippedRect> clip_rect(PxRect rect, uint32_t width, uint32_t height) {
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t top = std::max<int64_t>(rect.y, 0);
    // The far edges come from the unclamped start, so x = -5 with w = 8 leaves columns 0 to 2.
    const int64_t right = std::min<int64_t>(rect.right(), width);
    const int64_t bottom = std::min<int64_t>(rect.bottom(), height);
    // Zero and negative sizes end here too, so a returned rectangle has at least one column and
    // one row.
    if (right <= left || bottom <= top) return std::nullopt;
    return ClippedRect{uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
}

Rgba Rgba::crop(PxRect rect) const {
    const auto c = clip_rect(rect, width_, height_);
    if (!c) return Rgba();
    // Rows are appended as they are copied, so the result is written once (no zero fill first).
    const std::size_t row_bytes = std::size_t(c->cols()) * 4;
    std::vector<uint8_t> bytes;
    bytes.reserve(row_bytes * c->rows());
    for (uint32_t i = 0; i < c->rows(); ++i) {
        const uint8_t* src = row(c->top + i) + std::size_t(c->left) * 4;
        bytes.insert(bytes.end(), src, src + row_bytes);
    }
    return from_raw(c->cols(), c->rows(), std::move(bytes));
}

}  // namespace qm
