#include "core/codes/codes.hpp"

#include <array>

#include "BitMatrix.h"
#include "MultiFormatWriter.h"
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::codes {
namespace {

// Draws a code made by the library's own writer onto the canvas at (x, y), `module` pixels per
// module, dark on light or inverted. Linear codes are drawn `bar_height` pixels high.
void draw(Rgba& canvas, ZXing::BarcodeFormat format, const std::string& text, int32_t x, int32_t y, int module,
          bool inverted = false, uint8_t alpha = 255, int bar_height = 0) {
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, bar_height ? 1 : 0);
    const int rows = bar_height ? bar_height : m.height() * module;
    for (int py = 0; py < rows; ++py)
        for (int px = 0; px < m.width() * module; ++px) {
            const int my = bar_height ? 0 : py / module;
            const bool dark = m.get(px / module, my) != inverted;
            const uint8_t v = dark ? 0 : 255;
            canvas.set_pixel(uint32_t(x + px), uint32_t(y + py), {v, v, v, alpha});
        }
}

Rgba white(uint32_t w, uint32_t h, uint8_t v = 255) {
    Rgba img = Rgba::new_(w, h);
    for (auto& b : img.data()) b = v;
    return img;
}

// A symbol at one pixel per module, black on white: linear codes of the library's writer drawn
// `bar_height` rows high, or the symbols zint drew into testdata (the DataBar family, which the
// library does not write).
Rgba written(ZXing::BarcodeFormat format, const std::string& text, uint32_t bar_height = 40) {
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 1);
    Rgba img = Rgba::new_(uint32_t(m.width()), bar_height);
    for (uint32_t y = 0; y < bar_height; ++y)
        for (uint32_t x = 0; x < img.width(); ++x) {
            const uint8_t v = m.get(int(x), 0) ? 0 : 255;
            img.set_pixel(x, y, {v, v, v, 255});
        }
    return img;
}

Rgba fixture(const char* name) {
    auto img = image::load_file(qm::testing::source_dir() / "core/codes/testdata" / name);
    EXPECT_TRUE(img.ok()) << name;
    return img.ok() ? std::move(img.value()) : Rgba::new_(1, 1);
}

// Lays the symbol onto the canvas at (x, y), `module` pixels per module, negated for light on dark.
void paste(Rgba& canvas, const Rgba& symbol, uint32_t x, uint32_t y, uint32_t module, bool light_on_dark = false) {
    for (uint32_t py = 0; py < symbol.height() * module; ++py)
        for (uint32_t px = 0; px < symbol.width() * module; ++px) {
            const uint8_t v = symbol.pixel(px / module, py / module)[0];
            const uint8_t out = light_on_dark ? uint8_t(255 - v) : v;
            canvas.set_pixel(x + px, y + py, {out, out, out, 255});
        }
}

void fill(Rgba& canvas, uint32_t x0, uint32_t x1, uint8_t v) {
    for (uint32_t y = 0; y < canvas.height(); ++y)
        for (uint32_t x = x0; x < x1; ++x) canvas.set_pixel(x, y, {v, v, v, 255});
}

using Found = std::multiset<std::pair<std::string, std::string_view>>;

Found found_in(const Rgba& img) {
    Found found;
    for (const auto& c : scan_codes(img)) found.emplace(c.text, c.format);
    return found;
}

// A scripted reader: answers per grey image size, and remembers what it was handed.
struct FakeReader {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    std::vector<ReaderResult> at_scale1, at_scale2;
    uint32_t base_width = 0;
    Result<std::vector<ReaderResult>> operator()(const GreyImage& g, uint32_t scale) {
        calls.emplace_back(g.width, g.height);
        EXPECT_EQ(g.width, base_width * scale);
        const auto& r = g.width == base_width ? at_scale1 : at_scale2;
        if (r.empty()) return Error("nothing here");
        return r;
    }
};

