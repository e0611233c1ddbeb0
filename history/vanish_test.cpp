// The index, its folder or the history folder itself deleted or replaced under an open store, as
// a file manager or a shell does it while the program runs: the next operation works on an index
// at the folder's path, which another connection (the next start) finds, and the items this run
// saved keep their source and mode; the write-ahead log deleted alone loses nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

// What the next start finds at the folder's path, read through a second connection.
std::vector<HistoryItem> found_at_path(const fs::path& root) {
    auto other = open_store(root);
    if (!other) return {};
    HistoryQuery all;
    all.limit = 1000;
    return other->search(all).value_or(std::vector<HistoryItem>{});
}

// How many times the store asks its owner for a rescan.
std::shared_ptr<std::atomic<int>> count_rescan_requests(const HistoryStore& store) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    store.set_rebuilt_listener([calls] { ++*calls; });
    return calls;
}

const HistoryItem* named(const std::vector<HistoryItem>& items, const std::string& name) {
    for (const auto& i : items)
        if (i.path.filename() == name) return &i;
    return nullptr;
}

TEST(VanishedIndex, NextSavesReachAnIndexAtThePathAndKeepTheirSource) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> act;
        bool files_stay;
        int reopenings;
    };
    const fs::path meta = ".quillmark";
    const std::vector<Case> cases = {
        {"the history folder", [](const fs::path& r) { fs::remove_all(r); }, false, 1},
        {"the index folder", [&](const fs::path& r) { fs::remove_all(r / meta); }, true, 1},
        {"the index and its log",
         [&](const fs::path& r) {
             for (const char* f : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) fs::remove(r / meta / f);
         },
         true, 1},
        {"the index alone", [&](const fs::path& r) { fs::remove(r / meta / "index.sqlite"); }, true, 1},
        {"the index replaced by a file",
         [&](const fs::path& r) {
             fs::remove(r / meta / "index.sqlite");
             qm::testing::write_file(r / meta / "index.sqlite", std::string(4096, 'x'));
         },
         true, 1},
        {"the log and its shared memory",
         [&](const fs::path& r) {
             fs::remove(r / meta / "index.sqlite-wal");
             fs::remove(r / meta / "index.sqlite-shm");
         },
         true, 0},
        {"the log replaced by another file",
         [&](const fs::path& r) {
             fs::remove(r / meta / "index.sqlite-wal");
             qm::testing::write_file(r / meta / "index.sqlite-wal", std::string(64, 'w'));
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path root = dir / "Quillmark";
        auto store = open_store(root);
        ASSERT_TRUE(store);
        const auto calls = count_rescan_requests(*store);
        const int64_t early = record(*store, write_image(root / "early.png", 4, 3), "Term", "Shell", "region");
        ASSERT_TRUE(store->set_starred(early, true).ok());
        write_image(root / "copied.png", 2, 2);
        ASSERT_TRUE(store->rescan().ok());
        ASSERT_EQ(store->stats()->total, 2);

        c.act(root);
        const int64_t late1 = record(*store, write_image(root / "late1.png", 6, 3), "Editor", "Doc", "full");
        const int64_t late2 = record(*store, write_image(root / "late2.png", 7, 3), "Editor", "Doc", "full");
        EXPECT_NE(late1, late2);
        EXPECT_GT(late1, early) << "a new index numbers on from above the ids given out";
        EXPECT_EQ(calls->load(), c.reopenings);
        // The owner's rescan fills a new index from the folder.
        ASSERT_TRUE(store->rescan().ok());

        const auto found = found_at_path(root);
        for (const char* name : {"late1.png", "late2.png"}) {
            const HistoryItem* item = named(found, name);
            ASSERT_TRUE(item) << name;
            EXPECT_EQ(item->app, "Editor");
            EXPECT_EQ(item->window_title, "Doc");
            EXPECT_EQ(item->mode, "full");
        }
        EXPECT_EQ(named(found, "late1.png")->id, late1);
        if (c.files_stay) {
            // An item this run saved keeps what its save knew; a file found in the folder comes
            // back as found.
            const HistoryItem* e = named(found, "early.png");
            ASSERT_TRUE(e);
            EXPECT_EQ(e->id, early);
            EXPECT_EQ(e->app, "Term");
            EXPECT_EQ(e->mode, "region");
            EXPECT_TRUE(e->starred);
            ASSERT_TRUE(named(found, "copied.png"));
            EXPECT_EQ(named(found, "copied.png")->mode, "external");
            EXPECT_EQ(found.size(), 4u);
        } else {
            EXPECT_EQ(found.size(), 2u) << "items whose files went with the folder are gone";
        }
        EXPECT_EQ(store->stats()->total, int64_t(found.size()));
        // Thumbnails can be made again in the folder.
        auto thumb = store->ensure_thumbnail(late2, 32);
        ASSERT_TRUE(thumb.ok()) << thumb.error().to_string();
        EXPECT_TRUE(thumb->has_value() && fs::exists(**thumb));
    }
}

// The index replaced by a folder: no index can be opened until the folder goes; what is saved
// meanwhile reaches the index made then.
TEST(VanishedIndex, SavesMadeWhileNoIndexCanBeOpenedArriveLater) {
    TempDir dir;
    const fs::path root = dir / "Quillmark";
    auto store = open_store(root);
    ASSERT_TRUE(store);
    record(*store, write_image(root / "early.png", 4, 3), "Term");
    const fs::path index = root / ".quillmark" / "index.sqlite";
    fs::remove(index);
    fs::create_directories(index / "in the way");
    const int64_t blocked = record(*store, write_image(root / "blocked.png", 5, 3), "Editor", "", "full");
    EXPECT_GT(blocked, 0);
    fs::remove_all(index);
    record(*store, write_image(root / "after.png", 6, 3), "Editor", "", "full");
    const auto found = found_at_path(root);
    ASSERT_TRUE(named(found, "blocked.png"));
    EXPECT_EQ(named(found, "blocked.png")->app, "Editor");
    ASSERT_TRUE(named(found, "after.png"));
    ASSERT_TRUE(named(found, "early.png"));
}

// The log replaced by a folder: no log can be made at its path, so the index stays closed and
// saves are refused while the folder is there; once it goes the index opens again at the next
// save, the owner is asked to rescan, and the rescan finds the file saved meanwhile. Before, the
// index stayed closed for the rest of the run.
TEST(VanishedIndex, IndexClosedForALogThatCannotBeMadeOpensOnceItCan) {
    TempDir dir;
    const fs::path root = dir / "Quillmark";
    auto store = open_store(root);
    ASSERT_TRUE(store);
    const auto calls = count_rescan_requests(*store);
    const int64_t early = record(*store, write_image(root / "early.png", 4, 3), "Term");
    const fs::path wal = root / ".quillmark" / "index.sqlite-wal";
    fs::remove(wal);
    fs::create_directories(wal / "in the way");
    NewHistoryItem blocked;
    blocked.path = write_image(root / "blocked.png", 5, 3);
    blocked.mode = "full";
    EXPECT_FALSE(store->record_saved(blocked).ok());
    EXPECT_FALSE(store->stats().ok());

    fs::remove_all(wal);
    const int64_t after = record(*store, write_image(root / "after.png", 6, 3), "Editor", "", "full");
    EXPECT_GT(after, early);
    EXPECT_EQ(calls->load(), 1) << "the owner rescans";
    ASSERT_TRUE(store->rescan().ok());
    const auto found = found_at_path(root);
    EXPECT_EQ(found.size(), 3u);
    ASSERT_TRUE(named(found, "early.png"));
    EXPECT_EQ(named(found, "early.png")->app, "Term");
    ASSERT_TRUE(named(found, "after.png"));
    EXPECT_EQ(named(found, "after.png")->app, "Editor");
    ASSERT_TRUE(named(found, "blocked.png"));
    EXPECT_EQ(store->stats()->total, 3);
}

// A file (or a link to nothing) put in the place of the store's folder ".quillmark" or of its
// "thumbs" is moved aside, and the folder made again at once: at the open, at the next save and
// at the next thumbnail. Before, the open failed (and with it the start), saves went into the
// deleted index, and every thumbnail failed with "Not a directory" until someone removed the file.
TEST(VanishedIndex, FilesInThePlaceOfTheStoresFoldersAreMovedAside) {
    struct Case {
        const char* what;
        fs::path in_the_way;  // relative to the history folder
        bool before_open;
        bool as_link;
    };
    const Case cases[] = {
        {"a file for .quillmark at the open", ".quillmark", true, false},
        {"a file for .quillmark while running", ".quillmark", false, false},
        {"a file for thumbs", ".quillmark/thumbs", false, false},
        {"a link to nothing for thumbs", ".quillmark/thumbs", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path root = dir / "Quillmark";
        const fs::path way = root / c.in_the_way;
        auto put = [&] {
            fs::remove_all(way);
            fs::create_directories(way.parent_path());
            if (c.as_link)
                fs::create_symlink(dir / "nothing", way);
            else
                qm::testing::write_file(way, "in the way");
        };
        if (c.before_open) put();
        auto opened = HistoryStore::open(root);
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        auto store = *opened;
        const int64_t early = record(*store, write_image(root / "early.png", 4, 3), "Term", "", "region");
        if (!c.before_open) put();
        const int64_t late = record(*store, write_image(root / "late.png", 5, 3), "Editor", "", "full");
        auto thumb = store->ensure_thumbnail(late, 32);
        ASSERT_TRUE(thumb.ok()) << thumb.error().to_string();
        ASSERT_TRUE(thumb->has_value());
        EXPECT_TRUE(fs::is_regular_file(**thumb));

        fs::path aside = way;
        aside += ".corrupt";
        EXPECT_FALSE(fs::exists(fs::symlink_status(way)) && !fs::is_directory(way));
        if (c.as_link)
            EXPECT_TRUE(fs::is_symlink(aside));
        else
            EXPECT_EQ(qm::testing::read_file(aside), "in the way");
        const auto found = found_at_path(root);
        ASSERT_TRUE(named(found, "late.png"));
        EXPECT_EQ(named(found, "late.png")->mode, "full");
        if (c.before_open || c.in_the_way != ".quillmark") {
            ASSERT_TRUE(named(found, "early.png"));
            EXPECT_EQ(named(found, "early.png")->id, early);
        }
    }
}

// A folder (or a link to nothing) in the place of the index is moved aside as a damaged index
// is, and a new index made: at the open, and at the next save while running. Before, the saves of
// the run went into the deleted index and the next start failed for good with "unable to open
// database file", until someone removed the folder.
TEST(VanishedIndex, AFolderInThePlaceOfTheIndexIsMovedAside) {
    struct Case {
        const char* what;
        bool before_open;
        bool as_link;
    };
    for (const Case c : {Case{"a folder at the open", true, false}, Case{"a folder while running", false, false},
                         Case{"a link to nothing while running", false, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path root = dir / "Quillmark";
        const fs::path index = root / ".quillmark" / "index.sqlite";
        auto put = [&] {
            for (const char* end : {"", "-wal", "-shm"}) fs::remove_all(index.string() + end);
            if (c.as_link)
                fs::create_symlink(dir / "nothing", index);
            else
                fs::create_directories(index / "inside");
        };
        if (c.before_open) {
            fs::create_directories(index.parent_path());
            put();
        }
        auto opened = HistoryStore::open(root);
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        auto store = *opened;
        if (!c.before_open) {
            (void)record(*store, write_image(root / "early.png", 4, 3), "Term", "", "region");
            put();
        }
        (void)record(*store, write_image(root / "late.png", 5, 3), "Editor", "", "full");
        store.reset();
        opened->reset();

        EXPECT_TRUE(fs::is_regular_file(index));
        if (c.as_link)
            EXPECT_TRUE(fs::is_symlink(index.string() + ".corrupt"));
        else
            EXPECT_TRUE(fs::is_directory(index.string() + ".corrupt/inside"));
        auto again = HistoryStore::open(root);
        ASSERT_TRUE(again.ok()) << again.error().to_string();
        const auto found = found_at_path(root);
        ASSERT_TRUE(named(found, "late.png"));
        EXPECT_EQ(named(found, "late.png")->mode, "full");
        if (!c.before_open) {
            ASSERT_TRUE(named(found, "early.png"));
            EXPECT_EQ(named(found, "early.png")->app, "Term");
        }
    }
}

}  // namespace
}  // namespace qm::history
