// Trashing into a home trash given by XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/testing.hpp"
#include "platform/trash/trash.hpp"

namespace qm::trash {
namespace {
namespace fs = std::filesystem;

// Moves real files through move_to_trash and checks what is left on disk: the trash directory
// chosen, the name given there, the contents and the .trashinfo beside them. The tests that move
// files work in a temporary directory and set XDG_DATA_HOME before the first call, since that
// variable decides where the home trash lies. The last test needs no files and checks the two text
// helpers, url_encode_path and trash_info, directly.
TEST(Trash, MovesTheFileWithItsInfoAndNeverOverwrites) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "pics");
    const fs::path file = dir / "pics" / "shot 1%.png";
    // The same path is trashed twice with different contents, so round 2 finds its name taken and
    // must get the counter before the extension.
    for (int round = 1; round <= 2; ++round) {
        testing::write_file(file, "pixels " + std::to_string(round));
        auto moved = move_to_trash(file);
        ASSERT_TRUE(moved.ok()) << moved.error().to_string();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(moved->trash_dir, dir / "data" / "Trash");
        EXPECT_EQ(moved->name, round == 1 ? "shot 1%.png" : "shot 1%.2.png");
        EXPECT_EQ(testing::read_file(moved->trash_dir / "files" / moved->name), "pixels " + std::to_string(round));
        const std::string info = testing::read_file(moved->trash_dir / "info" / (moved->name + ".trashinfo"));
        // rfind with position 0 is a starts-with test. The date's value is left open because it
        // depends on the clock.
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + url_encode_path(file.string()) + "\nDeletionDate=", 0), 0u)
            << info;
        // A literal, so that the encoding is also checked without the help of url_encode_path.
        EXPECT_NE(info.find("shot%201%25.png"), std::string::npos);
    }
}

// A file name may have 255 bytes, its info file's name is the name in the trash and
// ".trashinfo": a long name goes to the trash under a shorter one (the counter and extension
// kept), its info holding the whole path.
TEST(Trash, FilesWithTheLongestNamesAreTrashed) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    fs::create_directories(dir / "pics");
    // Stops at 250 bytes, as 250 + 2 is over 251: 125 two-byte characters, 254 bytes with ".png".
    std::string accents;
    while (accents.size() + 2 <= 251) accents += "\xC3\xA9";
    for (const std::string& name : {std::string(251, 'x') + ".png", accents + ".png", std::string(255, 'n')}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / "pics" / name;
        for (int round = 1; round <= 2; ++round) {
            testing::write_file(file, "pixels " + std::to_string(round));
            auto moved = move_to_trash(file);
            ASSERT_TRUE(moved.ok()) << moved.error().to_string();
            EXPECT_FALSE(fs::exists(file));
            // The 10 bytes are ".trashinfo", so a name in the trash may have at most 245.
            EXPECT_LE(moved->name.size() + 10, 255u);
            EXPECT_EQ(moved->name.substr(0, 200), name.substr(0, 200));
            if (name.ends_with(".png")) {
                EXPECT_TRUE(moved->name.ends_with(round == 1 ? ".png" : ".2.png")) << moved->name;
            }
            if (name == accents + ".png") {  // cut between two-byte characters, never inside one
                // Without ".png" (4 bytes) or ".2.png" (6) only two-byte characters remain, so an
                // odd length would mean a split one.
                EXPECT_EQ((moved->name.size() - (round == 1 ? 4 : 6)) % 2, 0u) << moved->name;
            }
            EXPECT_EQ(testing::read_file(moved->trash_dir / "files" / moved->name), "pixels " + std::to_string(round));
            const std::string info = testing::read_file(moved->trash_dir / "info" / (moved->name + ".trashinfo"));
            EXPECT_NE(info.find("\nPath=" + url_encode_path(file.string()) + "\n"), std::string::npos) << info;
        }
    }
}

TEST(Trash, AFileThatCannotBeTrashedStays) {
    testing::TempDir dir;
    // The trash cannot be made: its place is taken by a plain file.
    testing::write_file(dir / "data", "x");
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    testing::write_file(dir / "keep.png", "pixels");
    auto moved = move_to_trash(dir / "keep.png");
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error().code());
    EXPECT_EQ(testing::read_file(dir / "keep.png"), "pixels");
    // A missing source must be told apart from an unusable trash, even while both are the case.
    auto missing = move_to_trash(dir / "missing.png");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST(Trash, AFileOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    testing::TempDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path shm = "/dev/shm";
    struct stat a, b;
    // The device numbers are compared only after both stat calls have filled their structs.
    if (stat(shm.c_str(), &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to try";
    // The process id keeps test runs at the same time apart.
    const fs::path folder = shm / ("qm-trash-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    testing::write_file(folder / "x.png", "pixels");
    auto moved = move_to_trash(folder / "x.png");
    ASSERT_TRUE(moved.ok()) << moved.error().to_string();
    EXPECT_EQ(moved->trash_dir, shm / (".Trash-" + std::to_string(getuid())));
    const fs::path info = moved->trash_dir / "info" / (moved->name + ".trashinfo");
    EXPECT_NE(testing::read_file(info).find("\nPath=qm-trash-test-"), std::string::npos) << "relative to the top";
    // This trash lies outside the TempDir, so its entries are removed by hand.
    fs::remove(info);
    fs::remove(moved->trash_dir / "files" / moved->name);
    fs::remove_all(folder);
}

TEST(Trash, PathValuesAreUrlEncoded) {
    // The slashes stay as separators, while each byte of the two-byte character is encoded by
    // itself.
    EXPECT_EQ(url_encode_path("/a b/\xc3\xa9%.png"), "/a%20b/%C3%A9%25.png");
    EXPECT_EQ(trash_info("/x", "2026-01-02T03:04:05"), "[Trash Info]\nPath=/x\nDeletionDate=2026-01-02T03:04:05\n");
}

}  // namespace
}  // namespace qm::trash