TEST(Codes, RealReaderFindsAndNamesCodes) {
    Rgba img = white(700, 360);
    draw(img, ZXing::BarcodeFormat::QRCode, "https://example.com/a", 20, 150, 4);
    draw(img, ZXing::BarcodeFormat::QRCode, "https://example.com/a", 250, 20, 4);  // same text: one result
    // The same text in another format is a result of its own.
    draw(img, ZXing::BarcodeFormat::DataMatrix, "https://example.com/a", 480, 150, 5);
    const auto codes = scan_codes(img);
    ASSERT_EQ(codes.size(), 2u);
    std::set<std::string_view> formats;
    for (const auto& c : codes) {
        EXPECT_EQ(c.text, "https://example.com/a");
        formats.insert(c.format);
    }
    EXPECT_EQ(formats, (std::set<std::string_view>{"QR Code", "Data Matrix"}));
    // The QR box encloses the code that was kept.
    for (const auto& c : codes)
        if (c.format == "QR Code") {
            EXPECT_TRUE((c.rect.x >= 18 && c.rect.x <= 22 && c.rect.y >= 148) || (c.rect.x >= 248 && c.rect.y >= 18)) << c.rect.x << "," << c.rect.y;
            EXPECT_GE(c.rect.w, 80);
        }
}

// Every code of the picture in one scan, linear codes too: two Code 128 side by side, and codes
// of different kinds around them.
TEST(Codes, EveryLinearCodeOfThePicture) {
    Rgba img = white(900, 420);
    draw(img, ZXing::BarcodeFormat::Code128, "FIRST-128", 20, 20, 2, false, 255, 80);
    draw(img, ZXing::BarcodeFormat::Code128, "SECOND-128", 480, 20, 2, false, 255, 80);
    draw(img, ZXing::BarcodeFormat::EAN13, "4006381333931", 20, 200, 3, false, 255, 80);
    draw(img, ZXing::BarcodeFormat::Code39, "CODE39", 480, 200, 2, false, 255, 80);
    draw(img, ZXing::BarcodeFormat::QRCode, "qr beside them", 360, 310, 3);
    std::multiset<std::pair<std::string, std::string_view>> found;
    for (const auto& c : scan_codes(img)) found.emplace(c.text, c.format);
    EXPECT_EQ(found, (std::multiset<std::pair<std::string, std::string_view>>{{"FIRST-128", "Code 128"},
                                                                              {"SECOND-128", "Code 128"},
                                                                              {"4006381333931", "EAN-13"},
                                                                              {"CODE39", "Code 39"},
                                                                              {"qr beside them", "QR Code"}}));
}

TEST(Codes, LightOnDarkAndSemiTransparentCodes) {
    Rgba dark = white(200, 200, 0);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 200; ++x) dark.set_pixel(x, y, {0, 0, 0, 255});
    draw(dark, ZXing::BarcodeFormat::QRCode, "inverted", 40, 40, 5, true);
    auto codes = scan_codes(dark);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].text, "inverted");
    // PDF417 is a format the library's own light-on-dark search leaves out too.
    Rgba dark_pdf = white(400, 200);
    fill(dark_pdf, 0, 400, 0);
    draw(dark_pdf, ZXing::BarcodeFormat::PDF417, "inverted stack", 30, 30, 2, true);
    EXPECT_EQ(found_in(dark_pdf), (Found{{"inverted stack", "PDF417"}}));
    // Half-transparent black over white reads as grey on white: still a code.
    Rgba faint = white(200, 200);
    draw(faint, ZXing::BarcodeFormat::QRCode, "faint", 40, 40, 5, false, 160);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            if (faint.pixel(x, y)[0] == 255) faint.set_pixel(x, y, {0, 0, 0, 0});  // transparent "white"
    codes = scan_codes(faint);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].text, "faint");
    // Fully transparent reads as white: nothing.
    EXPECT_TRUE(scan_codes(Rgba::new_(100, 100)).empty());
    EXPECT_TRUE(scan_codes(Rgba()).empty());
}

