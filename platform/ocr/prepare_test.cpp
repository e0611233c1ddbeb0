// The preparation and mapping road of recognition, driven by an engine that records what it was
// shown and answers what each case needs (lines without words, lines in band overlaps, errors).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/ocr/prepare.hpp"

namespace qm::ocr {
namespace {

struct FakeEngine : BandEngine {
    uint32_t max_dim = kDefaultMaxDimension;
    bool dark_text = false;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // band sizes in call order
    std::function<Result<std::vector<EngineLine>>(std::size_t band, const BandImage&)> answer =
        [](std::size_t, const BandImage&) { return std::vector<EngineLine>{}; };
    uint32_t max_dimension() const override { return max_dim; }
    bool prefers_dark_text() const override { return dark_text; }
    Result<std::vector<EngineLine>> read_band(const BandImage& b) override {
        seen.emplace_back(b.width, b.height);
        return answer(seen.size() - 1, b);
    }
};

// A line of one word whose box is centred on row `centre` of its band.
EngineLine line_at(std::string text, float centre) {
    return {text, {{text, 10, centre - 5, 60, centre + 5}}};
}

TEST(OcrPrepare, PlanTable) {
    struct Case {
        uint32_t w, h, d;
        float scale;
        uint32_t w2, h2;
        std::vector<Band> bands;
    };
    const Case cases[] = {
        {100, 20, 10000, 2.0f, 200, 40, {{0, 40}}},
        {800, 600, 10000, 2.0f, 1600, 1200, {{0, 1200}}},
        {1600, 10, 10000, 1.0f, 1600, 10, {{0, 10}}},
        {1000, 5000, 10000, 1.0f, 1000, 5000, {{0, 3000}, {2904, 2096}}},
        {12000, 100, 10000, 10000.0f / 12000.0f, 10000, 83, {{0, 83}}},
        {200000, 10, 10000, 0.0625f, 12500, 1, {{0, 1}}},
        {1000, 6000, 10000, 1.0f, 1000, 6000, {{0, 3000}, {2904, 3000}, {5808, 192}}},
    };
    for (const auto& c : cases) {
        const Plan p = make_plan(c.w, c.h, c.d);
        EXPECT_FLOAT_EQ(p.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.w2) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.h2) << c.w << "x" << c.h;
        EXPECT_EQ(p.bands, c.bands) << c.w << "x" << c.h;
    }
    // An engine that names a side below 256 gets 256: bands of 256 rows, 160 apart.
    const Plan small = make_plan(100, 1000, 100);
    EXPECT_EQ(small.width, 200u);
    ASSERT_EQ(small.bands.size(), 12u);
    EXPECT_EQ(small.bands[1], (Band{160, 256}));
    EXPECT_EQ(small.bands.back(), (Band{1760, 240}));
}

TEST(OcrPrepare, BandsArePaddedAndCompositedOverWhite) {
    // Top-left transparent, then half-transparent black: the padding repeats the top-left pixel.
    const Rgba band = Rgba::from_raw(2, 1, {9, 9, 9, 0, 0, 0, 0, 128});
    const BandImage b = prepare_band(band);
    ASSERT_EQ(b.width, 48u);
    ASSERT_EQ(b.height, 48u);
    ASSERT_EQ(b.rgb.size(), 48u * 48 * 3);
    EXPECT_EQ((std::array<uint8_t, 3>{b.rgb[0], b.rgb[1], b.rgb[2]}), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ((std::array<uint8_t, 3>{b.rgb[3], b.rgb[4], b.rgb[5]}), (std::array<uint8_t, 3>{127, 127, 127}));
    EXPECT_EQ(b.rgb.back(), 255) << "padding is the transparent top-left pixel, composited";
    const Rgba wide = Rgba::new_(60, 50);
    EXPECT_EQ(prepare_band(wide).width, 60u) << "large bands are used as they are";
}

// A mostly dark band reaches an engine that prefers dark text inverted, a mostly light one as it
// is; an engine without that preference sees every band as it is.
TEST(OcrPrepare, MostlyDarkBandsAreInvertedForEnginesThatPreferDarkText) {
    auto image = [](uint8_t ground, uint32_t text_rows) {
        Rgba img = Rgba::new_(60, 60);
        for (uint32_t y = 0; y < 60; ++y)
            for (uint32_t x = 0; x < 60; ++x) {
                const uint8_t v = y < text_rows ? uint8_t(255 - ground) : ground;
                img.set_pixel(x, y, {v, v, v, 255});
            }
        return img;
    };
    struct Case {
        uint8_t ground;
        uint32_t text_rows;
        bool prefers;
        uint8_t first_seen;  // the engine's top-left byte, of a text row
    };
    const Case cases[] = {
        {20, 10, true, 20},     // light text on dark: inverted, the text turns dark
        {20, 10, false, 235},   // as it is for an engine without the preference
        {235, 10, true, 20},    // dark text on light: as it is
        {20, 40, true, 235},    // mostly light rows: as it is
    };
    for (const Case& c : cases) {
        FakeEngine e;
        e.dark_text = c.prefers;
        uint8_t seen = 0;
        e.answer = [&](std::size_t, const BandImage& b) {
            seen = b.rgb[0];
            return std::vector<EngineLine>{};
        };
        ASSERT_TRUE(recognize_bands(image(c.ground, c.text_rows), e).ok());
        EXPECT_EQ(seen, c.first_seen) << int(c.ground) << " " << c.text_rows << " " << c.prefers;
    }
}

TEST(OcrPrepare, MapBackTable) {
    struct Case {
        float x0, y0, x1, y1;
        uint32_t band_y;
        float scale;
        PxRect want;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {10, 4, 50, 30, 0, 2.0f, {5, 2, 20, 13}},
        {11, 5, 51, 31, 0, 2.0f, {5, 2, 21, 14}},    // floor left/top, ceil right/bottom
        {0, 10, 100, 20, 50, 1.0f, {0, 60, 100, 10}},  // band offset added before scaling
        // A negative start moves to 0 and keeps the box's full extent from there.
        {-20, -20, 10, 10, 0, 1.0f, {0, 0, 30, 30}},
        {90, 90, 150, 150, 0, 1.0f, {90, 90, 10, 10}},  // clipped to a 100 x 100 image
        {200, 200, 300, 300, 0, 1.0f, {0, 0, 0, 0}},  // outside the image
        {nan, nan, 10, 10, 0, 1.0f, {0, 0, 10, 10}},
        {10, 10, 5, 5, 0, 1.0f, {0, 0, 0, 0}},  // inverted box
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_back(c.x0, c.y0, c.x1, c.y1, c.band_y, c.scale, 100, 100), c.want)
            << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
}

TEST(OcrPrepare, EmptyImagesNeverReachTheEngine) {
    for (auto img : {Rgba(), Rgba::new_(0, 10), Rgba::new_(10, 0)}) {
        FakeEngine e;
        auto out = recognize_bands(img, e);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->text, "");
        EXPECT_TRUE(out->lines.empty());
        EXPECT_TRUE(e.seen.empty());
    }
}

TEST(OcrPrepare, SmallImageIsEnlargedPaddedAndMappedBack) {
    FakeEngine e;
    e.answer = [](std::size_t, const BandImage&) {
        return std::vector<EngineLine>{{"ab cd", {{"ab", 10, 4, 50, 30}, {"cd", 60, 6, 90, 32}}},
                                       {"ghost", {}}};  // a line without words is dropped
    };
    auto out = recognize_bands(Rgba::new_(100, 20), e);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(e.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{200, 48}}));
    ASSERT_EQ(out->lines.size(), 1u);
    EXPECT_EQ(out->text, "ab cd");
    EXPECT_EQ(out->lines[0].rect, (PxRect{5, 2, 40, 14}));
    EXPECT_EQ(out->lines[0].words[1], (RecognizedWord{"cd", {30, 3, 15, 13}}));
}

