// The scanner over real photos and scans of codes (the repository's sample of zxing-cpp's images):
// the formats whose texts this reader reports as the samples expect them, and every image of the
// false-positive folders. The whole corpus, with decode rates per format next to zbarimg, is
// measured by bench/codes_vs_zbar.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/codes/codes.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::codes {
namespace {

namespace fs = std::filesystem;

fs::path samples() { return qm::testing::corpora_dir() / "barcodes" / "samples"; }

std::vector<fs::path> images_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (ext == ".png" || ext == ".jpg" || ext == ".webp") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<ScannedCode> scan_file(const fs::path& p) {
    auto img = image::load_file(p);
    EXPECT_TRUE(img.ok()) << p;
    return img.ok() ? scan_codes(img.value()) : std::vector<ScannedCode>{};
}

TEST(CodesCorpus, ReadsASampleOfEveryWellReportedFormat) {
    ASSERT_TRUE(fs::exists(samples())) << samples();
    int tried = 0, read = 0;
    for (const char* folder : {"qrcode-1", "qrcode-2", "datamatrix-1", "pdf417-1", "aztec-1", "code128-1",
                               "ean8-1", "itf-1", "microqrcode-1", "code93-1", "code39-1", "ean13-1"}) {
        auto images = images_in(samples() / folder);
        images.resize(std::min<std::size_t>(images.size(), 2));
        for (const auto& img : images) {
            auto txt = img;
            txt.replace_extension(".txt");
            if (!fs::exists(txt)) continue;
            const std::string expected = qm::testing::read_file(txt);
            ++tried;
            const auto codes = scan_file(img);
            read += std::any_of(codes.begin(), codes.end(), [&](const ScannedCode& c) { return c.text == expected; });
        }
    }
    EXPECT_GE(tried, 20);
    EXPECT_GE(read * 10, tried * 7) << read << " of " << tried;
}

// The same photos and scans negated, as a code on a dark page looks: the linear formats and
// PDF417, which the library's own light-on-dark search leaves out, read as their originals do.
TEST(CodesCorpus, ReadsNegatedSamplesOfLinearCodes) {
    ASSERT_TRUE(fs::exists(samples())) << samples();
    int tried = 0, read = 0, read_negated = 0;
    for (const char* folder : {"codabar-1", "code128-1", "code39-1", "code93-1", "ean8-1", "ean13-1", "itf-1",
                               "upca-1", "upce-1", "pdf417-1", "databarltd-1", "dxfilmedge-1"}) {
        for (const auto& path : images_in(samples() / folder)) {
            auto txt = path;
            txt.replace_extension(".txt");
            if (!fs::exists(txt)) continue;
            const std::string expected = qm::testing::read_file(txt);
            auto img = image::load_file(path);
            ASSERT_TRUE(img.ok()) << path;
            const auto has_expected = [&](const std::vector<ScannedCode>& codes) {
                return std::any_of(codes.begin(), codes.end(), [&](const ScannedCode& c) { return c.text == expected; });
            };
            ++tried;
            const bool original = has_expected(scan_codes(img.value()));
            Rgba negated = img.value();
            for (std::size_t i = 0; i < negated.data().size(); ++i)
                if (i % 4 != 3) negated.data()[i] = uint8_t(255 - negated.data()[i]);
            const bool inverse = has_expected(scan_codes(negated));
            read += original;
            read_negated += inverse;
            EXPECT_TRUE(inverse || !original) << path << " is read, its negative is not";
        }
    }
    EXPECT_GE(tried, 15);
    EXPECT_GE(read_negated * 10, tried * 7) << read_negated << " of " << tried << " (originals " << read << ")";
}

// Every GS1 DataBar and DataBar Expanded sample, as it is and negated. The samples' texts are the element strings
// without brackets; the scanner shows DataBar Expanded as printed under the bars ("(01)9001...")
// and DataBar as its GTIN-14, without the (01).
TEST(CodesCorpus, ReadsEveryDataBarSample) {
    ASSERT_TRUE(fs::exists(samples())) << samples();
    int tried = 0;
    for (const auto& dir : fs::directory_iterator(samples())) {
        const std::string folder = dir.path().filename().string();
        const bool expanded = folder.starts_with("rssexpanded-");
        if (!expanded && !folder.starts_with("rss14-")) continue;
        for (const auto& img : images_in(dir.path())) {
            auto txt = img;
            txt.replace_extension(".txt");
            ASSERT_TRUE(fs::exists(txt)) << txt;
            const std::string expected = qm::testing::read_file(txt);
            ++tried;
            auto loaded = image::load_file(img);
            ASSERT_TRUE(loaded.ok()) << img;
            // Light on dark too: the DataBar readers are among those the library's own inverted
            // search leaves out.
            Rgba negated = loaded.value();
            for (std::size_t i = 0; i < negated.data().size(); ++i)
                if (i % 4 != 3) negated.data()[i] = uint8_t(255 - negated.data()[i]);
            for (const Rgba* picture : {&loaded.value(), &negated}) {
                std::vector<std::string> seen;
                bool read = false;
                for (const auto& c : scan_codes(*picture)) {
                    std::string plain = c.text;
                    std::erase(plain, '(');
                    std::erase(plain, ')');
                    if (!expanded && plain.size() == 14) plain = "01" + plain;
                    read |= plain == expected && c.format == (expanded ? "GS1 DataBar Expanded" : "GS1 DataBar");
                    seen.push_back(std::string(c.format) + " " + c.text);
                }
                EXPECT_TRUE(read) << img << (picture == &negated ? " negated" : "") << " (" << expected
                                  << "): " << ::testing::PrintToString(seen);
            }
        }
    }
    EXPECT_GE(tried, 10);
}

// Among them the carpets: on falsepositives-1/16.webp two stray DataBar halves, far apart, pass
// the checksum together; the stripes of falsepositives-2/14.webp read as an ITF code on one image
// row at double size.
TEST(CodesCorpus, NoCodeInImagesWithoutCodes) {
    ASSERT_TRUE(fs::exists(samples())) << samples();
    int images = 0;
    for (const char* folder : {"falsepositives-1", "falsepositives-2"})
        for (const auto& img : images_in(samples() / folder)) {
            ++images;
            for (const auto& c : scan_file(img)) ADD_FAILURE() << img << ": " << c.format << " " << c.text;
        }
    EXPECT_GT(images, 40);
}

// Photos on which some searches of the packaged library version aborted the process: the scan
// comes back.
TEST(CodesCorpus, PhotosThatAbortTheLibraryDoNotTakeTheProcessDown) {
    ASSERT_TRUE(fs::exists(samples())) << samples();
    for (const char* rel : {"rss14-2/2.png", "rss14-1/9.webp", "rssexpandedstacked-1/1.png", "code128-1/4.png"}) {
        ASSERT_TRUE(fs::exists(samples() / rel)) << rel;
        scan_file(samples() / rel);
    }
}

}  // namespace
}  // namespace qm::codes
