// An index whose header and schema are whole but whose other pages are damaged opens, and its
// damage shows only when a statement reads them: that answer sets the index aside as a corrupt
// open does, once, and the rescan fills the new index from the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

constexpr int kItems = 40;

fs::path index_of(const fs::path& root) { return root / ".quillmark" / "index.sqlite"; }

// 20 KB of random bytes over pages 2 to 6 of the index file: the tables' and indexes' first
// pages, while page 1 (the header and the schema) stays whole.
void damage_pages(const fs::path& index, uint32_t seed = 78) {
    std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    unsigned char header[18] = {};
    f.read(reinterpret_cast<char*>(header), sizeof header);
    uint32_t page = (uint32_t(header[16]) << 8) | header[17];
    if (page == 1) page = 65536;
    ASSERT_GE(fs::file_size(index), uint64_t(page) * 6) << "the index is too small to damage pages 2 to 6";
    std::mt19937 rng(seed);
    std::string noise(20 * 1024, '\0');
    for (char& c : noise) c = char(rng());
    f.seekp(std::streamoff(page));
    f.write(noise.data(), std::streamsize(noise.size()));
    ASSERT_TRUE(f.good());
}

// A history folder of kItems captures with source, text and a few stars; returns the largest id.
int64_t fill(const HistoryStore& store, const fs::path& root) {
    int64_t last = 0;
    const std::string text(1500, 'q');
    for (int i = 0; i < kItems; ++i) {
        last = record(store, write_image(root / fmt::format("shot{:02}.png", i), 8, 6), "term", "Window");
        EXPECT_TRUE(store.set_ocr_text(last, text + std::to_string(i)).ok());
        if (i % 10 == 0) {
            EXPECT_TRUE(store.set_starred(last, true).ok());
        }
    }
    return last;
}

HistoryQuery everything() {
    HistoryQuery q;
    q.limit = 1000;
    return q;
}

// The store with a count of the rebuild listener's calls.
struct Watched {
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    explicit Watched(std::shared_ptr<HistoryStore> s) : store(std::move(s)) {
        if (store) store->set_rebuilt_listener([c = calls] { ++*c; });
    }
};

// Pages 2 to 6 damaged under an open store, whose connection then forgets the pages it has read
// (as it does after every batch of work), so its next statements read the damage.
void damage_while_open(const HistoryStore& store) {
    store.checkpoint();
    damage_pages(index_of(store.root()));
    ASSERT_TRUE(store.release_memory());
}

// A store on a folder of kItems captures whose index is then damaged while the store is open.
Watched filled_then_damaged(const fs::path& root) {
    Watched w(open_store(root));
    if (!w.store) return w;
    fill(*w.store, root);
    damage_while_open(*w.store);
    return w;
}

// After the set-aside: the first rescan adds every file of the folder again, with its star.
void expect_refilled(const HistoryStore& store, int64_t old_last) {
    EXPECT_TRUE(store.rebuilt());
    auto counts = store.rescan();
    ASSERT_TRUE(counts.ok()) << counts.error().to_string();
    EXPECT_EQ(counts->first, uint32_t(kItems));
    EXPECT_FALSE(store.rebuilt());
    auto all = store.search(everything());
    ASSERT_TRUE(all.ok()) << all.error().to_string();
    EXPECT_EQ(all->size(), std::size_t(kItems));
    int starred = 0;
    for (const auto& item : *all) {
        starred += item.starred;
        // Ids that windows and jobs still hold from the damaged index name no row of the new one.
        EXPECT_GT(item.id, old_last);
    }
    EXPECT_EQ(starred, 4);
}

TEST(Repair, IndexDamagedBeforeStartIsSetAsideAtItsFirstCorruptAnswer) {
    TempDir dir;
    int64_t last = 0;
    {
        auto store = open_store(dir.path());
        last = fill(*store, dir.path());
        store->checkpoint();
    }
    damage_pages(index_of(dir.path()));
    const auto damaged_size = fs::file_size(index_of(dir.path()));

    log::Capture logs;
    Watched w(open_store(dir.path()));
    ASSERT_TRUE(w.store);
    // The header and the schema are whole: whether the open meets the damage depends on what it
    // reads. Either way, the first statement over the damaged pages ends with a new index.
    const bool found_by_open = w.store->rebuilt();
    auto first = w.store->search(everything());
    if (!found_by_open) {
        ASSERT_FALSE(first.ok());
        EXPECT_TRUE(store::is_corrupt(first.error())) << first.error().to_string();
        EXPECT_EQ(*w.calls, 1);
    }
    EXPECT_TRUE(logs.contains("history: index corrupt ("));
    EXPECT_EQ(fs::file_size(dir / ".quillmark" / "index.sqlite.corrupt"), damaged_size);
    EXPECT_FALSE(fs::exists(dir / ".quillmark" / "thumbs"));
    // The statements after it work, on the new index.
    auto second = w.store->search(everything());
    ASSERT_TRUE(second.ok()) << second.error().to_string();
    EXPECT_TRUE(second->empty());
    expect_refilled(*w.store, found_by_open ? 0 : last);
}

