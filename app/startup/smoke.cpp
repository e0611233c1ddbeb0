// --smoke-test: the start-up pieces, the GPU device, the theme and the Settings window in a
// throw-away profile, five counted frames, one line of outcome and the exit code.
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/gpu/gpu.hpp"
#include "app/gui/glfw_backend.hpp"
#include "app/gui/loop.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/settings_ui/window.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell/shell.hpp"
#include "app/startup/startup.hpp"
#include "app/theme/theme.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/fonts/fonts.hpp"
#include "history/store.hpp"
#include "platform/files/files.hpp"
#include "platform/process/process.hpp"
#include "platform/sysutil/sysutil.hpp"
#include "platform/x11/x11.hpp"

namespace qm::startup {
namespace {

// smoke_test() points the process at a fresh folder, starts a watchdog thread and calls
// run_frames(), which loads settings, fonts and history, joins the GPU device and runs the window
// loop around a SmokeApp. The app counts frames in an atomic that it shares with run_frames(), so
// the count can still be checked after the loop has returned. Failures reach fail(), directly or
// as an error that run_frames() returns, and end the process with 1; success ends it with 0.
constexpr std::string_view kSmoke = "quillmark::shell::smoke";
constexpr int kWatchdogSeconds = 20;
constexpr std::uint32_t kFrames = 5;

// Ends the process from whichever thread calls it, the watchdog included. _Exit runs no
// destructors or exit handlers and need not flush streams, so the log and stderr are flushed by
// hand first. The profile folder stays behind with its log.
[[noreturn]] void fail(std::string_view text) {
    log::error(kSmoke, "smoke test failed: {}", text);
    logger::flush_log();
    fmt::print(stderr, "quillmark: smoke test failed: {}\n", text);
    std::fflush(stderr);
    std::_Exit(1);
}

// The Settings window over the settings of the throw-away profile; what it pushes is not run.
class SmokeHost final : public settings_ui::SettingsHost {
public:
    explicit SmokeHost(config::Config settings) : settings_(std::move(settings)) {}
    config::Config& config() override { return settings_; }
    void push_command(ShellCommand) override {}
    void settings_changed() override {}
    // The self-test looks at the window's frames, not at the decorations around it.
    void apply_dark_frame(shell::NativeHandle) override {}

private:
    config::Config settings_;
};

class SmokeApp : public gui::App {
public:
    SmokeApp(std::shared_ptr<std::atomic<std::uint32_t>> frames, config::Config settings)
        : frames_(std::move(frames)), host_(std::move(settings)) {}

