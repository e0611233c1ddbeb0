// Re-compression killed at random moments: qmtool re-compresses saved PNGs and a SIGKILL arrives
// anywhere in its work, the swap included. Whatever the moment, each PNG is still there under its
// name, a plain file with the mode the user gave it and exactly the pixels it had; the next
// start-up's clean-up then removes what the killed runs left beside it.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using qm::testing::TempDir;

constexpr int kRounds = 8;
constexpr int kFilesPerRound = 4;  // killed side by side, each at its own moment
constexpr auto kMode = fs::perms(0644);

// A screenshot-like image whose fast encoding the optimiser can always shrink.
Rgba picture() {
    Rgba img = Rgba::new_(360, 240);
    std::mt19937 noise(7);
    for (uint32_t y = 0; y < img.height(); ++y)
        for (uint32_t x = 0; x < img.width(); ++x) {
            const uint8_t speck = (noise() % 16 == 0) ? uint8_t(noise()) : 0;
            img.set_pixel(x, y, {uint8_t(x / 3), uint8_t(y / 2), uint8_t(((x / 24) ^ (y / 24)) * 40 + speck), 255});
        }
    return img;
}

std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".quillmark-tmp") || name.ends_with(".quillmark-old")) out.push_back(name);
    }
    return out;
}

TEST(RecompressCrashSafety, EveryPngStaysWholeWithItsModeAndPixels) {
    const fs::path tool = qm::testing::bin_dir() / "qmtool";
    if (!fs::exists(tool)) GTEST_SKIP() << "qmtool is not built";
    const auto seed = std::random_device{}();
    std::mt19937 rng(seed);
    RecordProperty("seed", std::to_string(seed));

    TempDir dir;
    const fs::path shots = dir / "shots", home = dir / "home";
    fs::create_directories(shots);
    const Rgba original = picture();
    const auto encoded = image::encode(original, ImageFormat::Png, 90);
    ASSERT_TRUE(encoded.ok());
    const std::string env = fmt::format("HOME='{}' XDG_CONFIG_HOME='{}'", home.string(), (home / ".config").string());

    // The worker waits two seconds after queueing; the kills fall from just before that to just
    // after the longest run seen, so they land in the optimiser and in the swap alike.
    const auto started = std::chrono::steady_clock::now();
    const fs::path probe = shots / "probe.png";
    qm::testing::write_file(probe, std::string(encoded->begin(), encoded->end()));
    const std::string probe_line = fmt::format("{} '{}' recompress '{}' >/dev/null 2>&1", env, tool.string(), probe.string());
    ASSERT_EQ(std::system(probe_line.c_str()), 0);
    const int run_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    ASSERT_LT(fs::file_size(probe), encoded->size()) << "the optimiser must shrink the picture for the swap to happen";

    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string script;
        std::vector<fs::path> files;
        for (int i = 0; i < kFilesPerRound; ++i) {
            files.push_back(shots / fmt::format("shot{}.png", i));
            qm::testing::write_file(files.back(), std::string(encoded->begin(), encoded->end()));
            fs::permissions(files.back(), kMode);
            const int ms = std::uniform_int_distribution<int>(1900, run_ms + 100)(rng);
            script += fmt::format("timeout -s KILL {}.{:03} env {} '{}' recompress '{}' >/dev/null 2>&1 & ", ms / 1000,
                                  ms % 1000, env, tool.string(), files.back().string());
            ++kills;
        }
        script += "wait";
        (void)std::system(fmt::format("sh -c \"{}\"", script).c_str());
        for (const fs::path& f : files) {
            const auto st = fs::symlink_status(f);
            ASSERT_TRUE(fs::is_regular_file(st)) << "round " << round << ": " << f << " is missing";
            EXPECT_EQ(st.permissions(), kMode) << "round " << round << ": " << f;
            auto now = image::load_file(f);
            ASSERT_TRUE(now.ok()) << "round " << round << ": " << f << ": " << now.error().to_string();
            EXPECT_TRUE(now->data() == original.data()) << "round " << round << ": " << f << " has other pixels";
        }
    }
    RecordProperty("kills", std::to_string(kills));

    // The next start's clean-up removes the temporary files of the killed runs, and only those.
    const std::string cleanup = fmt::format("{} '{}' recompress cleanup '{}' >/dev/null 2>&1", env, tool.string(), shots.string());
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
    EXPECT_EQ(leftovers(shots), std::vector<std::string>{});
    for (int i = 0; i < kFilesPerRound; ++i) EXPECT_TRUE(fs::exists(shots / fmt::format("shot{}.png", i)));
}

}  // namespace
}  // namespace qm