// Every linear format the library writes or zint draws, dark on light and light on dark: alone,
// and in one picture (a white half and a black half) beside a linear code of the other look.
// The library's own light-on-dark search leaves its linear readers out.
TEST(Codes, LinearCodesInEitherLook) {
    using F = ZXing::BarcodeFormat;
    struct Case {
        const char* name;
        Rgba symbol;
        std::string text;
        std::string_view format;
    } cases[] = {
        {"Codabar", written(F::Codabar, "A40156B"), "A40156B", "Codabar"},
        {"Code 39", written(F::Code39, "CODE39"), "CODE39", "Code 39"},
        {"Code 93", written(F::Code93, "CODE93"), "CODE93", "Code 93"},
        {"Code 128", written(F::Code128, "WHITE-ON-BLACK"), "WHITE-ON-BLACK", "Code 128"},
        {"EAN-8", written(F::EAN8, "96385074"), "96385074", "EAN-8"},
        {"EAN-13", written(F::EAN13, "4006381333931"), "4006381333931", "EAN-13"},
        {"ITF", written(F::ITF, "12345678"), "12345678", "ITF"},
        {"UPC-A", written(F::UPCA, "012345678905"), "012345678905", "UPC-A"},
        {"UPC-E", written(F::UPCE, "01234565"), "01234565", "UPC-E"},
        {"DataBar", fixture("databar.png"), "09501101530010", "GS1 DataBar"},
        {"DataBar Limited", fixture("databar-limited.png"), "0109501101530010", "Barcode"},
        {"DataBar Expanded", fixture("databar-expanded.png"), "(01)98898765432106(3202)012345(15)991231",
         "GS1 DataBar Expanded"},
    };
    const uint32_t module = 2, quiet = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The partner is a linear code too, so that both looks of linear code meet in one scan.
        const bool partner_is_39 = c.format == "Code 128";
        const Rgba partner = partner_is_39 ? written(F::Code39, "PARTNER") : written(F::Code128, "PARTNER");
        const std::pair<std::string, std::string_view> own{c.text, c.format}, other{"PARTNER", partner_is_39 ? "Code 39" : "Code 128"};
        const uint32_t half = std::max(c.symbol.width(), partner.width()) * module + 2 * quiet;
        const uint32_t h = std::max(c.symbol.height(), partner.height()) * module + 2 * quiet;
        for (const bool light : {false, true}) {
            SCOPED_TRACE(light ? "light on dark" : "dark on light");
            Rgba alone = white(half, h);
            if (light) fill(alone, 0, half, 0);
            paste(alone, c.symbol, quiet, quiet, module, light);
            EXPECT_EQ(found_in(alone), Found{own});
            // The left half white, the right half black; the code in its look, the partner in the other.
            Rgba both = white(2 * half, h);
            fill(both, half, 2 * half, 0);
            paste(both, c.symbol, light ? half + quiet : quiet, quiet, module, light);
            paste(both, partner, light ? quiet : half + quiet, quiet, module, !light);
            EXPECT_EQ(found_in(both), (Found{own, other}));
        }
    }
}

// The stacked DataBar forms wherever they sit in the picture and at three module sizes. The
// library reports a two-row symbol on two lines however tall it is, so no count of lines may
// stand between it and the list.
TEST(Codes, StackedDataBarAnywhere) {
    struct Case {
        const char* file;
        std::string text;
        std::string_view format;
    } cases[] = {
        {"databar-stacked.png", "09501101530010", "GS1 DataBar"},
        {"databar-stacked-omni.png", "09501101530010", "GS1 DataBar"},
        {"databar-expanded-stacked.png", "(01)98898765432106(3202)012345(15)991231", "GS1 DataBar Expanded"},
    };
    const uint32_t w = 480, h = 360, positions = 12;
    for (const auto& c : cases) {
        const Rgba symbol = fixture(c.file);
        for (const uint32_t module : {1u, 2u, 3u}) {
            const uint32_t sw = symbol.width() * module, sh = symbol.height() * module;
            ASSERT_LT(sw + 20, w);
            ASSERT_LT(sh + 20, h);
            for (uint32_t i = 0; i < positions; ++i) {
                const uint32_t x = 10 + (i * 97) % (w - sw - 20), y = 10 + i * (h - sh - 20) / (positions - 1);
                SCOPED_TRACE(::testing::Message() << c.file << " module " << module << " at " << x << "," << y);
                Rgba img = white(w, h);
                paste(img, symbol, x, y, module);
                const auto codes = scan_codes(img);
                ASSERT_EQ(codes.size(), 1u);
                EXPECT_EQ(codes[0].text, c.text);
                EXPECT_EQ(codes[0].format, c.format);
                // The box lies on the symbol.
                EXPECT_GE(codes[0].rect.x, int32_t(x) - 2);
                EXPECT_GE(codes[0].rect.y, int32_t(y) - 2);
                EXPECT_LE(codes[0].rect.x + codes[0].rect.w, int32_t(x + sw) + 2);
                EXPECT_LE(codes[0].rect.y + codes[0].rect.h, int32_t(y + sh) + 2);
            }
        }
    }
}

