// What the GUI layer's display tests share: waits, a driven application loop on a test's own X
// server, and reads of the windows on the server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/gui/loop.hpp"
#include "core/base/thread.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::gui::display_testing {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string xprop(uint64_t window) {
    std::string out;
    testing::run_command({"xprop", "-id", std::to_string(window), "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_ICON",
                          "WM_NAME", "WM_CLASS"},
                         &out);
    return out;
}

// An application that counts its frames and ends the loop once asked to (from a driver thread).
struct CountingApp : App {
    std::atomic<bool> quit{false};
    std::atomic<int> frames{0};
    void frame_logic(Context& ctx) override {
        ++frames;
        if (quit) ctx.request_exit();
    }
};

// Runs the loop over a new `A` while `drive` runs on a thread of its own with the app and a call
// that wakes the loop into a frame; once `drive` returns, the app's `quit` is set (its
// frame_logic ends the loop on it). Then lets go of the connections to this test's X server.
// The loop's status.
template <class A>
Status run_driven(const std::function<void(A&, const std::function<void()>&)>& drive) {
    A* app = nullptr;
    std::thread driver;
    auto st = run_native([&](Context& ctx) -> Result<std::unique_ptr<App>> {
        auto a = std::make_unique<A>();
        app = a.get();
        auto scheduler = ctx.repaint_handle();
        driver = spawn_named("gui-test-driver", [&, scheduler] {
            const std::function<void()> wake = [scheduler] { scheduler->wake(); };
            drive(*app, wake);
            app->quit = true;
            wake();
        });
        return std::unique_ptr<App>(std::move(a));
    });
    if (driver.joinable()) driver.join();
    capture::release_connections();
    x11::close_shared_display();
    return st;
}

// Wakes a driven loop whose drive ends. A GUI thread that makes no frame within 20 s of being
// woken waits for an input method that never answers and would never end its loop: the test
// fails and the process ends (after `stop`, which ends what the test started) instead of
// waiting for ctest's limit.
inline void wake_or_end(const std::atomic<int>& frames, const std::function<void()>& wake, const std::function<void()>& stop) {
    const int before = frames;
    const auto end = Clock::now() + 20s;
    while (frames == before) {
        if (Clock::now() > end) {
            ADD_FAILURE() << "the GUI thread no longer runs its loop";
            stop();
            std::fflush(nullptr);
            std::_Exit(1);
        }
        wake();
        std::this_thread::sleep_for(5ms);
    }
    wake();
}

// A 200 x 120 point window at (20, 20) points titled `title`.
inline ViewportDesc small_window(const char* title) {
    ViewportDesc d;
    d.title = title;
    d.position = PtF{20, 20};
    d.inner_size = PtF{200, 120};
    return d;
}

inline void click(PtF at) {
    testing::run_command({"xdotool", "mousemove", std::to_string(int(at.x)), std::to_string(int(at.y))});
    std::this_thread::sleep_for(30ms);
    testing::run_command({"xdotool", "click", "1"});
}

// The window's size on the server, in pixels, from xwininfo; none when it cannot be read.
inline std::optional<std::pair<int, int>> window_size(uint64_t window) {
    std::string out;
    testing::run_command({"xwininfo", "-id", std::to_string(window)}, &out);
    const auto w = out.find("Width: "), h = out.find("Height: ");
    if (w == std::string::npos || h == std::string::npos) return std::nullopt;
    return std::pair{std::atoi(out.c_str() + w + 7), std::atoi(out.c_str() + h + 8)};
}

inline void set_desktop_dpi(int dpi) {
    testing::run_command({"sh", "-c", "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge"});
}

}  // namespace qm::gui::display_testing
