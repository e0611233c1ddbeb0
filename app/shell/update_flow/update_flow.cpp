// The update flow's gates, its results and the installer start.
#include "app/shell/update_flow/update_flow.hpp"

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/toast/toast.hpp"
#include "app/tray/tray.hpp"
#include "app/update/jobs.hpp"
#include "app/wake/wake.hpp"
#include "core/base/log.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using Status_ = UpdateStatus::Kind;
constexpr std::string_view kShell = "quillmark::shell";
constexpr std::string_view kNotStarted = "the task could not be started";

// Both halves are needed: the release must list an installer and this copy must be an installed
// one. When either is missing, the flow sends the user to the release page instead.
bool installable(const update::UpdateOffer& offer, UpdateEnv& env) { return offer.installer && env.is_installed(); }

// Starts a flow thread; when none can be created the failure is logged and `fallback` goes on
// the worker channel, so it is handled as the job's own failure.
void spawn(Shell& shell, const char* name, std::function<void()> body, workers::WorkerMsg fallback) {
    // The fallback has to be of the type the job would have sent, because that message's handler
    // is what clears update_check_running or update_busy. Without it, a thread that never started
    // would block every later attempt.
    auto started = shell.platform->spawn_thread(name, std::move(body));
    if (started) return;
    log::error("quillmark::workers", "cannot spawn worker {}: {}", name, started.error().to_string());
    workers::send(shell.worker_tx, std::move(fallback));
}

}  // namespace

UpdateEnv UpdateEnv::system() {
    UpdateEnv env;
    env.check = [](workers::WorkerTx tx) { update::check(tx); };
    env.download = [](workers::WorkerTx tx, update::ManifestFile file) { update::download(tx, file); };
    env.wait_installer = [](int pid, workers::WorkerTx tx) { update::wait_installer(pid, tx); };
    env.is_installed = [] { return update::is_installed(); };
    env.start_installer = [](const std::filesystem::path& p, const update::ManifestFile& f) {
        return update::start_verified_installer(p, f);
    };
    env.utc_now = [] { return std::chrono::system_clock::now(); };
    return env;
}

const update::UpdateOffer* pending_offer(const Shell& shell) {
    // The cast holds because on_update_checked stores an UpdateOffer here. The pointer is borrowed
    // from pending_update and is null until a check has found a release; callers that go on to
    // change the shell copy the offer first.
    return static_cast<const update::UpdateOffer*>(shell.pending_update.get());
}

// A check by hand skips only the two timing gates. It still stops for a packaged copy, for checks
// turned off (with a notice) and for a check that is already running.
void start_update_check(Shell& shell, UpdateEnv& env, bool manual) {
    if (shell.platform->packaged()) return;
    if (!shell.state.config.privacy.check_for_updates) {
        if (manual) shell.notify("shell.update.off", "shell.update.off.body", false);
        return;
    }
    if (shell.update_check_running) return;
    if (!manual) {
        // The pause after a failure is measured on the platform clock, while the daily limit below
        // compares calendar time, since it has to hold across restarts.
        if (shell.update_check_not_before && shell.platform->now() < *shell.update_check_not_before) return;
        if (const auto& last = shell.state.config.privacy.last_update_check) {
            const auto at = std::chrono::sys_days(last->date) + std::chrono::seconds(last->second_of_day) +
                            std::chrono::nanoseconds(last->nanosecond);
            // The cast drops fractions, so 86399.9 s counts as 86399 and is refused, while 86400
            // passes. A time one hour ahead gives -3600, which is also below the limit.
            const auto since = std::chrono::duration_cast<std::chrono::seconds>(env.utc_now() - at);
            // A stored time in the future refuses the check too.
            if (since < 86400s) return;
        }
    }
    // Set before the spawn, so a second call is refused from here until on_update_checked has
    // handled a result, be it the job's or the fallback.
    shell.update_check_running = true;
    shell.announce_update_check = manual;
    // The thread gets its own copies of the sender and the job, so it touches neither the shell
    // nor env.
    auto tx = shell.worker_tx;
    auto check = env.check;
    spawn(shell, "update-check", [tx, check] { check(tx); },
          workers::WorkerMsg::UpdateChecked{std::string(kNotStarted)});
}