TEST(OcrPrepare, OverlapLinesComeFromExactlyOneBand) {
    FakeEngine e;
    // Global rows: the first band keeps centres below 2952, the second from 2952 on.
    e.answer = [](std::size_t band, const BandImage&) {
        if (band == 0) return std::vector<EngineLine>{line_at("top", 100), line_at("a", 2951), line_at("b", 2952)};
        return std::vector<EngineLine>{line_at("a", 2951 - 2904), line_at("b", 2952 - 2904), line_at("end", 2000)};
    };
    auto out = recognize_bands(Rgba::new_(1000, 5000), e);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(e.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 3000}, {1000, 2096}}));
    EXPECT_EQ(out->text, "top\na\nb\nend");
    EXPECT_EQ(out->lines[2].rect, (PxRect{10, 2947, 50, 10}));
    EXPECT_EQ(out->lines[3].rect, (PxRect{10, 4899, 50, 10}));
}

// A working image made ahead is read as it is; one planned for another largest side is planned
// again for the engine's.
TEST(OcrPrepare, WorkImageMadeAheadFollowsTheEnginesLargestSide) {
    const Rgba img = Rgba::new_(100, 300);
    FakeEngine e;
    const WorkImage ahead = work_image(img, kDefaultMaxDimension);
    EXPECT_EQ(ahead.resized.width(), 200u);
    ASSERT_TRUE(recognize_bands(img, ahead, e).ok());
    EXPECT_EQ(e.seen, (std::vector<std::pair<uint32_t, uint32_t>>{{200, 600}}));
    e.seen.clear();
    e.max_dim = 100;  // raised to 256: bands of 256 rows
    ASSERT_TRUE(recognize_bands(img, ahead, e).ok());
    ASSERT_FALSE(e.seen.empty());
    EXPECT_EQ(e.seen.front(), (std::pair<uint32_t, uint32_t>{200, 256}));
    EXPECT_EQ(e.seen.size(), 4u) << "600 rows in steps of 160";
}

