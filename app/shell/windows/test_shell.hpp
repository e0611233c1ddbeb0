// Tests of the modules built over the shell: a shell on the headless GUI backend with a fake
// clock, a fake desktop (pointer, monitor, own windows) and a job starter that records the jobs
// instead of running them.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "app/gui/headless_backend.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/workers/workers.hpp"
#include "core/base/log.hpp"
#include "core/testing/testing.hpp"

namespace qm::shell::test {

using namespace std::chrono_literals;

class FakePlatform : public ShellPlatform {
public:
    Clock::time_point t = Clock::time_point(1000s);
    Clock::time_point now() override { return t; }
    bool packaged() override { return false; }
    std::optional<std::uint64_t> color_scheme() override { return std::nullopt; }
    std::optional<std::array<std::uint8_t, 4>> system_accent() override { return std::nullopt; }
    void open_url(const workers::WorkerContext&, std::string) override {}
    bool restart(std::string_view) override { return false; }
    void error_box(std::string) override {}
    void flush_log() override {}
    [[noreturn]] void exit_process(int) override { std::abort(); }
    Status spawn_thread(std::string, std::function<void()>) override { return Error("no threads in tests"); }
};

// Own windows by title, raising recorded.
class FakeSide : public NativeSide {
public:
    std::vector<std::string> raised;
    std::optional<NativeHandle> find_own_window(std::string_view title) override {
        last_title = std::string(title);
        return NativeHandle(0x4200001);
    }
    uint32_t window_dpi(NativeHandle) override { return 96; }
    uint32_t set_window_icons(NativeHandle) override { return 96; }
    std::optional<a11y::A11yHandle> attach(gui::Context&, gui::Id, NativeHandle, std::string_view) override {
        return std::nullopt;
    }
    void force_foreground(NativeHandle) override { raised.push_back(last_title); }
    void timing_mark(std::string_view) override {}
    std::string last_title;
};

class ShellFixture : public ::testing::Test {
protected:
    double seconds = 0;
    gui::Context ctx{[this] { return seconds; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    FakeSide side;
    PxRect work{0, 0, 1920, 1040};
    float scale = 1;
    std::pair<int32_t, int32_t> pointer{100, 100};
    std::vector<std::string> jobs;  // names of the jobs started
    workers::ThreadStarter old_starter;

    void SetUp() override {
        workers::LIVE_JOBS = 0;
        old_starter = workers::set_thread_starter([this](const std::string& name, std::function<void()>) -> Status {
            jobs.push_back(name);
            return ok();
        });
    }
    void TearDown() override {
        workers::set_thread_starter(old_starter);
        workers::LIVE_JOBS = 0;
    }

    // A shell with `handlers` over the fake desktop.
    std::unique_ptr<Shell> make(ShellHandlers handlers, config::Config config = {}) {
        StartupState st;
        config.general.last_version = "0.1.7";
        config.general.tour_seen = true;
        st.config = std::move(config);
        ctx.begin_frame();
        auto s = std::make_unique<Shell>(ctx, std::move(st), platform, std::move(handlers));
        auto& ws = windows::window_set(*s);
        ws.side = &side;
        ws.pointer = [this] { return std::optional<PointerState>(PointerState{pointer.first, pointer.second, false}); };
        ws.monitor_at = [this](int32_t, int32_t) { return std::pair{work, scale}; };
        ws.monitors = [this] { return std::vector<overlay::MonitorInfo>{{PxRect{0, 0, 1920, 1080}, scale, true}}; };
        s->command_queue.clear();
        return s;
    }

    static std::vector<std::string> notices(Shell& s) {
        std::vector<std::string> out;
        for (const auto& c : s.command_queue)
            if (auto* n = std::get_if<cmd::Notify>(&c)) out.push_back(n->title);
        return out;
    }
};

}  // namespace qm::shell::test
