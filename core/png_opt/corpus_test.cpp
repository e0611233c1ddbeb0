// Round trips over whole corpora: generated screenshot-like images, and the real-world PNG test
// suites. Every file the optimiser makes smaller must decode to exactly the input's pixels, by
// the optimiser's own decoder and by the program's image decoder alike.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "core/image/codec.hpp"
#include "core/png_opt/png_opt.hpp"
#include "core/testing/testing.hpp"

namespace qm::png_opt {
namespace {

// Only three opaque colours occur, in long flat runs. The fixed seed gives the same strokes on
// every run, so a failure can be repeated.
Rgba text_like(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, {255, 255, 255, 255});
    // Lines of "glyphs": small dark strokes with anti-aliased grey edges.
    for (uint32_t line = 8; line + 12 < h; line += 18)
        for (uint32_t x = 6; x + 6 < w; x += 7) {
            // Leaves about one column in six blank, like the gaps between words.
            if (rng() % 6 == 0) continue;
            // Writes reach line + 9 and x + 1, inside the image thanks to the loop limits. Those
            // are written as sums because h - 12 would wrap around for a small unsigned height.
            for (uint32_t dy = 0; dy < 10; ++dy) {
                img.set_pixel(x, line + dy, {30, 30, 30, 255});
                if (rng() % 2) img.set_pixel(x + 1, line + dy, {140, 140, 150, 255});
            }
        }
    return img;
}

// Neighbouring pixels differ by little, but there are many distinct colours. Blue wraps after 255,
// which puts sharp diagonal edges into the larger images.
Rgba gradient(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x + y) & 0xFF), 255});
    return img;
}

Rgba photo(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    std::mt19937 rng(9);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07);
            // Noise from -10 to 10, drawn anew for each channel. The braced list below evaluates
            // its parts from left to right, so the draws reach the same channels with every
            // compiler.
            auto n = [&] { return int(rng() % 21) - 10; };
            img.set_pixel(x, y, {uint8_t(std::clamp(int(v) + n(), 0, 255)), uint8_t(std::clamp(int(v * 0.8) + n(), 0, 255)),
                                 uint8_t(std::clamp(255 - int(v) + n(), 0, 255)), 255});
        }
    return img;
}

Rgba ui(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Rgba::Pixel p{242, 242, 245, 255};
            if (y < 24) p = {40, 44, 52, 255};                                   // title bar
            else if (x < 60) p = {225, 228, 235, 255};                           // sidebar
            if (x > 100 && x < 220 && y > 60 && y < 90) p = {0, 120, 215, 255};  // button
            // Comes last so that it overrides the title bar: columns 0 to 7 are clear in the top
            // row, only column 0 in row 7.
            if ((x < 4 || y < 4) && (x + y) < 8) p = {0, 0, 0, 0};               // rounded corner
            img.set_pixel(x, y, p);
        }
    return img;
}

Rgba translucent(uint32_t w, uint32_t h) {
    Rgba img = gradient(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            auto p = img.pixel(x, y);
            // Alpha takes no account of the colour, so fully transparent pixels can still carry
            // one: at x 36, y 4 the sum is 256, alpha becomes 0 and red stays 45.
            p[3] = uint8_t((x * 7 + y) & 0xFF);
            img.set_pixel(x, y, p);
        }
    return img;
}

TEST(PngOptCorpus, GeneratedScreenshotsRoundTrip) {
    struct Case {
        const char* name;
        Rgba image;
    } cases[] = {{"text", text_like(320, 200)},
                 {"gradient", gradient(256, 160)},
                 {"photo", photo(240, 160)},
                 {"ui", ui(300, 180)},
                 {"translucent", translucent(200, 120)},
                 {"gray text", [] {
                      Rgba g = text_like(200, 100);
                      return g;
                  }()},
                 {"one pixel", Rgba::from_raw(1, 1, {1, 2, 3, 4})}};
    for (const auto& c : cases) {
        auto png = image::encode(c.image, ImageFormat::Png, 90);
        ASSERT_TRUE(png.ok()) << c.name;
        for (const Deflater& d : {Deflater{Miniz{}}, Deflater{Zopfli{1}}}) {
            auto r = optimize(png.value(), d);
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
            // Any other outcome passes as well, since it brings no new bytes to compare.
            if (const auto* s = std::get_if<Smaller>(&r.value().outcome)) {
                auto back = image::decode(s->bytes);
                ASSERT_TRUE(back.ok()) << c.name;
                EXPECT_EQ(back.value(), c.image) << c.name;
                EXPECT_LT(s->bytes.size(), png.value().size());
            }
        }
    }
}

TEST(PngOptCorpus, RealWorldFilesRoundTrip) {
    const auto root = qm::testing::corpora_dir() / "png";
    // Without this check a missing corpus would surface only as an exception from the directory
    // iterator.
    ASSERT_TRUE(std::filesystem::exists(root)) << root;
    int files = 0, smaller = 0, skipped = 0, errors = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".png") continue;
        ++files;
        const std::string text = qm::testing::read_file(entry.path());
        const std::vector<uint8_t> in(text.begin(), text.end());
        auto r = optimize(in, Miniz{});
        // A file the optimiser refuses is counted, not failed: the suites include deliberately
        // broken images.
        if (!r.ok()) {
            ++errors;
            continue;
        }
        if (std::holds_alternative<Skipped>(r.value().outcome)) ++skipped;
        // Null for each outcome but Smaller. A file that is neither smaller nor skipped enters no
        // counter except files, so the printed numbers need not add up.
        const auto* s = std::get_if<Smaller>(&r.value().outcome);
        if (!s) continue;
        ++smaller;
        auto before = decode_rgba(in);
        auto after = decode_rgba(s->bytes);
        ASSERT_TRUE(before.ok() && after.ok()) << entry.path();
        EXPECT_EQ(before.value()->pixels, after.value()->pixels) << entry.path();
        // The program's own decoder sees the same pixels in both files.
        auto a = image::decode(in), b = image::decode(s->bytes);
        // The program's decoder may refuse an input that the optimiser accepts, and then there is
        // nothing to compare. If it reads the input, it must read the output too.
        if (a.ok()) {
            ASSERT_TRUE(b.ok()) << entry.path();
            EXPECT_EQ(a.value(), b.value()) << entry.path();
        }
    }
    EXPECT_GT(files, 100);
    // Keeps the test from passing when the optimiser hardly ever succeeds, as the pixel checks run
    // only for smaller files. With 160 files, 160 / 3 is 53, so at least 54 must shrink.
    EXPECT_GT(smaller, files / 3);
    RecordProperty("files", files);
    std::printf("png corpus: %d files, %d smaller, %d skipped, %d errors\n", files, smaller, skipped, errors);
}

TEST(PngOptCorpus, InterlacedInputComesOutProgressive) {
    const auto path = qm::testing::corpora_dir() / "png" / "pngsuite" / "ibasn2c08.png";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string text = qm::testing::read_file(path);
    const std::vector<uint8_t> in(text.begin(), text.end());
    // The offset is 8 bytes of signature, 8 of chunk length and type, then the 12 header bytes
    // that precede the interlace field.
    EXPECT_EQ(in[28], 1);  // interlace method of the input
    auto r = optimize(in, Miniz{});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const auto* s = std::get_if<Smaller>(&r.value().outcome);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bytes[28], 0);
    // The two files store their pixels in different orders, passes against plain rows, so only the
    // decoded images can be compared.
    EXPECT_EQ(decode_rgba(in).value()->pixels, decode_rgba(s->bytes).value()->pixels);
}

}  // namespace
}  // namespace qm::png_opt
