// Frame time of the History window on the headless backend over a library of 100,000 items with
// recognised text: while the grid scrolls, while reloads run back to back (on their own thread as
// the window runs them, and on the UI thread for comparison), and while thumbnails arrive (six
// textures a frame). Median, 95th percentile, longest and first frame and the count of frames over
// the 16.7 ms budget of a 60 Hz display are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "app/history_ui/test_fixture.hpp"
#include "core/base/thread.hpp"

namespace qm::history_ui::test {
namespace {

constexpr int kItems = 100'000;

struct Library {
    qm::testing::TempDir dir;
    std::shared_ptr<HistoryStore> store;
    Library() {
        store = *HistoryStore::open(dir.path());
        auto db = store->lock();
        (void)db->exec("BEGIN");
        static const char* kWords[] = {"invoice", "total", "meeting", "report", "shopping", "agenda", "due", "receipt"};
        for (int i = 0; i < kItems; ++i) {
            auto st = db->prepare(
                "INSERT INTO items (path, name, kind, created, width, height, app, window_title, bytes, mode, ocr_text) "
                "VALUES (?1, ?1, ?2, ?3, 1920, 1080, ?4, 'Window', ?5, 'region', ?6)");
            (void)st->bind(1, (dir.path() / fmt::format("shot{}.png", i)).string());
            (void)st->bind(2, int64_t(i % 50 == 0 ? 1 : 0));
            (void)st->bind(3, int64_t(1'600'000'000'000) + int64_t(i) * 60'000);
            (void)st->bind(4, fmt::format("app{}", i % 40));
            (void)st->bind(5, int64_t(100'000 + i));
            (void)st->bind(6, fmt::format("{} {} number {} {}", kWords[i % 8], kWords[(i / 8) % 8], i, kWords[(i / 64) % 8]));
            (void)st->step();
        }
        (void)db->exec("COMMIT");
    }
};

Library& library() {
    static Library lib;
    return lib;
}

void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    state.counters["over_budget"] = double(std::count_if(ms.begin(), ms.end(), [](double t) { return t > 1000.0 / 60; }));
    state.counters["first_ms"] = ms.front();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
}

// Frames at most 60 a second, as the window's loop draws them, so that the threads it starts get
// the time between frames as they would; only the frames themselves are timed.
template <class Fn>
void run(benchmark::State& state, WindowHarness& h, Fn before_frame) {
    std::vector<double> ms;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_until(next);
        next = std::chrono::steady_clock::now() + std::chrono::microseconds(16'667);
        before_frame();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        h.pass(1.0 / 60);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms);
}

std::unique_ptr<WindowHarness> opened() {
    auto h = std::make_unique<WindowHarness>();
    h->host.current = library().store;
    load(h->w, library().store, naming::local_now());
    h->window_focus();
    return h;
}

void BM_FrameWhileScrolling(benchmark::State& state) {
    auto h = opened();
    int step = 0;
    run(state, *h, [&] {
        h->window().push(gui::InputEvent::moved({700, 400}));
        h->window().push(gui::InputEvent::wheel({0, (step++ / 40) % 2 ? 3.0f : -3.0f}));
    });
}
BENCHMARK(BM_FrameWhileScrolling)->Unit(benchmark::kMillisecond)->Iterations(600);

// Argument 1: loads on their "history-load" thread; 0: on the UI thread, as when no thread starts.
void BM_FrameWithReload(benchmark::State& state) {
    auto h = opened();
    const bool threaded = state.range(0) != 0;
    h->w.start_thread = [threaded](const std::string& name, std::function<void()> body) {
        return threaded && name == "history-load" && qm::spawn_worker(name, std::move(body));
    };
    uint64_t loads = h->w.loads;
    run(state, *h, [&] { h->w.reload = true; });
    state.counters["loads_in"] = double(h->w.loads - loads);
    // The last load ends before the library is used again.
    while (h->w.loading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h->pass(1.0 / 60);
    }
}
BENCHMARK(BM_FrameWithReload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_FrameWhileThumbnailsArrive(benchmark::State& state) {
    auto h = opened();
    auto queue = std::make_shared<ThumbQueue>();
    auto channel = std::make_shared<ThumbChannel>();
    h->w.store = library().store;
    h->w.thumb_worker = std::make_unique<ThumbWorker>(queue, channel);
    Rgba img = Rgba::new_(512, 288);
    int64_t next = 1;
    run(state, *h, [&] {
        std::lock_guard<std::mutex> lock(channel->mu);
        for (int i = 0; i < kTexturesPerFrame; ++i) channel->replies.push_back({ThumbKey{next++, 1}, img});
    });
}
BENCHMARK(BM_FrameWhileThumbnailsArrive)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace qm::history_ui::test

namespace qm::history_ui::test {
namespace {

// What one reload spends in each store call.
void BM_StoreSearch400(benchmark::State& state) {
    history::HistoryQuery q;
    q.limit = 400;
    library();
    for (auto _ : state) benchmark::DoNotOptimize(library().store->search(q));
}
BENCHMARK(BM_StoreSearch400)->Unit(benchmark::kMillisecond);

void BM_StoreStats(benchmark::State& state) {
    library();
    for (auto _ : state) benchmark::DoNotOptimize(library().store->stats());
}
BENCHMARK(BM_StoreStats)->Unit(benchmark::kMillisecond);

void BM_StoreFacets(benchmark::State& state) {
    library();
    for (auto _ : state) benchmark::DoNotOptimize(library().store->app_facets());
}
BENCHMARK(BM_StoreFacets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::history_ui::test