// An image handed over to the recognition is read as one lent to it, and its pixels are gone
// by the time the engine reads the last band: a small image as soon as its enlargement is made,
// a tall one only after its last band is cut from it.
TEST(OcrPrepare, AnImageHandedOverIsLetGoBeforeTheEngineReadsItsLastBand) {
    struct Case {
        uint32_t w, h;
        std::vector<bool> empty_at_band;  // whether the caller's image is gone when each band is read
    };
    const Case cases[] = {{100, 20, {true}}, {1920, 1080, {true}}, {1000, 5000, {false, true}}, {808, 3700, {false, true}}, {400, 1550, {true, true}}};
    for (const auto& c : cases) {
        Rgba img = Rgba::new_(c.w, c.h);
        for (std::size_t i = 0; i < img.data().size(); ++i) img.data()[i] = uint8_t(i * 7 % 251);
        auto answer = [](std::size_t band, const BandImage&) {
            return std::vector<EngineLine>{line_at("band " + std::to_string(band), 30)};
        };
        FakeEngine lent;
        lent.answer = answer;
        auto want = recognize_bands(img, lent);
        ASSERT_TRUE(want.ok());
        FakeEngine given;
        std::vector<bool> empty;
        given.answer = [&](std::size_t band, const BandImage& b) {
            empty.push_back(img.empty());
            return answer(band, b);
        };
        auto got = recognize_bands(std::move(img), given);
        ASSERT_TRUE(got.ok()) << c.w << "x" << c.h;
        EXPECT_EQ(given.seen, lent.seen) << c.w << "x" << c.h;
        EXPECT_EQ(got->text, want->text) << c.w << "x" << c.h;
        ASSERT_EQ(got->lines.size(), want->lines.size()) << c.w << "x" << c.h;
        for (std::size_t i = 0; i < got->lines.size(); ++i) EXPECT_EQ(got->lines[i].rect, want->lines[i].rect);
        EXPECT_EQ(empty, c.empty_at_band) << c.w << "x" << c.h;
    }
}

TEST(OcrPrepare, AnEngineErrorFailsTheWholeCall) {
    FakeEngine e;
    e.answer = [](std::size_t band, const BandImage&) -> Result<std::vector<EngineLine>> {
        if (band == 1) return Error("engine broke");
        return std::vector<EngineLine>{line_at("x", 100)};
    };
    auto out = recognize_bands(Rgba::new_(1000, 5000), e);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), "engine broke");
}

// A picture file recognised as its rows are decoded (band by band, at the working size) gives the
// engine the bands, byte for byte, that the whole decoded picture gives it, and the same lines and
// boxes come back: a picture larger than the engine reads is never held whole for its text.
TEST(OcrPrepare, AFileReadRowByRowGivesTheEngineTheWholePicturesBands) {
    qm::testing::TempDir dir;
    struct Case {
        uint32_t w, h, d;
        bool alpha;
        ImageFormat format;
    };
    const Case cases[] = {
        {900, 300, 400, false, ImageFormat::Png},     // shrunk to the engine's side
        {2000, 50, 256, true, ImageFormat::Png},      // shrunk, with transparency
        {520, 4000, 300, false, ImageFormat::Png},    // shrunk, then read in bands
        {700, 2100, 500, false, ImageFormat::Jpeg},
        {300, 7000, 10000, false, ImageFormat::Png},  // kept, read in bands
        {100, 20, 10000, true, ImageFormat::Png},     // enlarged
        {1700, 900, 10000, false, ImageFormat::Png},  // kept as it is
    };
    for (const Case& c : cases) {
        Rgba img = Rgba::new_(c.w, c.h);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                img.set_pixel(x, y, {uint8_t((x * 7) ^ (y * 3)), uint8_t(y % 200), uint8_t((x / 9 + y / 5) % 2 ? 250 : 20),
                                     c.alpha ? uint8_t(x % 256) : uint8_t(255)});
        const auto path = dir / fmt::format("p{}x{}.{}", c.w, c.h, c.format == ImageFormat::Jpeg ? "jpg" : "png");
        ASSERT_TRUE(image::save_file(img, path, c.format, 90).ok());
        struct Seen {
            std::vector<std::pair<uint32_t, uint32_t>> sizes;
            std::vector<std::vector<uint8_t>> bands;
            std::vector<RecognizedLine> lines;
            bool operator==(const Seen&) const = default;
        };
        // The engine finds one word in the middle of each band.
        auto seen_by = [&](const std::function<Result<OcrOutput>(BandEngine&)>& read) {
            FakeEngine engine;
            engine.max_dim = c.d;
            Seen seen;
            engine.answer = [&](std::size_t k, const BandImage& b) {
                seen.bands.push_back(b.rgb);
                const float mid = float(b.height) / 2;
                return Result<std::vector<EngineLine>>(std::vector<EngineLine>{line_at(fmt::format("w{}", k), mid)});
            };
            auto out = read(engine);
            EXPECT_TRUE(out.ok()) << c.w << "x" << c.h;
            if (out.ok()) seen.lines = out->lines;
            seen.sizes = engine.seen;
            return seen;
        };
        const auto whole = image::load_file(path);
        ASSERT_TRUE(whole.ok());
        const Seen by_rows = seen_by([&](BandEngine& e) { return recognize_file(path, e); });
        EXPECT_FALSE(by_rows.lines.empty()) << c.w << "x" << c.h;
        EXPECT_EQ(seen_by([&](BandEngine& e) { return recognize_bands(*whole, e); }), by_rows) << c.w << "x" << c.h;
    }
    FakeEngine engine;
    bool unreadable = false;
    const auto missing = recognize_file(dir / "none.png", engine, &unreadable);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(unreadable);
    EXPECT_EQ(missing.error().outermost(), "reading " + (dir / "none.png").string());
    qm::testing::write_file(dir / "cut.png", std::string(50, 'x'));
    EXPECT_FALSE(recognize_file(dir / "cut.png", engine, &unreadable).ok());
    EXPECT_TRUE(unreadable);
    EXPECT_TRUE(engine.seen.empty());
    // An engine error is no unreadable file.
    engine.answer = [](std::size_t, const BandImage&) { return Result<std::vector<EngineLine>>(Error("engine down")); };
    EXPECT_FALSE(recognize_file(dir / "p900x300.png", engine, &unreadable).ok());
    EXPECT_FALSE(unreadable);
}

TEST(OcrPrepare, ResampleKeepsFlatColourAndSize) {
    Rgba img = Rgba::new_(7, 5);
    for (std::size_t i = 0; i < img.data().size(); i += 4) {
        img.data()[i] = 10, img.data()[i + 1] = 200, img.data()[i + 2] = 77, img.data()[i + 3] = 255;
    }
    for (auto [w, h] : {std::pair{14u, 10u}, {3u, 2u}, {7u, 1u}, {1u, 9u}}) {
        const Rgba r = resample(img, w, h);
        ASSERT_EQ(r.width(), w);
        ASSERT_EQ(r.height(), h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(r.pixel(x, y), (Rgba::Pixel{10, 200, 77, 255}));
    }
}

}  // namespace
}  // namespace qm::ocr
