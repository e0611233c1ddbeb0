// Image decoding of every format the content may be (PNG, JPEG, GIF, WebP): an error or an image
// whose buffer matches its size.
#include "core/image/codec.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    auto img = image::decode(std::span<const uint8_t>(data, size));
    if (img) {
        fuzz::check(img->width() > 0 && img->height() > 0, "decoded image has pixels");
        fuzz::check(img->data().size() == std::size_t(img->width()) * img->height() * 4, "buffer matches size");
    }
    return 0;
}
