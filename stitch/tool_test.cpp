// `qmtool stitch` over PNG frames of a synthetic page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "stitch/testing/pages.hpp"

namespace qm::stitch {
namespace {

namespace fs = std::filesystem;

// The status is qmtool's own exit status, and the text holds its standard output and error output
// together.
struct Ran {
    int status;
    std::string out;
};

// Runs qmtool through the shell; the shell writes the exit status beside the output, which
// keeps the test free of platform status macros.
Ran qmtool(const qm::testing::TempDir& dir, const std::string& args) {
    const fs::path tool = qm::testing::bin_dir() / "qmtool";
    const fs::path out = dir / "stdout.txt", status = dir / "status.txt";
    // Only the paths added here are quoted, so callers quote the paths inside args themselves. The
    // redirection to stdout.txt stands before 2>&1, which makes error output land in the same
    // file.
    const std::string line = "'" + tool.string() + "' " + args + " >'" + out.string() + "' 2>&1; echo $? >'" +
                             status.string() + "'";
    // The shell's last command is echo, so this stays 0 even when qmtool fails; a failing tool
    // shows only in status.txt.
    EXPECT_EQ(std::system(line.c_str()), 0);
    return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
}

// Each test gets a fresh fixture, so its frames are written anew into its own directory.
class StitchTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        const std::vector<uint64_t> positions = page.positions(std::vector<uint32_t>{100});
        for (uint32_t i = 0; i < positions.size(); ++i) {
            const fs::path p = dir / ("frame" + std::to_string(i) + ".png");
            const Rgba frame = page.frame(i, positions[i], i + 1 == positions.size());
            ASSERT_TRUE(image::save_file(frame, p, ImageFormat::Png, 0));
            // Every path brings its own leading space, so the list can be appended straight after
            // a word such as stitch.
            frames += " '" + p.string() + "'";
            last = p.string();
        }
    }

    qm::testing::TempDir dir;
    const testing::Page page{testing::PageLayout{.width = 320, .frame_height = 240, .content_rows = 700, .header = 20}};
    std::string frames;
    std::string last;
};

TEST_F(StitchTool, PrintsEachPushAndWritesThePage) {
    const fs::path out = dir / "out.png";
    // The last frame is given three times in all: once as part of the page and twice more as a
    // repeat. The repeats add no rows and yield one Unchanged, then Done.
    const Ran r = qmtool(dir, "stitch" + frames + " '" + last + "' '" + last + "' --out '" + out.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Content 700 rows, body 220: positions 0, 100, ..., 400, 480.
    EXPECT_EQ(r.out, "Added 240\nAdded 100\nAdded 100\nAdded 100\nAdded 100\nAdded 80\nUnchanged\nDone\n");
    auto got = image::load_file(out);
    ASSERT_TRUE(got) << got.error().to_string();
    // 240 + 4 * 100 + 80 = 720 rows, the 20 of the header and the 700 of content.
    EXPECT_EQ(*got, page.expected());
}

TEST_F(StitchTool, StopsAtTheHeightLimit) {
    const fs::path out = dir / "out.png";
    // 300 is raised to 500 as the capture job does.
    const Ran r = qmtool(dir, "stitch --max-height 300" + frames + " --out '" + out.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // The first three frames make 440 rows, so the fourth is cut to the 60 that are left below
    // 500, and the later frames add nothing.
    EXPECT_EQ(r.out, "Added 240\nAdded 100\nAdded 100\nAdded 60\nDone\n");
    auto got = image::load_file(out);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->height(), 500u);
}

TEST_F(StitchTool, BadInputWritesNothing) {
    const fs::path out = dir / "out.png";
    struct Case {
        std::string args;
        int status;
    };
    // A frame file that is missing ends with status 1, a faulty command line (no output, no
    // frames, a limit that is no number or has no value) with 2.
    const Case cases[] = {
        {"stitch '" + (dir / "missing.png").string() + "' --out '" + out.string() + "'", 1},
        {"stitch" + frames, 2},
        {"stitch --out '" + out.string() + "'", 2},
        {"stitch --max-height lots" + frames + " --out '" + out.string() + "'", 2},
        {"stitch --max-height" , 2},
    };
    for (const Case& c : cases) {
        const Ran r = qmtool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

}  // namespace
}  // namespace qm::stitch