// The picture turned clockwise by `quarters` quarter turns.
Rgba turned(const Rgba& img, int quarters) {
    const bool odd = quarters % 2 != 0;
    Rgba out = Rgba::new_(odd ? img.height() : img.width(), odd ? img.width() : img.height());
    for (uint32_t y = 0; y < img.height(); ++y)
        for (uint32_t x = 0; x < img.width(); ++x) {
            const uint32_t w = img.width() - 1, h = img.height() - 1;
            const uint32_t tx = quarters == 1 ? h - y : quarters == 2 ? w - x : quarters == 3 ? y : x;
            const uint32_t ty = quarters == 1 ? x : quarters == 2 ? h - y : quarters == 3 ? w - x : y;
            out.set_pixel(tx, ty, img.pixel(x, y));
        }
    return out;
}

// A one-row DataBar of each kind turned by a quarter, a half or three quarters, read on rows
// taken from the far end or on columns: it is read once, and boxed where it lies as it is lying
// straight. A reversed Expanded symbol was boxed as a line one pixel thick.
TEST(Codes, TurnedDataBarIsBoxedWhereItLies) {
    struct Case {
        const char* file;
        std::string text;
        std::string_view format;
    } cases[] = {
        {"databar.png", "09501101530010", "GS1 DataBar"},
        {"databar-limited.png", "0109501101530010", "Barcode"},
        {"databar-expanded.png", "(01)98898765432106(3202)012345(15)991231", "GS1 DataBar Expanded"},
    };
    const uint32_t module = 2, margin = 20;
    for (const auto& c : cases) {
        const Rgba symbol = fixture(c.file);
        const uint32_t sw = symbol.width() * module, sh = symbol.height() * module;
        Rgba straight = white(sw + 2 * margin, sh + 2 * margin);
        paste(straight, symbol, margin, margin, module);
        for (const int quarters : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << c.file << " turned by " << quarters << " quarters");
            const bool odd = quarters % 2 != 0;
            const PxRect lies{int32_t(margin), int32_t(margin), int32_t(odd ? sh : sw), int32_t(odd ? sw : sh)};
            const auto codes = scan_codes(turned(straight, quarters));
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(codes[0].text, c.text);
            EXPECT_EQ(codes[0].format, c.format);
            const PxRect& box = codes[0].rect;
            EXPECT_GE(box.x, lies.x - 2);
            EXPECT_GE(box.y, lies.y - 2);
            EXPECT_LE(box.x + box.w, lies.x + lies.w + 2);
            EXPECT_LE(box.y + box.h, lies.y + lies.h + 2);
            EXPECT_GE(box.w * 10, lies.w * 8) << "the box spans the symbol";
            EXPECT_GE(box.h * 10, lies.h * 8) << "the box spans the symbol";
        }
    }
}

