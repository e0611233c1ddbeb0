// The barcode and QR-code front end: the grey image handed to the reader, a second attempt at
// double size, turning the reader's results into `ScannedCode` records, removing repeats and
// sorting them in reading order.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::codes {

struct ScannedCode {
    std::string text;         // never empty
    std::string_view format;  // display name of the symbology
    PxRect rect;              // box in pixels of the scanned image
    friend bool operator==(const ScannedCode&, const ScannedCode&) = default;
};

// The symbologies the reader reports. Other is any format without a name of its own.
enum class ReaderFormat {
    Aztec, Codabar, Code39, Code93, Code128, DataMatrix, Ean8, Ean13, Itf, Pdf417, QrCode, MicroQrCode,
    RMqrCode, DataBar, DataBarExpanded, UpcA, UpcE, Other,
};

// "QR Code", "EAN-13" ... and "Barcode" for Other.
std::string_view format_name(ReaderFormat format);

// One result of the reader: text, format and the points that mark where the code lies, in
// pixels of the grey image.
struct ReaderResult {
    std::string text;
    ReaderFormat format = ReaderFormat::Other;
    std::vector<PtF> points;
};

// An 8-bit grey image: one byte per pixel, rows top-down, 0 black and 255 white.
struct GreyImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The reader: every code in the grey image (light-on-dark ones too), or an error, finding
// nothing included. `scale` says how many grey rows and columns each image pixel fills.
using Reader = std::function<Result<std::vector<ReaderResult>>(const GreyImage&, uint32_t scale)>;
// The program's reader, over zxing-cpp: one search for every code of every format the library
// knows, try harder and light-on-dark codes on (the formats the library cannot invert itself are
// read from the negated image). At scale 2 a linear code must be seen on as many image rows as at
// scale 1: every image row is two grey rows there, so the library's line count is doubled.
Result<std::vector<ReaderResult>> read_codes(const GreyImage& grey, uint32_t scale);

// Every code of the image, sorted by top, then left (stable); empty when none. Never fails.
std::vector<ScannedCode> scan_codes(const Rgba& image, const Reader& reader = read_codes);
// One pass at scale 1 or 2, in the reader's order, repeats removed.
std::vector<ScannedCode> decode_pass(const Rgba& image, uint32_t scale, const Reader& reader = read_codes);
// The grey image of a pass: luma laid over white, each pixel a scale x scale block.
GreyImage grey_of(const Rgba& image, uint32_t scale);

// Pairs of (text, reader format) already taken in one pass.
using TakenPairs = std::set<std::pair<std::string, ReaderFormat>>;
// The record of one reader result, or none when it is empty or a repeat.
std::optional<ScannedCode> next_scanned_code(const ReaderResult& result, TakenPairs& taken, uint32_t scale);

// True for a web address: http:// or https:// in any letter case, no white space inside.
bool is_url(std::string_view text);

}  // namespace qm::codes
