// A start-up recovery that the program does not survive. qmtool recovers the leftovers of a
// history folder as a start does, stops for good at the read of the first one and gets a
// SIGKILL there; the next start sets that file aside unread, recovers the others and says so
// once, and the start after that has nothing left to say.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StartRun {
    std::optional<int> status;
    std::string out, err;
};

// One start's recovery in a child; with `stall`, the child is killed once it reads a file.
StartRun recover(const fs::path& dir, const fs::path& history, bool stall) {
    const fs::path tool = testing::bin_dir() / "qmtool";
    process::SpawnOptions o;
    o.program = tool;
    o.args = {"recording", "recover", history.string()};
    if (stall) o.args.push_back("--stall-at-read");
    o.env = {{"HOME", (dir / "home").string()}, {"APPDATA", (dir / "appdata").string()},
             {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()}};
    o.stdout_path = dir / "out.txt";
    o.stderr_path = dir / "err.txt";
    StartRun run;
    auto child = process::spawn(o);
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) return run;
    if (stall) {
        // Killed inside the read, whenever the child gets there.
        while (testing::read_file(o.stdout_path).find("reading ") == std::string::npos) {
            if (auto ended = child->wait(5ms)) {
                run.status = ended;
                run.out = testing::read_file(o.stdout_path);
                run.err = testing::read_file(o.stderr_path);
                ADD_FAILURE() << "the recovery ended before it read: " << run.out << run.err;
                return run;
            }
        }
        child->signal(process::Child::Signal::Kill);
    }
    run.status = child->wait(120s);
    run.out = testing::read_file(o.stdout_path);
    run.err = testing::read_file(o.stderr_path);
    return run;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

TEST(CrashSafetyRecovery, AFileARecoveryDiedInIsSetAsideOnceAndTheNextStartCompletes) {
    if (!fs::exists(testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    testing::TempDir dir;
    const fs::path history = dir / "history", tmp = history / ".quillmark" / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "appdata");
    const fs::path corpus = testing::source_dir() / "fuzz" / "corpus" / "video_reader";
    // What a crashed recorder leaves (the engine's temporary name), and a plain leftover.
    const fs::path bad = tmp / "Recording_20250101_120000_000.recording.tmp.mp4";
    const fs::path good = tmp / "Recording_20250101_130000_000.mp4";
    fs::copy_file(corpus / "fragmented.mp4", bad);
    fs::copy_file(corpus / "plain.mp4", good);
    const std::string bad_bytes = testing::read_file(bad);

    // 1. The start dies in the read of the first leftover.
    const StartRun killed = recover(dir.path(), history, true);
    ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
    EXPECT_NE(killed.out.find("reading " + bad.string()), std::string::npos) << killed.out;
    ASSERT_TRUE(fs::exists(bad));

    // 2. The next start completes: the file it died in is kept aside unread, the other one is
    // recovered, and one notice says what was set aside.
    const StartRun next = recover(dir.path(), history, false);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    const fs::path kept = history / ".quillmark" / "unrecovered" / "Recording_20250101_120000_000.crashed-recovery.mp4";
    EXPECT_NE(next.out.find("set aside " + bad.string() + " as " + kept.string()), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("recovered " + good.string()), std::string::npos) << next.out;
    ASSERT_TRUE(fs::exists(kept)) << next.out;
    EXPECT_EQ(testing::read_file(kept), bad_bytes);
    EXPECT_EQ(count(next.out, "notice Recording Could Not Be Recovered|"), 1) << next.out;
    // What is known after a kill: the recovery did not finish, not that the file ended it.
    EXPECT_NE(next.out.find("|Quillmark did not finish recovering an unsaved recording. It was kept, unopened, in "),
              std::string::npos)
        << next.out;
    EXPECT_NE(next.out.find((history / ".quillmark" / "unrecovered").string()), std::string::npos) << next.out;
    EXPECT_EQ(count(next.out, "notice Recording Recovered|"), 1) << next.out;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the scratch folder keeps what was set aside or its notes";

    // 3. Told once: the start after that finds nothing and says nothing.
    const StartRun third = recover(dir.path(), history, false);
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find("notice"), std::string::npos) << third.out;
    EXPECT_TRUE(fs::exists(kept));
}

}  // namespace
}  // namespace qm