// Two and three symbols of one DataBar kind side by side on the same rows, in either look, at
// three module sizes and three or ten modules apart: each is read, once. The reader builds a
// symbol from the halves it has seen on the rows so far, which held the first symbol of a row and
// no other; three modules after a symbol that ends in a half pair, the right guard and the next
// symbol's first bars read as a character that hid both symbols.
TEST(Codes, SeveralDataBarOnTheSameRows) {
    struct Kind {
        const char* file;  // the first symbol; the others are FILE-2 and FILE-3
        std::array<std::string, 3> texts;
        std::string_view format;
    } kinds[] = {
        {"databar", {"09501101530010", "00123456789050", "12345678901286"}, "GS1 DataBar"},
        {"databar-stacked", {"09501101530010", "00123456789050", "12345678901286"}, "GS1 DataBar"},
        {"databar-stacked-omni", {"09501101530010", "00123456789050", "12345678901286"}, "GS1 DataBar"},
        {"databar-limited", {"0109501101530010", "0110123456789019", "0104000123456780"}, "Barcode"},
        {"databar-expanded",
         {"(01)98898765432106(3202)012345(15)991231", "(01)90012345678908(10)ABC123", "(01)00012345678905(17)201231"},
         "GS1 DataBar Expanded"},
        {"databar-expanded-stacked",
         {"(01)98898765432106(3202)012345(15)991231", "(01)90012345678908(10)ABC123", "(01)00012345678905(17)201231"},
         "GS1 DataBar Expanded"},
    };
    for (const auto& k : kinds) {
        const std::string base = k.file;
        const Rgba symbols[] = {fixture((base + ".png").c_str()), fixture((base + "-2.png").c_str()),
                                fixture((base + "-3.png").c_str())};
        for (const std::size_t count : {2u, 3u})
            for (const uint32_t module : {1u, 2u, 3u})
                for (const uint32_t apart : {3u, 10u})
                    for (const bool light : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << base << ": " << count << " at module " << module << ", "
                                                          << apart << " modules apart"
                                                          << (light ? ", light on dark" : ", dark on light"));
                        const uint32_t gap = apart * module, margin = 20;
                        uint32_t w = 2 * margin, h = 0;
                        for (std::size_t i = 0; i < count; ++i) {
                            w += symbols[i].width() * module + (i ? gap : 0);
                            h = std::max(h, symbols[i].height() * module);
                        }
                        Rgba img = white(w, h + 2 * margin);
                        if (light) fill(img, 0, w, 0);
                        Found expected;
                        uint32_t x = margin;
                        for (std::size_t i = 0; i < count; ++i) {
                            paste(img, symbols[i], x, margin, module, light);
                            x += symbols[i].width() * module + gap;
                            expected.emplace(k.texts[i], k.format);
                        }
                        EXPECT_EQ(found_in(img), expected);
                    }
    }
}

// A DataBar beside a linear code of every other kind, on the same rows: both are read.
TEST(Codes, DataBarBesideEveryLinearFormat) {
    using F = ZXing::BarcodeFormat;
    struct Case {
        F format;
        std::string text;
        std::string_view name;
    } cases[] = {
        {F::Codabar, "A40156B", "Codabar"},   {F::Code39, "CODE39", "Code 39"},   {F::Code93, "CODE93", "Code 93"},
        {F::Code128, "BESIDE", "Code 128"},   {F::EAN8, "96385074", "EAN-8"},     {F::EAN13, "4006381333931", "EAN-13"},
        {F::ITF, "12345678", "ITF"},          {F::UPCA, "012345678905", "UPC-A"}, {F::UPCE, "01234565", "UPC-E"},
    };
    const Rgba databar = fixture("databar.png");
    const uint32_t module = 2, margin = 30;
    for (const auto& c : cases) {
        const Rgba other = written(c.format, c.text, databar.height());
        for (const bool light : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (light ? ", light on dark" : ", dark on light"));
            const uint32_t w = (databar.width() + other.width()) * module + 3 * margin;
            Rgba img = white(w, databar.height() * module + 2 * margin);
            if (light) fill(img, 0, w, 0);
            paste(img, databar, margin, margin, module, light);
            paste(img, other, databar.width() * module + 2 * margin, margin, module, light);
            EXPECT_EQ(found_in(img), (Found{{"09501101530010", "GS1 DataBar"}, {c.text, c.name}}));
        }
    }
}

