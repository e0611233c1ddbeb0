// The program's reader over zxing-cpp, built from third_party/: one multi-symbol search for every
// format the library knows, and a second over the negated image for the formats whose readers the
// library's own light-on-dark search leaves out, so that every code of the image is returned in
// either look. Its headers go by their own names, as in its source tree: <ZXing/...> would find
// an older packaged version where one is installed.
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

// The library's light-on-dark search inverts the binarised image, which only its matrix-code
// readers of QR, Data Matrix and Aztec take: the linear readers work on runs of the grey rows
// and the PDF417 and MaxiCode readers are skipped on an inverted image. These formats are read
// once more from the negated grey image.
constexpr auto not_inverted_by_library =
    ZXing::BarcodeFormat::LinearCodes | ZXing::BarcodeFormat::PDF417 | ZXing::BarcodeFormat::MaxiCode;

void append(std::vector<ReaderResult>& out, const ZXing::Barcodes& found) {
    for (const ZXing::Barcode& b : found) {
        if (!b.isValid()) continue;
        ReaderResult r{b.text(), format_of(b.format()), {}};
        for (const auto& p : b.position()) r.points.push_back({float(p.x), float(p.y)});
        out.push_back(std::move(r));
    }
}

}  // namespace

Result<std::vector<ReaderResult>> read_codes(const GreyImage& grey, uint32_t scale) {
    if (grey.width == 0 || grey.height == 0) return Error("empty image");
    if (grey.width > uint32_t(INT32_MAX) || grey.height > uint32_t(INT32_MAX)) return Error("image too large");
    std::vector<ReaderResult> out;
    try {
        const int w = int(grey.width), h = int(grey.height);
        ZXing::ReaderOptions options;
        options.setFormats(ZXing::BarcodeFormat::Any).setTryHarder(true).setTryInvert(true);
        // At scale 2 every image row is two identical grey rows, so a linear code is asked to be
        // seen on as many image rows as at scale 1: twice the library's line count. With the
        // library's count alone, the stripes of a carpet read as an ITF code on one image row.
        options.setMinLineCount(uint8_t(std::clamp<uint32_t>(options.minLineCount() * scale, 1, 255)));
        append(out, ZXing::ReadBarcodes(ZXing::ImageView(grey.pixels.data(), w, h, ZXing::ImageFormat::Lum), options));

        std::vector<uint8_t> negated(grey.pixels.size());
        for (std::size_t i = 0; i < negated.size(); ++i) negated[i] = uint8_t(255 - grey.pixels[i]);
        options.setFormats(not_inverted_by_library).setTryInvert(false);
        append(out, ZXing::ReadBarcodes(ZXing::ImageView(negated.data(), w, h, ZXing::ImageFormat::Lum), options));
    } catch (const std::exception& e) {
        return Error(std::string("reader failed: ") + e.what());
    }
    if (out.empty()) return Error("no code found");
    return out;
}

}  // namespace qm::codes
