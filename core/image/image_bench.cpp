// Encode and decode of a 3840 x 2160 screenshot-like image in each format, the region blur of a
// 1920 x 1080 region, and the thumbnail and preview downscales of the same screenshot.
#include <benchmark/benchmark.h>

#include "core/image/beautify.hpp"
#include "core/image/codec.hpp"
#include "core/image/rgba.hpp"

namespace {

using qm::ImageFormat;
using qm::Rgba;

// A desktop-like picture: a flat background, window panels with title bars, rows of "text"
// (short dark runs on light ground) and one photo-like gradient area. Opaque, like a capture.
Rgba screenshot(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    uint32_t seed = 99;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = img.row(y);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t r = 32, g = 40, b = 58;
            const bool panel = (x % 1280) > 40 && (x % 1280) < 1220 && (y % 1080) > 60 && (y % 1080) < 1020;
            if (panel) {
                r = g = b = 246;
                if ((y % 1080) < 100) {
                    r = 220, g = 224, b = 232;
                } else if ((y % 24) < 14 && (x % 1280) > 80 && (x % 1280) < 1100) {
                    seed = seed * 1103515245u + 12345u;
                    if (((x / 7) + (y / 24) * 3 + (seed >> 28)) % 5 < 3) r = g = b = 30;
                }
                if (x > w / 2 && y > h / 2 && (x % 1280) > 700 && (y % 1080) > 600) {
                    r = uint8_t(x * 7 / 31), g = uint8_t(y * 5 / 17), b = uint8_t((x + y) / 9);
                }
            }
            row[x * 4 + 0] = r;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = b;
            row[x * 4 + 3] = 255;
        }
    }
    return img;
}

const Rgba& shot() {
    static const Rgba s = screenshot(3840, 2160);
    return s;
}

void BM_Encode(benchmark::State& state) {
    const auto format = ImageFormat(state.range(0));
    std::size_t size = 0;
    shot();  // built once, outside the timed loop
    for (auto _ : state) {
        auto bytes = qm::image::encode(shot(), format, 90);
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(size);
    state.SetLabel(std::string(qm::image_format_name(format)));
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
    const auto format = ImageFormat(state.range(0));
    const auto bytes = *qm::image::encode(shot(), format, 90);
    for (auto _ : state) {
        auto img = qm::image::decode(bytes);
        benchmark::DoNotOptimize(img);
    }
    state.SetLabel(std::string(qm::image_format_name(format)));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_BlurRegion1080p(benchmark::State& state) {
    Rgba img = shot();
    for (auto _ : state) {
        img.blur_region({960, 540, 1920, 1080}, float(state.range(0)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlurRegion1080p)->Arg(12)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_PixelateRegion1080p(benchmark::State& state) {
    Rgba img = shot();
    for (auto _ : state) {
        img.pixelate_region({960, 540, 1920, 1080}, 12);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PixelateRegion1080p)->Unit(benchmark::kMillisecond);

void BM_DownscaleThumbnail(benchmark::State& state) {
    shot();
    for (auto _ : state) benchmark::DoNotOptimize(shot().downscale_to_fit(uint32_t(state.range(0)), uint32_t(state.range(0))));
}
BENCHMARK(BM_DownscaleThumbnail)->Arg(256)->Arg(1920)->Unit(benchmark::kMillisecond);

void BM_PreviewDownscale(benchmark::State& state) {
    shot();
    for (auto _ : state) benchmark::DoNotOptimize(shot().preview_downscale(296, 170));
}
BENCHMARK(BM_PreviewDownscale)->Unit(benchmark::kMillisecond);

void BM_Beautify(benchmark::State& state) {
    qm::config::Beautify s;
    s.background = qm::config::BeautifyBackground(state.range(0));
    shot();
    for (auto _ : state) benchmark::DoNotOptimize(qm::beautify::apply(shot(), s));
}
BENCHMARK(BM_Beautify)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