// A symbol read with its bars and spaces swapped (from the negated picture for a dark code, from
// the picture itself for a light one) is another DataBar whose checksum happens to hold for this
// one: only the reading in the symbol's own look is listed. Its look is its bars' against the
// page, whatever the page's shade: black bars on white and white bars on black, and either on a
// page of mid grey, darker or lighter (the spaces are the page).
TEST(Codes, ASymbolIsListedInItsOwnLookOnly) {
    const Rgba symbol = fixture("databar-swapped.png");
    struct Look {
        uint8_t page, bars;
    } looks[] = {{255, 0}, {0, 255}, {128, 0}, {128, 255}, {96, 0}, {160, 255}, {160, 0}, {96, 255}};
    for (const uint32_t module : {1u, 2u, 3u})
        for (const Look& look : looks) {
            SCOPED_TRACE(::testing::Message() << "module " << module << ", bars " << int(look.bars) << " on a page of "
                                              << int(look.page));
            Rgba img = white(symbol.width() * module + 40, symbol.height() * module + 40);
            fill(img, 0, img.width(), look.page);
            for (uint32_t py = 0; py < symbol.height() * module; ++py)
                for (uint32_t px = 0; px < symbol.width() * module; ++px)
                    if (symbol.pixel(px / module, py / module)[0] < 128)
                        img.set_pixel(20 + px, 20 + py, {look.bars, look.bars, look.bars, 255});
            EXPECT_EQ(found_in(img), (Found{{"33333333333339", "GS1 DataBar"}}));
        }
}

// A MaxiCode's box is the symbol's, found in a picture with a margin around it or none.
TEST(Codes, MaxiCodeBoxIsTheSymbol) {
    auto loaded = image::load_file(qm::testing::corpora_dir() / "barcodes/samples/maxicode-1/MODE2.png");
    ASSERT_TRUE(loaded.ok());
    const Rgba& sample = loaded.value();
    // The box of the sample's dark pixels, worked out here.
    uint32_t x0 = sample.width(), y0 = sample.height(), x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < sample.height(); ++y)
        for (uint32_t x = 0; x < sample.width(); ++x)
            if (sample.pixel(x, y)[0] < 128) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ASSERT_LT(x0, x1);
    for (const uint32_t margin : {0u, 60u}) {
        SCOPED_TRACE(::testing::Message() << "margin " << margin);
        Rgba img = white(x1 - x0 + 1 + 2 * margin, y1 - y0 + 1 + 2 * margin);
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x) {
                const uint8_t v = sample.pixel(x, y)[0];
                img.set_pixel(x - x0 + margin, y - y0 + margin, {v, v, v, 255});
            }
        const auto codes = scan_codes(img);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0].format, "Barcode");
        const PxRect want{int32_t(margin), int32_t(margin), int32_t(x1 - x0), int32_t(y1 - y0)};
        EXPECT_NEAR(codes[0].rect.x, want.x, 1);
        EXPECT_NEAR(codes[0].rect.y, want.y, 1);
        EXPECT_NEAR(codes[0].rect.w, want.w, 2);
        EXPECT_NEAR(codes[0].rect.h, want.h, 2);
    }
}

// A board of codes of several kinds in both looks: a QR code, a Code 128 light on a dark band, two
// DataBar side by side and a Data Matrix, listed in reading order.
TEST(Codes, EveryCodeOfABoard) {
    const auto codes = scan_codes(fixture("codes-board.png"));
    std::vector<std::pair<std::string, std::string_view>> listed;
    for (const auto& c : codes) listed.emplace_back(c.text, c.format);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string_view>>{
                          {"https://example.com/board", "QR Code"},
                          {"BOARD-128", "Code 128"},
                          {"DM on the board", "Data Matrix"},
                          {"00123456789050", "GS1 DataBar"},
                          {"12345678901286", "GS1 DataBar"},
                      }));
}

TEST(Codes, GreyImageIsLumaOverWhite) {
    const Rgba img = Rgba::from_raw(2, 1, {255, 0, 0, 255, 0, 0, 0, 128});
    const GreyImage g1 = grey_of(img, 1);
    EXPECT_EQ(g1.pixels, (std::vector<uint8_t>{76, 127}));  // 299*255/1000; (0*128 + 127*255)/255
    const GreyImage g2 = grey_of(img, 2);
    EXPECT_EQ(g2.width, 4u);
    EXPECT_EQ(g2.pixels, (std::vector<uint8_t>{76, 76, 127, 127, 76, 76, 127, 127}));
}

