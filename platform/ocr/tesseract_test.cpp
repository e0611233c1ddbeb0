// The Tesseract engine on text the test draws itself with cairo: words and boxes at several
// sizes, a tall page read in bands, the missing-language error and the time limit.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <sstream>

#include "core/base/thread.hpp"
#include "core/testing/testing.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/ocr/test_text.hpp"

namespace qm::ocr {
namespace {

// Cairo's and fontconfig's caches live until they are reset; resetting them at the end keeps
// the leak checker's report about this program's own memory.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
const auto* const caches = ::testing::AddGlobalTestEnvironment(new FontCaches);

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

// Fourteen pangram-like lines with ascenders and descenders, for pages of many lines.
constexpr const char* kLineTexts[] = {"Judge quickly the typography", "Boxed height plays big jumps",
                                      "Yellow kites fly high today", "Quiet pigs jog by the bank",
                                      "Fifty glad jays hopped off", "Brightly lit panels glowed",
                                      "Typical query bodies keep", "Heavy lumps of dough rolled",
                                      "Jolly folks bring quilts", "Gray paths lead to the hill",
                                      "Baking flat loaves daily", "Deep quays hold yachts",
                                      "Playful kids jump higher", "Goodbye and thank you all"};

// The first `count` of those lines, 18 px high and 26 px apart, on a page 420 px wide.
Rgba lines_page(int count, std::vector<std::vector<Expected>>* want) {
    std::vector<DrawnLine> lines;
    for (int i = 0; i < count; ++i) lines.push_back({kLineTexts[i], 20, 28.0 + 26 * i, 18});
    return draw(420, uint32_t(40 + 26 * count), lines, want);
}

TEST(TesseractOcr, CloseLinesComeBackWholeInOrderOnEveryRead) {
    // Fourteen lines a little more than their height apart, ascenders under descenders: each line
    // is read from its own piece of the image, which must hold none of its neighbours' ink.
    std::vector<DrawnLine> lines;
    for (int i = 0; i < 14; ++i) lines.push_back({kLineTexts[i], 20, 28.0 + 26 * i, 18});
    std::vector<std::vector<Expected>> want;
    const Rgba img = draw(420, 400, lines, &want);
    auto e = engine();
    ASSERT_TRUE(e);
    auto first = e->recognize(img);
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    expect_lines(*first, want);
    // Reading lines side by side must not make the answer depend on which instance read a line.
    for (int round = 0; round < 2; ++round) {
        auto again = e->recognize(img);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->text, first->text);
        EXPECT_EQ(again->lines, first->lines);
    }
}

// Each helper instance costs a whole load of the language data. A one-off recognition (the
// headless command) of one line or a few loads none, so it costs no more than the one load the
// text needs; a long band gets one for every six lines after the first. A lasting engine loads
// what the machine has cores for at its first band of several lines, and keeps them.
TEST(TesseractOcr, AOneOffRecognitionLoadsOnlyTheHelpersItsLinesRepay) {
    const std::size_t cores = worker_count(4) - 1;
    struct Case {
        TesseractOcr::Helpers policy;
        int lines;
        std::size_t helpers;
    };
    const Case cases[] = {
        {TesseractOcr::Helpers::Once, 1, 0},
        {TesseractOcr::Helpers::Once, 3, 0},
        {TesseractOcr::Helpers::Once, 14, std::min<std::size_t>(cores, 2)},
        {TesseractOcr::Helpers::Later, 1, 0},
        {TesseractOcr::Helpers::Later, 3, cores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.policy == TesseractOcr::Helpers::Once ? "once, " : "later, ")
                                          << c.lines << " lines");
        std::vector<std::vector<Expected>> want;
        const Rgba img = lines_page(c.lines, &want);
        qm::testing::ScopedEnv lang("LANGUAGE", "en");
        auto e = TesseractOcr::new_(TesseractOcr::kDefaultTimeLimit, c.policy);
        ASSERT_TRUE(e.ok()) << e.error().to_string();
        EXPECT_EQ((*e)->helpers_started(), 0u);
        auto out = (*e)->recognize(img);
        ASSERT_TRUE(out.ok()) << out.error().to_string();
        expect_lines(*out, want);
        EXPECT_EQ((*e)->helpers_started(), c.helpers);
    }
}