void on_update_checked(Shell& shell, UpdateEnv& env, workers::WorkerMsg::UpdateChecked msg) {
    // Both requests are read and cleared in one step, ahead of every return. A failed check
    // therefore can't leave an install or an announcement waiting for the next automatic one.
    const bool install_after = std::exchange(shell.install_after_check, false);
    const bool announce = std::exchange(shell.announce_update_check, false);
    shell.update_check_running = false;
    shell.dirty = true;

    if (auto* error = std::get_if<std::string>(&msg.result)) {
        std::string body;
        // The job reports errors as text, and the prefix picks the message: failed verification
        // and a missing signed release have their own, and anything else is treated as a network
        // problem.
        if (error->starts_with(update::VERIFY_FAILED)) {
            log::warn(kShell, "update check: {}", *error);
            body = l10n::tr("shell.update.untrusted");
        } else if (error->starts_with(update::NO_SIGNED_RELEASE)) {
            log::info(kShell, "update check: {}", *error);
            body = l10n::tr("shell.update.unsigned");
        } else {
            body = errors::classify_network("update check", *error, l10n::tr("shell.update.no_answer"));
        }
        if (announce) shell.notify_owned("shell.update.failed", std::move(body), true);
        shell.state.update_check_failed = true;
        // last_update_check is left as it was, so an automatic check may run again after an hour
        // instead of a day.
        shell.update_check_not_before = shell.platform->now() + 3600s;
        return;
    }

    shell.state.update_check_failed = false;
    // Stamped for every answer that isn't an error, including one without an offer, so the daily
    // limit counts from here in both cases.
    shell.state.config.privacy.last_update_check = config::UtcDateTime::from_sys_time(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(env.utc_now()));
    shell.state.config_dirty = true;

    auto offer = std::get<std::shared_ptr<update::UpdateOffer>>(std::move(msg.result));
    if (!offer) {
        if (announce)
            shell.notify_owned("shell.update.current",
                               l10n::fill_placeholders(l10n::tr("shell.update.current.body"), {{"v", update::RUNNING_VERSION}}),
                               false);
        return;
    }
    const bool can_install = installable(*offer, env);
    // This points into the old pending_update, so the tags must be compared before that is
    // replaced further down.
    const auto* known = pending_offer(shell);
    const bool is_new = !known || known->tag != offer->tag || announce;
    // No toast for a release that is already known, while a download or install is going on, or
    // when the download follows by itself.
    if (is_new && !shell.update_busy && !install_after) {
        const ToastContent toast{ToastContent::UpdateAvailable{
            l10n::fill_placeholders(l10n::tr("shell.update.available"), {{"tag", offer->tag}}),
            std::string(l10n::tr(can_install ? "shell.update.available.install" : "shell.update.available.body")),
            can_install}};
        shell.handlers.show_result_toast(shell, toast);
    }
    if (shell.tray) tray::set_update_entries(*shell.tray, tray::UpdateEntryOffer{offer->tag, offer->page, can_install});
    // During a download or install the status keeps showing that work, not the offer.
    if (!shell.update_busy) shell.state.update_status = UpdateStatus{Status_::Available, can_install, 0, offer->tag};
    shell.pending_update_page = offer->page;
    // The move empties offer, so it has to come after the last read of its tag and page.
    shell.pending_update = std::move(offer);
    // Must come last: the download reads the offer back through pending_offer. Passing false
    // leaves the question about unsaved work in place.
    if (install_after) shell.handlers.start_update_download(shell, false);
}

void start_update_download(Shell& shell, UpdateEnv& env, bool confirmed) {
    const auto* pending = pending_offer(shell);
    if (shell.platform->packaged() || !pending) return;
    if (shell.update_busy) return;
    // A copy, so the rest of the function does not depend on pending_update staying the same.
    const update::UpdateOffer offer = *pending;
    if (!installable(offer, env)) {
        shell.command_queue.push_back(cmd::OpenUrl{offer.page});
        return;
    }
    // When ask_discard returns true the download stops here, before any state has changed. A call
    // with confirmed set skips the question.
    if (!confirmed && shell.ask_discard(true)) return;
    log::info(kShell, "update: downloading {} ({} bytes)", offer.installer->name, offer.installer->size);
    // Stays set through the download and the installer's run. It is cleared by a failure in
    // on_update_downloaded or by on_installer_exited.
    shell.update_busy = true;
    shell.state.update_status = UpdateStatus{Status_::Downloading, false, 0, offer.tag};
    shell.command_queue.push_back(cmd::Notify{l10n::fill_placeholders(l10n::tr("shell.update.downloading"), {{"tag", offer.tag}}),
                                              std::string(l10n::tr("shell.update.downloading.body")), false});
    auto tx = shell.worker_tx;
    auto download = env.download;
    // The manifest entry is copied into the closure, because the local offer is gone once this
    // function returns.
    spawn(shell, "update-download", [tx, download, file = *offer.installer] { download(tx, file); },
          workers::WorkerMsg::UpdateDownloaded{std::string(kNotStarted)});
}

