// Tests of the modules built over the shell: a shell over the shared fake platform, a fake desktop (pointer, monitor, own windows) and a job starter that records the jobs
// instead of running them.
#pragma once

#include "app/shell/test_platform.hpp"
#include "app/cli/cli.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/workers/workers.hpp"
#include "core/testing/testing.hpp"

namespace qm::shell::test {

using namespace std::chrono_literals;

// Own windows by title, raising recorded.
class FakeSide : public NativeSide {
public:
    std::vector<std::string> raised;
    std::optional<NativeHandle> find_own_window(std::string_view title) override {
        last_title = std::string(title);
        return NativeHandle(0x4200001);
    }
    uint32_t window_dpi(NativeHandle) override { return 96; }
    std::vector<std::shared_ptr<const Rgba>> icons(uint32_t) override { return {}; }
    std::optional<a11y::A11yHandle> attach(gui::Context&, gui::Id, NativeHandle, std::string_view) override {
        return std::nullopt;
    }
    void force_foreground(NativeHandle) override { raised.push_back(last_title); }
    void timing_mark(std::string_view) override {}
    std::string last_title;
};

class ShellFixture : public ShellFixtureBase {
protected:
    FakeSide side;
    PxRect work{0, 0, 1920, 1040};
    float scale = 1;
    std::pair<int32_t, int32_t> pointer{100, 100};
    std::vector<std::string> jobs;  // names of the jobs started
    workers::ThreadStarter old_starter;

    void SetUp() override {
        ShellFixtureBase::SetUp();
        // Jobs go through the thread starter; the shell's own threads do not start here.
        platform->threads_fail = true;
        platform->thread_error = "no threads in tests";
        platform->restarts = false;
        old_starter = workers::set_thread_starter([this](const std::string& name, std::function<void()>) -> Status {
            jobs.push_back(name);
            return ok();
        });
    }
    void TearDown() override {
        workers::set_thread_starter(old_starter);
        ShellFixtureBase::TearDown();
    }

    // A shell with `handlers` over the fake desktop.
    std::unique_ptr<Shell> make(ShellHandlers handlers, config::Config config = {}) {
        StartupState st;
        config.general.last_version = std::string(cli::kVersion);
        config.general.tour_seen = true;
        st.config = std::move(config);
        auto s = construct(std::move(st), std::move(handlers));
        auto& ws = windows::window_set(*s);
        ws.side = &side;
        ws.pointer = [this] { return std::optional<PointerState>(PointerState{pointer.first, pointer.second, false}); };
        ws.monitor_at = [this](int32_t, int32_t) { return std::pair{work, scale}; };
        ws.monitors = [this] { return std::vector<overlay::MonitorInfo>{{PxRect{0, 0, 1920, 1080}, scale, true}}; };
        s->command_queue.clear();
        return s;
    }
};

}  // namespace qm::shell::test
