#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

TEST(KindFromExtension, Table) {
    const std::vector<std::pair<std::string, std::optional<ItemKind>>> cases = {
        {"a.png", ItemKind::Image},   {"photo.JPEG", ItemKind::Image}, {"x.Jpg", ItemKind::Image},
        {"x.webp", ItemKind::Image},  {"clip.MP4", ItemKind::Video},   {"anim.gif", ItemKind::Gif},
        {"a.tar.png", ItemKind::Image}, {".png", std::nullopt},        {"README", std::nullopt},
        {"photo.JPEG.", std::nullopt}, {"clip.mov", std::nullopt},     {"..", std::nullopt},
        {"dir/", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(store::kind_from_extension(name), kind) << name;
}

TEST(IsLibraryFile, OnlyFilesDirectlyInTheRootSpeltAsGiven) {
    TempDir dir;
    const fs::path root = dir / "Shots";
    auto store = open_store(root);
    const std::string r = root.string();
    const std::vector<std::pair<fs::path, bool>> cases = {
        {root / "Shot.PNG", true},
        {fs::path(r + "//Shot.png"), true},
        {fs::path(r + "/./Shot.png"), true},
        {root / "sub" / "Shot.png", false},
        {root / "notes.txt", false},
        {root / "a*b.png", false},
        {root / "what?.png", false},
        {root / ".." / "Shots" / "a.png", false},
        // A folder spelt in other letter case is another folder on Linux.
        {dir / "shots" / "a.png", false},
        {dir / "SHOTS" / "a.png", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(store->is_library_file(path), expected) << path;
}

TEST(IsLibraryFile, RelativeRootMatchesOnlyRelativePaths) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    {
        auto store = open_store("rel");
        EXPECT_TRUE(store->is_library_file(fs::path("rel") / "a.png"));
        EXPECT_FALSE(store->is_library_file(dir / "rel" / "a.png"));
        EXPECT_FALSE(store->is_library_file("a.png"));
    }
    fs::current_path(cwd);
}

TEST(ThumbPath, IsPlainPathArithmetic) {
    TempDir dir;
    auto store = open_store(dir.path());
    EXPECT_EQ(store->thumb_path(42), dir / ".quillmark" / "thumbs" / "42.png");
    EXPECT_FALSE(fs::exists(store->thumb_path(42)));
}

TEST(StarredJson, LowerCasedNamesWrittenCompactly) {
    TempDir dir;
    auto store = open_store(dir / "root");
    fs::create_directories(dir / "other");
    const std::vector<fs::path> files = {
        write_image(dir / "root" / "Shot_1.PNG", 2, 2),
        write_image(dir / "root" / "ÉTÉ \"quoted\"\\\t.png", 2, 2),
        write_image(dir / "root" / "twin.png", 2, 2),
        write_image(dir / "other" / "TWIN.png", 2, 2),
        write_image(dir / "root" / "ctl\x01.png", 2, 2),
    };
    for (const auto& f : files) ASSERT_TRUE(store->set_starred(record(*store, f), true).ok());
    const std::string text = qm::testing::read_file(dir / "root" / ".quillmark" / "starred.json");
    EXPECT_EQ(text, "[\"shot_1.png\",\"été \\\"quoted\\\"\\\\\\t.png\",\"twin.png\",\"twin.png\",\"ctl\\u0001.png\"]");
}

TEST(StarredJson, EmptyListAndAFailedRenameKeepsThePreviousFile) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "a.png", 2, 2));
    store->write_starred_json();
    const fs::path target = dir / ".quillmark" / "starred.json";
    EXPECT_EQ(qm::testing::read_file(target), "[]");
    // A folder in the way of the rename: what stands there stays, and the failed write leaves no
    // temporary file behind.
    fs::remove(target);
    fs::create_directories(target / "blocker");
    log::Capture logs;
    ASSERT_TRUE(store->set_starred(id, true).ok());
    EXPECT_TRUE(fs::is_directory(target));
    for (const auto& e : fs::directory_iterator(dir / ".quillmark"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_TRUE(logs.contains("history: could not write " + target.string() + ": "));
}

// Many threads star and unstar at once, through one store and through a second store on the
// same folder: once they are done the file lists exactly the starred rows, and every state
// seen on the way was a whole JSON array.
TEST(StarredJson, StaysEqualToTheDatabaseUnderConcurrentWriters) {
    TempDir dir;
    auto a = open_store(dir.path());
    auto b = open_store(dir.path());
    std::vector<int64_t> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(record(*a, write_image(dir / ("f" + std::to_string(i) + ".png"), 2, 2)));
    const fs::path file = dir / ".quillmark" / "starred.json";
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            std::error_code ec;
            if (!fs::exists(file, ec)) continue;
            const std::string text = qm::testing::read_file(file);
            if (nlohmann::json::parse(text, nullptr, false).is_discarded()) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            const HistoryStore& s = t % 2 ? *a : *b;
            for (int round = 0; round < 25; ++round) {
                const int64_t id = ids[std::size_t((t * 7 + round) % int(ids.size()))];
                EXPECT_TRUE(s.set_starred(id, (round + t) % 3 != 0).ok());
            }
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    std::multiset<std::string> expected;
    HistoryQuery starred;
    starred.starred_only = true;
    const auto rows = a->search(starred);
    ASSERT_TRUE(rows.ok());
    for (const auto& item : *rows) expected.insert(store::lower_name(item.path));
    const auto list = nlohmann::json::parse(qm::testing::read_file(file));
    std::multiset<std::string> actual(list.begin(), list.end());
    EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qm::history