TEST(Repair, IndexDamagedWhileOpenIsSetAsideAndTheSaveThatFoundItKeepsItsRecord) {
    TempDir dir;
    Watched w(open_store(dir.path()));
    ASSERT_TRUE(w.store);
    const int64_t last = fill(*w.store, dir.path());
    const int64_t old_id = last - 1;
    ASSERT_TRUE(w.store->ensure_thumbnail(old_id, 64).ok());
    damage_while_open(*w.store);

    log::Capture logs;
    const fs::path shot = write_image(dir / "new.png", 10, 10);
    NewHistoryItem item{shot, "editor", "Notes", "region", 0, 0, ItemKind::Image};
    auto id = w.store->record_saved(item);
    ASSERT_TRUE(id.ok()) << id.error().to_string();
    EXPECT_GT(*id, last);
    EXPECT_EQ(*w.calls, 1);
    EXPECT_TRUE(w.store->rebuilt());
    EXPECT_TRUE(logs.contains("history: index corrupt ("));
    EXPECT_TRUE(fs::exists(dir / ".quillmark" / "index.sqlite.corrupt"));
    EXPECT_FALSE(fs::exists(w.store->thumb_path(old_id)));

    auto saved = w.store->get(*id);
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->app, "editor");
    EXPECT_EQ((*saved)->window_title, "Notes");
    // An id of the damaged index that a History list still shows finds nothing.
    auto stale = w.store->get(old_id);
    ASSERT_TRUE(stale.ok());
    EXPECT_FALSE(stale->has_value());

    auto counts = w.store->rescan();
    ASSERT_TRUE(counts.ok()) << counts.error().to_string();
    EXPECT_EQ(counts->first, uint32_t(kItems));  // the new capture has its row already
    auto all = w.store->search(everything());
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), std::size_t(kItems + 1));
}

TEST(Repair, NewIndexDamagedAgainIsNotSetAsideASecondTime) {
    TempDir dir;
    Watched w = filled_then_damaged(dir.path());
    ASSERT_TRUE(w.store);
    ASSERT_FALSE(w.store->search(everything()).ok());
    ASSERT_EQ(*w.calls, 1);
    ASSERT_TRUE(w.store->rescan().ok());
    w.store->checkpoint();
    const fs::path aside = dir / ".quillmark" / "index.sqlite.corrupt";
    const auto aside_size = fs::file_size(aside);

    damage_pages(index_of(dir.path()), 79);
    ASSERT_TRUE(w.store->release_memory());
    log::Capture logs;
    for (int i = 0; i < 3; ++i) {
        auto found = w.store->search(everything());
        ASSERT_FALSE(found.ok());
        EXPECT_TRUE(store::is_corrupt(found.error()));
    }
    EXPECT_EQ(*w.calls, 1);
    EXPECT_EQ(fs::file_size(aside), aside_size);
    EXPECT_TRUE(logs.contains("history: index corrupt again ("));
    EXPECT_FALSE(logs.contains("history: index corrupt (")) << "no second rebuild";
}

TEST(Repair, ARescanThatMeetsTheDamageLeavesTheRebuiltMarkForTheNextOne) {
    TempDir dir;
    Watched w = filled_then_damaged(dir.path());
    ASSERT_TRUE(w.store);
    // The rescan's own read meets the damage: it fails, and the pass its listener asks for
    // refills the new index with the stars.
    EXPECT_FALSE(w.store->rescan().ok());
    EXPECT_EQ(*w.calls, 1);
    expect_refilled(*w.store, 0);
}

TEST(Repair, BusyIsToldFromCorruptAndOtherFailures) {
    TempDir dir;
    auto store = HistoryStore::open(dir.path(), OpenTiming{std::chrono::milliseconds(50), {}, {}});
    ASSERT_TRUE(store.ok());
    sql::Db other = raw_index(dir.path());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    NewHistoryItem item{write_image(dir / "a.png", 2, 2), "term", "", "region", 0, 0, std::nullopt};
    auto refused = (*store)->record_saved(item);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(store::is_busy(refused.error())) << refused.error().to_string();
    EXPECT_FALSE(store::is_corrupt(refused.error()));
    ASSERT_TRUE(other.exec("COMMIT").ok());
    EXPECT_TRUE((*store)->record_saved(item).ok());
    EXPECT_FALSE(store::is_busy(Error("x", std::error_code(11, sql::sqlite_category()))));
    EXPECT_FALSE(store::is_busy(Error("x", std::error_code(5, std::generic_category()))));
}

}  // namespace
}  // namespace qm::history
