// The program's reader over zxing-cpp, built from third_party/: one multi-symbol search for every
// format the library knows, and a second over the negated image for the formats whose readers the
// library's own light-on-dark search leaves out, so that every code of the image is returned in
// either look. Its headers go by their own names, as in its source tree: <ZXing/...> would find
// an older packaged version where one is installed.
#include "ReadBarcode.h"

#include <algorithm>
#include <cstdint>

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

// The box of a result's points, at least one pixel each way.
struct Box {
    int x0, y0, x1, y1;
    int64_t area() const { return int64_t(x1 - x0) * (y1 - y0); }
};

Box box_of(const ZXing::Position& position) {
    Box b{position[0].x, position[0].y, position[0].x, position[0].y};
    for (const auto& p : position) {
        b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
    }
    b.x1 = std::max(b.x1, b.x0 + 1), b.y1 = std::max(b.y1, b.y0 + 1);
    return b;
}

// True when the boxes share more than half of the smaller one.
bool mostly_overlap(const Box& a, const Box& b) {
    const int64_t w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    return w > 0 && h > 0 && 2 * w * h > std::min(a.area(), b.area());
}

// True when the band of pixels around the box is lighter on the whole than the box: the page a
// dark code lies on. Bars darker than their page make a dark code whatever the page's own shade
// (a mid-grey page holds dark and light codes alike); a box with no band around it inside the
// picture counts as dark.
bool lies_on_lighter(const GreyImage& grey, const Box& box) {
    const int margin = std::max(2, std::min(box.x1 - box.x0, box.y1 - box.y0) / 8);
    const int x0 = std::max(0, box.x0 - margin), x1 = std::min(int(grey.width), box.x1 + margin);
    const int y0 = std::max(0, box.y0 - margin), y1 = std::min(int(grey.height), box.y1 + margin);
    uint64_t around = 0, n_around = 0, inside = 0, n_inside = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t v = grey.pixels[std::size_t(y) * grey.width + std::size_t(x)];
            if (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) {
                inside += v;
                ++n_inside;
            } else {
                around += v;
                ++n_around;
            }
        }
    // around / n_around >= inside / n_inside, without dividing.
    return n_around == 0 || n_inside == 0 || around * n_inside >= inside * n_around;
}

struct Found {
    ZXing::Barcode barcode;
    Box box;
};

std::vector<Found> valid(ZXing::Barcodes&& found) {
    std::vector<Found> out;
    for (ZXing::Barcode& b : found)
        if (b.isValid()) {
            const Box box = box_of(b.position());
            out.push_back({std::move(b), box});
        }
    return out;
}

void append(std::vector<ReaderResult>& out, const std::vector<Found>& found) {
    for (const Found& f : found) {
        ReaderResult r{f.barcode.text(), format_of(f.barcode.format()), {}};
        for (const auto& p : f.barcode.position()) r.points.push_back({float(p.x), float(p.y)});
        out.push_back(std::move(r));
    }
}

// A code read from the image and one read from the negated image in the same place are one symbol read in its
// look and with its bars and spaces swapped (codes the library reads in both looks itself are not read again), which now and then passes the symbology's checksum as another text.
// The page around it tells its look: on a page lighter than the code, the code is dark and its reading from the
// image stands; on a darker one, the reading from the negated image does.
void keep_one_look(const GreyImage& grey, std::vector<Found>& direct, std::vector<Found>& negated) {
    std::vector<bool> drop_direct(direct.size()), drop_negated(negated.size());
    for (std::size_t i = 0; i < direct.size(); ++i)
        for (std::size_t j = 0; j < negated.size(); ++j)
            if (not_inverted_by_library.testFlag(direct[i].barcode.format()) &&
                mostly_overlap(direct[i].box, negated[j].box))
                (lies_on_lighter(grey, direct[i].box) ? drop_negated[j] : drop_direct[i]) = true;
    const auto remove = [](std::vector<Found>& v, const std::vector<bool>& drop) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!drop[i]) {
                if (k != i) v[k] = std::move(v[i]);
                ++k;
            }
        v.resize(k);
    };
    remove(direct, drop_direct);
    remove(negated, drop_negated);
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
        std::vector<Found> direct =
            valid(ZXing::ReadBarcodes(ZXing::ImageView(grey.pixels.data(), w, h, ZXing::ImageFormat::Lum), options));

        std::vector<uint8_t> negated_pixels(grey.pixels.size());
        for (std::size_t i = 0; i < negated_pixels.size(); ++i) negated_pixels[i] = uint8_t(255 - grey.pixels[i]);
        options.setFormats(not_inverted_by_library).setTryInvert(false);
        std::vector<Found> negated =
            valid(ZXing::ReadBarcodes(ZXing::ImageView(negated_pixels.data(), w, h, ZXing::ImageFormat::Lum), options));

        keep_one_look(grey, direct, negated);
        append(out, direct);
        append(out, negated);
    } catch (const std::exception& e) {
        return Error(std::string("reader failed: ") + e.what());
    }
    if (out.empty()) return Error("no code found");
    return out;
}

}  // namespace qm::codes
