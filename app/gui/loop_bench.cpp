// The native event loop on a private X server: how soon a repaint request from another thread
// produces a frame, and what an idle minute of the loop costs in CPU time.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/gui/loop.hpp"
#include "core/base/thread.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::gui {
namespace {
using namespace std::chrono_literals;

// Two viewports with widgets, drawn on a GUI thread of their own while the benchmark runs.
class Harness {
public:
    Harness() : xvfb_(800, 400) {
        thread_ = spawn_named("gui", [this] {
            auto st = run_native([this](Context& ctx) -> Result<std::unique_ptr<App>> {
                scheduler_ = ctx.repaint_handle();
                return std::unique_ptr<App>(std::make_unique<BenchApp>(*this));
            });
            (void)st;
        });
        while (frames_ < 3) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
    }
    ~Harness() {
        quit_ = true;
        scheduler_->request_now(RepaintCause::here("quit"));
        thread_.join();
    }
    std::atomic<uint64_t> frames_{0};
    std::atomic<bool> quit_{false};
    std::shared_ptr<RepaintScheduler> scheduler_;

private:
    struct BenchApp : App {
        Harness& h;
        explicit BenchApp(Harness& hh) : h(hh) {}
        void frame_logic(Context& ctx) override {
            if (h.quit_) ctx.request_exit();
        }
        void frame_ui(Context& ctx) override {
            for (const char* title : {"Bench.A", "Bench.B"}) {
                ViewportDesc d;
                d.title = title;
                d.position = PtF{title[6] == 'A' ? 20.0f : 400.0f, 20};
                d.inner_size = PtF{320, 200};
                ctx.show_viewport_immediate(make_id(title), d, [&](Context&) {
                    ImGui::SetNextWindowPos(ImVec2(0, 0));
                    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                    ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
                    ImGui::Button("Button");
                    ImGui::Text("frame %llu", static_cast<unsigned long long>(h.frames_.load()));
                    ImGui::End();
                });
            }
            ++h.frames_;
        }
    };
    testing::Xvfb xvfb_;
    std::thread thread_;
};

void BM_WakeToFrame(benchmark::State& state) {
    Harness h;
    for (auto _ : state) {
        const uint64_t before = h.frames_;
        h.scheduler_->request_now(RepaintCause::here("bench"));
        while (h.frames_ == before) std::this_thread::yield();
    }
}
BENCHMARK(BM_WakeToFrame)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Process CPU time spent while the loop sits idle for a minute with two viewports open.
void BM_IdleMinuteCpu(benchmark::State& state) {
    Harness h;
    for (auto _ : state) {
        const uint64_t frames = h.frames_;
        const std::clock_t c0 = std::clock();
        std::this_thread::sleep_for(60s);
        state.counters["cpu_ms"] = double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC;
        state.counters["frames"] = double(h.frames_ - frames);
    }
}
BENCHMARK(BM_IdleMinuteCpu)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace qm::gui
