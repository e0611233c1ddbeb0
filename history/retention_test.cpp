/*
 * Checks which items the age limit and the size cap delete, and that the preview announces the
 * same result without deleting. Items are made through the fixture, which records a tiny picture
 * and then rewrites its row with the wanted age, size and star, so limits of days and gigabytes
 * can be tested at once. apply_retention takes days first and bytes second, and 0 switches a limit
 * off. The age pass runs before the size pass, which works through the remaining items from the
 * oldest on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

// The LL suffix makes the whole product 64-bit; sums such as 5 * kGiB would not fit in 32 bits.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;
constexpr int64_t kDayMs = 86'400'000;

// The order of the members matters: the folder must exist before the store opens in it, and
// members are destroyed in reverse, so the store closes before the folder goes.
struct Fixture {
    TempDir dir;
    std::shared_ptr<HistoryStore> store = open_store(dir.path());

    // An item created `days` ago whose stored size is `bytes` (the file itself stays tiny).
    int64_t add(const std::string& name, double days, int64_t bytes = 100, std::string mode = "region",
                bool starred = false, const fs::path& folder = {}) {
        const fs::path p = write_image((folder.empty() ? dir.path() : folder) / name, 2, 2);
        const int64_t id = record(*store, p, "", "", mode);
        const int64_t created = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count() -
                                int64_t(days * double(kDayMs));
        // The row is changed through a separate connection straight to the index. The size pass
        // adds up the stored `bytes`, not the real size of the picture, so this value alone
        // decides how large an item counts.
        sql::Db db = raw_index(dir.path());
        EXPECT_TRUE(db.exec(fmt::format("UPDATE items SET created = {}, bytes = {}, starred = {} WHERE id = {}",
                                        created, bytes, starred ? 1 : 0, id))
                        .ok());
        return id;
    }
    bool exists(int64_t id) { return store->get(id)->has_value(); }
    int64_t total_rows() { return store->stats()->total; }
    // Throws if the log file is missing, so it needs an index that is open and has been written
    // to.
    uintmax_t wal_size() { return fs::file_size(dir / ".quillmark" / "index.sqlite-wal"); }
};

TEST(Retention, AgeLimitSparesStarredAndExternalItems) {
    Fixture f;
    const int64_t old = f.add("old.png", 31);
    const int64_t young = f.add("young.png", 29);
    const int64_t starred = f.add("starred.png", 365, 100, "region", true);
    const int64_t external = f.add("found.png", 365, 100, "external");
    ASSERT_TRUE(f.store->write_thumbnail(old, solid(2, 2)).ok());
    fs::create_directories(f.dir / ".quillmark" / "edit");
    qm::testing::write_file(f.dir / ".quillmark" / "edit" / "old.png.json", "{}");

    auto preview = f.store->retention_preview(30, 0);
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview->count, 1u);
    // The announced size is the stored 100 bytes plus the thumbnail and the sidecar written above,
    // since all of them go with the item.
    EXPECT_EQ(preview->bytes, uint64_t(f.store->item_footprint(old, f.dir / "old.png", 100)));

    auto removed = f.store->apply_retention(30, 0);
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(f.exists(old));
    EXPECT_FALSE(fs::exists(f.dir / "old.png"));
    EXPECT_FALSE(fs::exists(f.store->thumb_path(old)));
    EXPECT_FALSE(fs::exists(f.dir / ".quillmark" / "edit" / "old.png.json"));
    EXPECT_TRUE(f.exists(young));
    EXPECT_TRUE(f.exists(starred));
    EXPECT_TRUE(f.exists(external));
    // The pass that removed an item checkpointed once; one that removes nothing does not.
    EXPECT_EQ(f.wal_size(), 0u);
    // Writes something into the emptied log, so a checkpoint by the next pass would be visible as
    // a size of 0.
    ASSERT_TRUE(f.store->set_ocr_text(young, "x").ok());
    EXPECT_EQ(*f.store->apply_retention(30, 0), 0u);
    EXPECT_GT(f.wal_size(), 0u);
}

// Between the pass choosing an item and deleting it, the user stars it (in this window or through
// another connection to the index) or saves its file again: the item and its file stay. The
// hook runs the competing change at exactly that moment, in both the age and the size pass.
TEST(Retention, AnItemChangedJustBeforeItsDeletionStays) {
    struct Change {
        const char* what;
        std::function<void(Fixture&, HistoryStore& other, int64_t id)> apply;
        bool stays;
    };
    const Change changes[] = {
        {"starred through another connection", [](Fixture&, HistoryStore& other, int64_t id) {
             ASSERT_TRUE(other.set_starred(id, true).ok());
         }, true},
        {"starred through the same store", [](Fixture& f, HistoryStore&, int64_t id) {
             ASSERT_TRUE(f.store->set_starred(id, true).ok());
         }, true},
        {"file saved again", [](Fixture& f, HistoryStore&, int64_t) { write_image(f.dir / "old.png", 5, 3); }, true},
        {"nothing", [](Fixture&, HistoryStore&, int64_t) {}, false},
    };
    // Each pair switches on one limit: 30 days against an item 31 days old, or a cap of 1 byte
    // against a stored size of 100. The last change does nothing and shows that both passes would
    // delete the item if left alone.
    const std::pair<const char*, std::pair<uint32_t, uint64_t>> passes[] = {{"age", {30, 0}}, {"size", {0, 1}}};
    for (const auto& [pass, limits] : passes) {
        for (const Change& c : changes) {
            Fixture f;
            const int64_t id = f.add("old.png", 31);
            auto other = HistoryStore::open(f.dir.path());
            ASSERT_TRUE(other.ok());
            // The hook is called before the store takes its lock for the deletion, so a change
            // made here through the same store does not block itself.
            test_hooks::before_retention_delete = [&](int64_t at) {
                if (at == id) c.apply(f, **other, id);
            };
            auto removed = f.store->apply_retention(limits.first, limits.second);
            // The hook is global and refers to locals of this loop, so it is cleared before the
            // assertion below can leave the test.
            test_hooks::before_retention_delete = nullptr;
            ASSERT_TRUE(removed.ok()) << pass << ", " << c.what << ": " << removed.error().to_string();
            EXPECT_EQ(*removed, c.stays ? 0u : 1u) << pass << ", " << c.what;
            EXPECT_EQ(f.exists(id), c.stays) << pass << ", " << c.what;
            EXPECT_EQ(fs::exists(f.dir / "old.png"), c.stays) << pass << ", " << c.what;
        }
    }
}

TEST(Retention, NoLimitsDoNothing) {
    Fixture f;
    f.add("old.png", 1000);
    // Even an item 1000 days old stays, since 0 means no limit rather than a limit of nothing.
    EXPECT_EQ(*f.store->apply_retention(0, 0), 0u);
    EXPECT_EQ(*f.store->retention_preview(0, 0), RetentionPreview{});
    EXPECT_EQ(f.total_rows(), 1);
}

TEST(Retention, SizeCapRemovesOldestUnstarredUntilTheTotalFits) {
    Fixture f;
    const int64_t step = kGiB / 5;  // 0.2 GiB
    const int64_t a = f.add("a.png", 10, step);
    const int64_t b = f.add("b.png", 9, step);
    // Starred and in the middle by age: it counts towards the total but is passed over. The total
    // goes from 1.3 to 1.1 to 0.9 GiB as a and b are deleted.
    const int64_t s = f.add("s.png", 8, kGiB / 2, "region", true);
    const int64_t c = f.add("c.png", 7, step);
    const int64_t d = f.add("d.png", 6, step);
    // Total 1.3 GiB counting the starred 0.5: a and b must go (0.4 GiB), c and d stay.
    auto preview = f.store->retention_preview(0, uint64_t(kGiB));
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(preview->count, 2u);
    EXPECT_EQ(*f.store->apply_retention(0, uint64_t(kGiB)), 2u);
    EXPECT_FALSE(f.exists(a));
    EXPECT_FALSE(f.exists(b));
    EXPECT_TRUE(f.exists(s));
    EXPECT_TRUE(f.exists(c));
    EXPECT_TRUE(f.exists(d));
    EXPECT_EQ(*f.store->retention_preview(0, uint64_t(kGiB)), RetentionPreview{});
}

// The starred 2 GiB exceed the cap of 1 GiB by themselves, so the total never fits and both
// unstarred items go. The external item is the oldest, but it is neither counted nor a candidate.
TEST(Retention, StarredItemsAloneOverTheCapTakeEveryCandidate) {
    Fixture f;
    f.add("s.png", 5, 2 * kGiB, "region", true);
    f.add("x.png", 4, 10);
    f.add("y.png", 3, 10);
    const int64_t ext = f.add("e.png", 9, kGiB, "external");
    EXPECT_EQ(*f.store->apply_retention(0, uint64_t(kGiB)), 2u);
    EXPECT_EQ(f.total_rows(), 2);
    EXPECT_TRUE(f.exists(ext));
}

TEST(Retention, UndeletableCandidateIsSkippedForTheNextOne) {
    Fixture f;
    const int64_t a = f.add("a.png", 10, kGiB / 2);
    const int64_t b = f.add("b.png", 9, kGiB / 2);
    const int64_t c = f.add("c.png", 8, kGiB / 2);
    fs::remove(f.dir / "a.png");
    // A folder with something in it now stands at the path of the oldest item, so deleting it as a
    // file fails.
    fs::create_directories(f.dir / "a.png" / "blocker");
    log::Capture logs;
    // The failed item still counts: 1.5 GiB stays 1.5 after a, and deleting b brings it to exactly
    // 1 GiB. A total equal to the cap fits, so c is kept.
    EXPECT_EQ(*f.store->apply_retention(0, uint64_t(kGiB)), 1u);
    EXPECT_TRUE(f.exists(a));
    EXPECT_FALSE(f.exists(b));
    EXPECT_TRUE(f.exists(c));
    EXPECT_TRUE(logs.contains(fmt::format("history: retention could not delete {}: delete {}", a,
                                          (f.dir / "a.png").string())));
}

TEST(Retention, FootprintCountsThumbnailAndSidecar) {
    Fixture f;
    const int64_t id = f.add("big.png", 1, 10'000'000);
    const fs::path edit = f.dir / ".quillmark" / "edit";
    fs::create_directories(edit);
    qm::testing::write_file(edit / "big.png.json", std::string(1'000'000, ' '));
    qm::testing::write_file(edit / "big.png.base.png", std::string(1'000'000, ' '));
    fs::create_directories(f.store->thumb_path(id).parent_path());
    qm::testing::write_file(f.store->thumb_path(id), std::string(50'000, ' '));
    // 10,000,000 stored, two sidecar files of 1,000,000 each and a thumbnail of 50,000.
    EXPECT_EQ(f.store->item_footprint(id, f.dir / "big.png", 10'000'000), 12'050'000);
    // The sum would overflow, so it stops at the largest value instead of turning negative.
    EXPECT_EQ(f.store->item_footprint(id, f.dir / "big.png", INT64_MAX - 5), INT64_MAX);
    // Files that do not exist add nothing, which leaves the stored 7 bytes.
    EXPECT_EQ(f.store->item_footprint(999, f.dir / "none.png", 7), 7);
}

TEST(Retention, RowsOutsideTheFolderAreNeitherRemovedNorCounted) {
    Fixture f;
    fs::create_directories(f.dir / "sub");
    // Old enough for the age limit and large enough to break the cap alone. If its 5 GiB were
    // counted, near.png would be deleted to make room.
    const int64_t outside = f.add("far.png", 400, 5 * kGiB, "region", false, f.dir / "sub");
    const int64_t inside = f.add("near.png", 1, 100);
    EXPECT_EQ(*f.store->retention_preview(30, uint64_t(kGiB)), RetentionPreview{});
    EXPECT_EQ(*f.store->apply_retention(30, uint64_t(kGiB)), 0u);
    EXPECT_TRUE(fs::exists(f.dir / "sub" / "far.png"));
    EXPECT_EQ(f.total_rows(), 2);
    (void)outside;
    (void)inside;
}

TEST(Retention, PreviewCountsAgeThenSize) {
    Fixture f;
    f.add("a.png", 10, 300);
    f.add("b.png", 8, 300);
    f.add("c.png", 3, 300);
    f.add("d.png", 2, 300);
    f.add("e.png", 1, 300);
    // Age 7 removes a and b; then the cap of 700 bytes over c, d, e (900) removes c.
    auto p = f.store->retention_preview(7, 700);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->count, 3u);
    // Three items of 300 bytes: two by age and one by size. After c the total is 600, which fits
    // in 700, so d and e stay.
    EXPECT_EQ(p->bytes, 900u);
    // The preview works out the aged items' share without deleting, while this call deletes them
    // before it adds up the rest; both must arrive at the same three.
    EXPECT_EQ(*f.store->apply_retention(7, 700), 3u);
    EXPECT_EQ(f.total_rows(), 2);
}

}  // namespace
}  // namespace qm::history
