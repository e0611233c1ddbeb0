// `qmtool overlay run` end to end: scripts of frames over a real picture file, the commands the
// session pushes, its final state and the finished picture written to disk.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/overlay/session/session_test_util.hpp"
#include "core/image/codec.hpp"

namespace qm::overlay {
namespace {

namespace fs = std::filesystem;

class OverlayTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        ASSERT_TRUE(image::save_file(desk, dir / "desk.png", ImageFormat::Png, 90));
    }

    struct Ran {
        int status;
        std::string out;
        bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
    };

    Ran run(const std::string& script, const std::string& options = "") {
        qm::testing::write_file(dir / "script.txt", script);
        const fs::path out = dir / "stdout.txt", status = dir / "status.txt";
        const std::string line = "cd '" + dir.path().string() + "' && QUILLMARK_FONT_DIR='" +
                                 annotate::test::pinned_font_dir().string() + "' '" + (qm::testing::bin_dir() / "qmtool").string() +
                                 "' overlay run desk.png script.txt " + options + " >'" + out.string() + "' 2>&1; echo $? >'" +
                                 status.string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
    }

    qm::testing::TempDir dir;
    Rgba desk = test::gradient(800, 700);
};

TEST_F(OverlayTool, DragMakesARegion) {
    const Ran r = run("drag 100 100 50 180\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("region 50,100,50,80")) << r.out;
    EXPECT_TRUE(r.has("closed 0"));
    EXPECT_TRUE(r.has("mode 5"));
}

TEST_F(OverlayTool, TwoRegionsFinishAsOneJoinedPicture) {
    const Ran r = run("drag 0 0 100 100\ndrag 500 500 600 600 shift\nkey enter\n", "--flat flat.png");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("cmd CaptureDone action=copy"), std::string::npos) << r.out;
    const auto flat = image::load_file(dir / "flat.png");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width(), 216u);
    EXPECT_EQ(flat->height(), 216u);
    EXPECT_EQ(flat->pixel(150, 50)[3], 0) << "transparent between the parts";
    EXPECT_EQ(flat->pixel(120, 130), desk.pixel(504, 514));
}

TEST_F(OverlayTool, OcrRegionOnADesktopLeftOfTheOrigin) {
    const Ran r = run("drag 100 100 300 200\n", "--start purpose:0 --desktop -1920,0");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("cmd RegionChosen purpose=0 rect=-1820,100,200,100")) << r.out;
    EXPECT_TRUE(r.has("last_region -1820,100,200,100"));
    EXPECT_TRUE(r.has("closed 1"));
}

TEST_F(OverlayTool, EnterOnAnUnannotatedRegionGivesTheExactCrop) {
    const Ran r = run("drag 10 20 110 70\nkey enter\n", "--flat flat.png --doc doc.json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("cmd CaptureDone action=copy rect=10,20,100,50 shapes=0")) << r.out;
    EXPECT_EQ(*image::load_file(dir / "flat.png"), desk.crop(PxRect{10, 20, 100, 50}));
    EXPECT_TRUE(fs::exists(dir / "doc.json"));
}

TEST_F(OverlayTool, AnnotateUndoAndTheDiscardGuard) {
    const Ran r = run("drag 10 10 300 300\nkey r\ndrag 50 50 100 100\ndrag 120 120 200 200\nkey ctrl+z\nkey escape\n"
                      "key escape\nwait 1000\naction Close\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("cmd Cancelled")) << r.out;
    EXPECT_TRUE(r.has("closed 1"));

    const Ran once = run("drag 10 10 300 300\nkey r\ndrag 50 50 100 100\nkey escape\naction Close\n");
    EXPECT_TRUE(once.has("closed 0")) << "one Close with unsaved changes only arms the prompt\n" << once.out;
    EXPECT_TRUE(once.has("unsaved 1"));
    EXPECT_TRUE(once.has("tool select"));
    EXPECT_TRUE(once.has("shapes 1"));
}

TEST_F(OverlayTool, SaveInPlaceStaysUnsavedUntilTheShellConfirms) {
    const std::string script = "key a\ndrag 900 500 1000 520\nkey ctrl+s\nsettle\n";
    const Ran failed = run(script + "saved fail\n", "--start edit --editing 5 --in-editor");
    ASSERT_EQ(failed.status, 0) << failed.out;
    EXPECT_TRUE(failed.has("cmd CaptureDone action=save rect=560,150,800,700 shapes=1")) << failed.out;
    EXPECT_TRUE(failed.has("closed 0"));
    EXPECT_TRUE(failed.has("unsaved 1")) << "a failed save leaves the changes unsaved";
    const Ran saved = run(script + "saved ok\n", "--start edit --editing 5 --in-editor");
    EXPECT_TRUE(saved.has("unsaved 0")) << saved.out;
}

TEST_F(OverlayTool, ClipboardFailureKeepsTheCutText) {
    const Ran r = run("drag 10 10 400 300\nkey t\nclick 100 100\ntype hello\nkey ctrl+a\nkey ctrl+x\nkey escape\n",
                      "--clipboard-fails --doc doc.json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("shapes 1")) << r.out;
    EXPECT_NE(qm::testing::read_file(dir / "doc.json").find("hello"), std::string::npos);
}

TEST_F(OverlayTool, CopyOfAColourAndBadScripts) {
    const Ran r = run("move 10 20\nkey c\n", "--start purpose:4");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("clip #0A141E")) << r.out;
    EXPECT_TRUE(r.has("closed 0")) << "C copies without ending the pick";
    EXPECT_EQ(run("jump 1 2\n").status, 2);
    EXPECT_EQ(run("key hyper+q\n").status, 2);
}

// Opposite keys pressed in one frame, in either order, cancel: the arrows move the region
// nothing, and [ with ] leaves the new rectangle's stroke width as it was.
TEST_F(OverlayTool, OppositeKeysInOneFrameDoNothing) {
    Ran r = run("drag 100 100 500 400\nsettle\nkey left right\nkey down up\nkey shift+right shift+left\nkey enter\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("cmd CaptureDone action=copy rect=100,100,400,300 shapes=0")) << r.out;
    const std::string width = "\"width\": 4.0";
    for (const char* keys : {"[ ]", "] ["}) {
        r = run(std::string("drag 10 10 400 400\nkey r\ndrag 50 50 150 150\nkey ") + keys + "\nkey enter\n", "--doc doc.json");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(qm::testing::read_file(dir / "doc.json").find(width), std::string::npos) << keys;
    }
}

}  // namespace
}  // namespace qm::overlay
