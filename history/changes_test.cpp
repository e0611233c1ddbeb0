/*
 * Runs the store's single-item changes against real files and a real index in a temporary folder
 * that each test creates for itself. A test records one or more images, makes a change, and then
 * looks at what is left on disk as well as what the store answers, so a row, a thumbnail, a
 * sidecar or the star list that falls out of step shows up. The deletion tests cover both
 * directions: what must go with an item, and what must stay when deletion fails or concerns
 * another file. The last two tests cover upkeep of the index, the log file and the page cache, the
 * latter with a second thread holding the store lock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/annotate/sidecar_files.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

// Gives the raw text, so tests compare the exact bytes and can also see a marker they wrote there
// themselves.
std::string starred_json(const TempDir& dir) { return qm::testing::read_file(dir / ".quillmark" / "starred.json"); }

// The editable sidecar of an image: its document and base image under .quillmark/edit.
std::vector<fs::path> make_sidecar(const fs::path& image, std::size_t doc_bytes = 20) {
    // The contents are filler, enough for tests that only ask whether the files exist. The image's
    // extension is kept in the names: a.png gives a.png.json and a.png.base.png.
    const fs::path edit = image.parent_path() / ".quillmark" / "edit";
    fs::create_directories(edit);
    const std::string name = image.filename().string();
    qm::testing::write_file(edit / (name + ".json"), std::string(doc_bytes, ' '));
    qm::testing::write_file(edit / (name + ".base.png"), "base");
    return {edit / (name + ".json"), edit / (name + ".base.png")};
}

TEST(Stars, EveryChangeRewritesTheList) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t a = record(*store, write_image(dir / "Alpha.png", 2, 2));
    const int64_t b = record(*store, write_image(dir / "beta.png", 2, 2));
    ASSERT_TRUE(store->set_starred(a, true).ok());
    // The list holds names in lower case: Alpha.png appears as alpha.png.
    EXPECT_EQ(starred_json(dir), R"(["alpha.png"])");
    ASSERT_TRUE(store->set_starred(b, true).ok());
    ASSERT_TRUE(store->set_starred(a, false).ok());
    EXPECT_EQ(starred_json(dir), R"(["beta.png"])");
    ASSERT_TRUE(store->set_starred(b, false).ok());
    EXPECT_EQ(starred_json(dir), "[]");
    // An id without a row changes nothing but still rewrites the list.
    fs::remove(dir / ".quillmark" / "starred.json");
    // With the file removed just before, its return proves that it was written again and not
    // merely left unchanged.
    ASSERT_TRUE(store->set_starred(999, true).ok());
    EXPECT_EQ(starred_json(dir), "[]");
}

// Goes from text that is found, to empty text, to an id without a row.
TEST(OcrText, StoredTextLeavesTheBacklogAndIsSearched) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t id = record(*store, write_image(dir / "a.png", 2, 2));
    ASSERT_TRUE(store->set_ocr_text(id, "invoice total").ok());
    HistoryQuery q;
    q.text = "invoice";
    EXPECT_EQ(ids(*store->search(q)), std::vector<int64_t>{id});
    // Empty text replaces the old words, so the search for them finds nothing, but the item does
    // not return to the pending list: the column holds "" and not NULL, as the check on get shows.
    ASSERT_TRUE(store->set_ocr_text(id, "").ok());
    EXPECT_TRUE(store->search(q)->empty());
    EXPECT_TRUE(store->pending_ocr(0)->empty());
    EXPECT_EQ((**store->get(id)).ocr_text, std::optional<std::string>(""));
    EXPECT_TRUE(store->set_ocr_text(12345, "nobody").ok());
}

TEST(RefreshBytes, RereadsTheFileSize) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = dir / "a.png";
    // The size is all that matters here, so 2000 filler bytes stand in for an image; after the cut
    // to 1500 the row is out of date until refresh_bytes runs.
    qm::testing::write_file(file, std::string(2000, 'x'));
    const int64_t id = record(*store, file);
    fs::resize_file(file, 1500);
    ASSERT_TRUE(store->refresh_bytes(id).ok());
    EXPECT_EQ((**store->get(id)).bytes, 1500u);
    EXPECT_EQ(store->refresh_bytes(31337).error().to_string(), "history item 31337 not found");
    fs::remove(file);
    // Only the outermost message is compared, because the system's own error text lies beneath it
    // and varies by platform.
    EXPECT_EQ(store->refresh_bytes(id).error().outermost(), "stat " + file.string());
}

// Gives the item everything that hangs on it, recognised text, thumbnail and sidecar, before
// deleting it once.
TEST(Delete, RemovesFileRowThumbnailAndSidecar) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "a.png", 2, 2);
    const int64_t id = record(*store, file);
    ASSERT_TRUE(store->set_ocr_text(id, "secret words").ok());
    ASSERT_TRUE(store->write_thumbnail(id, solid(2, 2)).ok());
    const auto sidecar = make_sidecar(file);
    ASSERT_TRUE(store->delete_(id).ok());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(store->thumb_path(id)));
    for (const auto& p : sidecar) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_FALSE(store->get(id)->has_value());
    HistoryQuery q;
    q.text = "secret";
    EXPECT_TRUE(store->search(q)->empty());
    sql::Db db = raw_index(dir.path());
    // Asks the full-text table itself, since an empty search result alone would not show that the
    // words had left the index.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'secret'"), 0);
}

// Two images whose names differ only in malformed bytes are two images with two sidecars: each
// opens with its own base, and deleting one leaves the other's.
TEST(Delete, NamesDifferingOnlyInMalformedBytesKeepTheirOwnSidecars) {
    TempDir dir;
    auto store = open_store(dir.path());
    // Neither \xff nor \xfe is valid UTF-8, so a lossy conversion would turn both names into the
    // same text and make the two images share one sidecar. The different widths and shades (3 and
    // 10 against 5 and 200) make a mixed-up base image visible.
    const fs::path a = write_image(dir / "bad-\xff.png", 3, 2), b = write_image(dir / "bad-\xfe.png", 5, 2);
    const int64_t ida = record(*store, a), idb = record(*store, b);
    ASSERT_TRUE(annotate::save_sidecar(a, solid(3, 2, 10), annotate::Doc{}).ok());
    ASSERT_TRUE(annotate::save_sidecar(b, solid(5, 2, 200), annotate::Doc{}).ok());
    auto loaded = annotate::load_sidecar(a);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    EXPECT_EQ((*loaded)->first, solid(3, 2, 10));
    ASSERT_TRUE(store->delete_(ida).ok());
    EXPECT_TRUE(store->get(idb)->has_value());
    loaded = annotate::load_sidecar(b);
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded->has_value()) << "the other image's sidecar went with the deleted one";
    EXPECT_EQ((*loaded)->first, solid(5, 2, 200));
}

// A file removed by other means counts as deleted, so delete_ carries on to the sidecar and the
// row instead of stopping with an error.
TEST(Delete, FileAlreadyGoneStillDeletesTheItem) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "a.png", 2, 2);
    const int64_t id = record(*store, file);
    const auto sidecar = make_sidecar(file);
    fs::remove(file);
    ASSERT_TRUE(store->delete_(id).ok());
    EXPECT_EQ(store->stats()->total, 0);
    for (const auto& p : sidecar) EXPECT_FALSE(fs::exists(p));
}

TEST(Delete, FileThatCannotBeDeletedKeepsEverything) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "a.png", 2, 2);
    const int64_t id = record(*store, file);
    ASSERT_TRUE(store->set_starred(id, true).ok());
    ASSERT_TRUE(store->write_thumbnail(id, solid(2, 2)).ok());
    const auto sidecar = make_sidecar(file);
    // A non-empty folder where the file was cannot be removed like a file.
    fs::remove(file);
    // The folder inside makes the removal fail on its own, without relying on permissions.
    fs::create_directories(file / "inside");
    auto r = store->delete_(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "delete " + file.string());
    EXPECT_TRUE(store->get(id)->has_value());
    EXPECT_TRUE(fs::exists(store->thumb_path(id)));
    for (const auto& p : sidecar) EXPECT_TRUE(fs::exists(p));
    // delete_ returned at the failed file, before the row and the star list were reached, so the
    // item is still listed.
    EXPECT_EQ(starred_json(dir), R"(["a.png"])");
}

TEST(Delete, StarListFollowsOnlyStarredDeletions) {
    TempDir dir;
    auto store = open_store(dir.path());
    const int64_t a = record(*store, write_image(dir / "a.png", 2, 2));
    const int64_t b = record(*store, write_image(dir / "b.png", 2, 2));
    ASSERT_TRUE(store->set_starred(a, true).ok());
    ASSERT_TRUE(store->set_starred(b, true).ok());
    ASSERT_TRUE(store->set_starred(b, false).ok());
    // Mark the file so a rewrite would show.
    qm::testing::write_file(dir / ".quillmark" / "starred.json", "marker");
    // b lost its star earlier, so deleting it must leave the marker in place; deleting a, which is
    // starred, replaces the marker with an empty list.
    ASSERT_TRUE(store->delete_(b).ok());
    EXPECT_EQ(starred_json(dir), "marker");
    ASSERT_TRUE(store->delete_(a).ok());
    EXPECT_EQ(starred_json(dir), "[]");
}

TEST(Delete, RowsOutsideTheFolderAreLeftAlone) {
    TempDir dir;
    // The store's folder is the root subfolder, which makes elsewhere a sibling outside it.
    auto store = open_store(dir / "root");
    fs::create_directories(dir / "elsewhere");
    const fs::path outside = write_image(dir / "elsewhere" / "keep.png", 2, 2);
    const int64_t id = record(*store, outside);
    ASSERT_TRUE(store->delete_(id).ok());
    EXPECT_TRUE(fs::exists(outside));
    // The call reports success but does nothing: the file stays and the row is still counted.
    EXPECT_EQ(store->stats()->total, 1);
    ASSERT_TRUE(store->delete_(4040).ok());
}

TEST(Checkpoint, TruncatesTheLog) {
    TempDir dir;
    auto store = open_store(dir.path());
    for (int i = 0; i < 20; ++i) record(*store, write_image(dir / ("f" + std::to_string(i) + ".png"), 2, 2));
    // Checked first so that the zero afterwards means something: the twenty inserts really left
    // data in the log. The store stays open throughout.
    EXPECT_GT(fs::file_size(dir / ".quillmark" / "index.sqlite-wal"), 0u);
    store->checkpoint();
    EXPECT_EQ(fs::file_size(dir / ".quillmark" / "index.sqlite-wal"), 0u);
}

TEST(Memory, ReleaseGivesBackThePageCacheAndNeverWaitsForABusyStore) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    auto store = open_store(dir);
    const int filled = fill_page_cache(*store, dir);
    // The cache must be well filled, or the comparisons below would pass without showing anything.
    ASSERT_GT(filled, 200 * 1024);

    // Held elsewhere: nothing happens and nothing waits.
    std::mutex step;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        // The holder takes the store lock first and keeps it through the wait; cv.wait gives up
        // only `step`.
        auto db = store->lock();
        std::unique_lock lock(step);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(step);
        // Waiting on the flag, not just the signal, also covers a holder that signalled before
        // this thread got here.
        cv.wait(lock, [&] { return held; });
    }
    EXPECT_FALSE(store->release_memory());
    {
        std::lock_guard lock(step);
        done = true;
    }
    cv.notify_all();
    holder.join();
    // Read after the join, when the store lock is free again; the equal figure shows that the
    // refused call released nothing.
    EXPECT_EQ(cache_used(*store), filled);

    EXPECT_TRUE(store->release_memory());
    // A quarter, not zero, since some pages may stay in use.
    EXPECT_LT(cache_used(*store), filled / 4);
    HistoryQuery all;
    // Well above the 150 items expected, so the limit cannot cut the count short.
    all.limit = 1000;
    EXPECT_EQ(store->search(all)->size(), 150u) << "the pages are read again";
}

}  // namespace
}  // namespace qm::history
