// The headless recognition of an image file: its output and its errors.
#include <gtest/gtest.h>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/ocr/ocr_cli.hpp"
#include "platform/ocr/test_text.hpp"

namespace qm::ocr_cli {
namespace {

// Captures what the headless recognition writes to a temporary stream and checks it, with the
// returned status, against exact strings. Both tests go through this helper, which returns the
// text and stores the status through its pointer.
std::string run(const std::filesystem::path& file, Status* status) {
    std::FILE* out = std::tmpfile();
    *status = print_image_text(file, out);
    // Writing leaves the position at the end, so reading without this would find nothing.
    std::rewind(out);
    std::string text;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return text;
}

TEST(OcrCli, PrintsTheTextOfAnImageFile) {
    qm::testing::TempDir dir;
    // The engine picks its language from this variable among others, so the machine's locale must
    // not decide the result.
    qm::testing::ScopedEnv lang("LANGUAGE", "en");
    // Both sides are below 1600, so the plan doubles the image to 1000 x 240 and reads it as one
    // band.
    const Rgba img = ocr::draw(500, 120, {{"Headless text", 20, 45, 24}, {"second line", 20, 95, 24}}, nullptr);
    ASSERT_TRUE(image::save_file(img, dir / "t.png", ImageFormat::Png, 90).ok());
    Status st;
    EXPECT_EQ(run(dir / "t.png", &st), "Headless text\nsecond line\n");
    EXPECT_TRUE(st.ok());
}

TEST(OcrCli, ErrorsCarryTheirContexts) {
    qm::testing::TempDir dir;
    Status st;
    // The file is named once: by the step that reads it, not again by the reader inside it.
    EXPECT_EQ(run(dir / "missing.png", &st), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string(), "read " + (dir / "missing.png").string() + ": No such file or directory (os error 2)");
    qm::testing::write_file(dir / "text.png", "not a picture");
    EXPECT_EQ(run(dir / "text.png", &st), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string(), "read " + (dir / "text.png").string() +
                                          ": image decode failed: the image format could not be determined or is not supported");

    const Rgba img = Rgba::new_(4, 4);
    ASSERT_TRUE(image::save_file(img, dir / "t.png", ImageFormat::Png, 90).ok());
    // The picture must be readable here, since a load error is returned before the engine's; the
    // folder holds no language data.
    qm::testing::ScopedEnv prefix("TESSDATA_PREFIX", dir.path().string());
    EXPECT_EQ(run(dir / "t.png", &st), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string(), std::string("no OCR language installed: ") + ocr::kNoLanguageText);
}

}  // namespace
}  // namespace qm::ocr_cli
