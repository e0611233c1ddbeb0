// The program's reader over zxing-cpp 1.4. That version has no option for light-on-dark codes,
// so the front end reads the inverted grey image as a second pass and appends what it finds.
//
// The packaged library aborts the whole process on some photos (a failed assertion where it
// compares two linear results), and a scan must never take the program down. Matrix codes are
// safe in its multi-symbol search; linear codes go through the single-symbol search, which
// never compares results that way, so a pass finds at most one linear code. Its GS1 DataBar
// readers abort even there and are not asked for.
#include <ZXing/ReadBarcode.h>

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
        case F::DataBar: return ReaderFormat::DataBar;
        case F::DataBarExpanded: return ReaderFormat::DataBarExpanded;
        case F::UPCA: return ReaderFormat::UpcA;
        case F::UPCE: return ReaderFormat::UpcE;
        default: return ReaderFormat::Other;
    }
}

void read_into(const GreyImage& grey, uint32_t scale, std::vector<ReaderResult>& out) {
    const ZXing::ImageView view(grey.pixels.data(), int(grey.width), int(grey.height), ZXing::ImageFormat::Lum);
    using F = ZXing::BarcodeFormat;
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setMinLineCount(uint8_t(std::clamp<uint32_t>(hints.minLineCount() * scale, 1, 255)));
    auto take = [&](const ZXing::Result& r) {
        if (!r.isValid()) return;
        ReaderResult rr{r.text(), format_of(r.format()), {}};
        for (const auto& p : r.position()) rr.points.push_back({float(p.x), float(p.y)});
        out.push_back(std::move(rr));
    };
    hints.setFormats(F::Aztec | F::DataMatrix | F::MaxiCode | F::PDF417 | F::QRCode | F::MicroQRCode);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) take(r);
    hints.setFormats(F::Codabar | F::Code39 | F::Code93 | F::Code128 | F::EAN8 | F::EAN13 | F::ITF | F::UPCA | F::UPCE);
    take(ZXing::ReadBarcode(view, hints));
}

}  // namespace

Result<std::vector<ReaderResult>> read_codes(const GreyImage& grey, uint32_t scale) {
    if (grey.width == 0 || grey.height == 0) return Error("empty image");
    if (grey.width > uint32_t(INT32_MAX) || grey.height > uint32_t(INT32_MAX)) return Error("image too large");
    std::vector<ReaderResult> out;
    try {
        read_into(grey, scale, out);
        GreyImage inverted = grey;
        for (uint8_t& v : inverted.pixels) v = uint8_t(255 - v);
        read_into(inverted, scale, out);
    } catch (const std::exception& e) {
        return Error(std::string("reader failed: ") + e.what());
    }
    if (out.empty()) return Error("no code found");
    return out;
}

}  // namespace qm::codes
