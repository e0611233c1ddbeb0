// The render worker's patch against a full render on a 4K base with 50 shapes, and the tile
// conversion of a 4K picture.
#include <benchmark/benchmark.h>

#include "app/overlay/render/dirty_patch.hpp"
#include "app/overlay/render/tiles.hpp"
#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::render {
namespace {

using annotate::Doc;
using annotate::ShapeKind;
using annotate::Style;

// The shared input of the benchmarks: a base picture, two documents that differ in one shape, and
// the base with the later document's regions applied.
struct Scene {
    Rgba base = annotate::test::checker(3840, 2160);
    Doc before, after;
    Rgba regioned;
    Scene() {
        before.base_width = base.width();
        before.base_height = base.height();
        for (int i = 0; i < 50; ++i) {
            // The remainders keep shapes inside the picture: x + 180 is at most 3779 of 3840, and
            // y + 120 at most 2119 of 2160.
            const float x = float((i * 373) % 3600), y = float((i * 211) % 2000);
            const Style s{{uint8_t(i * 5), 80, 200, 255}, 4, std::nullopt, i % 3 == 0};
            if (i % 2) before.push(ShapeKind::Rect{{x, y, 180, 120}, 6}, s);
            else before.push(ShapeKind::Arrow{{x, y}, {x + 150, y + 90}}, s);
        }
        after = before;
        // Index 25 is odd, so it is a rectangle; it moves from (2125, 1275) to (2137, 1283).
        after.shapes[25].kind.translate(12, 8);
        regioned = annotate::apply_regions(base, after);
    }
};

// Built on the first call and then reused; callers fetch it before their timed loop, so
// construction is not measured.
const Scene& scene() {
    static const Scene s;
    return s;
}

void BM_PatchOneShapeOf50At4K(benchmark::State& state) {
    const Scene& s = scene();
    const fonts::Fonts& f = annotate::test::pinned_fonts();
    for (auto _ : state) {
        // Dereferencing relies on one small moved shape staying well under half the picture.
        const PxRect p = *dirty_patch(s.before, s.after, f, s.base.width(), s.base.height());
        Rgba piece = annotate::render_rect(s.regioned, s.after, f, p);
        // The piece has its origin at the patch corner, so each overlap is shifted by (p.x, p.y)
        // before it is converted.
        for (const PxRect& t : tile_rects(s.base.width(), s.base.height()))
            if (auto o = t.intersect(p)) benchmark::DoNotOptimize(premultiply(piece, {o->x - p.x, o->y - p.y, o->w, o->h}));
    }
}
BENCHMARK(BM_PatchOneShapeOf50At4K)->Unit(benchmark::kMillisecond);

void BM_FullRenderOf50At4K(benchmark::State& state) {
    const Scene& s = scene();
    const fonts::Fonts& f = annotate::test::pinned_fonts();
    for (auto _ : state) {
        Rgba piece = annotate::render_rect(s.regioned, s.after, f, {0, 0, 3840, 2160});
        // One processor keeps the conversion on the calling thread.
        benchmark::DoNotOptimize(convert_parallel(piece, false, 1));
    }
}
BENCHMARK(BM_FullRenderOf50At4K)->Unit(benchmark::kMillisecond);

void BM_ConvertParallel4K(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(convert_parallel(s.base, state.range(0) != 0));
}
// Argument 1 measures the opaque copy and 0 the premultiplied conversion, whose single-threaded
// counterpart is the serial benchmark below.
BENCHMARK(BM_ConvertParallel4K)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ConvertSerial4K(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(convert_parallel(s.base, false, 1));
}
BENCHMARK(BM_ConvertSerial4K)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::overlay::render
