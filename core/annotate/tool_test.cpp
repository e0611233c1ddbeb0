// `qmtool render` and `qmtool sidecar save|load` on real files, including a process that finds
// no fonts at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/image/codec.hpp"

namespace qm::annotate {
namespace {

namespace fs = std::filesystem;
using K = ShapeKind;

// The exit status qmtool itself returned, and its stdout and stderr merged in the order they were
// written.
struct Ran {
    int status;
    std::string out;
};

// Every test starts from its own folder holding a 120x80 PNG, a document of the same size, a font
// configuration that lists no folders and an empty font folder. The tests name these files
// relative to that folder, since run() changes into it first.
class AnnotateTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        ASSERT_TRUE(image::save_file(base, dir / "shot.png", ImageFormat::Png, 90));
        doc.base_width = 120;
        doc.base_height = 80;
        doc.push(K::Rect{{10, 10, 50, 30}, 6}, Style{{200, 0, 0, 255}, 3, Color{255, 255, 0, 255}, true});
        doc.push(K::Text{{20, 50}, "Tool", 18}, Style{{0, 0, 0, 255}, 0, std::nullopt, true});
        // Pushed last, so it lies over the shapes before it: it spans x 40 to 80 and y 20 to 60,
        // overlapping the rectangle's x 10 to 60 and y 10 to 40. The sidecar tests depend on this
        // overlap.
        doc.push(K::Blur{{40, 20, 40, 40}, 5}, Style{});
        qm::testing::write_file(dir / "doc.json", *doc_to_json(doc));
        qm::testing::write_file(dir / "empty.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        fs::create_directory(dir / "nofonts");
    }

    // Runs qmtool through the shell with extra environment assignments.
    Ran run(const std::string& env, const std::string& args) {
        const fs::path out = dir / "stdout.txt", status = dir / "status.txt";
        // The assignments in env apply to qmtool alone. The semicolon makes echo run whether or
        // not qmtool succeeds, so a failing run still leaves its status in the file.
        const std::string line = "cd '" + dir.path().string() + "' && " + env + " '" +
                                 (qm::testing::bin_dir() / "qmtool").string() + "' " + args + " >'" + out.string() +
                                 "' 2>&1; echo $? >'" + status.string() + "'";
        // This is the status of the final echo, not of qmtool; it stays 0 when qmtool fails.
        EXPECT_EQ(std::system(line.c_str()), 0);
        return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
    }
    std::string pinned_env() { return "QUILLMARK_FONT_DIR='" + test::pinned_font_dir().string() + "'"; }
    // Both settings are needed: one points to a folder without fonts, the other keeps fontconfig
    // from offering the system's fonts.
    std::string no_fonts_env() {
        return "QUILLMARK_FONT_DIR='" + (dir / "nofonts").string() + "' FONTCONFIG_FILE='" + (dir / "empty.conf").string() + "'";
    }

    qm::testing::TempDir dir;
    Rgba base = test::checker(120, 80);
    Doc doc;
};

TEST_F(AnnotateTool, RenderWholeAndPatch) {
    const Ran whole = run(pinned_env(), "render doc.json shot.png out.png");
    ASSERT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(whole.out, "120x80\n");
    // PNG is lossless, so the tool's file must match the in-process render pixel for pixel, given
    // the same pinned fonts.
    EXPECT_EQ(*image::load_file(dir / "out.png"), render(base, doc, test::pinned_fonts()));
    const Ran patch = run(pinned_env(), "render doc.json shot.png part.png --patch 30,15,200,40");
    ASSERT_EQ(patch.status, 0) << patch.out;
    // The patch is clipped to the image: from x 30 only 90 of the 200 requested columns remain in
    // a width of 120, while rows 15 to 55 fit in 80.
    EXPECT_EQ(*image::load_file(dir / "part.png"), render(base, doc, test::pinned_fonts()).crop(PxRect{30, 15, 90, 40}));
    // Three numbers instead of four are a usage error, status 2; the next call is well formed but
    // starts at x 500, outside the image, and gives status 1.
    EXPECT_EQ(run(pinned_env(), "render doc.json shot.png out.png --patch 1,2,3").status, 2);
    EXPECT_EQ(run(pinned_env(), "render doc.json shot.png out.png --patch 500,0,5,5").status, 1);
    const Ran no_fonts = run(no_fonts_env(), "render doc.json shot.png out.png");
    EXPECT_EQ(no_fonts.status, 1);
    EXPECT_NE(no_fonts.out.find("no usable regular font in " + (dir / "nofonts").string()), std::string::npos) << no_fonts.out;
}

TEST_F(AnnotateTool, SidecarSaveAndLoad) {
    EXPECT_EQ(run(pinned_env(), "sidecar load shot.png").out, "no edit sidecar for shot.png\n");
    const Ran saved = run(pinned_env(), "sidecar save shot.png doc.json");
    ASSERT_EQ(saved.status, 0) << saved.out;
    EXPECT_EQ(saved.out, ".quillmark/edit/shot.png.base.png\n.quillmark/edit/shot.png.json\n");
    const Ran loaded = run(pinned_env(), "sidecar load shot.png");
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    // Parsing the whole output also shows that nothing but the JSON was printed, stderr included.
    const auto stored = doc_from_json(loaded.out);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->shapes.size(), 1u);  // the blur covered the rectangle and the text
    EXPECT_TRUE(stored->shapes[0].kind.is<K::Blur>());

    // The image rewritten 3 seconds later: the sidecar is stale.
    fs::last_write_time(dir / "shot.png", fs::last_write_time(dir / ".quillmark/edit/shot.png.json") + std::chrono::seconds(3));
    const Ran stale = run(pinned_env(), "sidecar load shot.png");
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.out, "edit sidecar for shot.png is older than the file, ignoring it\n");
}

TEST_F(AnnotateTool, SavingWithoutFontsDeletesTheOldSidecarUnlessNothingNeedsBaking) {
    // Puts a sidecar in place first, so that its absence after the failed save shows a deletion.
    ASSERT_EQ(run(pinned_env(), "sidecar save shot.png doc.json").status, 0);
    ASSERT_TRUE(has_sidecar(dir / "shot.png"));
    const Ran failed = run(no_fonts_env(), "sidecar save shot.png doc.json");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("no fonts to flatten covered shapes with"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("no fonts for edit sidecars: no usable regular font in"), std::string::npos) << failed.out;
    EXPECT_FALSE(has_sidecar(dir / "shot.png"));
    EXPECT_TRUE(sidecar_files(dir / "shot.png").empty());

    Doc regions;
    regions.base_width = 120;
    regions.base_height = 80;
    regions.push(K::Pixelate{{0, 0, 60, 60}, 8}, Style{});
    regions.push(K::Spotlight{{10, 10, 30, 30}, 0.5f}, Style{});
    qm::testing::write_file(dir / "regions.json", *doc_to_json(regions));
    // No sidecar exists at this point, so the one found below must come from this run, which
    // succeeds without fonts although the two regions overlap.
    const Ran ok = run(no_fonts_env(), "sidecar save shot.png regions.json");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(has_sidecar(dir / "shot.png"));
}

}  // namespace
}  // namespace qm::annotate
