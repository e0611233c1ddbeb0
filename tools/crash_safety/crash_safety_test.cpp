// Writers killed at random moments leave no half-written file and lose nothing: qmtool writes a
// capture, repairs the settings and records into the history index while a SIGKILL arrives at a
// random point of its run, a few dozen times each; afterwards every file there is whole, the
// settings keep their values, and the index passes SQLite's and the search index's checks.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/log.hpp"
#include "core/config/load.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/sqlite.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;

constexpr int kRounds = 30;

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(tool)) GTEST_SKIP() << "qmtool is not built";
        const auto seed = std::random_device{}();
        rng.seed(seed);
        RecordProperty("seed", std::to_string(seed));
    }

    // Runs qmtool with `args` (shell words) and kills it after a random delay of up to
    // `limit_ms`; a run that ends first is left alone. timeout waits for its child, so the
    // killed process is gone when this returns. `script` runs a shell command line instead
    // (timeout then kills its whole process group).
    void run_killed(const std::string& args, int limit_ms) { kill_after(fmt::format("'{}' {}", tool.string(), args), limit_ms); }
    void run_script_killed(const std::string& script, int limit_ms) {
        kill_after(fmt::format("sh -c \"{}\"", script), limit_ms);
    }
    void kill_after(const std::string& command, int limit_ms) {
        const int ms = std::uniform_int_distribution<int>(1, limit_ms)(rng);
        const std::string line = fmt::format("timeout -s KILL {}.{:03} {} >/dev/null 2>&1", ms / 1000, ms % 1000, command);
        (void)std::system(line.c_str());
    }
    int run(const std::string& args) {
        return std::system(fmt::format("'{}' {} >/dev/null 2>&1", tool.string(), args).c_str());
    }
    static std::vector<std::string> temp_files(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path().string());
        return out;
    }

    TempDir dir;
    fs::path tool = qm::testing::bin_dir() / "qmtool";
    std::mt19937 rng;
};

TEST_F(CrashSafety, CaptureWriteIsWholeOrAbsent) {
    // Noise compresses badly, so the write takes long enough to be hit anywhere.
    Rgba src = Rgba::new_(1000, 1000);
    std::mt19937 noise(1);
    for (auto& b : src.data()) b = uint8_t(noise());
    ASSERT_TRUE(image::save_file(src, dir / "src.png", ImageFormat::Png, 90).ok());
    const fs::path shot = dir / "out" / "shot.png";
    ASSERT_EQ(run(fmt::format("image convert '{}' '{}'", (dir / "src.png").string(), (dir / "ref.png").string())), 0);
    const std::string reference = read_file(dir / "ref.png");
    for (int round = 0; round < kRounds; ++round) {
        fs::remove(shot);
        run_killed(fmt::format("image convert '{}' '{}'", (dir / "src.png").string(), shot.string()), 300);
        if (fs::exists(shot)) {
            ASSERT_EQ(read_file(shot), reference) << "round " << round << ": a half-written capture";
        }
    }
    // The next write into the folder clears what the killed writes left behind.
    ASSERT_EQ(run(fmt::format("image convert '{}' '{}'", (dir / "src.png").string(), shot.string())), 0);
    EXPECT_EQ(read_file(shot), reference);
    EXPECT_EQ(temp_files(dir / "out"), std::vector<std::string>{});
}

TEST_F(CrashSafety, SettingsRepairLosesNoSetting) {
    // One bad value among good ones: the load keeps a copy and writes the repaired file.
    std::string text = config::Config::default_().to_toml();
    const auto at = text.find("language = \"system\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 19, "language = \"de\"");
    const auto fmt_at = text.find("format = \"png\"");
    ASSERT_NE(fmt_at, std::string::npos);
    text.replace(fmt_at, 14, "format = \"bmp\"");
    const fs::path settings = dir / "config.toml";
    log::Capture quiet;  // the loads below report the bad value
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        write_file(settings, text);
        run_killed(fmt::format("config load '{}'", dir.path().string()), 40);
        // Whatever moment it died at, the file is the original or the whole repaired one.
        ASSERT_TRUE(fs::is_regular_file(settings)) << "round " << round;
        const std::string now = read_file(settings);
        if (now != text) {
            auto read = config::read_and_parse(settings);
            ASSERT_TRUE(read.ok()) << "round " << round << ": " << read.error().to_string();
            EXPECT_EQ(read->general.language, "de") << "round " << round;
        }
        // And the next load, left to finish, keeps the setting.
        config::detail::set_unread_flag(false);
        EXPECT_EQ(config::load_from(settings).general.language, "de") << "round " << round;
    }
}

TEST_F(CrashSafety, HistoryIndexStaysConsistent) {
    const fs::path root = dir / "shots";
    fs::create_directories(root);
    std::vector<fs::path> files;
    for (int i = 0; i < kRounds; ++i) {
        files.push_back(root / fmt::format("shot{}.png", i));
        ASSERT_TRUE(image::save_file(Rgba::new_(8, 8), files.back(), ImageFormat::Png, 90).ok());
    }
    for (int round = 0; round < kRounds; ++round) {
        run_script_killed(fmt::format("'{}' history '{}' record '{}' --app Editor --title 'Round {}' && '{}' history "
                                      "'{}' ocr {} 'recognised words of round {}'",
                                      tool.string(), root.string(), files[std::size_t(round)].string(), round,
                                      tool.string(), root.string(), round + 1, round),
                          60);
        const fs::path index = root / ".quillmark" / "index.sqlite";
        if (!fs::exists(index)) continue;  // killed before the index existed
        auto db = history::sql::Db::open(index.string());
        ASSERT_TRUE(db.ok());
        // A killed process of the group may still be going away, its locks with it.
        ASSERT_TRUE(db->set_busy_timeout(std::chrono::seconds(5)).ok());
        {
            auto check = db->prepare("PRAGMA integrity_check");
            ASSERT_TRUE(check.ok()) << check.error().to_string();
            auto row = check->step();
            ASSERT_TRUE(row.ok() && *row) << (row.ok() ? "no row" : row.error().to_string());
            EXPECT_EQ(check->get_text(0).value_or(""), "ok") << "round " << round;
        }
        // Killed before the schema was made: the next open makes it.
        bool has_schema = false;
        {
            auto version = db->prepare("PRAGMA user_version");
            ASSERT_TRUE(version.ok() && version->step().value_or(false));
            has_schema = version->get_int(0).value_or(0) == 1;
        }
        if (!has_schema) continue;
        Status fts = db->exec("INSERT INTO items_fts(items_fts) VALUES('integrity-check')");
        EXPECT_TRUE(fts.ok()) << "round " << round << ": " << fts.error().to_string();
    }
    // Every file recorded to the end, and searchable.
    for (const auto& f : files) ASSERT_EQ(run(fmt::format("history '{}' record '{}'", root.string(), f.string())), 0);
    auto db = history::sql::Db::open((root / ".quillmark" / "index.sqlite").string());
    ASSERT_TRUE(db.ok());
    auto count = db->prepare("SELECT COUNT(*) FROM items");
    ASSERT_TRUE(count.ok() && count->step().value_or(false));
    EXPECT_EQ(count->get_int(0).value_or(-1), kRounds);
    EXPECT_TRUE(db->exec("INSERT INTO items_fts(items_fts) VALUES('integrity-check')").ok());
    EXPECT_EQ(temp_files(root), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm
