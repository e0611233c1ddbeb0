// Speed of preparing the About orb's 96 frames the way the player does: rendered by the producer
// (no cache folder), and loaded back from a cache file.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/icon_gen/logo_anim.hpp"
#include "core/testing/testing.hpp"

namespace {

using namespace qm::logo_anim;

void run(uint32_t size, uint32_t ss, bool urgent) {
    auto table = std::make_shared<FrameTable>();
    table->reset(size, ss);
    auto job = std::make_shared<OrbJob>();
    job->urgent.store(urgent);
    produce_frames(table, job, {}, size, ss, true);
    if (table->full_count != FRAME_COUNT) std::abort();
}

// Rendering all 96 frames at 184 px with 2 x 2 supersampling (a display of scale 1), as an
// urgent run (a page watches: up to 8 threads, previews first) and as a background run (at
// most 4 threads).
void BM_PrepareFramesRendered(benchmark::State& state) {
    // No cache folder: render every time, write nothing.
    qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    qm::testing::ScopedEnv home("HOME", std::nullopt);
    for (auto _ : state) run(184, 2, state.range(0) != 0);
}
BENCHMARK(BM_PrepareFramesRendered)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Loading the same 96 frames from a cache file (decoding on the producer's workers).
void BM_PrepareFramesFromCache(benchmark::State& state) {
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", dir.path().string());
    run(184, 2, true);  // fills the cache
    for (auto _ : state) run(184, 2, true);
}
BENCHMARK(BM_PrepareFramesFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