    // A frame counts only once the Settings window has a native handle and a non-empty inner size,
    // so frames drawn before it exists do not add up to a pass.
    void frame_ui(gui::Context& ctx) override {
        if (gpu::GPU_DEVICE_LOST.load()) fail("the GPU device was lost");
        const bool closed = shell::show_hosted_window<settings_ui::SettingsHost>(ctx, host_, window_, native_, false);
        if (closed) fail("the Settings window closed itself");
        bool counted = false;
        const gui::Id id = gui::make_id(window_.window_class());
        if (auto* native = ctx.viewports() ? ctx.viewports()->native(id) : nullptr) {
            const auto m = native->metrics();
            counted = native->native_handle() != 0 && m.inner_size.x > 0 && m.inner_size.y > 0;
        }
        // fetch_add returns the old value: on the fifth counted frame it gives 4, and 4 + 1
        // reaches kFrames.
        if (counted && frames_->fetch_add(1) + 1 >= kFrames) {
            ctx.request_exit();
            return;
        }
        // Asks for the next frame itself, as no user input arrives to cause one. If no frame ever
        // counts, this goes on until the watchdog ends the process.
        ctx.request_repaint(gui::RepaintCause::here("smoke"));
    }

private:
    std::shared_ptr<std::atomic<std::uint32_t>> frames_;
    SmokeHost host_;
    settings_ui::SettingsWindow window_;
    shell::NativeWindowState native_;
};

Result<std::uint32_t> run_frames() {
    // Started first so that the GPU set-up can overlap with loading settings, fonts and history;
    // it is joined before the window loop needs the device.
    auto gpu_init = gpu::spawn_gpu_init();
    config::Config settings = config::Config::load();
    l10n::set_language(settings.general.language);
    auto fonts = fonts::Fonts::load();
    if (!fonts) {
        Error e = fonts.error();
        e.context("load system fonts");
        return e;
    }
    auto shared_fonts = std::make_shared<const fonts::Fonts>(std::move(*fonts));
    std::optional<std::string> failed;
    // Falling back to the default folder is not a failure here: `failed` is filled in but not
    // looked at.
    auto history = open_history(settings, failed);
    if (!history) return Error(history.error());
    gpu::join_gpu_device(std::move(gpu_init));
    auto theme = shell::effective_theme(settings, *shell::system_platform());

    auto frames = std::make_shared<std::atomic<std::uint32_t>>(0);
    gui::NativeOptions options;
    options.root = shell::root_viewport();
    options.fonts = shared_fonts;
    auto loop = gui::run_native(
        [&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
            const std::string renderer = gui::renderer_name();
            if (renderer.empty()) return Error("the window loop started without the GPU renderer");
            gpu::install_device_callbacks();
            fmt::print(stderr, "smoke: adapter {} (OpenGL)\n", renderer);
            std::fflush(stderr);
            theme::install(ctx, shared_fonts, theme.dark,
                           theme::Color::opaque(theme.accent[0], theme.accent[1], theme.accent[2]));
            return std::unique_ptr<gui::App>(std::make_unique<SmokeApp>(frames, settings));
        },
        std::move(options));
    if (!loop) {
        Error e = loop.error();
        e.context("the window loop failed");
        return e;
    }
    const auto n = frames->load();
    // The loop can also end without an error too early: 3 counted frames, for example, are
    // reported as a failure.
    if (n < kFrames) return Error(fmt::format("the window loop ended after {} Settings frames; {} expected", n, kFrames));
    return n;
}

}  // namespace

void smoke_test() {
    const auto start = std::chrono::steady_clock::now();
    sysutil::attach_parent_console();
    // A fresh private folder every run: never a predictable path that another user could have
    // made first.
    const auto prefix = fmt::format("quillmark-smoke-{}-", process::current_pid());
    auto dir = files::make_private_dir(std::filesystem::temp_directory_path(), prefix);
    if (!dir) fail(dir.error().to_string());
    // Set before the watchdog thread exists, since changing the environment while another thread
    // reads it is a data race, and before the logger and the settings are loaded.
    process::set_env("APPDATA", dir->string());
    process::set_env("USERPROFILE", dir->string());
    process::set_env("QUILLMARK_PROFILE", "smoke");
    try {
        // Detached because it is never joined: on success _Exit ends the process while this thread
        // still sleeps.
        spawn_named("smoke-watchdog", [] {
            std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
            fail(fmt::format("timed out after {} s", kWatchdogSeconds));
        }).detach();
    } catch (const std::system_error&) {
        // no time limit then
    }
    logger::init_logger();
    fmt::print(stderr, "smoke: profile in {}\n", dir->string());
    std::fflush(stderr);

    x11::init_threads();  // before the GPU probe's and the window loop's connections
    Result<std::uint32_t> frames = Error("not run");
    try {
        frames = run_frames();
    } catch (...) {
        fail(fmt::format("panicked (log: {})", logger::log_path().string()));
    }
    if (!frames) fail(fmt::format("{} (log: {})", frames.error().to_string(), logger::log_path().string()));
    const float secs = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    fmt::print(stderr, "smoke: ok, {} Settings frames in {:.1f} s\n", *frames, secs);
    std::fflush(stderr);
    // The log is written out before its folder is removed. With `ec`, a failed removal throws
    // nothing and leaves the exit code at 0.
    logger::flush_log();
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace qm::startup
