// One PNG file through the optimiser, read, optimised and written as `qmtool png-opt` does it,
// in a binary that holds the optimiser alone: timed from outside next to a peer tool's process,
// the comparison is then not one of start-ups (qmtool links some 190 shared libraries, ~60 ms).
//   QM_PNG_OPT_BENCH_FILE=IN QM_PNG_OPT_BENCH_LEVEL=N [QM_PNG_OPT_BENCH_OUT=OUT] qm_core_png_opt_bench
// N is 0 for the strongest general level, 1 ... 255 for Zopfli's iterations. Without a file the
// benchmark is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/png_opt/png_opt.hpp"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void BM_OptimizeFile(benchmark::State& state) {
    const std::string in_path = env("QM_PNG_OPT_BENCH_FILE"), out_path = env("QM_PNG_OPT_BENCH_OUT");
    if (in_path.empty()) {
        state.SkipWithError("QM_PNG_OPT_BENCH_FILE is not set");
        return;
    }
    const unsigned level = unsigned(std::strtoul(env("QM_PNG_OPT_BENCH_LEVEL").c_str(), nullptr, 10));
    const qm::png_opt::Deflater deflater =
        level == 0 ? qm::png_opt::Deflater{qm::png_opt::Miniz{}} : qm::png_opt::Deflater{qm::png_opt::Zopfli{uint8_t(std::min(level, 255u))}};
    std::size_t out_size = 0;
    for (auto _ : state) {
        std::ifstream in(in_path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto report = qm::png_opt::optimize(bytes, deflater);
        if (!report) {
            state.SkipWithError(report.error().to_string().c_str());
            return;
        }
        out_size = bytes.size();
        if (const auto* s = std::get_if<qm::png_opt::Smaller>(&report->outcome)) {
            out_size = s->bytes.size();
            if (!out_path.empty()) std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(s->bytes.data()), std::streamsize(s->bytes.size()));
        }
    }
    state.counters["bytes_out"] = double(out_size);
}
BENCHMARK(BM_OptimizeFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
