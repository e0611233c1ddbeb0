// Rendering speed: a full render of a 4K document with 50 mixed shapes, and the small patch
// render the overlay runs after each edit (with the regioned image kept, as the overlay keeps it).
#include <benchmark/benchmark.h>

#include <random>

#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;

// Times the renderer on repeatable input: documents are built from a fixed seed or a formula and
// drawn over a checkered base. Bases, documents and fonts are prepared before the timing loop, so
// the loop holds only the render call. The kind follows from i % 10, giving five shapes of each of
// ten kinds; Blur is the only region effect among them. The full, patch and region benchmarks
// share this document, so their times can be set against each other.
Doc mixed_doc(uint32_t w, uint32_t h) {
    std::mt19937 rng(7);
    // The canvas must be at least 400 x 300, or the ranges turn upside down. Sizes reach 360, so
    // shapes stay inside on the right, but one starting near h - 300 can pass the bottom edge by
    // up to 60 pixels.
    std::uniform_real_distribution<float> X(0, float(w) - 400), Y(0, float(h) - 300), S(40, 360);
    Doc d;
    d.base_width = w;
    d.base_height = h;
    const Style red{{230, 40, 40, 255}, 5, std::nullopt, true};
    const Style filled{{20, 80, 220, 255}, 3, Color{255, 220, 0, 160}, true};
    for (int i = 0; i < 50; ++i) {
        // Random draws happen in a fixed order: x before y, then the sizes left to right, which
        // the braces below guarantee. Adding or moving a draw changes all later shapes and makes
        // timings incomparable with earlier runs.
        const float x = X(rng), y = Y(rng);
        switch (i % 10) {
            case 0: d.push(K::Arrow{{x, y}, {x + S(rng), y + S(rng)}}, red); break;
            case 1: d.push(K::Rect{{x, y, S(rng), S(rng)}, 8}, filled); break;
            case 2: d.push(K::Ellipse{{x, y, S(rng), S(rng)}}, red); break;
            case 3: {
                std::vector<PtF> pts;
                for (int k = 0; k < 80; ++k) pts.push_back({x + k * 4.0f, y + 30 * std::sin(k * 0.2f)});
                d.push(K::Pen{pts}, red);
                break;
            }
            case 4: d.push(K::Text{{x, y}, "Annotated text label", 28, Color{0, 0, 0, 200}}, Style{{255, 255, 255, 255}, 0, std::nullopt, true}); break;
            case 5: d.push(K::Step{{x, y}, uint32_t(i), 18}, red); break;
            case 6: d.push(K::Highlighter{{{x, y}, {x + 300, y + 4}}}, Style{{255, 230, 0, 255}, 20, std::nullopt, false}); break;
            case 7: d.push(K::Callout{{x, y, 260, 90}, {x + 320, y + 160}, "A callout with a few words", 20}, red); break;
            case 8: d.push(K::Blur{{x, y, S(rng), S(rng)}, 10}, red); break;
            // The last argument is true for i = 9, 29 and 49 and false for 19 and 39, so both
            // variants are timed.
            case 9: d.push(K::Magnifier{{x, y, 80, 60}, {x + 100, y + 80, 200, 150}, i % 20 == 9}, red); break;
        }
    }
    return d;
}

void BM_FullRender4K(benchmark::State& state) {
    const Rgba base = test::checker(3840, 2160);
    const Doc doc = mixed_doc(3840, 2160);
    const auto& fonts = test::pinned_fonts();
    for (auto _ : state) benchmark::DoNotOptimize(render(base, doc, fonts));
}
BENCHMARK(BM_FullRender4K)->Unit(benchmark::kMillisecond);

// One scribbled pen stroke of N points over a 1600 x 1200 picture, crossing itself on every
// row: the time per point should stay flat as N grows.
void BM_LongPenStroke(benchmark::State& state) {
    const Rgba base = test::checker(1600, 1200);
    Doc doc;
    doc.base_width = 1600;
    doc.base_height = 1200;
    std::vector<PtF> pts;
    // Points step one pixel right while y flips between 100 and 1100. After 1400 points x starts
    // again, shifted by 0.37: point 1400 lies at x = 100.37. At 80,000 points the shift reaches 57
    // * 0.37 = 21.09, so the stroke stays within the 1600 pixels.
    for (int64_t i = 0; i < state.range(0); ++i)
        pts.push_back({100 + float(i % 1400) + float(i / 1400) * 0.37f, i % 2 ? 1100.f : 100.f});
    doc.push(K::Pen{pts}, Style{{200, 40, 40, 255}, 4, std::nullopt, false});
    const auto& fonts = test::pinned_fonts();
    for (auto _ : state) benchmark::DoNotOptimize(render(base, doc, fonts));
    // Counts points as items, so a flat cost per point shows as the same items per second for all
    // three sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongPenStroke)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_PatchRender256(benchmark::State& state) {
    const Rgba base = test::checker(3840, 2160);
    const Doc doc = mixed_doc(3840, 2160);
    const auto& fonts = test::pinned_fonts();
    // Must come from the same base and document as the patch render; kept outside the loop so the
    // blurs are not timed here.
    const Rgba regioned = apply_regions(base, doc);
    for (auto _ : state) benchmark::DoNotOptimize(render_rect(regioned, doc, fonts, PxRect{1700, 900, 256, 256}));
}
BENCHMARK(BM_PatchRender256)->Unit(benchmark::kMillisecond);

// Measures the copy of the 4K base together with the five blurs, the part that the patch benchmark
// leaves out.
void BM_ApplyRegions4K(benchmark::State& state) {
    const Rgba base = test::checker(3840, 2160);
    const Doc doc = mixed_doc(3840, 2160);
    for (auto _ : state) benchmark::DoNotOptimize(apply_regions(base, doc));
}
BENCHMARK(BM_ApplyRegions4K)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::annotate
