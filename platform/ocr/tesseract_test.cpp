// The Tesseract engine on text the test draws itself with cairo: words and boxes at several
// sizes, a tall page read in bands, the missing-language error and the time limit.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <sstream>

#include "core/testing/testing.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::ocr {
namespace {

struct DrawnLine {
    std::string text;
    double x, baseline, size;
};
struct Expected {
    std::string text;
    PxRect box;
    double size;
};

// Draws black DejaVu Sans lines on white and returns the image with every word's ink box.
Rgba draw(uint32_t w, uint32_t h, const std::vector<DrawnLine>& lines, std::vector<std::vector<Expected>>* boxes) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const auto& l : lines) {
        cairo_set_font_size(cr, l.size);
        cairo_move_to(cr, l.x, l.baseline);
        cairo_show_text(cr, l.text.c_str());
        std::vector<Expected> words;
        std::istringstream in(l.text);
        std::size_t from = 0;
        for (std::string word; in >> word;) {
            const std::size_t at = l.text.find(word, from);
            from = at + word.size();
            cairo_text_extents_t prefix, ink;
            cairo_text_extents(cr, l.text.substr(0, at).c_str(), &prefix);
            cairo_text_extents(cr, word.c_str(), &ink);
            const double x0 = l.x + prefix.x_advance + ink.x_bearing, y0 = l.baseline + ink.y_bearing;
            words.push_back({word,
                             {int32_t(std::floor(x0)), int32_t(std::floor(y0)), int32_t(std::ceil(ink.width)),
                              int32_t(std::ceil(ink.height))},
                             l.size});
        }
        if (boxes) boxes->push_back(std::move(words));
    }
    cairo_surface_flush(s);
    std::vector<uint8_t> px(std::size_t(w) * h * 4);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = data + std::size_t(y) * stride + x * 4;  // opaque BGRA in memory
            uint8_t* q = px.data() + (std::size_t(y) * w + x) * 4;
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return Rgba::from_raw(w, h, std::move(px));
}

std::shared_ptr<TesseractOcr> engine() {
    qm::testing::ScopedEnv lang("LANGUAGE", "en");
    auto e = TesseractOcr::new_();
    EXPECT_TRUE(e.ok()) << e.error().to_string();
    return e.ok() ? *e : nullptr;
}

// Every drawn line is found once, in order, with its words and their boxes within a few pixels.
void expect_lines(const OcrOutput& out, const std::vector<std::vector<Expected>>& want) {
    ASSERT_EQ(out.lines.size(), want.size()) << out.text;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& line = out.lines[i];
        ASSERT_EQ(line.words.size(), want[i].size()) << line.text;
        for (std::size_t k = 0; k < want[i].size(); ++k) {
            const auto& got = line.words[k];
            const auto& exp = want[i][k];
            EXPECT_EQ(got.text, exp.text);
            const int tol = std::max(3, int(exp.size * 0.12));
            EXPECT_NEAR(got.rect.x, exp.box.x, tol) << exp.text;
            EXPECT_NEAR(got.rect.y, exp.box.y, tol) << exp.text;
            EXPECT_NEAR(got.rect.x + got.rect.w, exp.box.x + exp.box.w, tol) << exp.text;
            EXPECT_NEAR(got.rect.y + got.rect.h, exp.box.y + exp.box.h, tol) << exp.text;
        }
    }
}

TEST(TesseractOcr, NameLanguageAndCandidates) {
    auto e = engine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), "Tesseract OCR");
    EXPECT_EQ(e->language(), "eng");

    qm::testing::ScopedEnv language("LANGUAGE", "es_ES:de");
    qm::testing::ScopedEnv lc_all("LC_ALL", std::nullopt);
    qm::testing::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
    qm::testing::ScopedEnv lang("LANG", "C.UTF-8");
    EXPECT_EQ(language_candidates({"eng", "spa"}), (std::vector<std::string>{"spa", "deu", "eng"}));
    auto spanish = TesseractOcr::new_();
    ASSERT_TRUE(spanish.ok());
    EXPECT_EQ((*spanish)->language(), "spa") << "the user's language wins when its data is installed";
}

TEST(TesseractOcr, WordsAndBoxesAtSeveralSizes) {
    std::vector<std::vector<Expected>> want;
    const Rgba img = draw(900, 230,
                          {{"Quillmark reads these words", 20, 40, 16},
                           {"Boxes come back 42", 20, 100, 24},
                           {"Large heading", 20, 190, 48}},
                          &want);
    auto e = engine();
    ASSERT_TRUE(e);
    auto out = e->recognize(img);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(out->text, "Quillmark reads these words\nBoxes come back 42\nLarge heading");
    expect_lines(*out, want);
    for (const auto& l : out->lines) {
        EXPECT_EQ(l.rect.x, l.words.front().rect.x);
        EXPECT_EQ(l.rect.x + l.rect.w, l.words.back().rect.x + l.words.back().rect.w);
    }
}

TEST(TesseractOcr, TallPageIsReadInBandsWithoutLosingOrRepeatingLines) {
    static const char* numbers[] = {"one",   "two",   "three", "four",     "five",    "six",     "seven",
                                    "eight", "nine",  "ten",   "eleven",   "twelve",  "thirteen", "fourteen",
                                    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
    std::vector<DrawnLine> lines;
    // Rows are 330 apart, so lines fall in and around the overlaps (2904-3000 and 5808-5904).
    for (int i = 0; i < 20; ++i) lines.push_back({std::string("Row ") + numbers[i] + " of the page", 40, 60.0 + 330 * i + (i == 9 ? -10 : 0), 26});
    std::vector<std::vector<Expected>> want;
    const Rgba img = draw(700, 6700, lines, &want);
    auto e = engine();
    ASSERT_TRUE(e);
    auto out = e->recognize(img);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    expect_lines(*out, want);
}

TEST(TesseractOcr, BlankImageGivesNothing) {
    auto e = engine();
    ASSERT_TRUE(e);
    auto out = e->recognize(draw(300, 100, {}, nullptr));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "");
    EXPECT_TRUE(out->lines.empty());
}

TEST(TesseractOcr, MissingLanguageDataGivesTheClearError) {
    qm::testing::TempDir empty;
    qm::testing::ScopedEnv prefix("TESSDATA_PREFIX", empty.path().string());
    auto e = TesseractOcr::new_();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().to_string(), kNoLanguageText);
}

TEST(TesseractOcr, ARecognitionPastItsTimeLimitIsReported) {
    qm::testing::ScopedEnv lang("LANGUAGE", "en");
    auto e = TesseractOcr::new_(std::chrono::milliseconds(1));
    ASSERT_TRUE(e.ok());
    std::vector<DrawnLine> lines;
    for (int i = 0; i < 30; ++i) lines.push_back({"many words to keep the engine busy for a while", 10, 30.0 + 30 * i, 20});
    auto out = (*e)->recognize(draw(800, 950, lines, nullptr));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), "text recognition did not finish within 0.001 s");
    // The engine is free again afterwards.
    auto again = (*e)->recognize(Rgba::new_(10, 10));
    EXPECT_TRUE(again.ok() || again.error().to_string().find("busy") == std::string::npos);
}

}  // namespace
}  // namespace qm::ocr
