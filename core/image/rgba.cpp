// Rgba construction.
#include "core/image/rgba.hpp"

#include <cstdio>
#include <cstdlib>

namespace qm {

Rgba Rgba::new_(uint32_t width, uint32_t height) {
    Rgba img;
    img.width_ = width;
    img.height_ = height;
    img.data_.assign(uint64_t(width) * height * 4, 0);
    return img;
}

Rgba Rgba::from_raw(uint32_t width, uint32_t height, std::vector<uint8_t> bytes) {
    const uint64_t want = uint64_t(width) * height * 4;
    if (bytes.size() != want) {
        std::fprintf(stderr, "Rgba::from_raw size mismatch: %zu bytes for %llu\n", bytes.size(),
                     static_cast<unsigned long long>(want));
        std::abort();
    }
    Rgba img;
    img.width_ = width;
    img.height_ = height;
    img.data_ = std::move(bytes);
    return img;
}

}  // namespace qm
