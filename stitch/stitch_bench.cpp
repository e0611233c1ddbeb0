// Pushes per second and peak memory of the stitcher at 1920 x 1080, on pages of 5,000, 15,000 and
// 30,000 rows, for the paths a push can take: the exact search (a page with sticky bands, gaps
// and a scrollbar), the relaxed search (every frame still loading its bottom rows), a
// near-uniform page (mostly plain rows, where anchors are rare and the exhaustive pass runs) and
// a numbered listing (lines that differ only in their numbers, where steps ten lines apart score
// alike and the byte-exact comparison decides), and a listing of nothing but numbers against the
// left edge (blank in the compared columns, where every push searches the columns beside them).
//
// Each benchmark iteration is one whole capture scrolling by 300 rows, ending with the two
// end-of-page pushes. Frames are made with the timer paused, so the figures are the stitcher's
// own: "pushes_per_s" over the pushes' time, "slowest_push_ms" the longest single push and
// "slowest_push_cpu_ms" the most processor time one took (the stitcher works on the calling
// thread alone, so this is the push's own work, whatever else the machine runs),
// "peak_MiB" the most resident memory the capture added (the frame being pushed and the finished
// image included), "canvas_MiB" the stitched height at full width and "image_MiB" the image
// that finish gives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "stitch/search.hpp"
#include "stitch/stitch.hpp"
#include "stitch/testing/pages.hpp"

namespace {

// Resident memory from the kernel's accounting of this process, in bytes: "VmRSS" now, "VmHWM"
// the most since the last reset_peak. Resident memory is what a capture really costs: address
// space that the canvas reserves but has not written to is not in it.
int64_t status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    int64_t kib = 0;
    while (in >> key) {
        if (key == std::string(field) + ":") {
            in >> kib;
            return kib * 1024;
        }
        std::getline(in, key);
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using qm::stitch::Stitcher;
using qm::stitch::testing::Content;
using qm::stitch::testing::Page;
using qm::stitch::testing::PageLayout;

enum class Path { Exact, Relaxed, NearUniform, NumberedLines, EdgeNumbers };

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
        case Path::NumberedLines:
            s.content = Content::NumberedLines;
            break;
        case Path::EdgeNumbers:
            s.content = Content::NumberedLines;
            s.number_at = qm::stitch::testing::NumberAt::LeftEdge;
            s.words = false;
            break;
    }
    return s;
}

void capture(benchmark::State& state, Path path) {
    const uint32_t rows = uint32_t(state.range(0));
    std::optional<Page> page;
    std::vector<uint64_t> positions;
    page.emplace(spec_for(path, rows));
    positions = page->positions(std::vector<uint32_t>{300});
    uint64_t pushes = 0, added = 0;
    int64_t peak = 0;
    double canvas_mib = 0, image_mib = 0;
    double slowest = 0, slowest_cpu = 0;  // ms
    for (auto _ : state) {
        reset_peak();
        const int64_t base = status_bytes("VmRSS");
        Stitcher s = Stitcher::for_capture(30000);
        for (uint32_t i = 0; i < positions.size() + 2; ++i) {
            const uint32_t at = std::min<uint32_t>(i, uint32_t(positions.size() - 1));
            state.PauseTiming();
            qm::Rgba frame = page->frame(at, positions[at], at + 1 == positions.size());
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            const auto outcome = s.push(std::move(frame));
            slowest_cpu = std::max(slowest_cpu, double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC);
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            ++pushes;
            if (outcome.kind == qm::stitch::PushOutcome::Kind::Added) ++added;
        }
        canvas_mib = double(s.stitched_height()) * 1920 * 4 / (1 << 20);
        state.PauseTiming();
        const qm::Rgba image = std::move(s).finish();
        peak = std::max(peak, status_bytes("VmHWM") - base);
        image_mib = double(image.data().size()) / (1 << 20);
        state.ResumeTiming();
    }
    state.counters["pushes_per_s"] = benchmark::Counter(double(pushes), benchmark::Counter::kIsRate);
    state.counters["pushes"] = double(pushes) / double(state.iterations());
    state.counters["added"] = double(added) / double(state.iterations());
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["canvas_MiB"] = canvas_mib;
    state.counters["image_MiB"] = image_mib;
    state.counters["slowest_push_ms"] = slowest;
    state.counters["slowest_push_cpu_ms"] = slowest_cpu;
}

void BM_ExactPath(benchmark::State& state) { capture(state, Path::Exact); }
void BM_RelaxedPath(benchmark::State& state) { capture(state, Path::Relaxed); }
void BM_NearUniformPage(benchmark::State& state) { capture(state, Path::NearUniform); }
void BM_NumberedLinesPage(benchmark::State& state) { capture(state, Path::NumberedLines); }
void BM_EdgeNumbersPage(benchmark::State& state) { capture(state, Path::EdgeNumbers); }

// The search alone on one pair of 1920 x 1080 frames 300 rows apart, as a push runs it after the
// bands are known (hashing the previous frame included): the part of a push's cost that is pure
// computation, independent of the page length by construction.
void search(benchmark::State& state, Path path) {
    std::optional<Page> page;
    qm::Rgba prev, next;
    std::vector<qm::stitch::Rgb> colors{{255, 255, 255}};
    page.emplace(spec_for(path, 5000));
    prev = page->frame(0, 1000, false);
    next = page->frame(1, 1300, false);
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
void BM_SearchNumberedLines(benchmark::State& state) { search(state, Path::NumberedLines); }

BENCHMARK(BM_SearchExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRelaxed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNearUniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNumberedLines)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ExactPath)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RelaxedPath)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NearUniformPage)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NumberedLinesPage)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EdgeNumbersPage)->Arg(5000)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
