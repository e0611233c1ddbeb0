// The warm-up threads: the capture session built once at start and again after an unlock, a
// resume or a screen change, and the end-session hook.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/errors/errors.hpp"
#include "app/hotkeys/state.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/shell/shell.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/warmup.hpp"
#include "app/wake/wake.hpp"
#include "core/base/log.hpp"
#include "platform/capture/session.hpp"
#include "platform/session/session.hpp"

namespace qm::startup {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
constexpr std::uint32_t kFrameTimeout = 300;

// A one-way flag that threads can wait for.
class Latch {
public:
    void set() {
        std::lock_guard lock(mu_);
        done_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

Latch g_window_loop;  // the window loop's connection has set up its X extensions
Latch g_warmed_up;    // capture-warmup is through its first X work

}  // namespace

void capture_warmup_thread(std::optional<gpu::GpuInit> gpu_init) {
    if (gpu_init) gpu_init->wait();
    g_window_loop.wait();
    capture::service().warm_up(kFrameTimeout);
    logger::timing_mark("capture session warmed up");
    g_warmed_up.set();
}

void window_loop_started() { g_window_loop.set(); }

void capture_rewarm_thread() {
    g_warmed_up.wait();
    auto [tx, rx] = channel<system::SessionEvent>();
    system::set_end_session_hook(std::string(l10n::tr("shell.end_session.reason")),
                                 [](system::EndSessionPhase phase) {
                                     return shell::spawn_end_session_wait(static_cast<std::uint8_t>(phase));
                                 });
    auto st = system::spawn_session_watcher(std::move(tx));
    if (!st) {
        const auto level = errors::is_unsupported(st.error()) ? log::Level::Info : log::Level::Warn;
        log::log(level, kShell, "capture re-warm-up unavailable: {}", st.error().to_string());
        return;
    }
    rewarm_loop(rx, RewarmPorts{[] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); },
                                [] { capture::service().warm_up(kFrameTimeout); }, [] { wake(); }});
}

void rewarm_loop(Receiver<system::SessionEvent>& rx, const RewarmPorts& ports) {
    system::SessionEvent event{};
    for (;;) {
        if (rx.recv(event) != RecvStatus::Value) return;
        if (event == system::SessionEvent::EndSession) continue;
        if (event == system::SessionEvent::Unlock || event == system::SessionEvent::Resume) {
            hotkeys::hotkeys_retry_now.store(true);
            ports.wake();
        }
        ports.pause();
        // A burst of events leads to one warm-up; an unlock or resume among them sets nothing.
        system::SessionEvent dropped{};
        while (rx.try_recv(dropped) == RecvStatus::Value) {
        }
        log::debug(kShell, "capture re-warm-up after {}", system::session_event_name(event));
        try {
            ports.warm_up();
        } catch (...) {
            log::error(kShell, "capture re-warm-up panicked");
        }
    }
}

}  // namespace qm::startup