// A lasting engine gives its further instances back when asked, between recognitions, and loads
// them again for the next page of several lines; what it reads does not change.
TEST(TesseractOcr, ALastingEngineGivesItsFurtherInstancesBackAndLoadsThemAgain) {
    std::vector<std::vector<Expected>> want;
    const Rgba img = lines_page(4, &want);
    qm::testing::ScopedEnv lang("LANGUAGE", "en");
    auto e = TesseractOcr::new_(TesseractOcr::kDefaultTimeLimit, TesseractOcr::Helpers::Later);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    const std::size_t cores = worker_count(4) - 1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        auto out = (*e)->recognize(img);
        ASSERT_TRUE(out.ok()) << out.error().to_string();
        expect_lines(*out, want);
        EXPECT_EQ((*e)->helpers_started(), cores);
        // Instances still loading are left to finish and go at a later call.
        EXPECT_TRUE(qm::testing::wait_for([&] {
            (*e)->release_memory();
            return (*e)->helpers_started() == 0;
        }));
    }
}

// A background reading (the history's backlog) reads a page of many lines with the engine's own
// instance: it loads no further instance, also on a lasting engine, and reads what a recognition
// in the foreground reads, before and after the further instances were loaded by one.
TEST(TesseractOcr, ABackgroundReadingLoadsNoFurtherInstance) {
    std::vector<std::vector<Expected>> want;
    const Rgba img = lines_page(8, &want);
    qm::testing::ScopedEnv lang("LANGUAGE", "en");
    auto e = TesseractOcr::new_(TesseractOcr::kDefaultTimeLimit, TesseractOcr::Helpers::Later);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    auto quiet = (*e)->recognize_in_background(img);
    ASSERT_TRUE(quiet.ok()) << quiet.error().to_string();
    expect_lines(*quiet, want);
    EXPECT_EQ((*e)->helpers_started(), 0u);
    auto shown = (*e)->recognize(img);
    ASSERT_TRUE(shown.ok()) << shown.error().to_string();
    EXPECT_EQ(shown->text, quiet->text);
    auto again = (*e)->recognize_in_background(img);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(again->text, quiet->text);
}

TEST(TesseractOcr, ColumnsAreReadOneAfterTheOtherAndAPictureGivesNoText) {
    std::vector<DrawnLine> lines;
    std::string want;
    for (int i = 0; i < 8; ++i) lines.push_back({"Left column line " + std::to_string(i + 1), 20, 40.0 + 30 * i, 18});
    for (int i = 0; i < 8; ++i) lines.push_back({"Right side text " + std::to_string(i + 1), 520, 40.0 + 30 * i, 18});
    for (const auto& l : lines) want += (want.empty() ? "" : "\n") + l.text;
    Rgba img = draw(900, 600, lines, nullptr);
    // A photograph-like block of noise under the left column.
    uint32_t seed = 7;
    for (uint32_t y = 320; y < 580; ++y)
        for (uint32_t x = 40; x < 400; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t* p = img.row(y) + std::size_t(x) * 4;
            p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);
        }
    auto e = engine();
    ASSERT_TRUE(e);
    auto out = e->recognize(img);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(out->text, want);
}

// Blank images, enlarged (laid out at half size, then read whole) and at their own size (where an
// empty layout is the answer), in the foreground and in the background.
TEST(TesseractOcr, BlankImageGivesNothing) {
    auto e = engine();
    ASSERT_TRUE(e);
    for (auto [w, h] : {std::pair{300u, 100u}, {1920u, 1080u}, {808u, 1700u}}) {
        const Rgba blank = draw(w, h, {}, nullptr);
        for (bool background : {false, true}) {
            auto out = background ? e->recognize_in_background(blank) : e->recognize(blank);
            ASSERT_TRUE(out.ok()) << w << "x" << h << ": " << out.error().to_string();
            EXPECT_EQ(out->text, "") << w << "x" << h;
            EXPECT_TRUE(out->lines.empty()) << w << "x" << h;
        }
    }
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
