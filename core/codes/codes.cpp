/*
 * Turns an image into a sorted list of the codes a pluggable reader finds in it. Each pass
 * flattens the image to grey, optionally enlarged, hands it to the reader and converts the results
 * back to image pixels, dropping empty texts and repeats. scan_codes runs a pass at scale 1, adds
 * one at scale 2 only if the first gave nothing and the image is small enough, then sorts. The
 * same scale must go to the grey image, the reader and the box conversion, or the boxes come out
 * wrong.
 */
#include "core/codes/codes.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"
#include "core/base/num.hpp"
#include "core/naming/utf8.hpp"

namespace qm::codes {

std::string_view format_name(ReaderFormat f) {
    switch (f) {
        case ReaderFormat::Aztec: return "Aztec";
        case ReaderFormat::Codabar: return "Codabar";
        case ReaderFormat::Code39: return "Code 39";
        case ReaderFormat::Code93: return "Code 93";
        case ReaderFormat::Code128: return "Code 128";
        case ReaderFormat::DataMatrix: return "Data Matrix";
        case ReaderFormat::Ean8: return "EAN-8";
        case ReaderFormat::Ean13: return "EAN-13";
        case ReaderFormat::Itf: return "ITF";
        case ReaderFormat::Pdf417: return "PDF417";
        case ReaderFormat::QrCode: return "QR Code";
        case ReaderFormat::MicroQrCode: return "Micro QR Code";
        case ReaderFormat::RMqrCode: return "rMQR Code";
        case ReaderFormat::DataBar: return "GS1 DataBar";
        case ReaderFormat::DataBarExpanded: return "GS1 DataBar Expanded";
        case ReaderFormat::UpcA: return "UPC-A";
        case ReaderFormat::UpcE: return "UPC-E";
        case ReaderFormat::Other: break;
    }
    return "Barcode";
}

GreyImage grey_of(const Rgba& image, uint32_t scale) {
    GreyImage g{image.width() * scale, image.height() * scale, {}};
    g.pixels.resize(std::size_t(g.width) * g.height);
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* src = image.row(y);
        for (uint32_t x = 0; x < image.width(); ++x) {
            const uint32_t r = src[x * 4], gr = src[x * 4 + 1], b = src[x * 4 + 2], a = src[x * 4 + 3];
            const uint32_t luma = (299 * r + 587 * gr + 114 * b) / 1000;
            // The weights add up to 1000, so luma stays within 0 to 255. Blending over white makes
            // a fully transparent pixel 255 whatever its colour, so hidden colour values can't
            // look like bars.
            const auto l = uint8_t((luma * a + (255 - a) * 255) / 255);
            for (uint32_t dy = 0; dy < scale; ++dy) {
                uint8_t* dst = g.pixels.data() + (std::size_t(y) * scale + dy) * g.width + std::size_t(x) * scale;
                std::fill(dst, dst + scale, l);
            }
        }
    }
    return g;
}

std::optional<ScannedCode> next_scanned_code(const ReaderResult& result, TakenPairs& taken, uint32_t scale) {
    if (result.text.empty()) return std::nullopt;
    // The key holds the format as well, so one text in two symbologies gives two records. emplace
    // reports false for a pair already present.
    if (!taken.emplace(result.text, result.format).second) return std::nullopt;
    PxRect box;
    // Without points the record is still kept, with the box left at its default.
    if (!result.points.empty()) {
        const float s = static_cast<float>(scale);
        float min_x = result.points[0].x / s, max_x = min_x;
        float min_y = result.points[0].y / s, max_y = min_y;
        for (const PtF& p : result.points) {
            min_x = std::min(min_x, p.x / s), max_x = std::max(max_x, p.x / s);
            min_y = std::min(min_y, p.y / s), max_y = std::max(max_y, p.y / s);
        }
        box.x = saturating_cast<int32_t>(std::floor(min_x));
        box.y = saturating_cast<int32_t>(std::floor(min_y));
        // The size comes from the unrounded span, not from the rounded corner: x from 10.2 to 30.7
        // gives x 10 and w 21 (20.5 rounded up). Points all on one row would give height 0, hence
        // the minimum of 1.
        box.w = std::max(saturating_cast<int32_t>(std::ceil(max_x - min_x)), 1);
        box.h = std::max(saturating_cast<int32_t>(std::ceil(max_y - min_y)), 1);
    }
    return ScannedCode{result.text, format_name(result.format), box};
}

std::vector<ScannedCode> decode_pass(const Rgba& image, uint32_t scale, const Reader& reader) {
    auto results = reader(grey_of(image, scale), scale);
    // The reader also reports "nothing found" as an error, so this is logged at debug level only
    // and becomes an empty list, which lets scan_codes try the larger scale.
    if (!results.ok()) {
        log::debug("quillmark_core::codes", "codes: none found at {}x: {}", scale, results.error().to_string());
        return {};
    }
    // Repeats are tracked per pass; the first result of a pair wins and its box is the one kept.
    TakenPairs taken;
    std::vector<ScannedCode> out;
    for (const ReaderResult& r : results.value())
        if (auto code = next_scanned_code(r, taken, scale)) out.push_back(std::move(*code));
    return out;
}

std::vector<ScannedCode> scan_codes(const Rgba& image, const Reader& reader) {
    if (image.width() == 0 || image.height() == 0) return {};
    std::vector<ScannedCode> codes = decode_pass(image, 1, reader);
    // Codes too small for the reader at their own size get one more try at double size; the
    // pass has four times the pixels, so only smaller images get it.
    if (codes.empty() && std::max(image.width(), image.height()) <= 1200) codes = decode_pass(image, 2, reader);
    // Codes with the same top left corner keep the reader's order.
    std::stable_sort(codes.begin(), codes.end(), [](const ScannedCode& a, const ScannedCode& b) {
        return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
    });
    return codes;
}

bool is_url(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    // The first 8 bytes, or fewer when byte 8 falls inside a character.
    std::size_t n = std::min<std::size_t>(t.size(), 8);
    // A continuation byte at position 8 makes the prefix the whole text. The checks below look
    // only at its start, so the longer prefix gives the same answer.
    if (n < t.size() && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) n = t.size();
    std::string prefix(t.substr(0, n));
    for (char& c : prefix)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!prefix.starts_with("http://") && !prefix.starts_with("https://")) return false;
    // The loop has no step of its own: decode moves i past each character. Decoding whole
    // characters also catches white space outside ASCII, such as U+00A0 or U+3000; white space
    // around the address was already trimmed.
    for (std::size_t i = 0; i < t.size();) {
        char32_t c;
        utf8::decode(t, i, c);
        if (utf8::is_white_space(c)) return false;
    }
    return true;
}

}  // namespace qm::codes
