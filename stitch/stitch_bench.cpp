// Pushes per second and peak memory of the stitcher at 1920 x 1080, on pages of 5,000, 15,000 and
// 30,000 rows, for the three paths a push can take: the exact search (a page with sticky bands,
// gaps and a scrollbar), the relaxed search (every frame still loading its bottom rows) and a
// near-uniform page (mostly plain rows, where anchors are rare and the exhaustive pass runs).
//
// Each benchmark iteration is one whole capture scrolling by 300 rows, ending with the two
// end-of-page pushes. Frames are made with the timer paused and outside the memory count, so
// the figures are the stitcher's own: "pushes_per_s" over the pushes' time, "slowest_push_ms" the
// longest single push (one that doubles the canvas and copies it), "peak_MiB" the most heap the
// stitcher and its searches held at once, "canvas_MiB" the result's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "stitch/search.hpp"
#include "stitch/stitch.hpp"
#include "stitch/testing/pages.hpp"

namespace {

// Heap accounting: every allocation carries a small header with its size and whether it was
// counted, so that frees made after counting was switched off still balance.
std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};
thread_local bool g_counting = true;

struct alignas(16) Header {
    std::size_t size;
    bool counted;
};

void* allocate(std::size_t size) {
    void* raw = std::malloc(sizeof(Header) + size);
    if (!raw) throw std::bad_alloc();
    auto* h = static_cast<Header*>(raw);
    h->size = size;
    h->counted = g_counting;
    if (h->counted) {
        const int64_t now = g_current.fetch_add(int64_t(size)) + int64_t(size);
        int64_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return h + 1;
}

void release(void* p) noexcept {
    if (!p) return;
    auto* h = static_cast<Header*>(p) - 1;
    if (h->counted) g_current.fetch_sub(int64_t(h->size));
    std::free(h);
}

struct NotCounted {
    NotCounted() { g_counting = false; }
    ~NotCounted() { g_counting = true; }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using qm::stitch::Stitcher;
using qm::stitch::testing::Content;
using qm::stitch::testing::Page;
using qm::stitch::testing::PageLayout;

enum class Path { Exact, Relaxed, NearUniform };

PageLayout spec_for(Path path, uint32_t rows) {
    PageLayout s{.width = 1920, .frame_height = 1080, .content_rows = rows};
    switch (path) {
        case Path::Exact:
            s.header = 64, s.footer = 48, s.gaps = true, s.scrollbar = 14;
            break;
        case Path::Relaxed:
            s.header = 64, s.footer = 48, s.gaps = true, s.lazy_rows = 120;
            break;
        case Path::NearUniform:
            s.content = Content::NearUniform;
            break;
    }
    return s;
}

void capture(benchmark::State& state, Path path) {
    const uint32_t rows = uint32_t(state.range(0));
    std::optional<Page> page;
    std::vector<uint64_t> positions;
    {
        NotCounted off;
        page.emplace(spec_for(path, rows));
        positions = page->positions(std::vector<uint32_t>{300});
    }
    uint64_t pushes = 0, added = 0;
    int64_t peak = 0;
    double canvas_mib = 0;
    double slowest = 0;  // ms: the pushes that grow the canvas copy it whole
    for (auto _ : state) {
        const int64_t base = g_current.load();
        g_peak.store(base);
        Stitcher s = Stitcher::for_capture(30000);
        for (uint32_t i = 0; i < positions.size() + 2; ++i) {
            const uint32_t at = std::min<uint32_t>(i, uint32_t(positions.size() - 1));
            state.PauseTiming();
            qm::Rgba frame;
            {
                NotCounted off;
                frame = page->frame(at, positions[at], at + 1 == positions.size());
            }
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            const auto outcome = s.push(std::move(frame));
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            ++pushes;
            if (outcome.kind == qm::stitch::PushOutcome::Kind::Added) ++added;
            state.PauseTiming();
            {
                NotCounted off;
                frame = qm::Rgba();
            }
            state.ResumeTiming();
        }
        canvas_mib = double(s.stitched_height()) * 1920 * 4 / (1 << 20);
        state.PauseTiming();
        benchmark::DoNotOptimize(std::move(s).finish());
        peak = std::max(peak, g_peak.load() - base);
        state.ResumeTiming();
    }
    state.counters["pushes_per_s"] = benchmark::Counter(double(pushes), benchmark::Counter::kIsRate);
    state.counters["pushes"] = double(pushes) / double(state.iterations());
    state.counters["added"] = double(added) / double(state.iterations());
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["canvas_MiB"] = canvas_mib;
    state.counters["slowest_push_ms"] = slowest;
}

void BM_ExactPath(benchmark::State& state) { capture(state, Path::Exact); }
void BM_RelaxedPath(benchmark::State& state) { capture(state, Path::Relaxed); }
void BM_NearUniformPage(benchmark::State& state) { capture(state, Path::NearUniform); }

// The search alone on one pair of 1920 x 1080 frames 300 rows apart, as a push runs it after the
// bands are known (hashing the previous frame included): the part of a push's cost that is pure
// computation, independent of the page length by construction.
void search(benchmark::State& state, Path path) {
    std::optional<Page> page;
    qm::Rgba prev, next;
    std::vector<qm::stitch::Rgb> colors{{255, 255, 255}};
    {
        NotCounted off;
        page.emplace(spec_for(path, 5000));
        prev = page->frame(0, 1000, false);
        next = page->frame(1, 1300, false);
    }
    const PageLayout& layout = page->layout();
    const auto window = qm::stitch::CompareWindow::make(1920, 1080);
    for (auto _ : state) {
        qm::stitch::FramePair pair(window, prev.data().data(), next.data().data(), 300, colors);
        auto step = qm::stitch::find_overlap(pair, layout.header, layout.footer);
        if (!step) {
            auto re = qm::stitch::rematch(pair, layout.header, layout.footer);
            if (re) step = re->step;
        }
        if (step != 300u) state.SkipWithError("the search did not find the step of 300");
        benchmark::DoNotOptimize(step);
    }
}

void BM_SearchExact(benchmark::State& state) { search(state, Path::Exact); }
void BM_SearchRelaxed(benchmark::State& state) { search(state, Path::Relaxed); }
void BM_SearchNearUniform(benchmark::State& state) { search(state, Path::NearUniform); }

BENCHMARK(BM_SearchExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRelaxed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNearUniform)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ExactPath)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RelaxedPath)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NearUniformPage)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
