// The row reader over the real-world corpora, and the downscale made from its rows: what the
// whole reader and Rgba::downscale_to_fit give, never holding the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/image/codec.hpp"
#include "core/image/codec_internal.hpp"
#include "core/image/rows.hpp"
#include "core/image/test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::image {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every picture of the corpora (PNG test suites with their broken files, JPEG and WebP photos of
// codes): read by rows exactly as read whole, or refused by both.
TEST(RowReader, CorporaReadAsTheWholeReaderReadsThem) {
    int read = 0;
    for (const char* sub : {"png", "barcodes"}) {
        for (const auto& e : fs::recursive_directory_iterator(qm::testing::corpora_dir() / sub)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".png" && ext != ".jpg" && ext != ".webp")) continue;
            const auto bytes = file_bytes(e.path());
            const auto whole = decode(bytes);
            const auto rows = test::by_rows(bytes);
            ASSERT_EQ(whole.ok(), rows.ok()) << e.path();
            if (whole.ok()) {
                ASSERT_EQ(*whole, *rows) << e.path();
                ++read;
            }
        }
    }
    EXPECT_GT(read, 250);
}

// The WebP photos of the corpora (lossy with and without alpha, lossless) read in bands of 37
// rows, as a large picture is read: the rows of the whole picture.
TEST(RowReader, CorporaWebpPhotosReadInBandsAsWhole) {
    const detail::WebpBands defaults = detail::set_webp_bands({});
    int read = 0;
    for (const auto& e : fs::recursive_directory_iterator(qm::testing::corpora_dir() / "barcodes")) {
        if (!e.is_regular_file() || e.path().extension() != ".webp") continue;
        const auto bytes = file_bytes(e.path());
        const auto whole = decode(bytes);
        if (!whole.ok()) continue;
        detail::set_webp_bands({0, uint64_t(whole->width()) * 4 * 37});
        const auto rows = test::by_rows(bytes);
        detail::set_webp_bands(defaults);
        ASSERT_TRUE(rows.ok()) << e.path() << ": " << rows.error().to_string();
        ASSERT_EQ(*whole, *rows) << e.path();
        ++read;
    }
    EXPECT_GT(read, 100);
}

TEST(DecodeFit, IsTheWholePictureDownscaled) {
    const struct {
        const char* name;
        Rgba image;
        ImageFormat format;
    } images[] = {
        {"opaque png", test::pattern(301, 177, true), ImageFormat::Png},
        {"png with alpha", test::pattern(230, 411, false), ImageFormat::Png},
        {"jpeg", test::pattern(640, 96, true), ImageFormat::Jpeg},
        {"webp with alpha", test::pattern(120, 90, false), ImageFormat::Webp},
    };
    for (const auto& i : images) {
        const auto bytes = encode(i.image, i.format, 90);
        ASSERT_TRUE(bytes.ok());
        const Rgba whole = *decode(*bytes);
        for (const auto& [w, h] : {std::pair{64u, 64u}, std::pair{512u, 512u}, std::pair{7u, 300u}, std::pair{1u, 1u},
                                  std::pair{100u, 40u}}) {
            const auto fit = decode_fit(*bytes, w, h);
            ASSERT_TRUE(fit.ok()) << fit.error().to_string();
            EXPECT_EQ(*fit, whole.downscale_to_fit(w, h)) << i.name << " in " << w << " x " << h;
        }
    }
    const auto broken = decode_fit({'G', 'I', 'F', '8', '9', 'a'}, 64, 64);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().outermost(), "image decode failed");
}

}  // namespace
}  // namespace qm::image
