// For tests of what is built over the shell: a shell on the headless GUI backend with a fake
// clock, a platform that keeps the threads it is asked to start, and the log lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/gui/headless_backend.hpp"
#include "app/shell/shell.hpp"
#include "app/toast/toast.hpp"
#include "core/base/log.hpp"

namespace qm::shell::test {

using namespace std::chrono_literals;

// The log lines as "LEVEL target message".
struct LogLines {
    std::mutex mu;
    std::vector<std::string> lines;
    log::Sink old;
    LogLines() {
        log::set_max_level(log::Level::Debug);
        old = log::set_sink([this](log::Level level, std::string_view target, std::string_view m) {
            std::lock_guard lock(mu);
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(m));
        });
    }
    ~LogLines() { log::set_sink(old); }
    int count(std::string_view part) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

class FakePlatform : public ShellPlatform {
public:
    Clock::time_point t = Clock::time_point(1000s);
    bool is_packaged = false;
    bool threads_fail = false;
    std::vector<std::string> thread_names;
    std::vector<std::function<void()>> threads;  // run by the test when it wants
    std::vector<std::string> urls;

    Clock::time_point now() override { return t; }
    bool packaged() override { return is_packaged; }
    std::optional<std::uint64_t> color_scheme() override { return scheme; }
    std::optional<std::array<std::uint8_t, 4>> system_accent() override { return std::nullopt; }
    void open_url(const workers::WorkerContext&, std::string url) override { urls.push_back(std::move(url)); }
    bool restart(std::string_view) override { return true; }
    void error_box(std::string) override {}
    void flush_log() override {}
    [[noreturn]] void exit_process(int code) override { throw code; }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        if (threads_fail) return Error("Resource temporarily unavailable");
        thread_names.push_back(std::move(name));
        threads.push_back(std::move(body));
        return ok();
    }
    std::optional<std::uint64_t> scheme;
};

// A shell over the given slots; every result toast, notice and pin is recorded.
class ShellFixture : public ::testing::Test {
protected:
    double seconds = 0;
    gui::Context ctx{[this] { return seconds; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::vector<ToastContent> toasts;
    std::vector<PinRequest> pins;
    std::vector<std::string> calls;
    Sender<std::vector<std::string>> ipc_tx;  // forwarded command lines

    void SetUp() override { workers::LIVE_JOBS = 0; }
    void TearDown() override { workers::LIVE_JOBS = 0; }

    // The slots every test records; `install` adds the ones under test.
    ShellHandlers recording_handlers() {
        ShellHandlers h;
        h.show_result_toast = [this](Shell&, const ToastContent& t) { toasts.push_back(t); };
        h.open_pin = [this](Shell&, PinRequest p) { pins.push_back(std::move(p)); };
        h.begin_region_capture = [this](Shell&, CaptureStart start) {
            calls.push_back(start.purpose ? "region " + std::string(region_purpose_name(*start.purpose)) : "region");
        };
        h.open_editor_window = [this](Shell&, EditorRequest r) { calls.push_back("editor " + std::string(r.mode)); };
        h.start_capture_save = [this](Shell&, CaptureOutput o) { calls.push_back("save " + std::string(o.mode)); };
        h.open_edit_start = [this](Shell&, EditorRequest r, std::shared_ptr<workers::FrozenScreens> s) {
            calls.push_back("edit " + std::string(r.mode) + (s ? " over frozen screens" : ""));
        };
        h.reload_history = [this](Shell&) { calls.push_back("reload history"); };
        h.unlink_history_windows = [this](Shell&) { calls.push_back("unlink history"); };
        h.start_update_check = [this](Shell&, bool manual) { calls.push_back(manual ? "check manual" : "check"); };
        return h;
    }

    std::unique_ptr<Shell> make(ShellHandlers h, config::Config config = config::Config::default_()) {
        StartupState st;
        config.general.last_version = QM_TEST_VERSION;
        config.general.tour_seen = true;
        st.config = std::move(config);
        st.tray.reset();
        auto [itx, irx] = channel<std::vector<std::string>>();
        ipc_tx = std::move(itx);
        st.ipc_rx = std::move(irx);
        ctx.begin_frame();
        auto s = std::make_unique<Shell>(ctx, std::move(st), platform, std::move(h));
        s->command_queue.clear();  // the start-up notices
        calls.clear();
        return s;
    }

    void advance(Clock::duration d) { platform->t += d; }

    // The titles of the queued notices.
    static std::vector<std::string> notices(const Shell& s) {
        std::vector<std::string> out;
        for (const auto& c : s.command_queue)
            if (const auto* n = std::get_if<cmd::Notify>(&c)) out.push_back(n->title);
        return out;
    }
};

}  // namespace qm::shell::test
