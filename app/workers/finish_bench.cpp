// Capture finishing of a 4K capture against the plain work it cannot avoid: one PNG encode and
// one atomic write of the same image. The difference is the history record, the sidecar check,
// the thumbnail and the messages. The clipboard is left out (no X server in a benchmark run).
#include <benchmark/benchmark.h>

#include "app/workers/finish.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"

namespace {
using namespace qm;

// A screen-like 3840 x 2160 image: flat areas with text-like detail, as a desktop capture has.
Rgba capture_4k() {
    Rgba img = Rgba::new_(3840, 2160);
    auto& d = img.data();
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < 2160; ++y) {
        for (uint32_t x = 0; x < 3840; ++x) {
            uint8_t* p = d.data() + (std::size_t(y) * 3840 + x) * 4;
            const bool text_band = (y / 24) % 3 == 0 && x % 900 < 700;
            seed = seed * 1103515245u + 12345u;
            const uint8_t ink = text_band && (seed >> 28) < 5 ? 40 : 245;
            p[0] = ink;
            p[1] = uint8_t(ink - (x / 480) * 3);
            p[2] = uint8_t(ink - (y / 270) * 2);
            p[3] = 255;
        }
    }
    return img;
}

void BM_CaptureSave4k(benchmark::State& state) {
    testing::TempDir dir;
    const Rgba image = capture_4k();
    workers::WorkerContext ctx;
    ctx.config.general.copy_to_clipboard = false;
    ctx.config.history.ocr_index = false;
    ctx.history = history::HistoryStore::open(dir / "hist").value();
    auto [tx, rx] = channel<workers::WorkerMsg>();
    ctx.tx = tx;
    for (auto _ : state) {
        state.PauseTiming();  // the capture arrives made; making it is not the job's work
        CaptureOutput out;
        out.flattened = image;
        out.base = image;
        out.doc.base_width = 3840;
        out.doc.base_height = 2160;
        out.rect = PxRect{0, 0, 3840, 2160};
        state.ResumeTiming();
        workers::finish_capture(std::move(out), ctx.clone());
        while (rx.try_recv()) {
        }
    }
}
BENCHMARK(BM_CaptureSave4k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncodeAndWrite4k(benchmark::State& state) {
    testing::TempDir dir;
    const Rgba image = capture_4k();
    int n = 0;
    for (auto _ : state) {
        auto png = image::encode(image, ImageFormat::Png, 90).value();
        (void)image::write_atomic(dir / ("plain" + std::to_string(n++) + ".png"), std::span<const uint8_t>(png));
    }
}
BENCHMARK(BM_PngEncodeAndWrite4k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
