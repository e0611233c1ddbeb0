// The program's reader over zxing-cpp, built from third_party/: one multi-symbol search for every
// format the library knows, light-on-dark codes included, which returns every code of the image.
// Its headers go by their own names, as in its source tree: <ZXing/...> would find an older
// packaged version where one is installed.
#include "ReadBarcode.h"

#include <algorithm>

#include "core/codes/codes.hpp"

namespace qm::codes {
namespace {

ReaderFormat format_of(ZXing::BarcodeFormat f) {
    using F = ZXing::BarcodeFormat;
    switch (f) {
        case F::Aztec: return ReaderFormat::Aztec;
        case F::Codabar: return ReaderFormat::Codabar;
        case F::Code39: return ReaderFormat::Code39;
        case F::Code93: return ReaderFormat::Code93;
        case F::Code128: return ReaderFormat::Code128;
        case F::DataMatrix: return ReaderFormat::DataMatrix;
        case F::EAN8: return ReaderFormat::Ean8;
        case F::EAN13: return ReaderFormat::Ean13;
        case F::ITF: return ReaderFormat::Itf;
        case F::PDF417: return ReaderFormat::Pdf417;
        case F::QRCode: return ReaderFormat::QrCode;
        case F::MicroQRCode: return ReaderFormat::MicroQrCode;
        case F::RMQRCode: return ReaderFormat::RMqrCode;
        case F::DataBar: return ReaderFormat::DataBar;
        case F::DataBarExpanded: return ReaderFormat::DataBarExpanded;
        case F::UPCA: return ReaderFormat::UpcA;
        case F::UPCE: return ReaderFormat::UpcE;
        default: return ReaderFormat::Other;
    }
}

}  // namespace

Result<std::vector<ReaderResult>> read_codes(const GreyImage& grey, uint32_t scale) {
    if (grey.width == 0 || grey.height == 0) return Error("empty image");
    if (grey.width > uint32_t(INT32_MAX) || grey.height > uint32_t(INT32_MAX)) return Error("image too large");
    std::vector<ReaderResult> out;
    try {
        const ZXing::ImageView view(grey.pixels.data(), int(grey.width), int(grey.height), ZXing::ImageFormat::Lum);
        ZXing::ReaderOptions options;
        options.setFormats(ZXing::BarcodeFormat::Any).setTryHarder(true).setTryInvert(true);
        options.setMinLineCount(uint8_t(std::clamp<uint32_t>(options.minLineCount() * scale, 1, 255)));
        for (const ZXing::Barcode& b : ZXing::ReadBarcodes(view, options)) {
            if (!b.isValid()) continue;
            // The library puts a GS1 DataBar together from a left and a right half found anywhere
            // in the image, on any rows, checked by a sum modulo 79 only: on a textured surface
            // two stray halves pass now and then. Each half of a real symbol is seen on many
            // lines; twice the line count of other linear codes is asked of it.
            if (b.format() == ZXing::BarcodeFormat::DataBar && b.lineCount() < 2 * options.minLineCount()) continue;
            ReaderResult r{b.text(), format_of(b.format()), {}};
            for (const auto& p : b.position()) r.points.push_back({float(p.x), float(p.y)});
            out.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        return Error(std::string("reader failed: ") + e.what());
    }
    if (out.empty()) return Error("no code found");
    return out;
}

}  // namespace qm::codes
