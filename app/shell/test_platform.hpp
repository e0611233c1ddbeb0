// For tests of the shell and of what is built over it: a platform with a fake clock that records
// what the shell asks of the desktop (URLs, message boxes, the threads it starts, kept for the
// test to run), the log lines, and the parts every shell fixture shares (the headless GUI
// backend and the job count reset around each test).
#pragma once

#include <gtest/gtest.h>

#include <string>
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

// A GUI context on the headless backend with a hand-driven clock, and the fake platform; no job
// counts over from one test to the next.
class ShellFixtureBase : public ::testing::Test {
protected:
    double seconds = 0;
    gui::Context ctx{[this] { return seconds; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();

    void SetUp() override { workers::LIVE_JOBS = 0; }
    void TearDown() override { workers::LIVE_JOBS = 0; }

    // The titles of the queued notices.
    static std::vector<std::string> notices(const Shell& s) {
        std::vector<std::string> out;
        for (const auto& c : s.command_queue)
            if (const auto* n = std::get_if<cmd::Notify>(&c)) out.push_back(n->title);
        return out;
    }
};

}  // namespace qm::shell::test
