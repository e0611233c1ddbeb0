// The thumbnail loader: textures per frame, requests in flight, the cache's eviction, the
// worker's scaling, a library change, and workers that fail or end.
#include "app/gui/test_nodes.hpp"
#include "app/history_ui/test_fixture.hpp"
#include "core/image/codec.hpp"

namespace qm::history_ui::test {
namespace {

Rgba image(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (std::size_t i = 0; i < img.data().size(); i += 4) img.data()[i + 3] = 255;
    return img;
}

struct ThumbsFixture : gui::test::Desk, ::testing::Test {
    qm::testing::TempDir dir;
    std::shared_ptr<HistoryStore> store;
    HistoryWindow w;
    std::shared_ptr<ThumbQueue> queue = std::make_shared<ThumbQueue>();
    std::shared_ptr<ThumbChannel> channel = std::make_shared<ThumbChannel>();
    std::vector<std::string> started;

    void SetUp() override {
        auto s = HistoryStore::open(dir.path());
        ASSERT_TRUE(s.ok());
        store = *s;
        // A worker handle without a thread: the test plays the worker.
        w.start_thread = [this](const std::string& name, std::function<void()>) {
            started.push_back(name);
            return true;
        };
        w.store = store;
        w.thumb_worker = std::make_unique<ThumbWorker>(queue, channel);
    }
    void reply(int64_t id, bool with_image) {
        std::lock_guard<std::mutex> lock(channel->mu);
        channel->replies.push_back({ThumbKey{id, 1}, with_image ? std::optional<Rgba>(image(4, 4)) : std::nullopt});
    }
};

TEST_F(ThumbsFixture, SixTexturesPerFrame) {
    for (int i = 0; i < 10; ++i) reply(i, true);
    reply(50, false);
    EXPECT_TRUE(thumbs_start_and_receive(w, ctx, store));
    EXPECT_EQ(w.thumbs.size(), 6u);
    EXPECT_LE(ctx.repaint_handle()->next_due(), now) << "a repaint is asked for the rest";
    EXPECT_FALSE(thumbs_start_and_receive(w, ctx, store));
    EXPECT_EQ(w.thumbs.size(), 10u);
    EXPECT_TRUE(w.thumbs_failed.count(ThumbKey{50, 1}));
    EXPECT_TRUE(started.empty());
    ASSERT_TRUE(w.thumbs.find(ThumbKey{3, 1}));
    EXPECT_EQ(w.thumbs.find(ThumbKey{3, 1})->texture.name(), "hist_3_1");
}

TEST_F(ThumbsFixture, RequestsInFlightAndTheirOrder) {
    EXPECT_EQ(thumb_budget(w), 48u);
    std::vector<ThumbKey> keys;
    for (int i = 0; i < 50; ++i) keys.push_back({i, 1});
    thumbs_send(w, keys);
    EXPECT_EQ(thumb_budget(w), 0u);
    EXPECT_EQ(queue->pending.back(), (ThumbKey{0, 1})) << "the first tile is served first";
    for (int i = 0; i < 10; ++i) reply(i, true);
    thumbs_start_and_receive(w, ctx, store);
    thumbs_start_and_receive(w, ctx, store);
    EXPECT_EQ(thumb_budget(w), 8u);  // 50 requested, 10 cached: 40 in flight
    w.thumb_worker.reset();
    thumbs_send(w, {{99, 1}});
    EXPECT_FALSE(w.thumbs_requested.count(ThumbKey{99, 1})) << "without a worker nothing is marked";
}

TEST(HistoryThumbCache, EvictsTheLeastRecentlyDrawn) {
    ThumbCache cache;
    for (int i = 0; i < 300; ++i) EXPECT_FALSE(cache.insert({i, 1}, gui::Texture{}));
    cache.use({0, 1});  // drawn again: no longer the oldest
    const auto gone = cache.insert({300, 1}, gui::Texture{});
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, (ThumbKey{1, 1}));
    EXPECT_EQ(cache.size(), 300u);
    EXPECT_FALSE(cache.insert({300, 1}, gui::Texture{})) << "replacing a key evicts nothing";
}

// Entries not drawn for 20 s go; one drawn meanwhile stays, and only undrawn ones set a time.
TEST(HistoryThumbCache, UnseenEntriesGoAfterTwentySeconds) {
    ThumbCache cache;
    Clock::time_point t{std::chrono::seconds(100)};
    cache.set_now(t);
    cache.insert({1, 1}, gui::Texture{});
    cache.insert({2, 1}, gui::Texture{});
    EXPECT_FALSE(cache.next_drop(kThumbUnseenKeep)) << "both were stamped in this frame";
    cache.set_now(t += std::chrono::seconds(5));
    EXPECT_TRUE(cache.use({2, 1}));
    EXPECT_EQ(cache.next_drop(kThumbUnseenKeep), Clock::time_point{std::chrono::seconds(120)});
    EXPECT_TRUE(cache.drop_unseen(t, kThumbUnseenKeep).empty());
    cache.set_now(t = Clock::time_point{std::chrono::seconds(120)});
    EXPECT_EQ(cache.drop_unseen(t, kThumbUnseenKeep), (std::vector<ThumbKey>{ThumbKey{1, 1}}));
    EXPECT_FALSE(cache.contains({1, 1}));
    EXPECT_TRUE(cache.contains({2, 1}));
}

// In the window: textures of tiles not drawn go 20 s after their last frame, their keys may be
// asked again, the host hears that memory went, and the window wakes for it while idle.
TEST(HistoryThumbCache, TheWindowDropsTexturesItNoLongerDraws) {
    WindowHarness h;
    h.settle();
    h.w.thumbs.set_now(h.host.clock);
    for (int64_t id : {7, 8}) {
        h.w.thumbs.insert({id, 1}, gui::Texture{});
        h.w.thumbs_requested.insert({id, 1});
    }
    h.frame(1);
    EXPECT_EQ(h.w.thumbs.size(), 2u);
    EXPECT_LE(h.ctx.repaint_handle()->next_due(), h.now + 20) << "a wake-up for the drop";
    EXPECT_EQ(h.host.freed, 0);
    h.frame(19.5);
    EXPECT_EQ(h.w.thumbs.size(), 0u);
    EXPECT_TRUE(h.w.thumbs_requested.empty());
    EXPECT_EQ(h.host.freed, 1);
}

TEST_F(ThumbsFixture, TheEvictedKeyIsAskedAgain) {
    for (int i = 0; i < 301; ++i) {
        w.thumbs_requested.insert({i, 1});
        reply(i, true);
    }
    while (thumbs_start_and_receive(w, ctx, store)) {
    }
    EXPECT_EQ(w.thumbs.size(), 300u);
    EXPECT_FALSE(w.thumbs_requested.count(ThumbKey{0, 1}));
    EXPECT_EQ(w.thumbs_requested.size(), 300u);
}

TEST_F(ThumbsFixture, ALibraryChangeRestartsTheWorker) {
    w.thumbs.insert({1, 1}, gui::Texture{});
    w.thumbs_requested.insert({1, 1});
    w.thumbs_failed.insert({2, 1});
    auto other = HistoryStore::open(dir.path());
    ASSERT_TRUE(other.ok());
    thumbs_start_and_receive(w, ctx, *other);
    EXPECT_TRUE(queue->closed) << "the old worker was told to end";
    EXPECT_EQ(started, std::vector<std::string>{"history-thumbs"});
    EXPECT_EQ(w.store, *other);
    EXPECT_EQ(w.thumbs.size(), 0u);
    EXPECT_TRUE(w.thumbs_requested.empty());
    EXPECT_TRUE(w.thumbs_failed.empty());
    EXPECT_TRUE(w.reload);
}

TEST_F(ThumbsFixture, WorkerScalesOnlyAbove1024) {
    for (uint32_t side : {1024u, 1025u}) {
        const auto file = dir.path() / ("big" + std::to_string(side) + ".png");
        ASSERT_TRUE(image::save_file(image(side, 8), file, ImageFormat::Png, 90).ok());
        history::NewHistoryItem n;
        n.path = file;
        auto id = store->record_saved(n);
        ASSERT_TRUE(id.ok());
        // An existing, newer thumbnail larger than the edge is used as it is.
        const auto thumb = store->thumb_path(*id);
        std::filesystem::create_directories(thumb.parent_path());
        ASSERT_TRUE(image::save_file(image(side, 8), thumb, ImageFormat::Png, 90).ok());
        std::filesystem::last_write_time(thumb, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
        const auto img = store_thumbnail(*store, {*id, 0});
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width(), side == 1024 ? 1024u : 512u) << side;
    }
    EXPECT_FALSE(store_thumbnail(*store, {12345, 0})) << "an unknown id has no thumbnail";
}

TEST(HistoryThumbs, Premultiplies) {
    Rgba img = Rgba::from_raw(3, 1, {200, 100, 50, 128, 9, 9, 9, 0, 1, 2, 3, 255});
    premultiply(img);
    EXPECT_EQ(img.data(), (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 1, 2, 3, 255}));
}

