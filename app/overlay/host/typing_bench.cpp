// Typing into a text shape of `qmtool overlay show` on an Xvfb with openbox, 1920x1080 and
// 3840x2160 (the benchmark's argument is the screen's height): the time from a key sent with
// xdotool (its process has ended, so the key is with the X server) until the pixels of the text
// line on the screen change, for a run of keys typed one after the other into a new text shape.
// Reported as the median and the 95th percentile in milliseconds, with the first key of the edit
// on its own, beside how long xdotool took to start and send the key (not part of the figures).
// QM_BIN_DIR chooses the qmtool that is measured. The screen reader keeps its connection to the
// first X server it met: run one size per process (--benchmark_filter=/1080/ or /2160/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/overlay/test_screen.hpp"
#include "platform/capture/screen.hpp"

namespace qm::overlay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

Result<Rgba> grab(PxRect r) { return capture::grab_gdi(r); }

void BM_KeyToGlyph(benchmark::State& state) {
    const uint32_t height = uint32_t(state.range(0)), width = height * 16 / 9;
    test::OverlayDesk desk{int(width), int(height)};
    // A flat dark desktop: nothing but the typed text changes the line.
    Rgba fix = Rgba::new_(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) fix.set_pixel(x, y, {40, 44, 52, 255});
    auto child = desk.show_image(fix);
    if (!child) {
        state.SkipWithError(child.error().to_string().c_str());
        return;
    }
    std::this_thread::sleep_for(500ms);
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"mousemove", "200", "200"}, {"mousedown", "1"}, {"mousemove", "1700", "800"}, {"mouseup", "1"},
             {"key", "t"}, {"mousemove", "300", "400"}, {"click", "1"}}) {
        qm::testing::xdotool(step);
        std::this_thread::sleep_for(150ms);
    }
    std::this_thread::sleep_for(500ms);
    const PxRect line{290, 385, 1300, 60};

    std::vector<double> key_ms, send_ms;
    const std::string keys = "thequickbrownfoxjumpsoverthelazydog";
    for (auto _ : state) {
        for (char k : keys) {
            const Result<Rgba> before = grab(line);
            if (!before) {
                state.SkipWithError(("screen not readable: " + before.error().to_string()).c_str());
                return;
            }
            const Clock::time_point t0 = Clock::now();
            qm::testing::xdotool({"key", std::string(1, k)});
            const Clock::time_point sent = Clock::now();
            bool changed = false;
            while (Clock::now() - t0 < 10s) {
                const Result<Rgba> now = grab(line);
                if (now && !(*now == *before)) {
                    changed = true;
                    break;
                }
                std::this_thread::sleep_for(500us);  // leave the processors to the overlay
            }
            const Clock::time_point t1 = Clock::now();
            if (!changed) {
                state.SkipWithError("a key left the screen unchanged");
                return;
            }
            key_ms.push_back(ms(t1 - sent));
            send_ms.push_back(ms(sent - t0));
            // Let the frame settle before the next key (the caret stays lit while typing).
            std::this_thread::sleep_for(60ms);
        }
    }
    state.counters["median_ms"] = percentile(key_ms, 0.5);
    state.counters["p95_ms"] = percentile(key_ms, 0.95);
    state.counters["max_ms"] = percentile(key_ms, 1.0);
    state.counters["first_key_ms"] = key_ms.front();
    state.counters["xdotool_median_ms"] = percentile(send_ms, 0.5);
    state.counters["keys"] = double(key_ms.size());
    qm::testing::xdotool({"key", "Escape"});
    qm::testing::xdotool({"key", "Escape"});
    qm::testing::xdotool({"key", "Escape"});
    child->wait(5000ms);
}
BENCHMARK(BM_KeyToGlyph)->Arg(1080)->Arg(2160)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qm::overlay
