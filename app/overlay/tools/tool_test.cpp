// `qmtool overlay run --ocr` end to end with the real engines: pictures drawn with ImageMagick
// and qrencode, read by Tesseract and the code reader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/annotate/render_test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::overlay {
namespace {

namespace fs = std::filesystem;

class OverlayToolsRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        if (std::system("command -v convert >/dev/null && command -v qrencode >/dev/null") != 0)
            GTEST_SKIP() << "ImageMagick or qrencode is not installed";
    }

    // Runs `qmtool overlay run PICTURE` with the script; the output, or "exit N".
    std::string run(const std::string& picture, const std::string& script) {
        qm::testing::write_file(dir / "script.txt", script);
        const fs::path out = dir / "stdout.txt";
        const std::string line = "cd '" + dir.path().string() + "' && QUILLMARK_FONT_DIR='" +
                                 annotate::test::pinned_font_dir().string() + "' '" + (qm::testing::bin_dir() / "qmtool").string() +
                                 "' overlay run " + picture + " script.txt --ocr >'" + out.string() + "' 2>&1";
        const int status = std::system(line.c_str());
        return status == 0 ? qm::testing::read_file(out) : "exit " + std::to_string(status) + "\n" + qm::testing::read_file(out);
    }
    void shell(const std::string& command) {
        ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + command).c_str()), 0) << command;
    }
    static bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

    qm::testing::TempDir dir;
};

TEST_F(OverlayToolsRun, SelectTextCopiesTheLinesAndAnEmailIsRedacted) {
    shell("convert -size 500x200 xc:white -font DejaVu-Sans -pointsize 24 -fill black "
          "-annotate +20+50 'Contact ann@example.com' -annotate +20+110 'Second line here' text.png");
    const std::string copied = run("text.png", "drag 0 0 499 199\nkey w\nsettle\nkey ctrl+a\nkey ctrl+c\n");
    EXPECT_TRUE(has(copied, "clip Contact ann@example.com\\nSecond line here")) << copied;
    EXPECT_TRUE(has(copied, "words 5")) << copied;

    const std::string found = run("text.png", "drag 0 0 499 199\nkey ctrl+r\nsettle\n");
    EXPECT_TRUE(has(found, "redact found 1")) << found;
    EXPECT_NE(found.find("finding email "), std::string::npos) << found;

    const std::string redacted = run("text.png", "drag 0 0 499 199\nkey ctrl+r\nsettle\nkey enter\n");
    EXPECT_TRUE(has(redacted, "redact idle 0")) << redacted;
    EXPECT_TRUE(has(redacted, "shapes 1")) << redacted;
    EXPECT_TRUE(has(redacted, "undo 1")) << redacted;
}

TEST_F(OverlayToolsRun, AQrCodeIsReadAndCopied) {
    shell("qrencode -s 6 -o qr.png 'https://example.com/q?1' && convert qr.png -bordercolor white -border 20 qr2.png");
    const std::string out = run("qr2.png", "drag 0 0 400 400\nkey q\nsettle\naction ScanResult 0 0\n");
    EXPECT_TRUE(has(out, "scan codes=1")) << out;
    EXPECT_TRUE(has(out, "code \"QR Code\" \"https://example.com/q?1\"")) << out;
    EXPECT_TRUE(has(out, "clip https://example.com/q?1")) << out;
}

}  // namespace
}  // namespace qm::overlay
