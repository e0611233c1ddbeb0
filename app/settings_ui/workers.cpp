// The Settings window's short threads.
#include "app/settings_ui/workers.hpp"

#include <mutex>
#include <utility>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "record/audio.hpp"
#include "record/webcam.hpp"

namespace qm::settings_ui {

namespace {

// One lock covers both replaceable hooks below. An empty function in either means the built-in
// behaviour: a real thread, or the real microphone and webcam listing.
std::mutex g_mu;
WorkerStarter g_starter;
DeviceLister g_lister;

// Without a scheduler nothing is woken; the message then stays in its channel until some other
// frame polls it.
void repaint_now(const std::shared_ptr<gui::RepaintScheduler>& repaint) {
    if (repaint) repaint->request_now(gui::RepaintCause::here("settings worker"));
}

}  // namespace

void set_worker_starter(WorkerStarter starter) {
    std::lock_guard lock(g_mu);
    g_starter = std::move(starter);
}

void set_device_lister(DeviceLister lister) {
    std::lock_guard lock(g_mu);
    g_lister = std::move(lister);
}

bool start_worker(const std::string& name, std::function<void()> body) {
    WorkerStarter starter;
    {
        // The hook is copied under the lock and called after it is released. A starter that runs
        // `body` at once on this thread may therefore reach code that takes `g_mu` again, which
        // would deadlock if the lock were still held.
        std::lock_guard lock(g_mu);
        starter = g_starter;
    }
    if (starter) return starter(name, std::move(body));
    return spawn_worker(name, std::move(body));
}

void spawn_device_scan(PageState& state, std::shared_ptr<gui::RepaintScheduler> repaint) {
    // A receiver still in the state means a scan is running or its answer has not been taken yet,
    // so repeated calls start nothing.
    if (state.device_rx) return;
    auto [tx, rx] = channel<DeviceLists>();
    DeviceLister lister;
    {
        std::lock_guard lock(g_mu);
        lister = g_lister;
    }
    const bool started = start_worker("device-scan", [tx = std::move(tx), repaint, lister]() mutable {
        DeviceLists lists = lister ? lister() : DeviceLists{audio::list_microphones(), webcam::list_webcams()};
        // The message goes first and the wake-up second. The other way round, the requested frame
        // could poll an empty channel, and nothing would ask for another one.
        tx.send(std::move(lists));
        repaint_now(repaint);
    });
    // The receiver is stored only for a thread that exists. After a refusal no message will ever
    // come, so the scan counts as done.
    if (started)
        state.device_rx = std::move(rx);
    else
        state.devices_scanned = true;
}

std::optional<std::filesystem::path> folder_picker_thread(const std::filesystem::path& start,
                                                          std::optional<unsigned long> owner, std::string_view title) {
    auto chosen = dialogs::pick_folder(start, owner, title);
    // Failure and cancelling look the same to the receiver. Only the failure is logged; a cancel
    // is a successful result that holds no path.
    if (!chosen) {
        log::warn("quillmark::toast::ui_common::sys", "folder picker failed: {}", chosen.error().to_string());
        return std::nullopt;
    }
    return *chosen;
}

bool spawn_folder_picker(PageState& state, const std::filesystem::path& start, std::optional<unsigned long> owner,
                         std::shared_ptr<gui::RepaintScheduler> repaint) {
    // False here means that a picker is already open, not that one failed to start.
    if (state.folder_rx) return false;
    auto [tx, rx] = channel<std::optional<std::filesystem::path>>();
    // The dialog is titled after the setting it chooses.
    std::string title(l10n::tr("settings.history.folder"));
    // Path and title are captured as own copies because the thread outlives this call.
    const bool started = start_worker("folder-picker", [tx = std::move(tx), start, owner, title, repaint]() mutable {
        tx.send(folder_picker_thread(start, owner, title));
        repaint_now(repaint);
    });
    if (started) state.folder_rx = std::move(rx);
    return started;
}

bool spawn_retention_preview(PendingRetention& pending, std::shared_ptr<history::HistoryStore> store,
                             std::uint32_t keep_days, std::uint64_t byte_cap,
                             std::shared_ptr<gui::RepaintScheduler> repaint) {
    auto [tx, rx] = channel<std::optional<history::RetentionPreview>>();
    const bool started =
        start_worker("retention-preview", [tx = std::move(tx), store = std::move(store), keep_days, byte_cap,
                                           repaint]() mutable {
            // Stays empty for a null store and for a failed count, and is sent all the same, so
            // the receiver gets an answer in either case.
            std::optional<history::RetentionPreview> out;
            if (store) {
                auto counted = store->retention_preview(keep_days, byte_cap);
                if (counted)
                    out = *counted;
                else
                    log::warn("quillmark::settings_ui", "retention preview: {}", counted.error().to_string());
            }
            // The thread gives up its share of the store before it answers, so it no longer keeps
            // the store open once the window has the result.
            store.reset();
            tx.send(std::move(out));
            repaint_now(repaint);
        });
    // Replaces the receiver of an earlier preview, so only the answer to the newest request can
    // still arrive.
    if (started) pending.rx = std::move(rx);
    return started;
}

void spawn_open(PageState& state, std::function<Status()> open, OpenFailure failure,
                std::shared_ptr<gui::RepaintScheduler> repaint) {
    // `failure` is kept until the open has ended, and it holds string views: the text behind them
    // has to outlive this call, as literals do.
    state.opens.start(
        std::move(open),
        [failure = std::move(failure)](const Error& error, const std::function<void(ShellCommand)>& push) {
            log::warn(failure.log_target, "{}: {}", failure.log_label, error.to_string());
            push(cmd::Notify{std::string(l10n::tr(failure.title_key)), failure.body(error), true});
        },
        [repaint = std::move(repaint)] { repaint_now(repaint); });
}

// Only a view of the key is captured, and it is translated when an error arrives, not when the
// function is made.
std::function<std::string(const Error&)> classified_body(std::string_view fallback_key) {
    return [fallback_key](const Error& error) {
        return errors::describe(errors::classify(error), l10n::tr(fallback_key), "");
    };
}

std::function<std::string(const Error&)> unless_unsupported(std::string_view body_key) {
    return [body_key](const Error& error) {
        return std::string(l10n::tr(errors::is_unsupported(error) ? "shell.error.unsupported" : body_key));
    };
}

void spawn_stats_read(PageState& state, std::shared_ptr<history::HistoryStore> store,
                      std::shared_ptr<gui::RepaintScheduler> repaint) {
    if (state.stats_rx || !store) return;
    auto [tx, rx] = channel<std::optional<history::HistoryStats>>();
    const bool started = start_worker("settings-stats", [tx = std::move(tx), store = std::move(store), repaint]() mutable {
        auto stats = store->stats();
        store.reset();
        // A failed read travels as an empty optional, so the receiver still learns that the thread
        // has finished.
        tx.send(stats ? std::optional(*stats) : std::nullopt);
        repaint_now(repaint);
    });
    // After a refused start `stats_rx` stays empty, and a later call tries again.
    if (started) state.stats_rx = std::move(rx);
}

}  // namespace qm::settings_ui