// A fault while making one thumbnail answers that key without an image and the worker goes on;
// a worker that ended is replaced and its unanswered keys may be asked again.
TEST(HistoryThumbs, WorkerFaultsAndEnds) {
    qm::testing::TempDir dir;
    auto store = HistoryStore::open(dir.path());
    ASSERT_TRUE(store.ok());
    double now = 0;
    gui::Context ctx([&] { return now; });
    HistoryWindow w;
    w.thumb_source = [](const HistoryStore&, const ThumbKey& k) -> std::optional<Rgba> {
        if (k.id == 1) throw std::runtime_error("decoder fault");
        return image(2, 2);
    };
    thumbs_start_and_receive(w, ctx, *store);
    ASSERT_TRUE(w.thumb_worker);
    thumbs_send(w, {{1, 1}, {2, 1}});
    ASSERT_TRUE(qm::testing::wait_for([&] {
        thumbs_start_and_receive(w, ctx, *store);
        return w.thumbs.size() == 1 && w.thumbs_failed.size() == 1;
    }));
    EXPECT_TRUE(w.thumbs_failed.count(ThumbKey{1, 1}));

    // The worker ends while two keys wait unanswered.
    {
        std::lock_guard<std::mutex> lock(w.thumb_worker->queue().mu);
        w.thumb_worker->queue().closed = true;
    }
    w.thumb_worker->queue().wake.notify_all();
    w.thumbs_requested.insert({3, 1});
    w.thumbs_requested.insert({4, 1});
    ASSERT_TRUE(qm::testing::wait_for([&] {
        thumbs_start_and_receive(w, ctx, *store);
        return !w.thumbs_requested.count(ThumbKey{3, 1});
    }));
    EXPECT_FALSE(w.thumbs_requested.count(ThumbKey{4, 1}));
    EXPECT_TRUE(w.thumbs_requested.count(ThumbKey{2, 1})) << "answered keys stay";
    thumbs_start_and_receive(w, ctx, *store);
    ASSERT_TRUE(w.thumb_worker) << "a new worker is started";
    thumbs_send(w, {{3, 1}});
    EXPECT_TRUE(qm::testing::wait_for([&] {
        thumbs_start_and_receive(w, ctx, *store);
        return w.thumbs.contains(ThumbKey{3, 1});
    }));
}

}  // namespace
}  // namespace qm::history_ui::test
