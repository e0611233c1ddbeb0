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
    // Answers of window_cleared, one per call; Cleared once they run out.
    std::vector<Clearing> cleared;
    std::vector<uint64_t> cleared_asked;  // the windows asked about

    Clock::time_point now() override;
    bool packaged() override;
    std::optional<std::uint64_t> color_scheme() override;
    std::optional<std::array<std::uint8_t, 4>> system_accent() override;
    void open_url(const workers::WorkerContext&, std::string url) override;
    bool restart(std::string_view) override;
    void error_box(std::string text) override;
    void flush_log() override;
    [[noreturn]] void exit_process(int code) override;
    Status spawn_thread(std::string name, std::function<void()> body) override;
    Clearing window_cleared(uint64_t window, const PxRect& area) override;
};

// The slots a test left empty, filled with stand-ins that do nothing and answer with an empty
// value (no window open, no canvas, no recording host).
ShellHandlers with_stand_ins(ShellHandlers h);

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

    ShellFixtureBase();
    ~ShellFixtureBase() override;
    void SetUp() override;
    void TearDown() override;

    // A shell over `handlers` and stand-ins for the rest. The threads it starts for itself
    // (history maintenance, update clean-up) are dropped unrun, and its maintenance wake-ups
    // come to `maintenance_rx`.
    std::unique_ptr<Shell> construct(StartupState st, ShellHandlers handlers);

    // The titles of the queued notices.
    static std::vector<std::string> notices(const Shell& s);
};

}  // namespace qm::shell::test
