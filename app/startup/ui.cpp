// The user interface start of the first instance: settings, tray, hotkeys, fonts, history, the
// GPU device, the OCR engine, then the window loop with the shell, and what follows its end.
#include <fmt/format.h>

#include <future>
#include <thread>

#include "app/errors/errors.hpp"
#include "app/gpu/gpu.hpp"
#include "app/gui/loop.hpp"
#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/shown.hpp"
#include "app/hotkeys/state.hpp"
#include "app/icon_gen/icon_gen.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logger/logger.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/recompress/recompress.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/captures/captures.hpp"
#include "app/shell/wiring/wiring.hpp"
#include "app/startup/startup.hpp"
#include "app/tray/tray.hpp"
#include "app/workers/recording.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/config/folders.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/autostart/autostart.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/instance/instance.hpp"
#include "platform/keys/hotkeys.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/process/process.hpp"
#include "platform/session/session.hpp"
#include "platform/system/sysinfo.hpp"
#include "platform/system/system.hpp"
#include "platform/tray/tray.hpp"

namespace qm::startup {
namespace {

constexpr std::string_view kShell = "quillmark::shell";
using namespace std::chrono_literals;

bool is_capture_request(const ShellCommand& c) {
    return std::holds_alternative<cmd::CaptureRegion>(c) || std::holds_alternative<cmd::CaptureWindow>(c) ||
           std::holds_alternative<cmd::CaptureScrolling>(c) || std::holds_alternative<cmd::OcrRegion>(c) ||
           std::holds_alternative<cmd::PickColor>(c);
}

using OcrResult = Result<std::shared_ptr<ocr::OcrBackend>>;

Error with_context(Error e, std::string text) {
    e.context(std::move(text));
    return e;
}

// The window icon of the desktop's dialogs: the installed theme icon, else the program's own
// icon written into the runtime folder.
std::filesystem::path dialog_icon() {
    if (auto installed = tray_icon::installed_icon_file(); !installed.empty()) return installed;
    auto dir = system::runtime_dir();
    if (!dir) {
        log::warn("quillmark::shell", "dialog icon: {}", dir.error().to_string());
        return {};
    }
    const auto icon = icon_gen::app_icon();
    const auto path = *dir / "QuillMark.icon.png";
    if (auto st = image::save_file(Rgba::from_raw(icon->width, icon->height, icon->rgba), path, ImageFormat::Png, 0); !st) {
        log::warn("quillmark::shell", "dialog icon: {}", st.error().to_string());
        return {};
    }
    return path;
}

// QUILLMARK_TEST_RECOVERY_STALL=<ms>: each read of a leftover recording waits that long first,
// so that the tests can end the instance while its recovery reads (as a log-out in the first
// seconds after sign-in does).
// QUILLMARK_TEST_EXPORT_STALL=<ms> does the same for each export of a recording, so that the
// session can end while an export runs.
void install_test_stalls() {
    if (const auto ms = parse_u32_env(process::env("QUILLMARK_TEST_RECOVERY_STALL")))
        workers::set_recovery_read_hook([ms = *ms](const std::filesystem::path& file) {
            log::info(kShell, "recovery reading {}", utf8::display(file));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    if (const auto ms = parse_u32_env(process::env("QUILLMARK_TEST_EXPORT_STALL")))
        workers::set_export_start_hook([ms = *ms](const std::filesystem::path& file) {
            log::info(kShell, "export reading {}", utf8::display(file));
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
}

}  // namespace

Result<std::shared_ptr<history::HistoryStore>> open_history(const config::Config& settings,
                                                            std::optional<std::string>& failed_folder) {
    const auto root = config::save_root(settings);
    auto store = history::HistoryStore::open(root);
    if (store) return store;
    const std::string_view folder = utf8::trim(settings.history.folder);
    if (folder.empty()) return with_context(store.error(), fmt::format("open history folder {}", root.string()));
    log::error(kShell, "history folder {} could not be opened, using the default: {}", root.string(),
               store.error().to_string());
    const auto fallback = config::save_root(config::Config{});
    auto second = history::HistoryStore::open(fallback);
    if (!second) return with_context(second.error(), fmt::format("open history folder {}", fallback.string()));
    failed_folder = settings.history.folder;
    return second;
}

Status run_ui(std::optional<ShellCommand> initial_command, bool plain_launch, system::InstanceLock lock,
              Receiver<std::vector<std::string>> ipc_rx, std::optional<gpu::GpuInit> gpu_init) {
    // 1. Settings.
    std::error_code ec;
    const bool config_existed = std::filesystem::exists(config::config_path(), ec) && !ec;
    config::Config settings = config::Config::load();
    if (!config_existed && !settings.general.start_with_windows && system::autostart_enabled()) {
        settings.general.start_with_windows = true;
        if (auto st = config::Config::save(settings); !st)
            log::warn(kShell, "could not save config: {}", st.error().to_string());
    }
    l10n::set_language(settings.general.language);
    logger::apply_detailed_logging(settings.general.detailed_logging_until, system::system_info_text,
                                   system::package_family().has_value());
    logger::timing_mark("config loaded");

    // 2. The OCR engine, on its own thread.
    std::optional<std::future<OcrResult>> ocr_init;
    try {
        auto task = std::make_shared<std::packaged_task<OcrResult()>>([]() -> OcrResult {
            auto engine = ocr::TesseractOcr::new_();
            if (!engine) return Error(engine.error());
            return std::shared_ptr<ocr::OcrBackend>(std::move(*engine));
        });
        ocr_init = task->get_future();
        spawn_named("ocr-init", [task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        ocr_init.reset();
    }

    // 3. Tray. Its menu offers no hotkey yet: none is registered before step 4.
    config::Config shown = settings;
    shown.hotkeys = hotkeys::shown_hotkeys(settings.hotkeys, nullptr);
    auto tray = tray::build_tray(shown, tray::system_tray_desktop());
    logger::timing_mark("tray created");
    dialogs::set_window_icon(dialog_icon());

    // 4. Hotkeys; the menu offers those that were registered.
    hotkeys::start_hotkey_bridge();
    auto started = hotkeys::start_hotkeys(settings.hotkeys, hotkeys::system_desktop(), keys::create_hotkey_manager(),
                                          hotkeys::take_hotkey_receiver(), hotkeys::Clock::now());
    logger::timing_mark("hotkeys registered");
    if (tray) {
        shown.hotkeys = hotkeys::shown_hotkeys(settings.hotkeys, started.state.get());
        tray::refresh_menu(*tray, shown);
    }

    // 5. Fonts.
    auto fonts = fonts::Fonts::load();
    if (!fonts) return with_context(fonts.error(), "load system fonts");
    auto shared_fonts = std::make_shared<const fonts::Fonts>(std::move(*fonts));
    logger::timing_mark("fonts loaded");

    // 6. History.
    std::optional<std::string> failed_folder;
    auto history = open_history(settings, failed_folder);
    if (!history) return Error(history.error());
    logger::timing_mark("history opened");

    install_test_stalls();

    // 7. Leftovers of interrupted PNG re-compressions, in the history folder and every folder
    // an earlier run re-compressed in.
    recompress::start_cleanup((*history)->root());
    // Edit sidecars whose save a crash or a kill interrupted become whole pairs again.
    try {
        spawn_named("sidecar-repair", [root = (*history)->root()] { (void)annotate::repair_sidecars(root); }).detach();
    } catch (const std::system_error&) {
        // Until a later start settles them, such sidecars are read as the pair they stand for.
    }

    // 8. The GPU device; forwarded command lines wait meanwhile.
    std::vector<std::vector<std::string>> pending;
    std::optional<shell::captures::StartupFreeze> early;
    if (gpu_init) {
        // A capture asked for on this command line, or else the first one forwarded meanwhile,
        // is frozen now, while the GPU still starts.
        bool frozen_once = false;
        auto freeze_early = [&](const ShellCommand& command) {
            if (frozen_once || !is_capture_request(command)) return;
            frozen_once = true;
            const auto theme = shell::effective_theme(settings, *shell::system_platform());
            early = shell::captures::early_freeze(command, settings.capture.include_cursor,
                                                  settings.capture.cursor_object, theme.accent);
        };
        if (initial_command && !gpu_init->finished()) freeze_early(*initial_command);
        bool open = true;
        while (open && !gpu_init->finished()) {
            std::vector<std::string> list;
            switch (ipc_rx.recv_timeout(list, 5ms)) {
                case RecvStatus::Value:
                    if (auto command = cli::parse_forwarded_args(list)) freeze_early(*command);
                    pending.push_back(std::move(list));
                    break;
                case RecvStatus::Disconnected: open = false; break;
                default: break;
            }
        }
    }
    const gpu::GpuSetup gpu_setup = gpu::join_gpu_device(std::move(gpu_init));
    logger::timing_mark("gpu device joined");

    // 9. The OCR engine.
    std::shared_ptr<ocr::OcrBackend> engine;
    if (ocr_init) {
        try {
            auto result = ocr_init->get();
            if (result) {
                engine = std::move(*result);
            } else {
                const auto level = errors::is_unsupported(result.error()) ? log::Level::Info : log::Level::Warn;
                log::log(level, kShell, "OCR unavailable: {}", result.error().to_string());
            }
        } catch (...) {
        }
    }
    logger::timing_mark("OCR engine ready");

    // 10. The window loop.
    auto startup = std::make_shared<shell::StartupState>();
    startup->config = std::move(settings);
    startup->hotkeys = std::move(started.state);
    startup->ipc_rx = std::move(ipc_rx);
    startup->tray = std::move(tray);
    startup->pending_forwards = std::move(pending);
    startup->hotkey_problems = std::move(started.problems);
    startup->failed_history_folder = std::move(failed_folder);
    startup->initial_command = std::move(initial_command);
    startup->fonts = shared_fonts;
    startup->history = std::move(*history);
    startup->ocr = std::move(engine);
    startup->instance_mutex = std::move(lock);
    startup->plain_launch = plain_launch;

    // The orb player reads the desktop's animation setting through its hooks, so they are in
    // place before any window can make its state.
    logo_anim::install_desktop_hooks();
    gui::NativeOptions options;
    options.root = shell::root_viewport();
    options.fonts = shared_fonts;
    if (gpu_setup.adapter) log::debug("quillmark::gpu", "window loop on {}", gpu_setup.adapter->name);
    std::exception_ptr failure;
    Status loop = ok();
    try {
        loop = gui::run_native(
            [startup, &early](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
                auto app = std::unique_ptr<gui::App>(shell::make_shell(ctx, std::move(*startup), std::move(early)));
                // The window loop and the shell have set up their X connection: the warm-ups may
                // set up theirs.
                window_loop_started();
                return app;
            },
            std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) failure = shell::take_ui_failure();

    // 11. What the end of the loop means. The session watcher stops first: the process must not
    // end with its thread still running.
    if (!failure) {
        system::stop_session_watcher();
        return loop;
    }
    auto platform = shell::system_platform();
    if (gpu::GPU_DEVICE_LOST.load() || gpu::is_device_lost(failure)) {
        shell::wait_for_jobs();
        shell::exit_after_failure(*platform, gpu::restart_after_gpu_loss("GPU device loss"));
    }
    log::error(kShell, "the UI thread panicked; restarting");
    if (auto st = system::set_printscreen_takeover(false); !st)
        log::warn(kShell, "could not restore PrintScreen setting: {}", st.error().to_string());
    shell::wait_for_jobs();
    shell::exit_after_failure(*platform, gpu::restart_after_gpu_loss("an internal error"));
}

}  // namespace qm::startup
