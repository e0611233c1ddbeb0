// BGRA to NV12 at 1920x1080: our converter (inline and through the band pool) against
// libswscale's BGRA to NV12 conversion of the same picture.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "record/convert.hpp"

namespace {

// Times three ways of converting one 1920x1080 BGRA picture to NV12. Both runs of our converter
// share ours(), which differs only in the inline switch, and the libswscale run prepares its
// context before the timed loop. Each run builds its source from the same fixed seed, so they all
// convert identical bytes.
constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> picture() {
    std::vector<uint8_t> px(std::size_t(kW) * kH * 4);
    std::mt19937 rng(7);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

void ours(benchmark::State& state, bool pool) {
    const auto src = picture();
    std::vector<uint8_t> dst(qm::convert::nv12_size(kW, kH));
    qm::convert::detail::force_inline(!pool);
    for (auto _ : state) {
        (void)qm::convert::bgra_to_nv12(src.data(), src.size(), kW * 4, kW, kH, dst.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    // The switch is process-wide, so it is put back for whatever runs next.
    qm::convert::detail::force_inline(false);
}
void BM_Nv12Inline(benchmark::State& s) { ours(s, false); }
void BM_Nv12Pool(benchmark::State& s) { ours(s, true); }

void BM_SwsScale(benchmark::State& state) {
    const auto src = picture();
    std::vector<uint8_t> dst(qm::convert::nv12_size(kW, kH));
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    // Limited-range BT.709 on both sides, as the recorder writes it.
    const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
    // Range flag 1 marks the source as full range, 0 the output as limited; 1 << 16 is a factor of
    // 1.0.
    sws_setColorspaceDetails(sws, coefs, 1, coefs, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* in[1] = {src.data()};
    const int in_stride[1] = {kW * 4};
    uint8_t* out[2] = {dst.data(), dst.data() + kW * kH};
    const int out_stride[2] = {kW, kW};
    for (auto _ : state) {
        sws_scale(sws, in, in_stride, 0, kH, out, out_stride);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(sws);
}

BENCHMARK(BM_Nv12Inline)->Unit(benchmark::kMillisecond);
// Real time, because the main thread's CPU time would leave out the bands converted by workers.
BENCHMARK(BM_Nv12Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsScale)->Unit(benchmark::kMillisecond);

}  // namespace