void on_download_progress(Shell& shell, std::uint8_t percent) {
    // Progress that arrives after the status has moved on is dropped, so it can't write a
    // percentage into Available or Installing.
    if (shell.state.update_status.kind == Status_::Downloading) shell.state.update_status.percent = percent;
}

void on_update_downloaded(Shell& shell, UpdateEnv& env, workers::WorkerMsg::UpdateDownloaded msg) {
    shell.dirty = true;
    const auto* pending = pending_offer(shell);
    if (!pending) {
        shell.update_busy = false;
        return;
    }
    const update::UpdateOffer offer = *pending;
    // Each way to fail leaves its text here and falls through to the shared ending below; a
    // started installer returns before reaching it.
    std::string failure;
    if (auto* error = std::get_if<std::string>(&msg.result)) {
        failure = *error;
    } else if (!offer.installer) {
        failure = "the release lists no installer";
    } else {
        const auto& path = std::get<std::filesystem::path>(msg.result);
        // Never by path: the file that runs is the descriptor that was hashed.
        auto pid = env.start_installer(path, *offer.installer);
        if (pid) {
            auto tx = shell.worker_tx;
            auto wait = env.wait_installer;
            auto started = shell.platform->spawn_thread("update-installer", [tx, wait, p = *pid] { wait(p, tx); });
            if (!started)
                log::error("quillmark::workers", "cannot spawn worker {}: {}", "update-installer",
                           started.error().to_string());
            log::info(kShell, "update: started installer {}", path.string());
            shell.state.update_status = UpdateStatus{Status_::Installing, false, 0, offer.tag};
            // update_busy is still set on this path, which is what lets on_installer_exited accept
            // the exit later.
            return;
        }
        failure = pid.error().to_string();
    }
    shell.update_busy = false;
    // Back to Available, with the offer still pending, so the user can try again.
    shell.state.update_status = UpdateStatus{Status_::Available, offer.installer.has_value(), 0, offer.tag};
    std::string body;
    if (failure.starts_with(update::VERIFY_FAILED)) {
        log::warn(kShell, "update: {}", failure);
        body = l10n::tr("shell.update.install_untrusted");
    } else {
        body = errors::classify_network("update download", failure, l10n::tr("shell.update.install_failed.body"));
    }
    shell.notify_owned("shell.update.install_failed", fmt::format("{} {}", body, l10n::tr("shell.update.opening_page")),
                       true);
    // Queued after the notice, whose last sentence announces that the page is being opened.
    shell.command_queue.push_back(cmd::OpenUrl{offer.page});
}

void on_installer_exited(Shell& shell, std::optional<std::int32_t> code) {
    // An exit counts only while an update is in progress; a repeated report finds the flag cleared
    // and does nothing.
    if (!shell.update_busy) return;
    // Any exit that gets here is reported as a failed install, even code 0, because this copy is
    // still running.
    log::warn(kShell, "update: the installer exited with {} without replacing this copy",
              code ? fmt::format("Some({})", *code) : std::string("None"));
    shell.update_busy = false;
    if (const auto* offer = pending_offer(shell))
        shell.state.update_status = UpdateStatus{Status_::Available, offer->installer.has_value(), 0, offer->tag};
    shell.notify("shell.update.install_failed", "shell.update.install_stopped", true);
    shell.dirty = true;
}

// Both slots share ownership of env, so it lives at least as long as the handlers do.
void install_update_handlers(ShellHandlers& h, std::shared_ptr<UpdateEnv> env) {
    h.start_update_check = [env](Shell& s, bool manual) { start_update_check(s, *env, manual); };
    h.start_update_download = [env](Shell& s, bool confirmed) { start_update_download(s, *env, confirmed); };
}

}  // namespace qm::shell
