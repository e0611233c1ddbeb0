// For tests of the shell and of what is built over it: a platform with a fake clock that records
// what the shell asks of the desktop (URLs, message boxes, the threads it starts, kept for the
// test to run), the log lines, and the parts every shell fixture shares (the headless GUI
// backend, the job count reset around each test, and the shell made over stand-in slots).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "app/gui/headless_backend.hpp"
#include "app/shell/shell.hpp"
#include "app/workers/workers.hpp"
#include "core/testing/log_lines.hpp"

namespace qm::shell::test {

using namespace std::chrono_literals;

using LogLines = qm::testing::LogLines;

// What `exit_process` throws, so that a test sees the exit code and goes on.
struct Exited {
    int code;
};

class FakePlatform : public ShellPlatform {
public:
    Clock::time_point t = Clock::time_point(1000s);
    bool is_packaged = false;
    std::optional<std::uint64_t> scheme;
    std::optional<std::array<std::uint8_t, 4>> accent;
    std::vector<std::string> urls;
    bool restarts = true;
    std::vector<std::string> boxes;
    bool threads_fail = false;  // every thread start then fails with `thread_error`
    std::string thread_error = "Resource temporarily unavailable";
    std::vector<std::string> thread_names;
    std::vector<std::function<void()>> threads;  // run by the test when it wants

    Clock::time_point now() override { return t; }
    bool packaged() override { return is_packaged; }
    std::optional<std::uint64_t> color_scheme() override { return scheme; }
    std::optional<std::array<std::uint8_t, 4>> system_accent() override { return accent; }
    void open_url(const workers::WorkerContext&, std::string url) override { urls.push_back(std::move(url)); }
    bool restart(std::string_view) override { return restarts; }
    void error_box(std::string text) override { boxes.push_back(std::move(text)); }
    void flush_log() override {}
    [[noreturn]] void exit_process(int code) override { throw Exited{code}; }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        if (threads_fail) return Error(thread_error);
        thread_names.push_back(std::move(name));
        threads.push_back(std::move(body));
        return ok();
    }
};

// The slots a test left empty, filled with stand-ins that do nothing and answer with an empty
// value (no window open, no canvas, no recording host).
inline ShellHandlers with_stand_ins(ShellHandlers h) {
    h.for_each_slot([](std::string_view, auto& slot) {
        using Result = typename std::decay_t<decltype(slot)>::result_type;
        if (!slot) slot = [](auto&&...) { return Result(); };
    });
    return h;
}

// A GUI context on the headless backend with a hand-driven clock, and the fake platform; no job
// counts over from one test to the next.
class ShellFixtureBase : public ::testing::Test {
protected:
    double seconds = 0;
    gui::Context ctx{[this] { return seconds; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();

    // The shell's wake-ups of the history-maintenance thread (`construct` hands them here).
    Receiver<bool> maintenance_rx;

    void SetUp() override { workers::LIVE_JOBS = 0; }
    void TearDown() override { workers::LIVE_JOBS = 0; }

    // A shell over `handlers` and stand-ins for the rest. The threads it starts for itself
    // (history maintenance, update clean-up) are dropped unrun, and its maintenance wake-ups
    // come to `maintenance_rx`.
    std::unique_ptr<Shell> construct(StartupState st, ShellHandlers handlers) {
        ctx.begin_frame();
        auto s = std::make_unique<Shell>(ctx, std::move(st), platform, with_stand_ins(std::move(handlers)));
        platform->thread_names.clear();
        platform->threads.clear();
        auto [tx, rx] = channel<bool>();
        s->maintenance_tx = std::move(tx);
        maintenance_rx = std::move(rx);
        return s;
    }

    // The titles of the queued notices.
    static std::vector<std::string> notices(const Shell& s) {
        std::vector<std::string> out;
        for (const auto& c : s.command_queue)
            if (const auto* n = std::get_if<cmd::Notify>(&c)) out.push_back(n->title);
        return out;
    }
};

}  // namespace qm::shell::test
