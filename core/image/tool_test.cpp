// `qmtool image ...` and `qmtool color` give what the library gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/image/beautify.hpp"
#include "core/image/codec.hpp"
#include "core/image/frame.hpp"
#include "core/image/test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::image {
namespace {

namespace fs = std::filesystem;

// `out` holds standard output and standard error together, so error messages can be searched in it
// too.
struct Ran {
    int status;
    std::string out;
};

// Each test gets its own fixture, and so a fresh folder with its own in.png; expected pictures are
// computed from `src` in memory, which works because PNG keeps every pixel.
class ImageTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        ASSERT_TRUE(save_file(src, dir / "in.png", ImageFormat::Png, 90));
    }

    // Runs qmtool through the shell, which writes the exit status beside the output.
    Ran run(const std::string& args) {
        const fs::path out = dir / "stdout.txt", status = dir / "status.txt";
        // The names in `args` resolve inside the temporary folder. The shell splits `args`, so a
        // value such as #102030 needs its own quotes or it would start a shell comment. The
        // closing echo makes the shell itself succeed even when qmtool fails; the real status
        // travels through status.txt.
        const std::string line = "cd '" + dir.path().string() + "' && '" + (qm::testing::bin_dir() / "qmtool").string() +
                                 "' " + args + " >'" + out.string() + "' 2>&1; echo $? >'" + status.string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
    }

    Rgba load(const char* name) {
        auto r = load_file(dir / name);
        EXPECT_TRUE(r) << r.error().to_string();
        // An empty picture lets the test run on to its comparison instead of reading a failed
        // result.
        return r ? *r : Rgba();
    }

    qm::testing::TempDir dir;
    const Rgba src = test::pattern(40, 30, false);
};

TEST_F(ImageTool, ConvertAndInfo) {
    ASSERT_EQ(run("image convert in.png out.webp").status, 0);
    EXPECT_EQ(load("out.webp"), src);
    EXPECT_EQ(run("image info out.webp").out, "40 30\n");
    // The upper-case extension must still select JPEG. As out.webp equals `src`, encoding `src` at
    // 70 gives the expected pixels, losses included.
    ASSERT_EQ(run("image convert out.webp out.JPG --quality 70").status, 0);
    EXPECT_EQ(*load_file(dir / "out.JPG"), *decode(*encode(src, ImageFormat::Jpeg, 70)));

    // Status 2 answers a request that cannot be accepted, 1 a failure while carrying it out.
    EXPECT_EQ(run("image convert in.png out.bmp").status, 2);
    const Ran missing = run("image info missing.png");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("reading missing.png"), std::string::npos) << missing.out;
}

TEST_F(ImageTool, FillsFrameAndBeautify) {
    ASSERT_EQ(run("image blur in.png b.png --sigma 6 --rect 5,5,20,10").status, 0);
    Rgba want = src;
    want.blur_region({5, 5, 20, 10}, 6);
    EXPECT_EQ(load("b.png"), want);

    ASSERT_EQ(run("image pixelate in.png p.png --block 7").status, 0);
    want = src;
    // Without --rect the whole 40 x 30 picture is pixelated.
    want.pixelate_region({0, 0, 40, 30}, 7);
    EXPECT_EQ(load("p.png"), want);

    ASSERT_EQ(run("image frame in.png f.png --corner_radius 5 --shadow --shadow_radius 6 --shadow_opacity 0.5 "
                  "--padding --padding_px 9 --padding_color '#102030'").status, 0);
    EXPECT_EQ(load("f.png"), src.apply_window_frame({5, true, 6, 0.5f, true, 9, {0x10, 0x20, 0x30, 255}}));

    ASSERT_EQ(run("image beautify in.png y.png --padding 20 --background solid --color '#abcdef' --aspect square "
                  "--corner_radius 4 --shadow false").status, 0);
    // Fields not set here keep their defaults, which the tool must share.
    config::Beautify s;
    s.padding = 20;
    s.background = config::BeautifyBackground::Solid;
    s.color = "#abcdef";
    s.aspect = config::BeautifyAspect::Square;
    s.corner_radius = 4;
    s.shadow = false;
    EXPECT_EQ(load("y.png"), beautify::apply(src, s));

    EXPECT_EQ(run("image blur in.png b.png --sigma 6 --rect 1,2,3").status, 2);
}

TEST_F(ImageTool, ColourTexts) {
    const Ran r = run("color 10,11,12");
    EXPECT_EQ(r.status, 0);
    // Largest 12, smallest 10: lightness 22/510 is 4%, saturation 2/22 is 9%, hue 60 x (4 - 1/2)
    // is 210.
    EXPECT_EQ(r.out, "#0A0B0C\nrgb(10, 11, 12)\nhsl(210, 9%, 4%)\n");
    EXPECT_EQ(run("color 256,0,0").status, 2);
}

}  // namespace
}  // namespace qm::image
