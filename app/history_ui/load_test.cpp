// Loading: the filters as queries over a real store, the recordings view, the today filter's
// midnight in zones that skip or repeat it, and broken indexes.
#include "app/history_ui/test_fixture.hpp"

namespace qm::history_ui::test {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;  // ms

struct StoreFixture : ::testing::Test {
    qm::testing::TempDir dir;
    std::shared_ptr<HistoryStore> store;
    void SetUp() override {
        auto s = HistoryStore::open(dir.path());
        ASSERT_TRUE(s.ok()) << s.error().to_string();
        store = *s;
    }
    naming::LocalDateTime now() const { return naming::local_now(); }
    std::string p(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(StoreFixture, RecordingsMergeNewestFirstAndCut) {
    for (int i = 0; i < 300; ++i) {
        insert_row(*store, p(fmt::format("v{}.mp4", i)), ItemKind::Video, kT0 + i * 2000);
        insert_row(*store, p(fmt::format("g{}.gif", i)), ItemKind::Gif, kT0 + i * 2000 + 1000);
    }
    HistoryWindow w;
    w.nav = HistoryNav::recordings();
    load(w, store, now());
    ASSERT_EQ(w.items.size(), 400u);
    EXPECT_TRUE(w.has_more);
    EXPECT_EQ(w.items.front().path, p("g299.gif"));
    EXPECT_EQ(w.items.back().path, p("v100.mp4"));  // the 400 newest of 600
    for (std::size_t i = 1; i < w.items.size(); ++i)
        EXPECT_GE(*w.items[i - 1].created.unix_nanos(), *w.items[i].created.unix_nanos());
    w.limit = 800;
    load(w, store, now());
    EXPECT_EQ(w.items.size(), 600u);
    EXPECT_FALSE(w.has_more);
}

TEST_F(StoreFixture, VideoBeforeGifAtEqualTimesAndViews) {
    insert_row(*store, p("b.gif"), ItemKind::Gif, kT0, "Recorder");
    insert_row(*store, p("a.mp4"), ItemKind::Video, kT0, "recorder");
    insert_row(*store, p("c.png"), ItemKind::Image, kT0 - 1000, "Chrome.exe", "Invoice 42");
    ASSERT_TRUE(store->set_starred(3, true).ok());
    HistoryWindow w;
    w.nav = HistoryNav::recordings();
    load(w, store, now());
    ASSERT_EQ(w.items.size(), 2u);
    EXPECT_EQ(w.items[0].path, p("a.mp4"));
    EXPECT_EQ(w.items[1].path, p("b.gif"));
    EXPECT_EQ(w.stats.total, 3);
    EXPECT_EQ(w.stats.recordings, 2);
    EXPECT_EQ(w.stats.starred, 1);
    ASSERT_EQ(w.facets.size(), 2u);

    w.nav = HistoryNav::starred();
    load(w, store, now());
    ASSERT_EQ(w.items.size(), 1u);
    w.nav = HistoryNav::for_app("RECORDER");  // the store compares apps without letter case
    load(w, store, now());
    EXPECT_EQ(w.items.size(), 2u);
    w.nav = HistoryNav::all();
    w.search_text = "   ";  // blank: no text filter
    w.selected = 99;
    load(w, store, now());
    EXPECT_EQ(w.items.size(), 3u);
    EXPECT_FALSE(w.selected) << "an id no longer listed loses the selection";
    w.search_text = " invo ";
    load(w, store, now());
    ASSERT_EQ(w.items.size(), 1u);
    EXPECT_EQ(w.items[0].id, 3);
    w.limit = 1;
    w.search_text.clear();
    load(w, store, now());
    EXPECT_TRUE(w.has_more);
}

TEST_F(StoreFixture, BrokenIndexPerView) {
    insert_row(*store, p("a.mp4"), ItemKind::Video, kT0);
    HistoryWindow w;
    w.search_text = "a";
    w.nav = HistoryNav::recordings();
    load(w, store, now());
    ASSERT_FALSE(w.load_error) << *w.load_error;
    const auto items_before = w.items.size();
    insert_row(*store, p("b.png"), ItemKind::Image, kT0 + 1);
    ASSERT_TRUE(store->lock()->exec("DROP TABLE items_fts").ok());

    load(w, store, now());
    ASSERT_TRUE(w.load_error);
    EXPECT_NE(w.load_error->find("Could not read the history index."), std::string::npos) << *w.load_error;
    EXPECT_EQ(w.items.size(), items_before);
    EXPECT_EQ(w.stats.total, 1) << "the recordings view keeps the old counts";

    w.nav = HistoryNav::all();
    load(w, store, now());
    ASSERT_TRUE(w.load_error);
    EXPECT_EQ(w.items.size(), items_before);
    EXPECT_EQ(w.stats.total, 2) << "the other views still refresh the counts";
}

TEST(HistoryLoad, TodayStartsAtLocalMidnight) {
    struct Case {
        const char* zone;
        naming::LocalDateTime now;
        std::optional<int64_t> want;  // seconds since 1970
    } cases[] = {
        {"America/Santiago", at(2024, 3, 14, 9), 1710385200},   // 00:00 -03
        {"America/Santiago", at(2024, 9, 8, 9), std::nullopt},  // clocks jump from 24:00 to 01:00
        {"America/Havana", at(2024, 11, 3, 9), 1730606400},     // 00:00 twice: the first, CDT
        {"UTC", at(2024, 11, 3, 0, 1), 1730592000},
    };
    for (const auto& c : cases) {
        qm::testing::ScopedEnv tz("TZ", c.zone);
        const auto m = local_midnight(c.now);
        ASSERT_EQ(m.has_value(), c.want.has_value()) << c.zone;
        if (m) EXPECT_EQ(*m->unix_nanos() / 1'000'000'000, *c.want) << c.zone;
    }
    qm::testing::ScopedEnv tz("TZ", "UTC");
    naming::LocalDateTime now = at(2024, 11, 3, 12);
    EXPECT_EQ(*since_for(DateFilter::Week, now)->unix_nanos(), *now.unix_nanos() - 604'800'000'000'000);
    EXPECT_EQ(*since_for(DateFilter::Year, now)->unix_nanos(), *now.unix_nanos() - 31'536'000'000'000'000);
    EXPECT_FALSE(since_for(DateFilter::Any, now));
}

}  // namespace
}  // namespace qm::history_ui::test