TEST(Codes, SecondPassOnlyForSmallImagesThatFoundNothing) {
    struct Case {
        uint32_t w, h;
        bool first_finds;
        std::size_t calls;
    } cases[] = {{1000, 800, false, 2}, {1000, 800, true, 1}, {1200, 10, false, 2}, {1300, 200, false, 1}};
    for (const auto& c : cases) {
        FakeReader fake;
        fake.base_width = c.w;
        if (c.first_finds) fake.at_scale1 = {{"one", ReaderFormat::QrCode, {{10, 10}, {20, 20}}}};
        fake.at_scale2 = {{"two", ReaderFormat::QrCode, {{100, 50}, {140, 90}}}};
        const auto codes = scan_codes(Rgba::new_(c.w, c.h), std::ref(fake));
        EXPECT_EQ(fake.calls.size(), c.calls) << c.w;
        if (c.calls == 2) {
            EXPECT_EQ(fake.calls[1], std::make_pair(c.w * 2, c.h * 2));
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(codes[0].rect, (PxRect{50, 25, 20, 20}));  // points halved
        }
    }
}

TEST(Codes, ResultsBecomeBoxedRecordsWithoutRepeats) {
    TakenPairs taken;
    struct Case {
        ReaderResult r;
        std::optional<PxRect> box;  // none: skipped
        std::string_view format;
    } cases[] = {
        {{"a", ReaderFormat::QrCode, {{10.2f, 5}, {30.7f, 5}}}, PxRect{10, 5, 21, 1}, "QR Code"},
        {{"a", ReaderFormat::QrCode, {{0, 0}}}, std::nullopt, ""},          // repeat
        {{"a", ReaderFormat::DataMatrix, {{1, 1}}}, PxRect{1, 1, 1, 1}, "Data Matrix"},
        {{"", ReaderFormat::QrCode, {{1, 1}}}, std::nullopt, ""},           // empty text
        {{"b", ReaderFormat::Other, {}}, PxRect{0, 0, 0, 0}, "Barcode"},    // no points
        {{"c", ReaderFormat::RMqrCode, {{-3.5f, 2}, {4, 9.25f}}}, PxRect{-4, 2, 8, 8}, "rMQR Code"},
    };
    for (const auto& c : cases) {
        const auto code = next_scanned_code(c.r, taken, 1);
        ASSERT_EQ(code.has_value(), c.box.has_value()) << c.r.text;
        if (!code) continue;
        EXPECT_EQ(code->rect, *c.box) << c.r.text;
        EXPECT_EQ(code->format, c.format);
        EXPECT_EQ(code->text, c.r.text);
    }
}

TEST(Codes, SortedTopToBottomThenLeftToRightStably) {
    FakeReader fake;
    fake.base_width = 300;
    fake.at_scale1 = {{"low", ReaderFormat::QrCode, {{0, 100}}},
                      {"right", ReaderFormat::QrCode, {{200, 10}}},
                      {"left", ReaderFormat::QrCode, {{5, 10}}},
                      {"left again", ReaderFormat::Ean13, {{5, 10}}}};
    const auto codes = scan_codes(Rgba::new_(300, 300), std::ref(fake));
    std::vector<std::string> order;
    for (const auto& c : codes) order.push_back(c.text);
    EXPECT_EQ(order, (std::vector<std::string>{"left", "left again", "right", "low"}));
}

TEST(Codes, ReaderErrorsBecomeADebugLine) {
    log::Capture capture;
    log::set_max_level(log::Level::Debug);
    FakeReader fake;
    fake.base_width = 2000;
    EXPECT_TRUE(scan_codes(Rgba::new_(2000, 10), std::ref(fake)).empty());
    bool seen = false;
    for (const auto& line : capture.lines())
        seen |= line.target == "quillmark_core::codes" && line.message == "codes: none found at 1x: nothing here";
    EXPECT_TRUE(seen);
}

TEST(Codes, WebAddresses) {
    struct Case {
        const char* text;
        bool url;
    } cases[] = {
        {"  HTTPS://Example.com/x \n", true}, {"http://", true},       {"https:// example.com", false},
        {"ftp://example.com", false},         {"http:/x", false},       {"httpé://x", false},
        {"http://a\u00a0b", false},           {"http://a\u3000b", false}, {"", false},
        {"https://\u00e9.example", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_url(c.text), c.url) << c.text;
}

}  // namespace
}  // namespace qm::codes
