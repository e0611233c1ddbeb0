// Speed of the orb renderer: the static icon at a tray size and at the largest icon size, and
// the 96 frames of the About orb at its usual size (184 px, 2 x 2 supersampling).
#include <benchmark/benchmark.h>

#include "logo/orb.hpp"

namespace {

void BM_RenderIcon(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qm::logo::render_icon(size));
}
BENCHMARK(BM_RenderIcon)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// All 96 frames, each on every processor, as the producer does in the foreground.
void BM_AboutFrames96(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    const auto ss = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        for (uint32_t i = 0; i < 96; ++i)
            benchmark::DoNotOptimize(qm::logo::render(qm::logo::Opts::about(size, i / 96.0f, ss)));
    }
}
BENCHMARK(BM_AboutFrames96)->Args({184, 2})->Args({276, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One About frame on one thread: the cost the thread count divides.
void BM_AboutFrameOneThread(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(qm::logo::render_threads(qm::logo::Opts::about(184, 0.3f, 2), 1));
}
BENCHMARK(BM_AboutFrameOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
