// Barcode and QR code scanning of any picture: the first two bytes give the size (up to 256 x
// 256), the rest the grey levels, repeated to fill the image.
#include "core/codes/codes.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    if (size < 3) return 0;
    const uint32_t w = 1 + uint32_t(data[0]), h = 1 + uint32_t(data[1]);
    Rgba img = Rgba::new_(w, h);
    const std::size_t n = size - 2;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const uint8_t v = data[2 + i % n];
        uint8_t* p = img.data().data() + i * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    }
    for (const auto& code : codes::scan_codes(img)) (void)code;
    return 0;
}
