// The recorder and the export of recordings killed at random moments. qmtool records a screen
// region with a sound track on a private X server and gets a SIGKILL a random time after its
// clock started, a few dozen times; each time the start-up recovery turns what it left into a
// plain MP4 in the history folder that holds all but at most the last second of what was
// recorded. An export (GIF and trimmed MP4) killed anywhere leaves only whole files among the
// captures, and nothing the next start does not clear.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 24;
// What a kill may cost: the fragment being written (at most a quarter second) and the frame being
// encoded; the encoder holds back none.
constexpr double kMaxLost = 1.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The duration ffprobe reads from the file's index, or -1 when it cannot read one.
double probed_duration(const fs::path& video) {
    std::string out;
    if (testing::run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                              video.string()},
                             &out) != 0)
        return -1;
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

// The steady-clock instant of qmtool's "started STEADY WALL" line, once the line is complete.
std::optional<Clock::time_point> started_at(const std::string& out) {
    const auto at = out.find("started ");
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return std::nullopt;
    double steady = 0;
    if (std::sscanf(out.c_str() + at, "started %lf", &steady) != 1) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(steady)));
}

TEST(CrashSafetyRecorder, AKilledRecordingIsRecoveredToAllButItsLastSecond) {
    const fs::path tool = testing::bin_dir() / "qmtool";
    if (!fs::exists(tool)) GTEST_SKIP() << "qmtool is not built";
    testing::Xvfb screen(320, 240);
    const auto seed = std::random_device{}();
    std::mt19937 rng(seed);
    RecordProperty("seed", std::to_string(seed));
    std::uniform_int_distribution<int> delay_ms(300, 3500);

    int recovered = 0;
    double max_lost = 0;
    for (int round = 0; round < kKills; ++round) {
        testing::TempDir dir;
        const fs::path history = dir / "history", tmp = history / ".quillmark" / "tmp";
        fs::create_directories(tmp);
        const fs::path out = dir / "out.txt";
        process::SpawnOptions o;
        o.program = tool;
        o.args = {"record", "0,0,320,240", (tmp / "Recording_1.mp4").string(), "--tone", "440", "--seconds", "60"};
        o.stdout_path = out;
        o.stderr_path = dir / "err.txt";
        auto child = process::spawn(o);
        ASSERT_TRUE(child) << child.error().to_string();
        // qmtool says when its clock started, on the steady clock this test reads too: however
        // late the test sees the line on a busy machine, the time recorded is measured from then.
        const auto deadline = Clock::now() + 30s;
        std::optional<Clock::time_point> started;
        while (!(started = started_at(testing::read_file(out)))) {
            ASSERT_LT(Clock::now(), deadline) << "round " << round << ": " << testing::read_file(dir / "err.txt");
            ASSERT_FALSE(child->wait(5ms)) << "round " << round << ": " << testing::read_file(dir / "err.txt");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        const double recorded = seconds(Clock::now() - *started);
        child->signal(process::Child::Signal::Kill);
        ASSERT_TRUE(child->wait(60s)) << "round " << round;

        std::string report;
        ASSERT_EQ(testing::run_command({tool.string(), "recording", "recover", history.string()}, &report), 0);
        std::vector<fs::path> videos;
        for (const auto& e : fs::directory_iterator(history))
            if (e.path().extension() == ".mp4") videos.push_back(e.path());
        if (videos.empty()) {
            // Only a kill within the first fragment may leave nothing to keep.
            EXPECT_LT(recorded, kMaxLost) << "round " << round << ": nothing recovered after " << recorded
                                          << " s: " << report;
            continue;
        }
        ASSERT_EQ(videos.size(), 1u) << report;
        const double kept = probed_duration(videos[0]);
        ASSERT_GT(kept, 0) << "round " << round << ": not playable";
        EXPECT_LE(kept, recorded + 0.2) << "round " << round;
        const double lost = std::max(0.0, recorded - kept);
        EXPECT_LE(lost, kMaxLost) << "round " << round << ": recorded " << recorded << " s, kept " << kept << " s";
        max_lost = std::max(max_lost, lost);
        ++recovered;
        // The leftover was consumed: nothing is left to recover at the next start.
        EXPECT_TRUE(fs::is_empty(tmp)) << "round " << round;
    }
    RecordProperty("kills", kKills);
    RecordProperty("recovered", recovered);
    RecordProperty("max_seconds_lost", fmt::format("{:.2f}", max_lost));
    std::printf("recorder crash loop: %d kills, %d recovered, at most %.2f s lost\n", kKills, recovered, max_lost);
}

TEST(CrashSafetyRecorder, AKilledExportLeavesNothingAmongTheCaptures) {
    const fs::path tool = testing::bin_dir() / "qmtool";
    if (!fs::exists(tool)) GTEST_SKIP() << "qmtool is not built";
    testing::Xvfb screen(320, 240);
    testing::TempDir dir;
    const fs::path source = dir / "source.mp4";
    std::string made;
    ASSERT_EQ(testing::run_command({tool.string(), "record", "0,0,320,240", source.string(), "--tone", "440",
                                    "--seconds", "4"},
                                   &made),
              0)
        << made;
    const auto seed = std::random_device{}();
    std::mt19937 rng(seed);
    RecordProperty("seed", std::to_string(seed));
    std::uniform_int_distribution<int> delay_ms(20, 2500);

    const fs::path history = dir / "history", tmp = history / ".quillmark" / "tmp";
    std::set<std::string> checked;  // files of the history folder already looked at
    for (int round = 0; round < 24; ++round) {
        fs::create_directories(tmp);
        const fs::path raw = tmp / fmt::format("Recording_{}.mp4", round);
        fs::copy_file(source, raw);
        process::SpawnOptions o;
        o.program = tool;
        o.args = {"recording", "export", raw.string(), "--history", history.string(), "--start", "0.5", "--end", "3.5",
                  "--gif", "--mp4"};
        o.stdout_path = dir / "out.txt";
        o.stderr_path = dir / "err.txt";
        auto child = process::spawn(o);
        ASSERT_TRUE(child) << child.error().to_string();
        if (!child->wait(std::chrono::milliseconds(delay_ms(rng)))) child->signal(process::Child::Signal::Kill);
        ASSERT_TRUE(child->wait(60s)) << "round " << round;
        // Among the captures only whole files, whatever moment the export died at.
        for (const auto& e : fs::directory_iterator(history)) {
            const std::string name = e.path().filename().string();
            if (e.is_directory() || !checked.insert(name).second) continue;
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << "round " << round << ": " << name;
            EXPECT_GT(probed_duration(e.path()), 0) << "round " << round << ": " << name << " does not play";
        }
        // The next start removes what the export left in the scratch folder.
        ASSERT_EQ(testing::run_command({tool.string(), "recording", "recover", history.string()}), 0);
        for (const auto& e : fs::directory_iterator(tmp))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "round " << round;
    }
}

}  // namespace
}  // namespace qm
