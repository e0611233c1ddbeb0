/*
 * Checks how a saved file becomes an item, how the item reads back, what an edit changes, and
 * which sizes are read from image headers. Each test has its own temporary folder with real files,
 * and those that need a store open one there, so no test depends on another. Most write a file,
 * record it and compare what get returns. Where get would hide or convert a value, the test opens
 * the index itself through raw_index.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

// The call names no size, so 30 by 20 has to come from the file's header.
TEST(RecordSaved, NewFileGetsItsRealSizeAndNoTextOrStar) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "shot.png", 30, 20);
    // Done before the save, because the creation time is taken from the file's last write at that
    // moment. A time taken from the clock would not match the check at the end.
    set_age(file, std::chrono::hours(5));
    const int64_t id = record(*store, file, "Paint", "Canvas", "region");
    auto item = store->get(id);
    ASSERT_TRUE(item.ok() && item->has_value());
    const HistoryItem& it = **item;
    EXPECT_EQ(it.path, file);
    EXPECT_EQ(it.kind, ItemKind::Image);
    EXPECT_EQ(it.width, 30u);
    EXPECT_EQ(it.height, 20u);
    EXPECT_EQ(it.app, "Paint");
    EXPECT_EQ(it.window_title, "Canvas");
    EXPECT_EQ(it.mode, "region");
    EXPECT_FALSE(it.starred);
    EXPECT_FALSE(it.ocr_text.has_value());
    EXPECT_EQ(it.bytes, fs::file_size(file));
    const int64_t created_s = *it.created.unix_nanos() / 1'000'000'000;
    const int64_t expect_s = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch()).count();
    EXPECT_NEAR(double(created_s), double(expect_s), 1.0);
}

// Star, text and thumbnail are all set first, so that the second save has something to clear in
// each.
TEST(RecordSaved, SavingOverAnItemResetsItButKeepsItsId) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "shot.png", 10, 10);
    const int64_t id = record(*store, file, "A");
    ASSERT_TRUE(store->set_starred(id, true).ok());
    ASSERT_TRUE(store->set_ocr_text(id, "hello").ok());
    ASSERT_TRUE(store->write_thumbnail(id, solid(2, 2)).ok());
    write_image(file, 40, 8);
    EXPECT_EQ(record(*store, file, "B", "", "window"), id);
    const auto item = **store->get(id);
    EXPECT_EQ(item.width, 40u);
    EXPECT_EQ(item.app, "B");
    EXPECT_EQ(item.mode, "window");
    EXPECT_FALSE(item.starred);
    EXPECT_FALSE(item.ocr_text.has_value());
    EXPECT_FALSE(fs::exists(store->thumb_path(id)));
    // The list of starred items is written again when the overwritten item had a star, which
    // leaves it empty here.
    EXPECT_EQ(qm::testing::read_file(dir / ".quillmark" / "starred.json"), "[]");
}

// Linux names are case-sensitive: shot.PNG beside shot.png is another file, never the same item.
TEST(RecordSaved, CaseVariantOfAnExistingFileIsRefusedNotMerged) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "shot.png", 10, 10), "First");
    ASSERT_TRUE(store->set_starred(id, true).ok());
    NewHistoryItem other{dir / "shot.PNG", "Second", "", "region", 0, 0, std::nullopt};
    // The second file has to exist: record_saved reads its facts before it looks at the index, and
    // a missing file would fail there with another error. shot.png is still present too, which is
    // what turns the match into a refusal.
    write_image(other.path, 20, 20);
    auto r = store->record_saved(other);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().to_string(), ::testing::HasSubstr("differs only in letter case"));
    const auto item = **store->get(id);
    EXPECT_EQ(item.path, dir / "shot.png");
    EXPECT_EQ(item.app, "First");
    EXPECT_TRUE(item.starred);
    EXPECT_EQ(item.width, 10u);
}

// Takes two rounds in record_saved: the first finds the row under shot.png and sees that this file
// is gone, the second points the row at Shot.png and keeps its id.
TEST(RecordSaved, CaseVariantTakesOverTheRowOfAVanishedFile) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "shot.png", 10, 10), "First");
    fs::remove(dir / "shot.png");
    write_image(dir / "Shot.png", 12, 12);
    EXPECT_EQ(record(*store, dir / "Shot.png", "Second"), id);
    const auto item = **store->get(id);
    EXPECT_EQ(item.path, dir / "Shot.png");
    EXPECT_EQ(item.app, "Second");
    EXPECT_EQ(item.width, 12u);
    // Also shows that the row that was taken over can still be found by search.
    HistoryQuery q;
    q.text = "Shot";
    auto found = store->search(q);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(ids(*found), std::vector<int64_t>{id});
}

TEST(RecordSaved, KindAndSizeFollowTheFile) {
    TempDir dir;
    auto store = open_store(dir.path());
    // An mp4 is never opened for its size.
    qm::testing::write_file(dir / "clip.mp4", std::string(64, '\0'));
    // The 64 zero bytes hold no size; a video skips the header read, so the width stays 0.
    const auto clip = **store->get(record(*store, dir / "clip.mp4"));
    EXPECT_EQ(clip.kind, ItemKind::Video);
    EXPECT_EQ(clip.width, 0u);
    // A file of no known kind is an image whose size cannot be read.
    qm::testing::write_file(dir / "notes.txt", "plain words");
    auto notes = store->record_saved(NewHistoryItem{dir / "notes.txt", "", "", "", 0, 0, std::nullopt});
    ASSERT_TRUE(notes.ok());
    sql::Db db = raw_index(dir.path());
    // One number for three columns: none of them is negative, so the sum is 0 only when kind,
    // width and height all are. The row is read directly, not through get.
    EXPECT_EQ(query_int(db, "SELECT kind * 1000 + width + height FROM items WHERE id = " + std::to_string(*notes)), 0);
    // A size handed in is kept as given.
    const fs::path gif = write_broken_gif(dir / "anim.gif", 300, 200);
    // The header says 300 by 200, so a width of 5 shows that the size handed in was not replaced.
    const auto anim = **store->get(
        *store->record_saved(NewHistoryItem{gif, "", "", "", 5, 6, std::nullopt}));
    EXPECT_EQ(anim.kind, ItemKind::Gif);
    EXPECT_EQ(anim.width, 5u);
}

// The file is looked at before the index is touched, so the error carries the stat context and no
// row is left behind.
TEST(RecordSaved, MissingFileIsAnErrorAndChangesNothing) {
    TempDir dir;
    auto store = open_store(dir.path());
    auto r = store->record_saved(NewHistoryItem{dir / "gone.png", "", "", "", 0, 0, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "stat " + (dir / "gone.png").string());
    EXPECT_EQ(store->stats()->total, 0);
}

// Width and height differ in every sample, so a reader that swapped them would fail.
TEST(ImageDimensions, HeadersOfEveryFormat) {
    TempDir dir;
    EXPECT_EQ(store::image_dimensions(write_image(dir / "a.png", 31, 7)), std::pair(31u, 7u));
    EXPECT_EQ(store::image_dimensions(write_image(dir / "a.jpg", 33, 9, ImageFormat::Jpeg)), std::pair(33u, 9u));
    EXPECT_EQ(store::image_dimensions(write_image(dir / "a.webp", 35, 11, ImageFormat::Webp)), std::pair(35u, 11u));
    // Content decides over the extension.
    EXPECT_EQ(store::image_dimensions(write_image(dir / "jpeg-inside.png", 5, 6, ImageFormat::Jpeg)),
              std::pair(5u, 6u));
    EXPECT_EQ(store::image_dimensions(write_broken_gif(dir / "b.gif", 640, 480)), std::pair(640u, 480u));
    // Failed reads are logged at debug level, so the level is raised before the capture starts and
    // put back to Info at the end for the tests that follow.
    log::set_max_level(log::Level::Debug);
    log::Capture logs;
    // No signature matches, so the extension picks the PNG reader, which refuses 16 bytes as too
    // few for its header.
    qm::testing::write_file(dir / "random.png", "0123456789abcdef");
    EXPECT_EQ(store::image_dimensions(dir / "random.png"), std::pair(0u, 0u));
    EXPECT_EQ(store::image_dimensions(dir / "missing.png"), std::pair(0u, 0u));
    EXPECT_TRUE(logs.contains("history: no dimensions for " + (dir / "random.png").string() + ": "));
    log::set_max_level(log::Level::Info);
}

TEST(ItemFromRow, OddStoredValuesReadSafely) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "a.png", 2, 2));
    sql::Db db = raw_index(dir.path());
    // This many milliseconds overflows 64 bits when turned into nanoseconds, and the reader then
    // falls back to the present time. The negative sizes read as 0, and the unknown kind reads as
    // an image.
    ASSERT_TRUE(db.exec("UPDATE items SET created = 9000000000000000000, width = -3, height = -1, bytes = -9, "
                        "kind = 7 WHERE id = " + std::to_string(id))
                    .ok());
    // Taken before get, since the fallback time is made while the row is read; the second of slack
    // below allows for rounding.
    const auto before = std::chrono::system_clock::now();
    const auto item = **store->get(id);
    EXPECT_EQ(item.kind, ItemKind::Image);
    EXPECT_EQ(item.width, 0u);
    EXPECT_EQ(item.height, 0u);
    EXPECT_EQ(item.bytes, 0u);
    const auto created = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(*item.created.unix_nanos()));
    EXPECT_GE(created + std::chrono::seconds(1), before);

    // An ordinary value keeps its milliseconds exactly: 1700000000123 comes back with six zeros
    // added.
    ASSERT_TRUE(db.exec("UPDATE items SET created = 1700000000123 WHERE id = " + std::to_string(id)).ok());
    EXPECT_EQ(*(**store->get(id)).created.unix_nanos(), 1700000000123'000'000);
    // A value of the wrong type fails the read.
    ASSERT_TRUE(db.exec("UPDATE items SET width = 'wide' WHERE id = " + std::to_string(id)).ok());
    // SQLite keeps text it cannot convert, so the update succeeds and the error comes only when
    // the width is read as an integer.
    EXPECT_FALSE(store->get(id).ok());
}

TEST(RecordSaved, FarFutureFileTimeInAZoneAheadOfUtc) {
    // POSIX zone strings count hours west of UTC, so -14 means 14 hours ahead.
    qm::testing::ScopedEnv tz("TZ", "XST-14");
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "a.png", 2, 2);
    // 2262-04-11 12:00 UTC: 14 hours later is past the last instant the nanosecond clock holds.
    const auto t = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(9'223'329'600'000));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(t));
    const int64_t id = record(*store, file);
    const auto item = **store->get(id);
    // 12:00 UTC plus 14 hours is 02:00 on the next day, while the instant itself must stay
    // unchanged.
    EXPECT_EQ(item.created.date, std::chrono::year{2262} / std::chrono::April / 12);
    EXPECT_EQ(item.created.unix_millis(), 9'223'329'600'000);
    EXPECT_EQ(item.created.time_of_day, std::chrono::hours{2});
    EXPECT_EQ(test::ids(*store->search({})), std::vector<int64_t>{id});
}

TEST(RecordSaved, RelativePathsAreStoredAbsolute) {
    TempDir dir;
    auto store = open_store(dir.path());
    write_image(dir / "a.png", 2, 2);
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    // There is no folder named sub: the path works because it is made absolute and normalised as
    // text before the file is looked at.
    const int64_t id = record(*store, "./sub/../a.png");
    // Restored before the item is read, so a path stored as relative would no longer lead to the
    // file.
    fs::current_path(was);
    const auto item = store->get(id);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ((*item)->path, dir / "a.png");
}

// Recording in a subfolder succeeds and returns an id, yet get answers as it does for 9999, an id
// that has no row.
TEST(Get, RowsOutsideTheFolderDoNotExistForCallers) {
    TempDir dir;
    auto store = open_store(dir / "root");
    fs::create_directories(dir / "root" / "sub");
    const int64_t inside = record(*store, write_image(dir / "root" / "a.png", 2, 2));
    const int64_t sub = record(*store, write_image(dir / "root" / "sub" / "b.png", 2, 2));
    EXPECT_TRUE(store->get(inside)->has_value());
    EXPECT_FALSE(store->get(sub)->has_value());
    EXPECT_FALSE(store->get(9999)->has_value());
}

// Unlike saving over an item, an edit keeps the star and the app; only the size, byte count, text
// and thumbnail change.
TEST(UpdateAfterEdit, StoresTheNewSizeAndDropsTextAndThumbnail) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "a.png", 10, 10);
    const int64_t id = record(*store, file, "App");
    ASSERT_TRUE(store->set_starred(id, true).ok());
    ASSERT_TRUE(store->set_ocr_text(id, "words").ok());
    ASSERT_TRUE(store->write_thumbnail(id, solid(3, 3)).ok());
    // Written before the update, which takes the byte count from the file on disk while the width
    // and height are passed in.
    write_image(file, 50, 40);
    ASSERT_TRUE(store->update_after_edit(id, 50, 40).ok());
    const auto item = **store->get(id);
    EXPECT_EQ(item.width, 50u);
    EXPECT_EQ(item.bytes, fs::file_size(file));
    EXPECT_FALSE(item.ocr_text.has_value());
    EXPECT_TRUE(item.starred);
    EXPECT_EQ(item.app, "App");
    EXPECT_FALSE(fs::exists(store->thumb_path(id)));

    // The item is looked up first, so an unknown id fails before a file or row is touched.
    auto missing = store->update_after_edit(777, 1, 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "history item 777 not found");
}

}  // namespace
}  // namespace qm::history
