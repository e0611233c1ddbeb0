// Loading: the filters as queries over a real store, the recordings view, the today filter's
// midnight in zones that skip or repeat it, broken indexes, and loads on their own thread.
#include "app/history_ui/test_fixture.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::history_ui::test {
namespace {

// Exercises the window's loading from two sides. Some tests call load() directly on a
// HistoryWindow against a fresh store and read the items, counts and error it leaves there, and
// one checks the date arithmetic without touching the store. The threaded tests go through whole
// frames: a frame starts a load, the test runs the held body, and a later frame takes the result
// in or drops it. Stored rows are dated as offsets from this constant, so the expected order can
// be worked out from the offsets alone.
constexpr int64_t kT0 = 1'700'000'000'000;  // ms

struct StoreFixture : ::testing::Test {
    qm::testing::TempDir dir;
    // Declared after dir, so it is released before the directory object is destroyed.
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
    // Each pass adds a video and, one second later, a GIF, so the two kinds alternate in time. The
    // newest 400 of the 600 rows are the pairs 299 down to 100, and v100 is the older half of the
    // last pair.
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
    // In the fresh store these three rows get the ids 1, 2 and 3 in this order; set_starred(3) and
    // the id check near the end rely on it.
    insert_row(*store, p("b.gif"), ItemKind::Gif, kT0, "Recorder");
    insert_row(*store, p("a.mp4"), ItemKind::Video, kT0, "recorder");
    // The last argument is the row's OCR text, not its window title, and it is how the search for
    // "invo" finds this row.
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
    // "Recorder" and "recorder" count as one app, which with Chrome.exe makes two.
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
    // The spaces around the text are ignored, and "invo" matches the start of "Invoice" whatever
    // the case.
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
    // The search text brings items_fts into the query, so dropping that table makes the later
    // loads fail.
    w.search_text = "a";
    w.nav = HistoryNav::recordings();
    load(w, store, now());
    ASSERT_FALSE(w.load_error) << *w.load_error;
    const auto items_before = w.items.size();
    // This image lifts the stored total from 1 to 2, so old counts can be told from refreshed
    // ones.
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
        // Must be in force before local_midnight is called, and lasts for this pass only, so each
        // case is worked out in its own zone.
        qm::testing::ScopedEnv tz("TZ", c.zone);
        // Havana's day has two midnights, at 04:00 and 05:00 UTC. The expected 1730606400 is the
        // earlier one, 14400 seconds after the UTC midnight in the last case.
        const auto m = local_midnight(c.now);
        ASSERT_EQ(m.has_value(), c.want.has_value()) << c.zone;
        if (m) { EXPECT_EQ(*m->unix_nanos() / 1'000'000'000, *c.want) << c.zone; }
    }
    // UTC has no clock changes, so the spans below are exact: a week is 604800 seconds and a year
    // is a fixed 365 days, 31536000 seconds, even though this one contains 29 February 2024.
    qm::testing::ScopedEnv tz("TZ", "UTC");
    naming::LocalDateTime now = at(2024, 11, 3, 12);
    EXPECT_EQ(*since_for(DateFilter::Week, now)->unix_nanos(), *now.unix_nanos() - 604'800'000'000'000);
    EXPECT_EQ(*since_for(DateFilter::Year, now)->unix_nanos(), *now.unix_nanos() - 31'536'000'000'000'000);
    EXPECT_FALSE(since_for(DateFilter::Any, now));
}

// The window's loads on their own thread: the test holds each thread's body and runs it when
// it chooses, as a slow store would.
struct ThreadedLoads : StoreFixture {
    WindowHarness h;
    std::vector<std::function<void()>> bodies;
    void SetUp() override {
        StoreFixture::SetUp();
        h.host.current = store;
        // Replaces the harness's starter, which returns false. Returning true reports the thread
        // as started, so the window waits for a body that runs only through finish().
        h.w.start_thread = [this](const std::string& name, std::function<void()> body) {
            if (name != "history-load") return true;  // the thumbnail worker stays away
            bodies.push_back(std::move(body));
            return true;
        };
    }
    // Runs a held body on the test's own thread; the window reacts to its result in the next
    // frame. Indexes follow the order in which loads were started, and at() throws for one that
    // never was.
    void finish(std::size_t i) { bodies.at(i)(); }
    // Looks at the nodes of the latest pass only, so at least one frame must have run.
    bool offered(std::string_view label) {
        for (const auto& n : h.backend.passes().back().a11y_nodes)
            if (n.label == label) return true;
        return false;
    }
    // Row i is i seconds newer than row 0. With n = 6, rows 1, 3 and 5 carry the word "odd", so a
    // search for it finds three.
    void rows(int n) {
        for (int i = 0; i < n; ++i)
            insert_row(*store, p(fmt::format("s{}.png", i)), ItemKind::Image, kT0 + i * 1000, "", i % 2 ? "odd" : "even");
    }
};

TEST_F(ThreadedLoads, NothingShownUntilTheFirstLoadIsIn) {
    h.w.reload = true;  // as the shell opens the window
    // Runs a frame, which starts the first load, then delivers the focus event and runs more
    // frames while the body is still held.
    h.window_focus();
    ASSERT_EQ(bodies.size(), 1u) << "one load at a time";
    EXPECT_EQ(h.w.loads, 0u);
    const std::string capture(l10n::tr("history.empty.capture"));
    EXPECT_FALSE(offered(capture)) << "an unknown list is not an empty library";
    finish(0);
    h.frame();
    EXPECT_EQ(h.w.loads, 1u);
    EXPECT_EQ(bodies.size(), 2u) << "the focus asked for a reload meanwhile: it follows";
    h.frame();
    EXPECT_TRUE(offered(capture));
}

TEST_F(ThreadedLoads, AResultFromBeforeAChangeMakesWayForTheNewLoad) {
    rows(6);
    h.window_focus();
    h.w.reload = true;
    h.frame();
    ASSERT_EQ(bodies.size(), 1u);
    h.w.reload = true;  // asked again while the first runs: it waits for it
    h.frame();
    ASSERT_EQ(bodies.size(), 1u);
    finish(0);
    h.frame();
    EXPECT_EQ(h.w.items.size(), 6u) << "the first result is current: it is taken in";
    ASSERT_EQ(bodies.size(), 2u) << "then the reload asked for meanwhile starts";
    finish(1);
    h.frame();

    struct Case {
        const char* what;
        std::function<void()> change;
        bool reload_at_once;
    } cases[] = {
        {"search", [&] { h.w.search_text = "odd"; h.w.reload = true; }, true},
        {"page", [&] { h.w.limit = 2; h.w.reload = true; }, true},
        {"mirrored delete", [&] { h.w.items.erase(h.w.items.begin()); ++h.w.edits; h.w.reload_at = h.host.clock + 500ms; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes sure a load is in flight before the change; its body is the last one held, at
        // index started - 1.
        h.w.reload = true;
        h.frame();
        const std::size_t started = bodies.size();
        c.change();
        // Copied after the change, so for the delete it already lacks the erased row. Taking in
        // the old result would bring that row back and break the size check.
        const auto before = h.w.items;
        const uint64_t loads = h.w.loads;
        finish(started - 1);
        h.frame();
        EXPECT_EQ(h.w.loads, loads) << "the old result is dropped";
        EXPECT_EQ(h.w.items.size(), before.size());
        ASSERT_EQ(bodies.size(), started + (c.reload_at_once ? 1 : 0));
        if (!c.reload_at_once) {
            // 0.6 seconds carries the fake clock past the reload_at set 500 ms ahead, which the
            // default frame of 1/60 second does not reach.
            h.frame(0.6);  // the scheduled reload
            ASSERT_EQ(bodies.size(), started + 1);
        }
        finish(bodies.size() - 1);
        h.frame();
        EXPECT_EQ(h.w.loads, loads + 1);
    }
    EXPECT_EQ(h.w.search_text, "odd");
    // The delete took a row out of w.items alone, so the store still has all three odd rows for
    // the last load to return.
    EXPECT_EQ(h.w.items.size(), 3u) << "the odd rows, the page grown again as the grid asks";
}

}  // namespace
}  // namespace qm::history_ui::test
