/*
 * Checks how a rescan brings the index back in line with the media files that lie in the store's
 * folder. A typical test opens a store on a temporary folder, changes files behind its back, calls
 * rescan and compares the returned pair: rows added first, rows removed second. Re-pointing an
 * existing row at a file counts as neither, so {0, 0} can still mean that rows changed, and such
 * tests look at the items as well. Tests that replace or move the index first close the store by
 * leaving a scope, because the index lives in .quillmark inside that folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;
using Counts = std::pair<uint32_t, uint32_t>;

// A failed rescan is reported here and then yields {99, 99}, a pair no test expects, so the
// caller's comparison fails too instead of passing by chance on {0, 0}.
Counts rescan(const HistoryStore& s) {
    auto r = s.rescan();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? *r : Counts{99, 99};
}

std::vector<HistoryItem> all(const HistoryStore& s) {
    auto r = s.search({});
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<HistoryItem>{};
}

TEST(Rescan, CopiedInFilesAreAddedOnceAsExternal) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "copied.png", 21, 13);
    // The age separates the file's write time from the time of the scan; without it the check of
    // `created` below could pass with either.
    set_age(file, std::chrono::hours(48));
    qm::testing::write_file(dir / "clip.mp4", "not a real video");
    // Everything else is ignored: other extensions, sub-folders, links and hidden names.
    qm::testing::write_file(dir / "notes.txt", "x");
    // A folder with a picture's extension tests two things at once: the folder itself must not
    // become an item, and the real picture inside it must not be reached.
    fs::create_directories(dir / "sub.png");
    write_image(dir / "sub.png" / "inner.png", 2, 2);
    fs::create_symlink(file, dir / "link.png");
    write_image(dir / ".cache.png", 2, 2);

    EXPECT_EQ(rescan(*store), (Counts{2, 0}));
    const auto items = all(*store);
    ASSERT_EQ(items.size(), 2u);
    // The order of the two items is not assumed; they are told apart by kind.
    const HistoryItem& img = items[0].kind == ItemKind::Image ? items[0] : items[1];
    const HistoryItem& vid = items[0].kind == ItemKind::Image ? items[1] : items[0];
    EXPECT_EQ(img.path, file);
    EXPECT_EQ(img.mode, "external");
    EXPECT_EQ(img.width, 21u);
    EXPECT_EQ(img.height, 13u);
    EXPECT_EQ(img.bytes, fs::file_size(file));
    EXPECT_FALSE(img.starred);
    EXPECT_FALSE(img.ocr_text.has_value());
    // Nanoseconds are cut down to milliseconds before comparing, and the file clock is converted
    // to the system clock first. The tolerance of 1 ms absorbs rounding.
    EXPECT_NEAR(double(*img.created.unix_nanos() / 1'000'000),
                double(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                           .count()),
                1.0);
    EXPECT_EQ(vid.kind, ItemKind::Video);
    // The content cannot be read as a video, yet the file is indexed by its extension, with a
    // width of 0.
    EXPECT_EQ(vid.width, 0u);
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
}

TEST(Rescan, VanishedFileLosesItsRowThumbnailAndSidecar) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "gone.png", 2, 2);
    const int64_t id = record(*store, file);
    ASSERT_TRUE(store->write_thumbnail(id, solid(2, 2)).ok());
    const fs::path edit = dir / ".quillmark" / "edit";
    fs::create_directories(edit);
    qm::testing::write_file(edit / "gone.png.json", "{}");
    fs::remove(file);
    EXPECT_EQ(rescan(*store), (Counts{0, 1}));
    EXPECT_EQ(store->stats()->total, 0);
    EXPECT_FALSE(fs::exists(store->thumb_path(id)));
    EXPECT_FALSE(fs::exists(edit / "gone.png.json"));
    // The store is still open, so it was not closing that emptied the write-ahead log: the rescan
    // that removed a row ended with a checkpoint that truncated it.
    EXPECT_EQ(fs::file_size(dir / ".quillmark" / "index.sqlite-wal"), 0u);
}

TEST(Rescan, MovedFolderKeepsIdsAndStars) {
    TempDir dir;
    std::vector<int64_t> ids;
    {
        // The store must be closed before the folder is renamed, since its database lies inside.
        auto old = open_store(dir / "Old");
        for (const char* name : {"a.png", "b.png", "c.mp4"}) {
            const fs::path p = dir / "Old" / name;
            if (p.extension() == ".mp4")
                qm::testing::write_file(p, "video");
            else
                write_image(p, 3, 3);
            ids.push_back(record(*old, p, "App"));
        }
        ASSERT_TRUE(old->set_starred(ids[0], true).ok());
        ASSERT_TRUE(old->set_ocr_text(ids[1], "old words").ok());
        ASSERT_TRUE(old->write_thumbnail(ids[1], solid(2, 2)).ok());
    }
    fs::rename(dir / "Old", dir / "New");
    auto store = open_store(dir / "New");
    EXPECT_TRUE(all(*store).empty());  // every row still points into the old folder
    // The thumbnail moved along with the folder and is found under the new root by id. Asserting
    // it here gives meaning to the later check that the rescan deleted it.
    ASSERT_TRUE(fs::exists(store->thumb_path(ids[1])));
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    const auto a = **store->get(ids[0]);
    EXPECT_EQ(a.path, dir / "New" / "a.png");
    EXPECT_TRUE(a.starred);
    // The file found by name may be another picture: its text and thumbnail are made again.
    const auto b = **store->get(ids[1]);
    EXPECT_FALSE(b.ocr_text.has_value());
    EXPECT_EQ(b.app, "App");
    EXPECT_FALSE(fs::exists(store->thumb_path(ids[1])));
    // Two pictures wait for text recognition: the first never had text and the second lost its
    // own. The video is not among them.
    EXPECT_EQ(test::ids(*store->pending_ocr(0)).size(), 2u);
    HistoryQuery words;
    words.text = "old words";
    // The old words must also be gone from the search, not just from the item.
    EXPECT_TRUE(store->search(words)->empty());
    EXPECT_TRUE(store->get(ids[2])->has_value());
    HistoryQuery q;
    q.text = "a.png";
    EXPECT_EQ(test::ids(*store->search(q)), std::vector<int64_t>{ids[0]});
}

// Both rows lie outside the root and match the single file there by name. One is pointed at it and
// the other removed, hence {0, 1}; which id survives is left open.
TEST(Rescan, TwoOldRowsForOneNamesakeKeepOne) {
    TempDir dir;
    auto store = open_store(dir / "root");
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    record(*store, write_image(dir / "x" / "same.png", 2, 2));
    record(*store, write_image(dir / "y" / "same.png", 2, 2));
    fs::remove_all(dir / "x");
    fs::remove_all(dir / "y");
    write_image(dir / "root" / "same.png", 2, 2);
    EXPECT_EQ(rescan(*store), (Counts{0, 1}));
    const auto items = all(*store);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, dir / "root" / "same.png");
}

// Linux names are case-sensitive while the index compares without ASCII case.
TEST(Rescan, FileRenamedInLetterCaseKeepsItsItem) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t a = record(*store, write_image(dir / "Shot.png", 2, 2));
    // É lies outside ASCII, so a comparison that folds ASCII case alone sees two different names
    // here. The item must be kept in this case as well as in the plain one above.
    const int64_t b = record(*store, write_image(dir / "Été.png", 2, 2));
    ASSERT_TRUE(store->set_starred(a, true).ok());
    ASSERT_TRUE(store->set_starred(b, true).ok());
    fs::rename(dir / "Shot.png", dir / "shot.png");
    fs::rename(dir / "Été.png", dir / "été.png");
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    EXPECT_EQ((**store->get(a)).path, dir / "shot.png");
    EXPECT_TRUE((**store->get(a)).starred);
    EXPECT_EQ((**store->get(b)).path, dir / "été.png");
    EXPECT_EQ(store->stats()->total, 2);
}

// With both files present, the new one is not a rename of the old. The index takes them for the
// same name, so the second file is logged and left out, and the first keeps its path and text.
TEST(Rescan, TwoFilesDifferingInCaseAreNeverMerged) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "Twin.png", 2, 2));
    ASSERT_TRUE(store->set_ocr_text(id, "first twin").ok());
    write_image(dir / "twin.png", 4, 4);
    log::Capture logs;
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    EXPECT_TRUE(logs.contains("history: rescan could not add " + (dir / "twin.png").string()));
    const auto item = **store->get(id);
    EXPECT_EQ(item.path, dir / "Twin.png");
    EXPECT_EQ(item.ocr_text, std::optional<std::string>("first twin"));
    EXPECT_TRUE(fs::exists(dir / "twin.png"));
    EXPECT_TRUE(fs::exists(dir / "Twin.png"));
}

// Linux file names are bytes. Each file is indexed once under its own name, whatever its bytes
// are (malformed UTF-8, a line break, the longest name the file system allows), and every later
// look at the folder finds that very file again; only what is shown and searched is text.
TEST(Rescan, EveryKindOfFileNameIsIndexedOnceUnderItsOwnBytes) {
    TempDir dir;
    auto store = open_store(dir.path());
    // The first two differ only in their malformed bytes, which display alike.
    std::vector<std::string> names = {"bad-\xff\xfe.png", "bad-\xfd\xfe.png", "line\nbreak.png"};
    // 251 letters and the 4 bytes of ".png" make 255 bytes, the usual limit for one name on Linux.
    names.push_back(std::string(251, 'n'));
    names.back() += ".png";
    std::map<fs::path, uint32_t> widths;
    // Each picture gets its own width, 3 to 6, so a row that was filled from the wrong file shows
    // up.
    for (std::size_t i = 0; i < names.size(); ++i) widths[write_image(dir / names[i], uint32_t(3 + i), 2)] = uint32_t(3 + i);
    EXPECT_EQ(rescan(*store), (Counts{4, 0}));
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    const auto items = all(*store);
    ASSERT_EQ(items.size(), 4u);
    for (const HistoryItem& item : items) {
        // This must come before the lookup below, because operator[] would insert a width of 0 for
        // an unknown path.
        ASSERT_TRUE(widths.contains(item.path)) << item.path;
        EXPECT_EQ(item.width, widths[item.path]) << item.path;
        // Making a thumbnail opens the file again through the stored path, which works only if the
        // path kept its exact bytes.
        auto thumb = store->ensure_thumbnail(item.id, 64);
        ASSERT_TRUE(thumb.ok()) << thumb.error().to_string();
        EXPECT_TRUE(thumb->has_value()) << item.path;
        // A save over the file finds the item instead of adding a second one.
        EXPECT_EQ(record(*store, item.path), item.id) << item.path;
    }
    EXPECT_EQ(store->stats()->total, 4);
    HistoryQuery bad;
    bad.text = "bad";
    EXPECT_EQ(store->search(bad)->size(), 2u);
    const int64_t first = items[0].id;
    const fs::path first_path = items[0].path;
    ASSERT_TRUE(store->delete_(first).ok());
    EXPECT_FALSE(fs::exists(first_path));
    // Deleting the item removed its file as well, so the rescan has nothing to add back.
    EXPECT_EQ(rescan(*store), (Counts{0, 0}));
    EXPECT_EQ(store->stats()->total, 3);
}

TEST(Rescan, RebuiltIndexGetsItsStarsBackFromTheList) {
    TempDir dir;
    {
        auto store = open_store(dir.path());
        // The upper-case extension matters: the star list holds "starred.png", so restoring the
        // star has to match without regard to case.
        const int64_t a = record(*store, write_image(dir / "Starred.PNG", 2, 2));
        record(*store, write_image(dir / "plain.png", 2, 2));
        record(*store, write_image(dir / "edited.png", 2, 2));
        ASSERT_TRUE(store->set_starred(a, true).ok());
    }
    const fs::path edit = dir / ".quillmark" / "edit";
    fs::create_directories(edit);
    // A sidecar marks the picture as one edited in the program, so its row comes back with an
    // empty mode instead of "external". Retention passes over external rows, so the difference
    // decides whether the item can be deleted later.
    qm::testing::write_file(edit / "edited.png.json", "{}");
    qm::testing::write_file(edit / "edited.png.base.png", "base");
    // The log files belong to the old database and must not be paired with the junk written next.
    // Removing a file that is already gone is no error.
    fs::remove(dir / ".quillmark" / "index.sqlite-wal");
    fs::remove(dir / ".quillmark" / "index.sqlite-shm");
    qm::testing::write_file(dir / ".quillmark" / "index.sqlite", std::string(2048, 'j'));

    auto store = open_store(dir.path());
    ASSERT_TRUE(store->rebuilt());
    EXPECT_EQ(rescan(*store), (Counts{3, 0}));
    // A rescan that succeeds clears the flag.
    EXPECT_FALSE(store->rebuilt());
    for (const auto& item : all(*store)) {
        const std::string name = item.path.filename().string();
        EXPECT_EQ(item.starred, name == "Starred.PNG") << name;
        EXPECT_EQ(item.mode, name == "edited.png" ? "" : "external") << name;
    }
    // The rescan never writes the list.
    EXPECT_EQ(qm::testing::read_file(dir / ".quillmark" / "starred.json"), R"(["starred.png"])");
}

TEST(Rescan, BadStarListRestoresNothing) {
    // In order: no JSON at all, an object instead of an array, an array with a number in it, and a
    // valid array followed by extra text. The last two name a.png, so a reader that kept the good
    // part would star it.
    for (const std::string text : {"not json", R"({"a":1})", R"(["a.png", 3])", R"(["a.png"] x)"}) {
        TempDir dir;
        write_image(dir / "a.png", 2, 2);
        {
            // Opening and closing the store once creates the .quillmark folder that the next lines
            // write into.
            auto store = open_store(dir.path());
        }
        qm::testing::write_file(dir / ".quillmark" / "index.sqlite", "garbage garbage garbage garbage");
        fs::remove(dir / ".quillmark" / "index.sqlite-wal");
        fs::remove(dir / ".quillmark" / "index.sqlite-shm");
        qm::testing::write_file(dir / ".quillmark" / "starred.json", text);
        auto store = open_store(dir.path());
        ASSERT_TRUE(store->rebuilt());
        EXPECT_EQ(rescan(*store), (Counts{1, 0})) << text;
        EXPECT_FALSE(all(*store)[0].starred) << text;
    }
}

TEST(Rescan, MissingRootFailsAndKeepsTheRebuiltFlag) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / ".quillmark");
    qm::testing::write_file(root / ".quillmark" / "index.sqlite", std::string(1024, 'z'));
    auto store = open_store(root);
    ASSERT_TRUE(store->rebuilt());
    const fs::path moved = dir / "moved";
    // The folder goes away after the store was opened, so it is the rescan that fails, not the
    // opening.
    fs::rename(root, moved);
    auto r = store->rescan();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "read " + root.string());
    // The flag survives a failed rescan, so the index still counts as rebuilt when the next one
    // runs.
    EXPECT_TRUE(store->rebuilt());
}

}  // namespace
}  // namespace qm::history
