// `qmtool history DIR ...` end to end on a real folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;

struct Ran {
    int status;
    std::string out;
};

class HistoryTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    }
    // Runs `qmtool FAMILY ROOT args` through the shell, standard output only; the shell writes
    // the exit status beside it, which keeps the test free of platform status macros.
    // `as` goes in front of the command (another account's identity); standard error is kept in
    // `err`.
    Ran run(const std::string& args, const std::string& family = "history", const std::string& as = "") {
        const fs::path tool = qm::testing::bin_dir() / "qmtool";
        const fs::path out = tmp / "stdout.txt", status = tmp / "status.txt", errors = tmp / "stderr.txt";
        const std::string line = as + " '" + tool.string() + "' " + family + " '" + root.string() + "' " + args +
                                 " >'" + out.string() + "' 2>'" + errors.string() + "'; echo $? >'" +
                                 status.string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        err = qm::testing::read_file(errors);
        return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
    }
    std::string err;
    qm::testing::TempDir tmp;
    fs::path root = tmp / "shots";
};

// A history folder that another account made and shares (a family share): its ".quillmark" is
// writable for us but not ours to make private. The index opens there all the same, with a
// warning, and the folder keeps its mode.
TEST_F(HistoryTool, AFolderOfAnotherAccountIsUsedAsItIs) {
    if (std::system("test \"$(id -u)\" = 0") != 0) GTEST_SKIP() << "acting as another account needs root";
    const fs::path meta = root / ".quillmark";
    fs::create_directories(meta);
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root, fs::perms::all);
    fs::permissions(meta, fs::perms::all);
    const fs::path a = write_image(root / "a.png", 4, 4);
    const std::string nobody = "HOME='" + (tmp / "nobody").string() + "' setpriv --reuid=65534 --regid=65534 --clear-groups";
    const Ran recorded = run("record '" + a.string() + "'", "history", nobody);
    EXPECT_EQ(recorded.status, 0) << err;
    EXPECT_EQ(recorded.out, "1\n");
    EXPECT_NE(err.find("history: " + meta.string() + " stays as it is"), std::string::npos) << err;
    EXPECT_EQ(fs::status(meta).permissions(), fs::perms::all);
    // An edit sidecar goes into the same shared folder; its own edit folder is private.
    const fs::path doc = tmp / "doc.json";
    qm::testing::write_file(doc, R"({"version": 1, "base_width": 4, "base_height": 4, "shapes": [], "next_id": 1})");
    const fs::path tool = qm::testing::bin_dir() / "qmtool";
    EXPECT_EQ(std::system((nobody + " '" + tool.string() + "' sidecar save '" + a.string() + "' '" + doc.string() +
                           "' >/dev/null 2>'" + (tmp / "sidecar.txt").string() + "'")
                              .c_str()),
              0)
        << qm::testing::read_file(tmp / "sidecar.txt");
    EXPECT_EQ(fs::status(meta).permissions(), fs::perms::all);
    // A folder we make ourselves is private from the start.
    fs::remove_all(meta);
    EXPECT_EQ(run("record '" + a.string() + "'").status, 0);
    EXPECT_EQ(fs::status(meta).permissions(), fs::perms::owner_all);
}

TEST_F(HistoryTool, RecordSearchStarAndTotals) {
    fs::create_directories(root);
    const fs::path a = write_image(root / "first.png", 40, 30);
    const fs::path b = write_image(root / "second.png", 8, 8);
    set_age(a, std::chrono::hours(3));
    EXPECT_EQ(run("record '" + a.string() + "' --app Editor --title 'Budget sheet' --mode region").out, "1\n");
    EXPECT_EQ(run("record '" + b.string() + "' --app Viewer").out, "2\n");
    EXPECT_EQ(run("search").out, "2\t" + b.string() + "\n1\t" + a.string() + "\n");
    EXPECT_EQ(run("ocr 2 'Meeting notes'").status, 0);
    EXPECT_EQ(run("search meet").out, "2\t" + b.string() + "\n");
    EXPECT_EQ(run("search --app editor --kind image").out, "1\t" + a.string() + "\n");
    EXPECT_EQ(run("star 1 on").status, 0);
    EXPECT_EQ(run("search --starred --limit 5").out, "1\t" + a.string() + "\n");
    EXPECT_EQ(qm::testing::read_file(root / ".quillmark" / "starred.json"), R"(["first.png"])");
    const Ran stats = run("stats");
    EXPECT_EQ(stats.out.substr(0, stats.out.find("bytes")), "total 2\nstarred 1\nrecordings 0\n");
    EXPECT_EQ(run("thumb 1 --edge 20").out, (root / ".quillmark" / "thumbs" / "1.png").string() + "\n");
    EXPECT_EQ(store::image_dimensions(root / ".quillmark" / "thumbs" / "1.png"), std::pair(20u, 15u));
    EXPECT_EQ(run("star 1 sideways").status, 2);
    EXPECT_EQ(run("search --kind movie").status, 2);
    // Times beyond what the clock holds are refused, not wrapped round into the year 1677.
    EXPECT_EQ(run("search --since 9223372036").out, "");
    EXPECT_EQ(run("search --since -9223372036").out, "2\t" + b.string() + "\n1\t" + a.string() + "\n");
    EXPECT_EQ(run("search --since 9223372037").status, 2);
    EXPECT_EQ(run("search --since -9223372037").status, 2);
}

TEST_F(HistoryTool, RescanRetentionAndDelete) {
    fs::create_directories(root);
    const fs::path old = write_image(root / "old.png", 2, 2);
    EXPECT_EQ(run("record '" + old.string() + "'").status, 0);
    write_image(root / "dropped-in.png", 2, 2);
    EXPECT_EQ(run("rescan").out, "added 1\nremoved 0\n");
    set_age(old, std::chrono::hours(24 * 40));
    // The recorded time is the file's; record again to date it 40 days back.
    EXPECT_EQ(run("record '" + old.string() + "'").out, "1\n");
    EXPECT_EQ(run("retention --keep-days 30 --max-gb 0 --preview").out.substr(0, 8), "count 1\n");
    EXPECT_EQ(run("retention --keep-days 30 --max-gb 0").out, "removed 1\n");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(run("delete 2").status, 0);
    EXPECT_FALSE(fs::exists(root / "dropped-in.png"));
    EXPECT_EQ(run("search").out, "");
    EXPECT_EQ(run("retention --keep-days x --max-gb 1").status, 2);
}

// A full maintenance pass indexes a file copied in by hand and stores its text in the same run;
// the count says so. The file does not decode, so its text is the empty one whatever the
// recognition engine would make of an image.
TEST_F(HistoryTool, MaintenanceCountsTheTextsOfFilesItsRescanAdded) {
    fs::create_directories(root);
    qm::testing::write_file(root / "copied.png", "no image");
    const Ran full = run("full", "maintenance");
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, "history-changed\nhistory-changed\nstored 1\n");
    EXPECT_EQ(run("full", "maintenance").out, "stored 0\n") << "nothing new: nothing stored, nothing changed";
}

}  // namespace
}  // namespace qm::history
